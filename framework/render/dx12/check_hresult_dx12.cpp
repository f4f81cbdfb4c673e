/*
 * Turns result codes into readable text and makes failed ones fatal. CheckHResult lets successes
 * through and hands failures to GetHResultMessage, which searches a fixed table and falls back to
 * the bare hexadecimal value.
 */
#include "check_hresult_dx12.h"

#include "dxgi/dxgi_factory.h"

#include "core/assert.h"

#include <cwchar>
#include <iterator>

namespace vessra
{
    namespace
    {
        struct HResultText
        {
            HRESULT        Code;
            const wchar_t* Name;
            const wchar_t* Meaning;
        };

        // The two success codes are reached only when GetHResultMessage is called directly, since
        // CheckHResult never asks about them.
        const HResultText kHResultTexts[] = {
            { S_OK, L"S_OK", L"The operation completed successfully." },
            { S_FALSE, L"S_FALSE", L"The operation completed with a false result." },
            { E_INVALIDARG, L"E_INVALIDARG", L"One or more arguments are invalid." },
            { E_OUTOFMEMORY, L"E_OUTOFMEMORY", L"Not enough memory is available to complete this operation." },
            { E_NOTIMPL, L"E_NOTIMPL", L"Not implemented." },
            { E_NOINTERFACE, L"E_NOINTERFACE", L"No such interface supported." },
            { E_POINTER, L"E_POINTER", L"Invalid pointer." },
            { E_FAIL, L"E_FAIL", L"Unspecified error." },
            { DXGI_ERROR_INVALID_CALL, L"DXGI_ERROR_INVALID_CALL", L"The application made an invalid call." },
            { DXGI_ERROR_NOT_FOUND, L"DXGI_ERROR_NOT_FOUND", L"The object was not found." },
            { DXGI_ERROR_UNSUPPORTED, L"DXGI_ERROR_UNSUPPORTED", L"The requested functionality is not supported by the device or the driver." },
            { DXGI_ERROR_DEVICE_REMOVED, L"DXGI_ERROR_DEVICE_REMOVED", L"The GPU device instance has been suspended." },
            { DXGI_ERROR_DEVICE_HUNG, L"DXGI_ERROR_DEVICE_HUNG", L"The GPU will not respond to more commands." },
            { DXGI_ERROR_DEVICE_RESET, L"DXGI_ERROR_DEVICE_RESET", L"The GPU device was reset." },
        };
    } // namespace

    std::wstring GetHResultMessage(HRESULT hr)
    {
        wchar_t hex[16] = {};
        // The unsigned cast prints a negative code as its eight hex digits; with the prefix and
        // terminator that takes 11 of the 16 characters. E_FAIL reads "E_FAIL (0x80004005):
        // Unspecified error."
        std::swprintf(hex, std::size(hex), L"0x%08X", static_cast<unsigned int>(hr));
        for (const HResultText& text : kHResultTexts)
        {
            if (text.Code == hr)
                return std::wstring(text.Name) + L" (" + hex + L"): " + text.Meaning;
        }
        return std::wstring(L"Unknown error ") + hex;
    }

    void CheckHResult(HRESULT hr)
    {
        // FAILED looks at the sign alone, so S_FALSE passes. The message goes in as an argument,
        // never as the format string, and its temporary lives until the call returns.
        if (FAILED(hr))
            CriticalError(L"%ls", GetHResultMessage(hr).c_str());
    }

} // namespace vessra

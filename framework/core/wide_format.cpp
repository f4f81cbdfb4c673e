/*
 * Formats by trial: it prints into a buffer and doubles it until the text fits or the size limit
 * has been tried.
 */
#include "wide_format.h"

#include <cwchar>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr size_t kInitialCapacity = 256;
        // A format that still fails at this size is broken (bad conversion, invalid argument),
        // not too long.
        constexpr size_t kMaxCapacity = size_t(1) << 20;
    } // namespace

    std::wstring VFormatWide(const wchar_t* format, va_list args)
    {
        if (format == nullptr)
            return {};

        std::vector<wchar_t> buffer(kInitialCapacity);
        while (true)
        {
            va_list copy;
            // Each attempt consumes its argument list, so a retry needs a fresh copy of the
            // untouched original.
            va_copy(copy, args);
            const int written = std::vswprintf(buffer.data(), buffer.size(), format, copy);
            va_end(copy);

            // The length is passed on explicitly, so a null character inside the text does not cut
            // it short.
            if (written >= 0 && static_cast<size_t>(written) < buffer.size())
                return std::wstring(buffer.data(), static_cast<size_t>(written));
            // Tested after the attempt, so the largest size is still tried: 256 doubles 12 times
            // to 1,048,576.
            if (buffer.size() >= kMaxCapacity)
                return {};
            buffer.resize(buffer.size() * 2);
        }
    }

    std::wstring FormatWide(const wchar_t* format, ...)
    {
        va_list args;
        va_start(args, format);
        std::wstring result = VFormatWide(format, args);
        va_end(args);
        return result;
    }

} // namespace vessra

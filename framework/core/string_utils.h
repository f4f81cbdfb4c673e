#pragma once

#include <string>

namespace vessra
{
    // UTF-8 to wide text; each code point becomes one wide character (wchar_t is 32-bit here).
    // Malformed sequences become U+FFFD.
    std::wstring StringToWString(const std::string& text);

    // Wide text to UTF-8; every wide character is taken as one code point. Values that are no
    // code point (surrogates, above U+10FFFF) become U+FFFD.
    std::string WStringToString(const std::wstring& text);

} // namespace vessra

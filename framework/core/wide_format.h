#pragma once

#include <cstdarg>
#include <string>

namespace vessra
{
    // printf-style formatting into a wide string of any length. Wide text arguments use %ls.
    // glibc's vswprintf cannot count (it returns -1 for a short buffer), so this grows the buffer
    // and retries. A format that fails at every size gives an empty string.
    std::wstring VFormatWide(const wchar_t* format, va_list args);
    std::wstring FormatWide(const wchar_t* format, ...);

} // namespace vessra

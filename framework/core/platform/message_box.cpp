#include "message_box.h"

#include "../string_utils.h"

#include <cstdio>

namespace vessra
{
    void ShowMessageBox(const std::wstring& caption, const std::wstring& text)
    {
        const std::string line = WStringToString(caption) + ": " + WStringToString(text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

} // namespace vessra

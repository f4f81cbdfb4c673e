#pragma once

#include "framework_config.h"

#include <string>
#include <vector>

namespace vessra
{
    // Splits a command line into arguments by the Windows rules: blanks and tabs separate,
    // double quotes group (a doubled quote inside a group is one literal quote), 2n backslashes
    // before a quote give n backslashes and the quote acts, 2n+1 give n backslashes and a literal
    // quote; other backslashes are literal. Null or blank text gives no arguments.
    std::vector<std::wstring> SplitCommandLine(const wchar_t* cmdLine);

    // One argument in the form SplitCommandLine reads back unchanged.
    std::wstring QuoteCommandLineArgument(const std::wstring& argument);

    // The command line of a launch (arguments after the program name, UTF-8) as one text that
    // SplitCommandLine turns back into the same arguments.
    std::wstring BuildCommandLine(int argc, const char* const* argv);

    // Applies the recognised options to config; ends with a critical error on a missing or
    // malformed value.
    void ApplyCommandLine(FrameworkConfig& config, const wchar_t* cmdLine);

} // namespace vessra

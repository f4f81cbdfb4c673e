#pragma once

#include <string>

namespace vessra
{
    // Paths in configuration files and on the command line are written Windows-style
    // ("..\media\IBL\sky.dds"). This is the one place where they become native paths: UTF-8 with
    // '/' separators.
    std::string NormalizePath(const std::wstring& path);

    // True when a file or folder of that name exists.
    bool PathExists(const std::wstring& path);

} // namespace vessra

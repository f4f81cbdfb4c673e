#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

namespace vessra::mediagen
{
    // A fresh folder under the system temp folder, unique per process: CTest runs every test
    // case as its own process, possibly in parallel, and several build folders may run at once.
    inline std::filesystem::path MakeScratchFolder(const std::string& name)
    {
        const auto path = std::filesystem::temp_directory_path() / ("vessra_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return path;
    }
}

#pragma once

#include "framework_config.h"

#include <functional>
#include <string>

namespace vessra
{
    // Where option files of render modules live; the file is the module name in lower case.
    constexpr const wchar_t* kRenderModuleConfigFolder = L"configs\\rm_configs\\";

    // The framework's configuration object inside the framework file.
    constexpr const char* kFrameworkConfigMember = "Vessra";

    // Reads the framework file into config (after setting the parse defaults), runs the sample's
    // hook, then appends the framework's own modules. Ends with a critical error on any file that
    // cannot be read or holds a value of the wrong type.
    void ParseFrameworkConfigFile(FrameworkConfig& config, const wchar_t* path, const std::function<void()>& parseSampleConfig);

    // Applies one configuration object (framework, sample or option file) to config.
    void ApplyConfigData(FrameworkConfig& config, const json& data);

    // The option file path of a render module: kRenderModuleConfigFolder + lower-case name + ".json".
    std::wstring RenderModuleConfigPath(const std::string& moduleName);

} // namespace vessra

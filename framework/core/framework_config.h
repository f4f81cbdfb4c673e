#pragma once

#include "particle_spawner_desc.h"
#include "render/resource_format.h"
#include "task_manager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vessra
{
    // Configuration objects keep their members in file order.
    using json = nlohmann::ordered_json;

    enum class DisplayMode : uint32_t
    {
        DISPLAYMODE_LDR         = 0,
        DISPLAYMODE_HDR10_2084  = 1,
        DISPLAYMODE_HDR10_SCRGB = 2,
        DISPLAYMODE_SWHDR_2084  = 3,
        DISPLAYMODE_SWHDR_SCRGB = 4,
    };

    enum class ShaderModel : uint32_t
    {
        SM5_1 = 0,
        SM6_0 = 1,
        SM6_1 = 2,
        SM6_2 = 3,
        SM6_3 = 4,
        SM6_4 = 5,
        SM6_5 = 6,
        SM6_6 = 7,
        SM6_7 = 8,
    };

    // A render module to create, in configuration order.
    struct RenderModuleEntry
    {
        std::string Name;    // the registered name, as written in the configuration
        json        Options; // the module's options, or null
    };

    // A named render target the framework creates for the modules.
    struct RenderResourceDefinition
    {
        ResourceFormat Format           = ResourceFormat::RGBA8_UNORM;
        bool           AllowUAV         = false;
        bool           RenderResolution = false; // false: follows the display size
    };

    // Every start-up setting: record defaults, then the framework file, the sample file and the
    // command line, each changing only what it names.
    struct FrameworkConfig
    {
        // The final name behind an alias chain (name itself when it is no alias).
        const wchar_t* GetAliasedResourceName(const wchar_t* name) const;

        // Checks that every alias ends at a defined render resource.
        void ResolveRenderResources() const;

        // First flag byte.
        bool CpuValidationLayerEnabled : 1 = false;
        bool GpuValidationLayerEnabled : 1 = false;
        bool VRSTier1                  : 1 = false;
        bool VRSTier2                  : 1 = false;
        bool RT_1_0                    : 1 = false;
        bool RT_1_1                    : 1 = false;
        bool FP16                      : 1 = false;
        bool Vsync                     : 1 = false;

        // Second flag byte.
        bool Fullscreen                : 1 = false;
        bool DevelopmentMode           : 1 = false;
        bool DebugShaders              : 1 = false;
        bool KIVEnabled                : 1 = false;
        bool StablePowerState          : 1 = false;
        bool InvertedDepth             : 1 = false;
        bool EnableRenderDocCapture    : 1 = false;
        bool EnablePixCapture          : 1 = false;

        // Third flag byte.
        bool OverrideSceneSamplers     : 1 = false;
        bool BenchmarkEnabled          : 1 = false;
        bool BenchmarkAppend           : 1 = false;
        bool BenchmarkJson             : 1 = false;
        bool TakeScreenshot            : 1 = false;
        bool LimitFPS                  : 1 = false;
        bool GPULimitFPS               : 1 = false;
        bool BuildRayTracingAccelerationStructure : 1 = false;

        std::string MotionVectorGeneration; // UTF-8

        uint32_t LimitFPSTarget        = 240;
        double   FixedTimeStep         = 0.0; // seconds per frame; 0 follows the wall clock
        uint8_t  BackBufferCount       = 2;
        uint32_t Width                 = 1920;
        uint32_t Height                = 1080;
        uint32_t FontSize              = 13;
        uint64_t UploadHeapSize        = 0x6400000; // 100 MiB
        uint32_t DynamicBufferPoolSize = 0x200000;  // 2 MiB
        uint32_t GPUResourceViewCount  = 10000;
        uint32_t CPUResourceViewCount  = 100;
        uint32_t CPURenderViewCount    = 100;
        uint32_t CPUDepthViewCount     = 100;
        uint32_t GPUSamplerViewCount   = 100;

        DisplayMode CurrentDisplayMode = DisplayMode::DISPLAYMODE_LDR;
        ShaderModel MinShaderModel     = ShaderModel::SM5_1;

        std::vector<Task>                StartupTasks;
        std::vector<std::wstring>        Scenes;
        std::wstring                     Camera;
        float                            SceneExposure = 1.0f;
        std::vector<ParticleSpawnerDesc> ParticleSpawners;
        std::wstring                     DiffuseIBL  = L"..\\media\\IBL\\mud_road_puresky_Diffuse.dds";
        std::wstring                     SpecularIBL = L"..\\media\\IBL\\mud_road_puresky_Specular.dds";
        std::wstring                     SkyMap      = L"..\\media\\IBL\\mud_road_puresky_Specular.dds";

        uint32_t                                           BenchmarkFrameDuration = UINT32_MAX; // until the window closes
        std::wstring                                       BenchmarkPath;
        std::vector<std::pair<std::wstring, std::wstring>> BenchmarkPermutations;

        std::wstring AppID;
        std::wstring ScreenshotPath;

        std::map<std::wstring, RenderResourceDefinition> RenderResources;
        std::map<std::wstring, std::wstring>             RenderResourceMappings;
        std::vector<RenderModuleEntry>                   RenderModules;
    };

    // Enumeration names as configuration files and the command line spell them.
    struct DisplayModeName
    {
        const char* Name;
        DisplayMode Mode;
    };
    inline constexpr DisplayModeName kDisplayModeNames[] = {
        { "DISPLAYMODE_LDR",         DisplayMode::DISPLAYMODE_LDR },
        { "DISPLAYMODE_HDR10_2084",  DisplayMode::DISPLAYMODE_HDR10_2084 },
        { "DISPLAYMODE_HDR10_SCRGB", DisplayMode::DISPLAYMODE_HDR10_SCRGB },
        { "DISPLAYMODE_SWHDR_2084",  DisplayMode::DISPLAYMODE_SWHDR_2084 },
        { "DISPLAYMODE_SWHDR_SCRGB", DisplayMode::DISPLAYMODE_SWHDR_SCRGB },
    };

    struct ShaderModelName
    {
        const char* Name;
        ShaderModel Model;
    };
    inline constexpr ShaderModelName kShaderModelNames[] = {
        { "SM5_1", ShaderModel::SM5_1 },
        { "SM6_0", ShaderModel::SM6_0 },
        { "SM6_1", ShaderModel::SM6_1 },
        { "SM6_2", ShaderModel::SM6_2 },
        { "SM6_3", ShaderModel::SM6_3 },
        { "SM6_4", ShaderModel::SM6_4 },
        { "SM6_5", ShaderModel::SM6_5 },
        { "SM6_6", ShaderModel::SM6_6 },
        { "SM6_7", ShaderModel::SM6_7 },
    };

    // A value equal to no name (other spelling, a number, any other type) gives the first entry.
    void from_json(const json& value, DisplayMode& mode);
    void from_json(const json& value, ShaderModel& model);
    void from_json(const json& value, ResourceFormat& format);

    // The display-mode name of a value, or null for a value outside the table.
    const char* DisplayModeToString(DisplayMode mode);

} // namespace vessra

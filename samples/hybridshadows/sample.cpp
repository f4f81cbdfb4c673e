#include "sample.h"

#include "hybrid_shadows_render_module.h"

#include "core/assert.h"
#include "core/file_io.h"
#include "core/render_module_factory.h"
#include "core/render_module_registry.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]   = L"configs/hybridshadowsconfig.json";
        constexpr char    kConfigMember[] = "Lumora Hybrid Shadows";
    } // namespace

    Sample::Sample(const FrameworkInitParams* initParams)
        : Framework(initParams)
    {
    }

    void Sample::ParseSampleConfig()
    {
        json sampleConfig;
        if (!ParseJsonFile(kConfigFile, sampleConfig))
            CriticalError(L"Could not parse JSON file %ls", kConfigFile);

        auto member = sampleConfig.is_object() ? sampleConfig.find(kConfigMember) : sampleConfig.end();
        if (member == sampleConfig.end())
            CriticalError(L"Configuration file %ls: the object \"%hs\" is missing", kConfigFile, kConfigMember);
        ParseConfigData(*member);
    }

    void Sample::RegisterSampleModules()
    {
        RegisterCommonRenderModules();
        RegisterRenderModule<HybridShadowsRenderModule>("HybridShadowsRenderModule");
    }

} // namespace vessra

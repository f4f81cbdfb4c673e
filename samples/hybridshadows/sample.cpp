/*
 * Ties the sample to the framework: the constructor passes the start-up parameters on, one method
 * names the JSON file and member to read the configuration from, and another registers the common
 * render modules before the hybrid shadows one.
 */
#include "sample.h"

#include "hybrid_shadows_render_module.h"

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
        ParseSampleConfigFile(kConfigFile, kConfigMember);
    }

    void Sample::RegisterSampleModules()
    {
        RegisterCommonRenderModules();
        RegisterRenderModule<HybridShadowsRenderModule>("HybridShadowsRenderModule");
    }

} // namespace vessra

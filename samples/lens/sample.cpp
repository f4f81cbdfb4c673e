/*
 * Sets up the lens program on the framework: it names the config file and the member to read from
 * it, and registers the lens module by name after the common render modules.
 */
#include "sample.h"

#include "lens_render_module.h"

#include "core/render_module_factory.h"
#include "core/render_module_registry.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]   = L"configs/lensconfig.json";
        constexpr char    kConfigMember[] = "Lumora Lens";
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
        RegisterRenderModule<LensRenderModule>("LensRenderModule");
    }

} // namespace vessra

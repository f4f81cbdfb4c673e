/*
 * Connects the sharpening module to the framework: names the sample's configuration, registers the
 * module beside the common ones, and applies its configured mode in the sample's init step.
 */
#include "sample.h"

#include "shp_render_module.h"

#include "core/render_module_factory.h"
#include "core/render_module_registry.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]   = L"configs/shpconfig.json";
        constexpr char    kConfigMember[] = "Lumora SHP";
        // Registration and the lookup in DoSampleInit must use the same name, since the
        // static_cast there does not check which module type came back.
        constexpr char    kModuleName[]   = "SHPRenderModule";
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
        RegisterRenderModule<SHPRenderModule>(kModuleName);
    }

    int32_t Sample::DoSampleInit()
    {
        // Every module is initialised by now, so the configured mode may resize them all.
        static_cast<SHPRenderModule*>(GetRenderModule(kModuleName))->ApplyConfiguredMode();
        return 0;
    }

} // namespace vessra

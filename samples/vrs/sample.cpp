/*
 * Plugs the VRS sample into the framework: it names the config file and the member to parse, and
 * registers VRSRenderModule by its string name after the common render modules.
 */
#include "sample.h"

#include "vrs_render_module.h"

#include "core/render_module_factory.h"
#include "core/render_module_registry.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]   = L"configs/vrsconfig.json";
        constexpr char    kConfigMember[] = "Lumora VRS";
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
        RegisterRenderModule<VRSRenderModule>("VRSRenderModule");
    }

} // namespace vessra

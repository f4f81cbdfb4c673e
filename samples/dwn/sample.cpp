/*
 * Plugs the downsampler into the framework by overriding two hooks, one passing on which config
 * file and member to parse, the other registering the common render modules plus this sample's
 * own.
 */
#include "sample.h"

#include "dwn_render_module.h"

#include "core/render_module_factory.h"
#include "core/render_module_registry.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]   = L"configs/dwnconfig.json";
        constexpr char    kConfigMember[] = "Lumora DWN";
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
        // The name is a plain string, so renaming the class leaves it unchanged.
        RegisterRenderModule<DWNRenderModule>("DWNRenderModule");
    }

} // namespace vessra

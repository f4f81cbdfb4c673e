/*
 * Plugs the tone mapper into the framework through two overrides, one parsing its configuration,
 * the other registering the common render modules and its own.
 */
#include "sample.h"

#include "tmq_render_module.h"

#include "core/render_module_factory.h"
#include "core/render_module_registry.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]   = L"configs/tmqconfig.json";
        constexpr char    kConfigMember[] = "Lumora TMQ";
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
        // The string is independent of the type, so renaming the class leaves the registered name
        // unchanged.
        RegisterRenderModule<TMQRenderModule>("TMQRenderModule");
    }

} // namespace vessra

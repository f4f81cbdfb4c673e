/*
 * Connects the GLNT render module to the framework: it names the configuration file and member to
 * parse, then registers the common modules and GLNTRenderModule under its string name, so a
 * configuration can list it.
 */
#include "sample.h"

#include "glnt_render_module.h"

#include "core/render_module_factory.h"
#include "core/render_module_registry.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]   = L"configs/glntconfig.json";
        constexpr char    kConfigMember[] = "Lumora GLNT";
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
        RegisterRenderModule<GLNTRenderModule>("GLNTRenderModule");
    }

} // namespace vessra

/*
 * Plugs the sample into the framework through two overrides: one hands the sample's own member of
 * a JSON file to the framework's configuration parser, the other registers the common modules and
 * the reflections module.
 */
#include "sample.h"

#include "hybrid_reflections_render_module.h"

#include "core/assert.h"
#include "core/file_io.h"
#include "core/render_module_factory.h"
#include "core/render_module_registry.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]   = L"configs/hybridreflectionsconfig.json";
        constexpr char    kConfigMember[] = "Lumora Hybrid Reflections";
    } // namespace

    Sample::Sample(const FrameworkInitParams* initParams)
        : Framework(initParams)
    {
    }

    void Sample::ParseSampleConfig()
    {
        json sampleConfig;
        // A file that parses to an array or a number is refused too, since find below looks up an
        // object member.
        if (!ParseJsonFile(kConfigFile, sampleConfig) || !sampleConfig.is_object())
            CriticalError(L"Could not parse JSON file %ls", kConfigFile);

        // Without the member the framework's configuration stays as it is.
        const auto member = sampleConfig.find(kConfigMember);
        if (member != sampleConfig.end())
            ParseConfigData(*member);
    }

    void Sample::RegisterSampleModules()
    {
        RegisterCommonRenderModules();
        RegisterRenderModule<HybridReflectionsRenderModule>("HybridReflectionsRenderModule");
    }

} // namespace vessra

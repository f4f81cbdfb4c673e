/*
 * Ties the parallel sort sample to the framework, giving it the config file to parse and the
 * render modules to register.
 */
#include "sample.h"

#include "parallel_sort_render_module.h"

#include "core/render_module_factory.h"
#include "core/render_module_registry.h"

namespace vessra
{
    namespace
    {
        constexpr wchar_t kConfigFile[]   = L"configs/parallelsortconfig.json";
        constexpr char    kConfigMember[] = "Lumora Parallel Sort";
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
        // The string is separate from the type, so renaming the class leaves the registered name
        // unchanged.
        RegisterRenderModule<ParallelSortRenderModule>("ParallelSortRenderModule");
    }

} // namespace vessra

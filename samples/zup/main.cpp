#include "zup_sample.h"

#include "lum_backend_binding.h"

#include "core/command_line.h"

int main(int argc, char** argv)
{
#if defined(VESSRA_ZUP_FRAMEWORK_BACKEND)
    // zup_vk: the effects run on the backend written on the framework's graphics layer.
    vessra::SetLumBackendKind(vessra::LumBackendKind::Framework);
#else
    vessra::SetLumBackendKind(vessra::LumBackendKind::NativeVulkan);
#endif

    vessra::FrameworkInitParams initParams;
    initParams.Name    = L"Lumora ZUP";
    initParams.CmdLine = vessra::BuildCommandLine(argc, argv);

    vessra::ZUPSample sample(&initParams);
    return vessra::RunFramework(&sample);
}

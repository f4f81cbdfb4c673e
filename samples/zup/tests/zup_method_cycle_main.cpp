// The Upscaling program stepping through the methods while it runs: native, point, bilinear,
// bicubic, ZUP1, ZUP2, a few frames each, as a user picking each entry of the "Method" combo in
// turn. Prints every method applied, so that a run test can see that each one was. Built once
// for each effects backend, as the programs are.
#include "zup_sample.h"

#include "lum_backend_binding.h"

#include "core/command_line.h"

#include <cstdio>

namespace
{
    constexpr int32_t kFramesPerMethod = 6;

    class MethodCycleSample final : public vessra::ZUPSample
    {
    public:
        using ZUPSample::ZUPSample;

        void DoSampleUpdates(double deltaTime) override
        {
            ++m_frame;
            if (m_frame % kFramesPerMethod == 0 && m_frame / kFramesPerMethod <= vessra::kUpscalerMethodCount)
                SelectMethod(m_frame / kFramesPerMethod - 1);
            ZUPSample::DoSampleUpdates(deltaTime);
            if (GetCurrentMethod() != m_reported)
            {
                m_reported = GetCurrentMethod();
                std::printf("applied method %d\n", m_reported);
                std::fflush(stdout);
            }
        }

    private:
        int32_t m_frame    = 0;
        int32_t m_reported = -1;
    };
} // namespace

int main(int argc, char** argv)
{
#if defined(VESSRA_ZUP_FRAMEWORK_BACKEND)
    vessra::SetLumBackendKind(vessra::LumBackendKind::Framework);
#endif

    vessra::FrameworkInitParams initParams;
    initParams.Name    = L"Lumora ZUP";
    initParams.CmdLine = vessra::BuildCommandLine(argc, argv);

    MethodCycleSample sample(&initParams);
    return vessra::RunFramework(&sample);
}

#include "core/framework.h"
#include "core/platform/framework_internal.h"
#include "core/tests/test_working_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

// The capture tool's layer hides device features (buffer device addresses, acceleration
// structures): the framework must start, run and capture a frame under it.
namespace vessra
{
    namespace
    {
        namespace fs = std::filesystem;

        class CapturingSample final : public Framework
        {
        public:
            using Framework::Framework;

            void DoSampleUpdates(double) override
            {
                ++Frames;
                if (Frames == kCaptureFrame)
                    RequestRenderDocCapture();
                if (Frames == kCaptureFrame + 4 || Frames == kFrameLimit)
                    FrameworkInternal::Get()->PostQuit(Frames == kFrameLimit ? -100 : 0);
            }

            static constexpr uint32_t kCaptureFrame = 3;
            static constexpr uint32_t kFrameLimit   = 1000;
            uint32_t                  Frames        = 0;
        };

        // The tool writes its captures under the temporary folder, named after the program.
        fs::path CaptureFolder()
        {
            return fs::temp_directory_path() / "RenderDoc";
        }

        std::set<fs::path> Captures()
        {
            std::set<fs::path> found;
            std::error_code    error;
            for (const fs::directory_entry& entry : fs::directory_iterator(CaptureFolder(), error))
                if (entry.path().extension() == ".rdc")
                    found.insert(entry.path());
            return found;
        }
    } // namespace

    TEST(RenderDocCaptureRun, StartsUnderTheCaptureLayerAndWritesARequestedCapture)
    {
        setenv("CI", "1", 0);
        test::TestWorkingFolder folder("vessra_renderdoc");
        fs::create_directory_symlink(VESSRA_SHADERS_DIR, "Shaders");
        fs::create_directory_symlink(fs::path(VESSRA_SHADERS_DIR).parent_path() / "configs", "configs");
        const std::set<fs::path> before = Captures();

        // As a user starts it: the option on the command line, a window, the framework's loop.
        FrameworkInitParams params;
        params.Name    = L"RenderDoc Capture Test";
        params.CmdLine = L"-renderdoc";
        {
            CapturingSample sample(&params);
            ASSERT_EQ(RunFramework(&sample), 0) << "see Vessra.log in " << fs::current_path();
            EXPECT_EQ(sample.Frames, CapturingSample::kCaptureFrame + 4);
        }

        // The tool finishes writing on its own thread.
        std::set<fs::path> written;
        for (int attempt = 0; attempt < 400 && written.empty(); ++attempt)
        {
            for (const fs::path& capture : Captures())
                if (!before.contains(capture) && fs::file_size(capture) > 0)
                    written.insert(capture);
            if (written.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(written.size(), 1u) << "no capture in " << CaptureFolder();
        for (const fs::path& capture : written)
            fs::remove(capture);
    }

} // namespace vessra

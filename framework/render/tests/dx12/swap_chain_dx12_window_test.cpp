// The Direct3D 12 swap chain on a real window (xvfb-run): vkd3d's device presenting a Vulkan
// swap chain whose images are wrapped as Direct3D 12 resources, with the validation layer on.

#include "../gpu_test_fixture.h"
#include "../log_capture.h"

#include "render/command_list.h"
#include "render/dx12/device_dx12.h"
#include "render/dx12/resource_view_dx12.h"
#include "render/dx12/swap_chain_dx12.h"

#include <SDL2/SDL.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vessra
{
    namespace
    {
        // Clears and presents frames on a real window at one size, after an explicit resize and
        // after a window resize the swap chain is not told about, then reads a dumped JPEG back to
        // see that the clear colour survived. Frames go through RenderClearedFrame, which stores
        // what Present returns in g_presentedValues; later frames read that list to check how many
        // frames are still in flight. The fixture gives each vsync setting its own working folder.
        // A second, windowless test calls the image count, present mode and row conversion
        // functions directly with small tables.
        constexpr uint32_t kFramesPerPhase = 10;
        constexpr float    kRed[4]         = { 1.0f, 0.0f, 0.0f, 1.0f };

        // Oldest first, one entry per frame. It outlives a single test instance, so the test
        // clears it before creating the graphics; otherwise values of the previous vsync setting
        // would be compared with this run's queue.
        std::vector<uint64_t> g_presentedValues;

        // The wait comes first, since the check below relies on it to hold the CPU back. The back
        // buffer is taken from Present to render target and back within the same list, so each
        // frame finds its image in the state the first barrier names.
        void RenderClearedFrame(SwapChain* pSwapChain, bool capture = false)
        {
            pSwapChain->WaitForSwapChain();
            // At most BackBufferCount frames in flight, however many images the driver made.
            const size_t inFlight = GetConfig()->BackBufferCount;
            // With a limit of 2 and 5 values stored, index 3 is looked up: the fourth frame must
            // be complete before the sixth starts. The guard also keeps the unsigned subtraction
            // from wrapping during the first frames.
            if (g_presentedValues.size() >= inFlight)
            {
                EXPECT_GE(GetDevice()->GetImpl()->GetCompletedValue(QueueType::Graphics),
                          g_presentedValues[g_presentedValues.size() - inFlight]);
            }
            CommandList*           pList   = GetDevice()->BeginFrame();
            SwapChainRenderTarget* pTarget = pSwapChain->GetBackBufferRT();
            // Looked up anew each frame, because the image behind the render target changes from
            // one present to the next and after a rebuild.
            GPUResource*           pBack   = pTarget->GetCurrentResource();

            const Barrier toTarget = Barrier::Transition(pBack, ResourceState::Present, ResourceState::RenderTargetResource);
            ResourceBarrier(pList, 1, &toTarget);
            // The view is chosen by the current image index so that the clear hits the same image
            // as the two barriers.
            const ResourceViewInfo view = pSwapChain->GetBackBufferRTV()->GetViewInfo(pTarget->GetCurrentBackBufferIndex());
            ClearRenderTarget(pList, &view, kRed);
            const Barrier toPresent = Barrier::Transition(pBack, ResourceState::RenderTargetResource, ResourceState::Present);
            ResourceBarrier(pList, 1, &toPresent);

            if (capture)
                pSwapChain->RequestFrameCapture();
            GetDevice()->EndFrame();
            // Present's result is kept as a graphics queue value, which makes it comparable with
            // GetCompletedValue in later frames.
            g_presentedValues.push_back(pSwapChain->Present());
        }

        // The parameter is the vsync setting. Each instance works in a fresh temporary folder, so
        // the two settings never see each other's files.
        class SwapChainDx12WindowTest : public ::testing::TestWithParam<bool>
        {
        protected:
            void SetUp() override
            {
                // mkdtemp replaces the six trailing X characters in place, so the pattern must be
                // a writable string that ends with them; afterwards it holds the real folder name.
                std::string pattern = (std::filesystem::temp_directory_path() /
                                       (std::string("vessra_dx12_swapchain_") + (GetParam() ? "vsync" : "novsync") + "_XXXXXX"))
                                          .string();
                ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
                m_folder = pattern;
                std::filesystem::current_path(m_folder);
            }

            void TearDown() override
            {
                // On failure the folder stays, so that its log and screenshot can be read. An
                // empty path means that SetUp never got a folder.
                if (HasFailure() || m_folder.empty())
                    return;
                std::error_code error;
                // The process leaves the folder before it is deleted, so it does not keep a
                // removed directory as its current one. The error_code overloads report through
                // the argument instead of throwing during teardown.
                std::filesystem::current_path(std::filesystem::temp_directory_path(), error);
                std::filesystem::remove_all(m_folder, error);
            }

            std::filesystem::path m_folder;
        };
    } // namespace

    TEST_P(SwapChainDx12WindowTest, PresentsResizesAndDumpsWhatWasShown)
    {
        // Static because params, itself static, keeps this object's address.
        static FrameworkInitParamsInternal windowed{ false };
        static const FrameworkInitParams   params{ L"Vessra Direct3D 12 Swap Chain Test", L"", &windowed };
        GpuTestFramework                   framework(&params);
        // The settings are filled in before Init and CreateGraphics run. The pitch follows from
        // the 256-byte row alignment of Direct3D 12 copies: 5464 rounds up to 22 * 256 = 5632,
        // which leaves 168 padding bytes per row.
        FrameworkConfig*                   pConfig = GetConfig();
        // 1366 texels of BGRA8 make rows of 5464 bytes, copied at a 5632-byte pitch.
        pConfig->Width          = 1366;
        pConfig->Height         = 768;
        pConfig->Vsync          = GetParam();
        pConfig->TakeScreenshot = true;
        // Lower than the number of images expected below, so a wait that counted images instead of
        // frames could fail the check in RenderClearedFrame.
        pConfig->BackBufferCount = 2;
        ASSERT_EQ(FrameworkInternal::Get()->Init(), 0) << "no display: run under xvfb-run";
        SDL_ShowWindow(FrameworkInternal::Get()->GetWindow());

        // Sampled before the device exists, so that messages from creation, rendering and
        // destruction all count towards the comparison at the end.
        const uint32_t validationAtStart = GetValidationMessageCount();
        g_presentedValues.clear();
        framework.CreateGraphics(true);
        SwapChain* pSwapChain = GetSwapChain();
        ASSERT_NE(pSwapChain, nullptr);
        // The surface wants 3 images while 2 frames are in flight: every image has its state.
        EXPECT_GE(pSwapChain->GetImageCount(), 3u);
        // Targets and views are indexed by image, so both need one entry per image rather than one
        // per frame in flight.
        EXPECT_EQ(pSwapChain->GetBackBufferRT()->GetBackBufferCount(), pSwapChain->GetImageCount());
        EXPECT_EQ(pSwapChain->GetBackBufferRTV()->GetCount(), pSwapChain->GetImageCount());
        EXPECT_EQ(pSwapChain->GetSwapChainDisplayMode(), DisplayMode::DISPLAYMODE_LDR);
        EXPECT_EQ(pSwapChain->GetSwapChainFormat(), ResourceFormat::BGRA8_SRGB);

        {
            // Nothing was captured yet: the dump says so and writes nothing.
            LogCapture                  log;
            const std::filesystem::path early = m_folder / "early.jpg";
            pSwapChain->DumpSwapChainToFile(early.wstring());
            EXPECT_TRUE(log.Contains(LogLevel::Error, L"No frame was captured for dumping swapchain"));
            EXPECT_FALSE(std::filesystem::exists(early));
        }

        for (uint32_t i = 0; i < kFramesPerPhase; ++i)
            RenderClearedFrame(pSwapChain);

        SDL_SetWindowSize(FrameworkInternal::Get()->GetWindow(), 800, 600);
        SDL_PumpEvents();
        // Frames in flight still use the current images, so the queues are drained before OnResize
        // replaces them.
        GetDevice()->FlushAllCommandQueues();
        pSwapChain->OnResize(800, 600);
        for (uint32_t i = 0; i < kFramesPerPhase; ++i)
            RenderClearedFrame(pSwapChain);

        // Back to the wide size behind the swap chain's back: the next acquisitions rebuild it,
        // and presenting never fails on the way.
        SDL_SetWindowSize(FrameworkInternal::Get()->GetWindow(), 1366, 768);
        SDL_PumpEvents();
        LogCapture log;
        for (uint32_t i = 0; i < kFramesPerPhase; ++i)
            RenderClearedFrame(pSwapChain);
        EXPECT_FALSE(log.Contains(LogLevel::Error, L"Failed to present"));
        // OnResize was last called with 800x600, so this size can only come from the swap chain
        // following the window by itself.
        EXPECT_EQ(pSwapChain->GetImpl()->GetWidth(), 1366u);
        EXPECT_EQ(pSwapChain->GetImpl()->GetHeight(), 768u);

        RenderClearedFrame(pSwapChain, true);
        // Two more frames bring the captured one under the in-flight check: when the second of
        // them starts, the value looked up is that of the captured frame, so its GPU work has to
        // be complete before the dump.
        for (uint32_t i = 0; i < 2; ++i)
            RenderClearedFrame(pSwapChain);

        const std::filesystem::path shot = m_folder / "screenshot.jpg";
        pSwapChain->DumpSwapChainToFile(shot.wstring());

        int      width = 0, height = 0, components = 0;
        // The last argument forces three channels, so the loop below can step 3 bytes per pixel
        // whatever the file stores.
        stbi_uc* pPixels = stbi_load(shot.string().c_str(), &width, &height, &components, 3);
        ASSERT_NE(pPixels, nullptr) << "no JPEG written";
        EXPECT_EQ(width, 1366);
        EXPECT_EQ(height, 768);
        // Every pixel is the cleared red: rows read at the wrong pitch would shear into the
        // padding, and BGRA read as RGBA would turn it blue.
        int wrong = 0;
        for (int i = 0; i < width * height; ++i)
        {
            const stbi_uc* pPixel = pPixels + static_cast<size_t>(i) * 3;
            // JPEG is lossy, so red is tested with a margin instead of exactly 255, 0, 0. Swapped
            // channels would give about 0, 0, 255 and fail on the first comparison.
            if (pPixel[0] < 200 || pPixel[1] > 50 || pPixel[2] > 50)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        stbi_image_free(pPixels);

        // Destroyed before the count is compared, so that validation messages raised during
        // teardown fail the test too.
        framework.DestroyGraphics();
        EXPECT_EQ(GetValidationMessageCount(), validationAtStart) << "see Vessra.log in " << m_folder;
    }

    INSTANTIATE_TEST_SUITE_P(Vsync, SwapChainDx12WindowTest, ::testing::Bool(),
                             [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

    TEST(SwapChainDx12Choice, ImageCountsPresentModesAndCaptureRows)
    {
        struct CountCase
        {
            // A Max of 0 means no upper limit: 2 requested with a minimum of 3 gives 3. With
            // limits 2 to 3, a request for 4 is cut to 3.
            uint32_t Requested, Min, Max, Expected;
        };
        for (const CountCase& c : { CountCase{ 2, 3, 0, 3 }, CountCase{ 4, 3, 8, 4 }, CountCase{ 4, 2, 3, 3 }, CountCase{ 1, 1, 0, 1 } })
            EXPECT_EQ(ChooseSwapChainImageCount(c.Requested, c.Min, c.Max), c.Expected) << c.Requested << " " << c.Min << " " << c.Max;

        const std::vector<VkPresentModeKHR> all = { VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR };
        const std::vector<VkPresentModeKHR> noImmediate = { VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR };
        // Vsync takes FIFO even when the other modes are offered. Without it the preference is
        // immediate, then mailbox, then FIFO, the mode Vulkan guarantees on every surface.
        EXPECT_EQ(ChooseSwapChainPresentMode(true, all), VK_PRESENT_MODE_FIFO_KHR);
        EXPECT_EQ(ChooseSwapChainPresentMode(false, all), VK_PRESENT_MODE_IMMEDIATE_KHR);
        EXPECT_EQ(ChooseSwapChainPresentMode(false, noImmediate), VK_PRESENT_MODE_MAILBOX_KHR);
        EXPECT_EQ(ChooseSwapChainPresentMode(false, { VK_PRESENT_MODE_FIFO_KHR }), VK_PRESENT_MODE_FIFO_KHR);

        // Two BGRA texels per row at a 12-byte pitch: the padding never reaches the image.
        const uint8_t        rows[24] = { 1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99, 9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99 };
        std::vector<uint8_t> rgba;
        // Bytes 0 and 2 of each texel change places and alpha stays: 1, 2, 3, 4 becomes 3, 2, 1,
        // 4. The second row starts at byte 12, not 8.
        ConvertCaptureToRGBA8(rows, 2, 2, 12, true, rgba);
        EXPECT_EQ(rgba, (std::vector<uint8_t>{ 3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16 }));
        // The vector still holds 16 bytes from the call above, so the expected 8 also show that
        // the output is replaced and not appended to. Without the swap the bytes keep their order.
        ConvertCaptureToRGBA8(rows, 2, 1, 12, false, rgba);
        EXPECT_EQ(rgba, (std::vector<uint8_t>{ 1, 2, 3, 4, 5, 6, 7, 8 }));
    }

} // namespace vessra

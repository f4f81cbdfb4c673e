/*
 * Drives a real window and its Vulkan swap chain through drawing, two kinds of resize, a frame
 * capture and a screenshot, once with vsync and once without. Each frame goes through
 * RenderClearedFrame, which clears the back buffer to red, presents it and stores the Graphics
 * value in g_presentedValues so that later frames can check the pacing. From the second resize on,
 * a recorder logs the device calls, which shows when a copy is made and with which layouts. The
 * recorder has to go before the device does.
 */
#include "gpu_test_fixture.h"
#include "log_capture.h"
#include "recording_device_calls.h"

#include "render/command_list.h"
#include "render/vk/device_vk.h"
#include "render/vk/resource_view_vk.h"
#include "render/vk/swap_chain_vk.h"

#include <SDL2/SDL.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Needs a display (xvfb-run): a real window, its surface and swap chain.
namespace vessra
{
    namespace
    {
        constexpr uint32_t kFramesPerPhase = 10;
        // Pure red shows a mix-up of channel order, since swapping red and blue would turn it
        // blue.
        constexpr float    kRed[4]         = { 1.0f, 0.0f, 0.0f, 1.0f };

        // Graphics values of the presented frames, oldest first.
        std::vector<uint64_t> g_presentedValues;

        // Renders and presents one frame. The wait comes first, because the pacing check and
        // BeginFrame both rely on an older frame having finished.
        void RenderClearedFrame(SwapChain* pSwapChain, bool capture = false)
        {
            pSwapChain->WaitForSwapChain();
            // At most BackBufferCount frames in flight, however many images the driver made.
            const size_t inFlight = GetConfig()->BackBufferCount;
            if (g_presentedValues.size() >= inFlight)
            {
                // With 3 frames in flight and 5 values stored, the entry at 5 - 3 = 2 must be
                // complete before the next frame begins.
                EXPECT_GE(GetDevice()->GetImpl()->GetCompletedValue(QueueType::Graphics),
                          g_presentedValues[g_presentedValues.size() - inFlight]);
            }
            CommandList*           pList   = GetDevice()->BeginFrame();
            SwapChainRenderTarget* pTarget = pSwapChain->GetBackBufferRT();
            GPUResource*           pBack   = pTarget->GetCurrentResource();

            // The clear needs the image in its render target state and presenting needs it back in
            // Present, so the two barriers enclose the clear.
            const Barrier toTarget = Barrier::Transition(pBack, ResourceState::Present, ResourceState::RenderTargetResource);
            ResourceBarrier(pList, 1, &toTarget);
            const ResourceViewInfo view = pSwapChain->GetBackBufferRTV()->GetViewInfo(pTarget->GetCurrentBackBufferIndex());
            ClearRenderTarget(pList, &view, kRed);
            const Barrier toPresent = Barrier::Transition(pBack, ResourceState::RenderTargetResource, ResourceState::Present);
            ResourceBarrier(pList, 1, &toPresent);

            // The request is made before EndFrame and Present, so it applies to the frame being
            // recorded.
            if (capture)
                pSwapChain->RequestFrameCapture();
            GetDevice()->EndFrame();
            g_presentedValues.push_back(pSwapChain->Present());
        }

        // The parameter is the vsync setting, which also goes into the folder name.
        class SwapChainWindowTest : public ::testing::TestWithParam<bool>
        {
        protected:
            // A new folder each run, so that no screenshot or log of an earlier process is read.
            void SetUp() override
            {
                std::string pattern = (std::filesystem::temp_directory_path() /
                                       (std::string("vessra_swapchain_") + (GetParam() ? "vsync" : "novsync") + "_XXXXXX"))
                                          .string();
                // mkdtemp writes the unique name over the X characters in place, so it needs the
                // string's own writable buffer.
                ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << pattern;
                m_folder = pattern;
                std::filesystem::current_path(m_folder);
            }

            // Kept after a failure: its Vessra.log holds the validation layer's messages.
            void TearDown() override
            {
                // An empty path means that SetUp failed to make the folder, so there is nothing to
                // remove.
                if (HasFailure() || m_folder.empty())
                    return;
                std::error_code error;
                // Leaves the folder before deleting it, so the process doesn't stay in a directory
                // that is gone. The error_code overloads keep a failed cleanup from throwing.
                std::filesystem::current_path(std::filesystem::temp_directory_path(), error);
                std::filesystem::remove_all(m_folder, error);
            }

            std::filesystem::path m_folder;
        };
    } // namespace

    TEST_P(SwapChainWindowTest, PresentsResizesAndDumpsWhatWasShown)
    {
        // Both are static because params stores a pointer to windowed and the framework is given a
        // pointer to params.
        static FrameworkInitParamsInternal windowed{ false };
        static const FrameworkInitParams   params{ L"Vessra Swap Chain Test", L"", &windowed };
        GpuTestFramework                   framework(&params);
        FrameworkConfig*                   pConfig = GetConfig();
        pConfig->Width          = 640;
        pConfig->Height         = 480;
        pConfig->Vsync          = GetParam();
        pConfig->TakeScreenshot = true;
        ASSERT_EQ(FrameworkInternal::Get()->Init(), 0) << "no display: run under xvfb-run";
        SDL_ShowWindow(FrameworkInternal::Get()->GetWindow());

        // Taken before the graphics objects exist and compared after they are destroyed, so
        // messages from creation and teardown count too.
        const uint32_t validationAtStart = GetValidationMessageCount();
        // The test runs twice in one process. Values left by the first run belong to its own
        // device and would upset the pacing check of the second.
        g_presentedValues.clear();
        framework.CreateGraphics(true);
        SwapChain* pSwapChain = GetSwapChain();
        ASSERT_NE(pSwapChain, nullptr);
        // The driver may make more images than frames in flight; every one has its state.
        EXPECT_GE(pSwapChain->GetImageCount(), static_cast<uint32_t>(pConfig->BackBufferCount));
        EXPECT_EQ(pSwapChain->GetBackBufferRT()->GetBackBufferCount(), pSwapChain->GetImageCount());
        EXPECT_EQ(pSwapChain->GetSwapChainDisplayMode(), DisplayMode::DISPLAYMODE_LDR);

        {
            // Nothing was captured yet: the dump says so and writes nothing.
            LogCapture                  log;
            const std::filesystem::path early = m_folder / "early.jpg";
            pSwapChain->DumpSwapChainToFile(early.wstring());
            EXPECT_TRUE(log.Contains(LogLevel::Error, L"No frame was captured for dumping swapchain"));
            // The dump has to stop at the missing capture and not go on to fail later while making
            // a buffer.
            EXPECT_FALSE(log.Contains(LogLevel::Error, L"Unable to create buffer"));
            EXPECT_FALSE(std::filesystem::exists(early));
        }

        for (uint32_t i = 0; i < kFramesPerPhase; ++i)
            RenderClearedFrame(pSwapChain);

        SDL_SetWindowSize(FrameworkInternal::Get()->GetWindow(), 800, 600);
        SDL_PumpEvents();
        // OnResize replaces the images, so the GPU must have finished with the old ones first.
        GetDevice()->FlushAllCommandQueues();
        pSwapChain->OnResize(800, 600);
        for (uint32_t i = 0; i < kFramesPerPhase; ++i)
            RenderClearedFrame(pSwapChain);

        // A window resized behind the swap chain's back: the next acquisitions rebuild it.
        SDL_SetWindowSize(FrameworkInternal::Get()->GetWindow(), 704, 512);
        SDL_PumpEvents();
        // Installed after the explicit resize, so it sees only the frames from here on. The
        // pointer makes it possible to remove it before the device is destroyed.
        auto calls = std::make_unique<RecordingDeviceCalls>(GetDevice()->GetImpl());
        for (uint32_t i = 0; i < kFramesPerPhase; ++i)
            RenderClearedFrame(pSwapChain);
        // Neither OnResize nor a flush was called for this size, so the swap chain must have
        // noticed the change itself.
        EXPECT_EQ(pSwapChain->GetImpl()->GetWidth(), 704u);
        EXPECT_EQ(pSwapChain->GetImpl()->GetHeight(), 512u);
        // Frames nobody asked to keep pay for no copy, even with screenshots on.
        EXPECT_TRUE(calls->ImageToBufferCopies.empty());

        // The kept frame is read from its present layout: an UNDEFINED old layout would let a
        // driver discard it before the copy.
        calls->Barriers.clear();
        RenderClearedFrame(pSwapChain, true);
        // An exact count: the requested frame makes one copy, at the rebuilt size.
        ASSERT_EQ(calls->ImageToBufferCopies.size(), 1u);
        const VkImage captured = calls->ImageToBufferCopies[0].Image;
        EXPECT_EQ(calls->ImageToBufferCopies[0].Layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        EXPECT_EQ(calls->ImageToBufferCopies[0].Region.imageExtent.width, 704u);
        const std::vector<VkImageMemoryBarrier> onBackBuffer = calls->ImageBarriersOn(captured);
        // Keeps the size - 2 index below from wrapping around. The frame's own two transitions for
        // the clear come before the last pair, which belongs to the copy.
        ASSERT_GE(onBackBuffer.size(), 2u);
        const VkImageMemoryBarrier& toSource = onBackBuffer[onBackBuffer.size() - 2];
        const VkImageMemoryBarrier& back     = onBackBuffer[onBackBuffer.size() - 1];
        EXPECT_EQ(toSource.oldLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        EXPECT_EQ(toSource.newLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        EXPECT_EQ(back.oldLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        EXPECT_EQ(back.newLayout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        // The tracked state must agree with the restored layout, because the next frame's first
        // barrier names Present as its old state.
        EXPECT_EQ(pSwapChain->GetBackBufferRT()->GetCurrentResource()->GetCurrentResourceState(), ResourceState::Present);
        // These frames also show that the captured one outlives later presents, since the dump
        // comes after them.
        for (uint32_t i = 0; i < 2; ++i)
            RenderClearedFrame(pSwapChain);
        EXPECT_EQ(calls->ImageToBufferCopies.size(), 1u) << "a request covers one frame";

        calls.reset(); // before the device goes

        const std::filesystem::path shot = m_folder / "screenshot.jpg";
        pSwapChain->DumpSwapChainToFile(shot.wstring());

        int      width = 0, height = 0, components = 0;
        // Asking for 3 components gives tightly packed RGB whatever the file holds, which the
        // pixel offset below depends on.
        stbi_uc* pPixels = stbi_load(shot.string().c_str(), &width, &height, &components, 3);
        ASSERT_NE(pPixels, nullptr) << "no JPEG written";
        EXPECT_EQ(static_cast<uint32_t>(width), pSwapChain->GetImpl()->GetWidth());
        EXPECT_EQ(static_cast<uint32_t>(height), pSwapChain->GetImpl()->GetHeight());
        // Row 256 and column 352 of a 704 x 512 picture: (256 * 704 + 352) * 3 = 541728 bytes in.
        const stbi_uc* pCentre = pPixels + (static_cast<size_t>(height / 2) * width + width / 2) * 3;
        // Red stays red: the back buffer is BGRA here.
        EXPECT_GT(pCentre[0], 200);
        // JPEG is lossy, so the channels are held to bounds and not to exactly 255 and 0.
        EXPECT_LT(pCentre[1], 50);
        EXPECT_LT(pCentre[2], 50);
        stbi_image_free(pPixels);

        framework.DestroyGraphics();
        EXPECT_EQ(GetValidationMessageCount(), validationAtStart) << "see Vessra.log in " << m_folder;
    }

    // The generator names the two runs On and Off, where the default would be a plain index.
    INSTANTIATE_TEST_SUITE_P(Vsync, SwapChainWindowTest, ::testing::Bool(),
                             [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

} // namespace vessra

/*
 * Drives the tone mapper, the frame limiter and the swap chain copy through eight real frames,
 * then checks the JPEG dumped from the swap chain against colours computed on the CPU. A small
 * Framework subclass builds the graphics services by hand, since no configured modules are wanted.
 * Each frame clears one HDR texture to a flat colour, runs the three modules in order into the
 * back buffer, records a capture and presents. The modules must be gone before the services, and
 * the services before the last validation count is read.
 */
#include "render_module_gpu_helpers.h"

#include "core/platform/framework_internal.h"
#include "render/command_list.h"
#include "render/dynamic_buffer_pool.h"
#include "render/dynamic_resource_pool.h"
#include "render/raster_view.h"
#include "render/swap_chain.h"
#include "render/vk/resource_view_vk.h"
#include "rendermodules/fps_limiter_render_module.h"
#include "rendermodules/swap_chain_render_module.h"
#include "rendermodules/tonemapping_render_module.h"

#include <SDL2/SDL.h>
#include <stb_image.h>

#include <cmath>
#include <filesystem>
#include <string>

// Needs a display (xvfb-run): the framework's last modules on a real window and swap chain,
// reached through the framework's own services (the default render-module environment).
namespace vessra
{
    namespace
    {
        // The window, the HDR texture and the decoded JPEG all have this size, so the last pixel
        // is (639, 479).
        constexpr uint32_t kWidth      = 640;
        constexpr uint32_t kHeight     = 480;
        constexpr uint32_t kFrameCount = 8;
        // What the lighting would leave in the colour target: far above white in red.
        constexpr float kSceneColor[4] = { 4.0f, 0.5f, 0.05f, 1.0f };
        // JPEG quality 100 still moves a flat colour by a little.
        constexpr int kJpegTolerance = 6;

        // The framework's graphics services as Init makes them, without the configured modules.
        class PresentTestFramework final : public Framework
        {
        public:
            explicit PresentTestFramework(const FrameworkInitParams* pParams)
                : Framework(pParams)
            {
            }

            // Covers the tests' early ASSERT returns. After a normal run DestroyGraphics has
            // already been called, and the second call finds empty pointers and does nothing.
            ~PresentTestFramework() override { DestroyGraphics(); }

            // The device comes first because the other services are built on it. DestroyGraphics
            // releases them in exactly the reverse order, so a service added here needs its
            // mirrored place there.
            void CreateGraphics()
            {
                m_device                = Device::CreateDevice();
                m_resourceViewAllocator = ResourceViewAllocator::CreateResourceViewAllocator();
                m_rasterViewAllocator   = std::make_unique<RasterViewAllocator>();
                m_dynamicResourcePool   = std::make_unique<DynamicResourcePool>();
                m_swapChain             = SwapChain::CreateSwapChain();
                m_uploadHeap            = UploadHeap::CreateUploadHeap();
                m_dynamicBufferPool     = DynamicBufferPool::CreateDynamicBufferPool();
            }

            void DestroyGraphics()
            {
                // The queues are flushed while every service still exists, before anything that
                // submitted work may use is released. The null test allows a call before
                // CreateGraphics or a second call.
                if (m_device)
                    m_device->FlushAllCommandQueues();
                m_dynamicBufferPool.reset();
                m_uploadHeap.reset();
                m_swapChain.reset();
                m_dynamicResourcePool.reset();
                m_rasterViewAllocator.reset();
                m_resourceViewAllocator.reset();
                m_device.reset();
            }
        };

        // Encodes a linear value with the sRGB curve and rounds it to a byte: 0.8 becomes about
        // 0.906, which is 231. The clamp keeps the cast in range for values outside 0 to 1.
        uint8_t SrgbByte(double linear)
        {
            const double srgb = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
            return static_cast<uint8_t>(std::lround(std::clamp(srgb, 0.0, 1.0) * 255.0));
        }
    } // namespace

    TEST(PresentWindowTest, ToneMappedFrameReachesTheBackBuffer)
    {
        // The process id keeps runs at the same time apart. The working directory moves before
        // Init, so files written by relative path, such as the log named by the last check, land
        // in this folder.
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("vessra_present_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);

        // Static storage keeps both parameter blocks alive for the rest of the process, so a
        // pointer to them cannot outlive them.
        static FrameworkInitParamsInternal windowed{ false };
        static const FrameworkInitParams   params{ L"Vessra Render Module Test", L"", &windowed };
        PresentTestFramework               framework(&params);
        FrameworkConfig*                   pConfig = GetConfig();
        pConfig->CpuValidationLayerEnabled         = true;
        pConfig->Width                             = kWidth;
        pConfig->Height                            = kHeight;
        pConfig->TakeScreenshot                    = true;
        ASSERT_EQ(FrameworkInternal::Get()->Init(), 0) << "no display: run under xvfb-run";
        SDL_ShowWindow(FrameworkInternal::Get()->GetWindow());
        UseFrameworkShaderFolder();

        // Taken after Init but before the device exists, so the comparison at the end covers
        // creation, all frames and teardown, and leaves out messages counted earlier.
        const uint32_t validationAtStart = GetValidationMessageCount();
        framework.CreateGraphics();
        SwapChain* pSwapChain = GetSwapChain();
        // The expected bytes assume an 8-bit sRGB image; in an HDR display mode they would not
        // apply.
        ASSERT_EQ(pSwapChain->GetSwapChainDisplayMode(), DisplayMode::DISPLAYMODE_LDR);

        const TextureDesc colorDesc =
            TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kWidth, kHeight, 1, 1, ResourceFlags::AllowUnorderedAccess);
        Texture*          pColor     = GetDynamicResourcePool()->CreateRenderTexture(&colorDesc);
        const RasterView* pColorView = GetRasterViewAllocator()->RequestRasterView(pColor, TextureDimension::Texture2D);
        {
            // The inner scope destroys the modules before DestroyGraphics releases the services
            // they work with.
            ToneMappingRenderModule tonemapper;
            FPSLimiterRenderModule  limiter;
            SwapChainRenderModule   copy;
            tonemapper.Init(json());
            tonemapper.SetToneMapper(2); // Reinhard
            limiter.Init(json());
            copy.Init(json());
            ASSERT_TRUE(tonemapper.ModuleReady() && limiter.ModuleReady() && copy.ModuleReady());

            for (uint32_t frame = 0; frame < kFrameCount; ++frame)
            {
                pSwapChain->WaitForSwapChain();
                GetDynamicBufferPool()->EndFrame();
                CommandList*  pList       = GetDevice()->BeginFrame();
                // Fetched anew every frame, because the swap chain moves on to another image after
                // Present.
                GPUResource*  pBackBuffer = pSwapChain->GetBackBufferRT()->GetCurrentResource();
                // The back buffer is in ShaderResource state when the modules start, and the
                // closing barrier names the same state. A module that writes it must therefore put
                // it back.
                const Barrier toShaderResource = Barrier::Transition(pBackBuffer, ResourceState::Present, ResourceState::ShaderResource);
                ResourceBarrier(pList, 1, &toShaderResource);

                // The scene's passes: the colour target gets its HDR content again every frame.
                const Barrier toTarget = Barrier::Transition(pColor->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource);
                // ShaderResource is the texture's resting state: each frame leaves it there, and
                // the next frame's first barrier relies on that.
                ResourceBarrier(pList, 1, &toTarget);
                const ResourceViewInfo colorView = pColorView->GetResourceView();
                ClearRenderTarget(pList, &colorView, kSceneColor);
                const Barrier back = Barrier::Transition(pColor->GetResource(), ResourceState::RenderTargetResource, ResourceState::ShaderResource);
                ResourceBarrier(pList, 1, &back);

                tonemapper.Execute(0.0, pList);
                limiter.Execute(0.0, pList);
                copy.Execute(0.0, pList);

                // Recorded after the copy has filled the back buffer and before its move to
                // Present. Every frame has the same content, so the expected colours do not depend
                // on which frame the file shows.
                pSwapChain->RequestFrameCapture();
                pSwapChain->RecordFrameCapture(pList);
                const Barrier toPresent = Barrier::Transition(pBackBuffer, ResourceState::ShaderResource, ResourceState::Present);
                ResourceBarrier(pList, 1, &toPresent);
                GetDevice()->EndFrame();
                pSwapChain->Present();
            }

            const std::filesystem::path shot = folder / "present.jpg";
            pSwapChain->DumpSwapChainToFile(shot.wstring());
            int      width = 0, height = 0, components = 0;
            // The final 3 makes the decoder return three bytes per pixel whatever the file holds,
            // which the index below relies on; components receives the file's own count.
            stbi_uc* pPixels = stbi_load(shot.string().c_str(), &width, &height, &components, 3);
            ASSERT_NE(pPixels, nullptr) << "no JPEG written";
            EXPECT_EQ(static_cast<uint32_t>(width), kWidth);
            EXPECT_EQ(static_cast<uint32_t>(height), kHeight);
            // The colour is flat, so all three pixels must agree. The two opposite corners show
            // whether the passes covered the whole window.
            for (const auto& [x, y] : { std::pair{ 0, 0 }, std::pair{ width / 2, height / 2 }, std::pair{ width - 1, height - 1 } })
            {
                SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
                // For the last pixel this is (479 * 640 + 639) * 3 = 921597, the start of the
                // final three of 921600 bytes.
                const stbi_uc* pPixel = pPixels + (static_cast<size_t>(y) * width + x) * 3;
                for (int c = 0; c < 3; ++c)
                {
                    // Red gives 4 / 5 = 0.8 and byte 231, green 0.5 / 1.5 = 0.333 and 156, blue
                    // 0.05 / 1.05 = 0.048 and 62. Red merely clipped to white would be 255, well
                    // outside the tolerance.
                    const double reinhard = kSceneColor[c] / (1.0 + kSceneColor[c]);
                    EXPECT_NEAR(pPixel[c], SrgbByte(reinhard), kJpegTolerance) << "channel " << c;
                }
            }
            stbi_image_free(pPixels);
            // The modules go out of scope next, so the queues are flushed first.
            GetDevice()->FlushAllCommandQueues();
        }

        // Called explicitly, not left to the destructor, so that validation messages raised by the
        // teardown are part of the count below.
        framework.DestroyGraphics();
        EXPECT_EQ(GetValidationMessageCount(), validationAtStart) << "see Vessra.log in " << folder;
    }

} // namespace vessra

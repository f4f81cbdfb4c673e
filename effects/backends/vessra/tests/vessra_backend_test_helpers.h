/*
 * Drives GPU tests of a backend through a small pipeline: CPU bytes become pool textures, a
 * spatial-upscaler context runs over them, and the result comes back as bytes. The fixture owns
 * the textures it makes and destroys them after the queues are flushed, so a test reads results
 * back before it ends. The upscale helper takes the interface and two wrapping functions as
 * arguments, which lets the same dispatch run on either backend and the outputs be compared.
 */
#pragma once

// Shared pieces of the framework-written backend's GPU tests: a framework device with the resource
// pool and the per-frame constant pool (validation on), framework textures filled from the CPU and
// read back, and one spatial-upscaler dispatch through either backend.

#include "lum_vessra.h"
#include "lum_zup1.h"

#include "gpu_readback.h"
#include "gpu_test_fixture.h"

#include "core/framework.h"
#include "render/dynamic_buffer_pool.h"
#include "render/dynamic_resource_pool.h"
#include "render/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vessra
{
    namespace vessratest
    {
        // The backend's view allocator takes maxContexts x (12,800 + 64) GPU views and x 64 CPU views.
        constexpr uint32_t kGpuViewsForTwoContexts = 2 * (12800 + 64);
        // Together with the GPU count, 2 * 12,864 = 25,728, this covers two contexts alive at
        // once.
        constexpr uint32_t kCpuViewsForTwoContexts = 2 * 64;

        class VessraBackendGpuTest : public GpuTest
        {
        protected:
            // The view counts are raised, never lowered, so a larger configured value stays. This
            // has to happen before a test creates a backend context.
            void SetUp() override
            {
                GpuTest::SetUp();
                GpuTestEnvironment::Get().CreateResourcePools();
                FrameworkConfig* config      = GetConfig();
                config->GPUResourceViewCount = std::max(config->GPUResourceViewCount, kGpuViewsForTwoContexts);
                config->CPUResourceViewCount = std::max(config->CPUResourceViewCount, kCpuViewsForTwoContexts);
            }

            void TearDown() override
            {
                // The flush comes first because submitted work may still use the textures
                // destroyed below.
                GetDevice()->FlushAllCommandQueues();
                GetDynamicBufferPool()->EndFrame();
                for (Texture* texture : m_textures)
                    GetDynamicResourcePool()->DestroyResource(texture->GetResource());
                m_textures.clear();
                GpuTest::TearDown();
            }

            // A 2D texture of the pool holding bytes (tightly packed mip 0), left in state.
            Texture* MakeTexture(const wchar_t* name, ResourceFormat format, uint32_t width, uint32_t height, ResourceFlags flags,
                                 const std::vector<uint8_t>& bytes, ResourceState state)
            {
                const TextureDesc desc    = TextureDesc::Tex2D(name, format, width, height, 1, 1, flags);
                // Created in CopyDest because the upload writes to it; the barrier below then
                // moves it to the state the test asked for.
                Texture*          texture = GetDynamicResourcePool()->CreateTexture(&desc, ResourceState::CopyDest);
                MemoryTextureData data(bytes);
                texture->CopyData(&data);
                const Barrier toState = Barrier::Transition(texture->GetResource(), ResourceState::CopyDest, state);
                GetDevice()->ExecuteResourceTransitionImmediate(1, &toState);
                // From here the fixture owns the texture, so a test must not destroy it itself.
                m_textures.push_back(texture);
                return texture;
            }

            std::vector<Texture*> m_textures;
        };

        // Half-float RGBA texels of a pattern with edges, gradients and HDR values.
        inline std::vector<uint8_t> PatternRgba16(uint32_t width, uint32_t height, uint32_t seed)
        {
            // Four channels of two bytes make 8 bytes per texel.
            std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 8);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    for (uint32_t c = 0; c < 4; ++c)
                    {
                        // The unsigned products wrap, which is well defined, so the same seed
                        // gives the same noise on each run.
                        const uint32_t h     = (x * 73856093u) ^ (y * 19349663u) ^ ((c + seed) * 83492791u);
                        // Blocks 4 texels wide and 3 high alternate between 0.1 and 2.5, plus
                        // noise below 1; alpha stays 1. With seed 0, texel (0,0) channel 0 hashes
                        // to 0 and gives 2.5, while at (4,0) the block sum is 1 and the base drops
                        // to 0.1.
                        const float    value = c == 3 ? 1.0f : ((x / 4 + y / 3 + c) % 2 ? 0.1f : 2.5f) + float(h % 97) / 97.0f;
                        const _Float16 half  = static_cast<_Float16>(value);
                        std::memcpy(&bytes[(static_cast<size_t>(y) * width + x) * 8 + c * 2], &half, 2);
                    }
            return bytes;
        }

        // Creates a spatial-upscaler context on the interface, upscales input into output once
        // on one command list per frame for frames frames (both in PIXEL_COMPUTE_READ), destroys it.
        inline void UpscaleZup1(const LumInterface& backend, LumCommandList (*commandList)(CommandList*),
                                LumResource (*wrap)(const GPUResource*, LumResourceStates), Texture* input, Texture* output,
                                bool sharpen, uint32_t frames = 1)
        {
            LumZup1ContextDescription description = {};
            description.flags                     = LUM_ZUP1_ENABLE_HDR | (sharpen ? LUM_ZUP1_ENABLE_KSHP : 0u);
            description.outputFormat              = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
            description.maxRenderSize[0]          = input->GetDesc().Width;
            description.maxRenderSize[1]          = input->GetDesc().Height;
            description.displaySize[0]            = output->GetDesc().Width;
            description.displaySize[1]            = output->GetDesc().Height;
            description.backendInterface          = backend;
            auto context                          = std::make_unique<LumZup1Context>();
            // ASSERT_EQ returns from this helper only, so the calling test continues after a
            // failed creation.
            ASSERT_EQ(lumZup1ContextCreate(context.get(), &description), LUM_OK);
            for (uint32_t frame = 0; frame < frames; ++frame)
            {
                RunOnGraphicsQueue([&](CommandList* pList) {
                    LumZup1DispatchDescription dispatch = {};
                    dispatch.commandList                = commandList(pList);
                    dispatch.color                      = wrap(input->GetResource(), LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                    dispatch.output                     = wrap(output->GetResource(), LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                    dispatch.renderSize[0]              = input->GetDesc().Width;
                    dispatch.renderSize[1]              = input->GetDesc().Height;
                    // Follows the same parameter as the sharpening flag given at creation, so the
                    // context and its dispatches agree.
                    dispatch.enableSharpening           = sharpen;
                    dispatch.sharpness                  = 0.25f;
                    EXPECT_EQ(lumZup1ContextDispatch(context.get(), &dispatch), LUM_OK);
                });
                // Ends the constant pool's frame after each dispatch, as a render loop would.
                GetDynamicBufferPool()->EndFrame();
            }
            EXPECT_EQ(lumZup1ContextDestroy(context.get()), LUM_OK);
        }

        inline std::vector<uint8_t> ReadBackRgba16(Texture* texture)
        {
            // The size assumes 8 bytes per texel, so a 64 x 32 texture yields 16,384 bytes, the
            // same size PatternRgba16 produces. Widening before the product keeps it in 64 bits.
            return ReadBackTexture(texture, 0, 0, static_cast<VkDeviceSize>(texture->GetDesc().Width) * texture->GetDesc().Height * 8);
        }

    } // namespace vessratest
} // namespace vessra

// The framework-written backend built with a descriptor ring of a few frames' tables: two
// spatial-upscaler contexts dispatch every frame for hundreds of frames with two frames in flight,
// so the ring wraps again and again and every pipeline's parameter sets come round while earlier
// frames still run. Validation and synchronization validation must stay quiet, and the last
// frame's output must equal that of a single frame.

#include "backend_context_vessra.h"
#include "vessra_backend_test_helpers.h"

#include "render/command_list.h"
#include "render/device.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace vessra
{
    namespace
    {
        using vessratest::PatternRgba16;
        using vessratest::ReadBackRgba16;

        constexpr uint32_t kFrames         = 300;
        constexpr uint32_t kFramesInFlight = 2; // the framework's frame protocol (BackBufferCount)

        LumCommandList AsCommandList(CommandList* pList) { return lumGetCommandListVessra(pList); }

        LumResource Wrap(const GPUResource* resource, LumResourceStates state)
        {
            LumResource                  wrapped     = {};
            const LumResourceDescription description = {};
            lumGetResourceVessra(&wrapped, const_cast<GPUResource*>(resource), &description, nullptr, state);
            return wrapped;
        }

        class BackendVessraRingTest : public vessratest::VessraBackendGpuTest
        {
        };

        TEST_F(BackendVessraRingTest, ManyFramesWrapTheRingValidationClean)
        {
            static_assert(lumora::kVessraRingViewsPerContext < 200, "this program is built with a small ring");
            Texture* input = MakeTexture(L"Input", ResourceFormat::RGBA16_FLOAT, 24, 16, ResourceFlags::None, PatternRgba16(24, 16, 5),
                                         ResourceState::ShaderResource);
            const std::vector<uint8_t> zeros(36 * 24 * 8, 0);
            Texture* once = MakeTexture(L"Once", ResourceFormat::RGBA16_FLOAT, 36, 24, ResourceFlags::AllowUnorderedAccess, zeros,
                                        ResourceState::ShaderResource);
            Texture* outputs[2];
            for (Texture*& output : outputs)
                output = MakeTexture(L"Output", ResourceFormat::RGBA16_FLOAT, 36, 24, ResourceFlags::AllowUnorderedAccess, zeros,
                                     ResourceState::ShaderResource);

            std::vector<uint8_t> scratch(lumGetScratchMemorySizeVessra(2));
            LumInterface         backend = {};
            ASSERT_EQ(lumGetInterfaceVessra(&backend, lumGetDeviceVessra(GetDevice()), scratch.data(), scratch.size(), 2), LUM_OK);

            // The reference: one frame, waited for.
            vessratest::UpscaleZup1(backend, &AsCommandList, &Wrap, input, once, true);
            const std::vector<uint8_t> expected = ReadBackRgba16(once);

            std::unique_ptr<LumZup1Context> contexts[2];
            for (auto& context : contexts)
            {
                LumZup1ContextDescription description = {};
                description.flags                     = LUM_ZUP1_ENABLE_HDR | LUM_ZUP1_ENABLE_KSHP;
                description.outputFormat              = LUM_SURFACE_FORMAT_R16G16B16A16_FLOAT;
                description.maxRenderSize[0]          = 24;
                description.maxRenderSize[1]          = 16;
                description.displaySize[0]            = 36;
                description.displaySize[1]            = 24;
                description.backendInterface          = backend;
                context                               = std::make_unique<LumZup1Context>();
                ASSERT_EQ(lumZup1ContextCreate(context.get(), &description), LUM_OK);
            }
            const auto* state = static_cast<const lumora::BackendContextVessra*>(backend.scratchBuffer);

            std::deque<std::pair<std::unique_ptr<CommandList>, uint64_t>> inFlight;
            uint32_t wraps = 0;
            for (uint32_t frame = 0; frame < kFrames; ++frame)
            {
                if (inFlight.size() == kFramesInFlight)
                {
                    GetDevice()->WaitOnQueue(inFlight.front().second, QueueType::Graphics);
                    inFlight.pop_front();
                }
                const uint32_t offsetBefore = state->descriptorRingOffset;
                std::unique_ptr<CommandList> list = GetDevice()->CreateCommandList(L"RingFrame", QueueType::Graphics);
                for (uint32_t c = 0; c < 2; ++c)
                {
                    LumZup1DispatchDescription dispatch = {};
                    dispatch.commandList                = lumGetCommandListVessra(list.get());
                    dispatch.color                      = Wrap(input->GetResource(), LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                    dispatch.output                     = Wrap(outputs[c]->GetResource(), LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ);
                    dispatch.renderSize[0]              = 24;
                    dispatch.renderSize[1]              = 16;
                    dispatch.enableSharpening           = true;
                    dispatch.sharpness                  = 0.25f;
                    ASSERT_EQ(lumZup1ContextDispatch(contexts[c].get(), &dispatch), LUM_OK);
                }
                wraps += state->descriptorRingOffset < offsetBefore ? 1 : 0;
                CloseCmdList(list.get());
                std::vector<CommandList*> lists = { list.get() };
                const uint64_t            done  = GetDevice()->ExecuteCommandLists(lists, QueueType::Graphics);
                inFlight.emplace_back(std::move(list), done);
                GetDynamicBufferPool()->EndFrame();
            }
            GetDevice()->FlushAllCommandQueues();
            inFlight.clear();
            EXPECT_GE(wraps, 10u);

            for (auto& context : contexts)
                EXPECT_EQ(lumZup1ContextDestroy(context.get()), LUM_OK);
            for (Texture* output : outputs)
                EXPECT_TRUE(ReadBackRgba16(output) == expected) << "a frame late in the run differs from a single frame";
        }

    } // namespace
} // namespace vessra

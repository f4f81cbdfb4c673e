// The framework-written backend built with a descriptor ring of a few frames' tables: effects
// dispatch every frame for hundreds of frames with two frames in flight, so the ring wraps again
// and again and every pipeline's parameter sets come round while earlier frames still run: two
// spatial-upscaler contexts, and the temporal upscaler with its separate reactive generator (two
// unregistrations, so two ring-index advances, per frame). Validation and synchronization
// validation must stay quiet, and a late frame's output must equal that of a run waited for
// frame by frame.

#include "backend_context_vessra.h"
#include "vessra_backend_test_helpers.h"

#include "lum_zup2.h"

#include "render/command_list.h"
#include "render/device.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Synchronization validation leaks inside the validation layer, which is unloaded before the leak
// check could name it. The backend's own objects are leak-checked by its main test program.
extern "C" const char* __lsan_default_options()
{
    // The LeakSanitizer runtime calls this hook by name at startup and takes the returned string
    // as its default options, so the name and C linkage must stay as they are. Options set in the
    // environment still take precedence over it.
    return "detect_leaks=0";
}

// Synchronization validation is read by the layer when the device is made; set before main so
// every device of this program has it (ctest's environment carries the sanitizer options).
static const int kSyncValidationRequested =
    setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 0);

namespace vessra
{
    namespace
    {
        using vessratest::PatternRgba16;
        using vessratest::ReadBackRgba16;

        // Each of these frames dispatches both spatial contexts, so the test records 300 * 2 = 600
        // upscales. Lowering the count or enlarging the ring can leave the run without a wrap,
        // which the check on wraps then reports.
        constexpr uint32_t kFrames         = 300;
        constexpr uint32_t kFramesInFlight = 2; // the framework's frame protocol (BackBufferCount)

        // A plain function rather than a lambda, because its address is handed to the shared
        // upscale helper together with that of Wrap.
        LumCommandList AsCommandList(CommandList* pList) { return lumGetCommandListVessra(pList); }

        // What a module's wrapping gives for a 2D texture: its size, format and storage usage.
        LumResource Wrap(const GPUResource* resource, LumResourceStates state)
        {
            // The resource must be a texture, since the result of GetTexture() is dereferenced
            // without a check. The description always states depth 1 and one mip, so this suits
            // the plain 2D textures made here and not arrays or mip chains.
            const TextureDesc&     desc        = resource->GetTexture()->GetDesc();
            LumResourceDescription description = { LUM_RESOURCE_TYPE_TEXTURE2D, lumora::GetSurfaceFormatFromVessraFormat(desc.Format),
                                                   desc.Width, desc.Height, 1, 1, 0,
                                                   HasFlag(desc.Flags, ResourceFlags::AllowUnorderedAccess) ? LUM_RESOURCE_USAGE_UAV : 0u };
            LumResource wrapped = {};
            // The state passed here is what the backend is told the resource is in at the start of
            // the dispatch. Callers pass a read state, matching the ShaderResource state in which
            // the tests create their textures.
            lumGetResourceVessra(&wrapped, const_cast<GPUResource*>(resource), &description, nullptr, state);
            return wrapped;
        }

        class BackendVessraRingTest : public vessratest::VessraBackendGpuTest
        {
        protected:
            // Runs record(list) for frames frames with up to kFramesInFlight lists on the GPU, and
            // returns the ring wraps seen and the most ring entries one frame took.
            std::pair<uint32_t, uint32_t> RunFrames(const lumora::BackendContextVessra* state, uint32_t frames,
                                                    const std::function<void(CommandList*)>& record)
            {
                // Oldest submission first. Each entry owns a command list together with the fence
                // value of its submission, so the list stays alive until that value has been
                // waited for.
                std::deque<std::pair<std::unique_ptr<CommandList>, uint64_t>> inFlight;
                uint32_t wraps = 0, mostPerFrame = 0;
                for (uint32_t frame = 0; frame < frames; ++frame)
                {
                    // Waiting comes before recording, so at most one older frame is still pending
                    // while the new one is recorded and at most two are pending after it is
                    // submitted. The wait must precede pop_front, which destroys the list.
                    if (inFlight.size() == kFramesInFlight)
                    {
                        GetDevice()->WaitOnQueue(inFlight.front().second, QueueType::Graphics);
                        inFlight.pop_front();
                    }
                    // The offset is sampled around the recording alone, so the difference is what
                    // this frame's dispatches took. Where the ring stood when the run began does
                    // not matter.
                    const uint32_t               before = state->descriptorRingOffset;
                    std::unique_ptr<CommandList> list   = GetDevice()->CreateCommandList(L"RingFrame", QueueType::Graphics);
                    record(list.get());
                    const uint32_t after = state->descriptorRingOffset;
                    // An offset that ends lower than it began means the ring restarted during this
                    // frame. At most one wrap is counted per frame, so this relies on a frame
                    // using far less than the whole ring.
                    wraps += after < before ? 1 : 0;
                    // Across a wrap, the distance is the tail of the ring plus the new offset.
                    // With a ring of 1000, before = 980 and after = 30 give 30 + 1000 - 980 = 50
                    // entries. Adding the size before subtracting keeps the unsigned sum readable
                    // as a plain count.
                    mostPerFrame = std::max(mostPerFrame, after >= before ? after - before : after + state->descriptorRingSize - before);
                    CloseCmdList(list.get());
                    std::vector<CommandList*> lists = { list.get() };
                    const uint64_t            done  = GetDevice()->ExecuteCommandLists(lists, QueueType::Graphics);
                    // Ownership moves only after submission, because the raw pointer in lists is
                    // taken from this same object. The list then lives until its fence value is
                    // reached.
                    inFlight.emplace_back(std::move(list), done);
                    GetDynamicBufferPool()->EndFrame();
                }
                // The last two lists are still owned by inFlight, which is destroyed on return, so
                // the queue has to be drained first. It also lets the caller destroy its context
                // straight after this call.
                GetDevice()->FlushAllCommandQueues();
                return { wraps, mostPerFrame };
            }
        };

        // Builds tightly packed texel data, row by row with channels interleaved. One channel is
        // written as 32-bit float and any other count as 16-bit halves, so the channel count must
        // agree with the texture format: 1 for R32_FLOAT, 2 for RG16_FLOAT, 4 for RGBA16_FLOAT.
        // The content callback is a plain function pointer, so lambdas passed here cannot capture.
        std::vector<uint8_t> Fill(uint32_t width, uint32_t height, uint32_t channels, float (*content)(uint32_t, uint32_t, uint32_t))
        {
            std::vector<uint8_t> bytes;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    for (uint32_t c = 0; c < channels; ++c)
                    {
                        const float    value = content(x, y, c);
                        // Narrowing to half rounds values such as 1/7, which is harmless because
                        // both runs read the same texture.
                        const _Float16 half  = static_cast<_Float16>(value);
                        if (channels == 1)
                            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
                        else
                            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&half), reinterpret_cast<const uint8_t*>(&half) + 2);
                    }
            return bytes;
        }

        TEST_F(BackendVessraRingTest, TemporalUpscalerWithItsReactiveGeneratorWrapsTheRingValidationClean)
        {
            constexpr uint32_t kW = 64, kH = 40, kDW = 96, kDH = 60, kZup2Frames = 240;
            const ResourceState shader = ResourceState::ShaderResource;
            // A repeating pattern of sevenths with alpha 1, giving the upscaler detail at texel
            // scale. For x = 1, y = 1, c = 0 the value is (3 + 5 + 0) % 7 = 1, so 1/7.
            Texture* color  = MakeTexture(L"Color", ResourceFormat::RGBA16_FLOAT, kW, kH, ResourceFlags::None,
                                          Fill(kW, kH, 4, [](uint32_t x, uint32_t y, uint32_t c) { return c == 3 ? 1.0f : float((x * 3 + y * 5 + c) % 7) / 7.0f; }),
                                          shader);
            Texture* motion = MakeTexture(L"Motion", ResourceFormat::RG16_FLOAT, kW, kH, ResourceFlags::None,
                                          Fill(kW, kH, 2, [](uint32_t, uint32_t, uint32_t) { return 0.0f; }), shader);
            // A depth step down the middle: columns 0 to 31 hold 0.02 and the rest 0.005. Depth is
            // inverted, so the left half is the nearer one.
            Texture* depth  = MakeTexture(L"Depth", ResourceFormat::R32_FLOAT, kW, kH, ResourceFlags::None,
                                          Fill(kW, kH, 1, [](uint32_t x, uint32_t, uint32_t) { return x < 32 ? 0.02f : 0.005f; }), shader);
            // One target per run, so the waited-for result survives while the second run writes
            // its own.
            Texture* outputs[2];
            Texture* reactives[2];
            for (int i = 0; i < 2; ++i)
            {
                // Eight bytes per texel for four half channels, so 96 * 60 * 8 = 46080 zero bytes.
                outputs[i]   = MakeTexture(L"Output", ResourceFormat::RGBA16_FLOAT, kDW, kDH, ResourceFlags::AllowUnorderedAccess,
                                           std::vector<uint8_t>(size_t(kDW) * kDH * 8, 0), shader);
                reactives[i] = MakeTexture(L"Reactive", ResourceFormat::R8_UNORM, kW, kH, ResourceFlags::AllowUnorderedAccess,
                                           std::vector<uint8_t>(size_t(kW) * kH, 0), shader);
            }

            // The backend keeps its state in this buffer, so it must outlive the contexts created
            // on it. The context count given for the size has to match the one given to
            // lumGetInterfaceVessra.
            std::vector<uint8_t> scratch(lumGetScratchMemorySizeVessra(1));
            LumInterface         backend = {};
            ASSERT_EQ(lumGetInterfaceVessra(&backend, lumGetDeviceVessra(GetDevice()), scratch.data(), scratch.size(), 1), LUM_OK);
            // A read-only view of the backend's own state inside the scratch memory, used to watch
            // the ring offset move as dispatches are recorded.
            const auto* state = static_cast<const lumora::BackendContextVessra*>(backend.scratchBuffer);

            // Run 0 waits for every frame; run 1 keeps two frames in flight. Same frames, same bytes.
            std::pair<uint32_t, uint32_t> ring;
            for (int run = 0; run < 2; ++run)
            {
                // A new context per run gives both runs the same empty history. Carrying one over
                // would let the first run's accumulated frames influence the second, and the
                // outputs could not be compared.
                LumZup2ContextDescription description = {};
                description.flags = LUM_ZUP2_ENABLE_HDR_INPUT | LUM_ZUP2_ENABLE_AUTO_EXPOSURE | LUM_ZUP2_ENABLE_DEPTH_INVERTED |
                                    LUM_ZUP2_ENABLE_DEPTH_INFINITE;
                description.maxRenderSize[0] = kW;
                description.maxRenderSize[1] = kH;
                description.displaySize[0]   = kDW;
                description.displaySize[1]   = kDH;
                description.backendInterface = backend;
                auto context                 = std::make_unique<LumZup2Context>();
                ASSERT_EQ(lumZup2ContextCreate(context.get(), &description), LUM_OK);
                // Restarts at zero for each run, so frame n gets the same jitter in both. A
                // temporal result depends on the whole jitter sequence, not just on the last
                // frame.
                int32_t index = 0;
                // Captures by reference, including run, index and context, so it is valid only
                // within this loop iteration. It is called once per frame and advances index
                // itself.
                auto    frame = [&](CommandList* pList) {
                    const LumResourceStates read = LUM_RESOURCE_STATE_PIXEL_COMPUTE_READ;
                    LumZup2DispatchDescription d = {};
                    d.commandList                = lumGetCommandListVessra(pList);
                    d.color                      = Wrap(color->GetResource(), read);
                    d.motionVectors              = Wrap(motion->GetResource(), read);
                    d.depth                      = Wrap(depth->GetResource(), read);
                    d.output                     = Wrap(outputs[run]->GetResource(), read);
                    lumZup2GetJitterOffset(&d.jitterOffset[0], &d.jitterOffset[1], index++, lumZup2GetJitterPhaseCount(kW, kDW));
                    d.renderSize[0]          = kW;
                    d.renderSize[1]          = kH;
                    // The motion texture is all zeros, so the scale does not move anything; the
                    // scene is static apart from the jitter.
                    d.motionVectorScale[0]   = float(kW);
                    d.motionVectorScale[1]   = float(kH);
                    d.enableSharpening       = true;
                    d.sharpness              = 0.5f;
                    d.frameTimeDelta         = 16.6f;
                    d.preExposure            = 1.0f;
                    // The planes are given swapped, to go with the inverted and infinite depth
                    // flags: near is the largest float and far is 0.1.
                    d.cameraNear             = FLT_MAX;
                    d.cameraFar              = 0.1f;
                    d.cameraFovAngleVertical = 1.0f;
                    EXPECT_EQ(lumZup2ContextDispatch(context.get(), &d), LUM_OK);
                    // Recorded into the same command list after the upscale, so both effects draw
                    // on the ring within one frame. The mask is not fed to the dispatch above, so
                    // the two outputs are checked independently. Both color inputs are the same
                    // texture.
                    LumZup2GenerateReactiveDescription g = {};
                    g.commandList     = lumGetCommandListVessra(pList);
                    g.colorOpaqueOnly = Wrap(color->GetResource(), read);
                    g.colorPreUpscale = Wrap(color->GetResource(), read);
                    g.outReactive     = Wrap(reactives[run]->GetResource(), read);
                    g.renderSize[0]   = kW;
                    g.renderSize[1]   = kH;
                    g.scale           = 1.0f;
                    EXPECT_EQ(lumZup2ContextGenerateReactiveMask(context.get(), &g), LUM_OK);
                };
                // Both branches record with the same lambda and end the dynamic buffer pool's
                // frame once per frame; they differ in how long the CPU waits. Only the second run
                // is measured for wraps.
                if (run == 0)
                    for (uint32_t f = 0; f < kZup2Frames; ++f)
                    {
                        RunOnGraphicsQueue(frame);
                        GetDynamicBufferPool()->EndFrame();
                    }
                else
                    ring = RunFrames(state, kZup2Frames, frame);
                EXPECT_EQ(lumZup2ContextDestroy(context.get()), LUM_OK);
            }
            // The run was a real test of reuse: the ring wrapped many times, each time well behind
            // the frames still in flight.
            EXPECT_GE(ring.first, 10u);
            // Two frames in flight plus the one being recorded must fit in the ring at its
            // greatest use, or a wrap could overwrite entries the GPU still reads. If the busiest
            // frame took 100 entries, 100 * 3 = 300 would have to be below the ring size.
            EXPECT_LT(ring.second * (kFramesInFlight + 1), lumora::kVessraRingViewsPerContext);
            // An exact comparison of the bytes, without tolerance. EXPECT_TRUE on the equality
            // keeps a failure from printing whole images.
            EXPECT_TRUE(ReadBackRgba16(outputs[0]) == ReadBackRgba16(outputs[1]));
            EXPECT_TRUE(ReadBackTexture(reactives[0], 0, 0, size_t(kW) * kH) == ReadBackTexture(reactives[1], 0, 0, size_t(kW) * kH));
        }

        TEST_F(BackendVessraRingTest, ManyFramesWrapTheRingValidationClean)
        {
            // Stops the build if the ring is larger than this test is meant for, since a big ring
            // might not wrap within kFrames.
            static_assert(lumora::kVessraRingViewsPerContext <= 1024, "this program is built with a small ring");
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
            // Copied to the CPU before the long run starts, as the exact result that both contexts
            // must still produce after their last frame.
            const std::vector<uint8_t> expected = ReadBackRgba16(once);

            // Two contexts on one backend share its single ring, so their tables interleave in it,
            // while each writes an output of its own.
            std::unique_ptr<LumZup1Context> contexts[2];
            for (auto& context : contexts)
            {
                LumZup1ContextDescription description = {};
                description.flags                     = LUM_ZUP1_ENABLE_HDR | LUM_ZUP1_ENABLE_KSHP;
                // Matches the RGBA16_FLOAT format of the output textures.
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
                // Taken before either context dispatches, so the comparison after the loop covers
                // the ring use of both.
                const uint32_t offsetBefore = state->descriptorRingOffset;
                std::unique_ptr<CommandList> list = GetDevice()->CreateCommandList(L"RingFrame", QueueType::Graphics);
                for (uint32_t c = 0; c < 2; ++c)
                {
                    LumZup1DispatchDescription dispatch = {};
                    dispatch.commandList                = lumGetCommandListVessra(list.get());
                    // Input and settings stay the same in every frame, which is why one reference
                    // image suffices for the whole run. The upscale is from 24x16 to 36x24, a
                    // ratio of 1.5 on both axes.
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
            // Everything submitted must finish before the lists are released on the next line and
            // the contexts are destroyed further down, as the GPU may still be using what they
            // own.
            GetDevice()->FlushAllCommandQueues();
            inFlight.clear();
            EXPECT_GE(wraps, 1u);

            for (auto& context : contexts)
                EXPECT_EQ(lumZup1ContextDestroy(context.get()), LUM_OK);
            // Each frame overwrites the same two outputs, so this sees the last frame's result. A
            // table overwritten while in use earlier in the run would show here only if it
            // affected that frame; validation covers the others.
            for (Texture* output : outputs)
                EXPECT_TRUE(ReadBackRgba16(output) == expected) << "a frame late in the run differs from a single frame";
        }

    } // namespace
} // namespace vessra

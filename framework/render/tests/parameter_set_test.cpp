/*
 * Checks how a parameter set keeps several descriptor copies so that a binding can change while
 * earlier command lists still refer to the old one. The first two tests feed made-up copy states
 * to the scheduler without a device: Observe turns submission values into retire values, then
 * Choose decides between reusing a copy and growing. The GPU tests build a root signature, then a
 * pipeline and a parameter set from it, bind resources and record work. Three of them map the
 * output buffers and compare what the shader wrote with values known on the CPU. The others
 * compare descriptor handles, copy counts, dynamic offsets and log messages.
 */
#include "gpu_readback.h"
#include "log_capture.h"
#include "pipeline_gpu_helpers.h"

#include "render/buffer.h"
#include "render/dynamic_buffer_pool.h"
#include "render/parameter_set.h"
#include "render/pipeline_object.h"
#include "render/raster_view.h"
#include "render/root_signature.h"
#include "render/sampler.h"
#include "render/texture.h"
#include "render/vk/parameter_set_vk.h"
#include "render/vk/resource_view_vk.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace vessra
{
    namespace
    {
        // [SECTION] Which copy a change may be written into (no device)

        // Stand-ins for command lists; only their addresses matter to the scheduler.
        const CommandList* const kFrameList = reinterpret_cast<const CommandList*>(0x1000);
        const CommandList* const kOtherList = reinterpret_cast<const CommandList*>(0x2000);
        // The usual cap handed to Choose. It is larger than the number of copies in these cases,
        // so tests of the cap pass their own smaller number instead.
        constexpr uint32_t       kMaxCopies = 8;

        using Submission = std::shared_ptr<std::atomic<uint64_t>>;
        // The counter is shared, so a test can store a value later and a copy already holding the
        // pointer sees it. Zero means the list has not been submitted, which is why real
        // submission values here start above zero.
        Submission Unsubmitted() { return std::make_shared<std::atomic<uint64_t>>(0); }
        Submission SubmittedAt(uint64_t value) { return std::make_shared<std::atomic<uint64_t>>(value); }

        // Builds a copy as it looks after being bound on the given lists. A nonzero retire value
        // skips Observe, for cases that start with a copy already retired. The loop variable hides
        // the parameter of the same name, so use.pList has to be set before the loop, as it is.
        CopyUse BoundOn(const CommandList* pList, std::vector<Submission> lists, uint64_t retire = 0)
        {
            CopyUse use;
            use.Bound = true;
            use.pList = pList;
            for (Submission& pList : lists)
                use.AddList(std::move(pList));
            use.RetireValue = retire;
            return use;
        }

        // Fills slot 0, the graphics queue, and leaves the other queues at their defaults. The
        // second argument is how many of the newest submissions still count as in use: with 2, a
        // copy retired at 4 is held back while the latest is 4 and is free once it reaches 6.
        CopyScheduler::QueueState State(uint64_t latestGraphics, uint64_t recent = 2)
        {
            CopyScheduler::QueueState state;
            state.LatestSubmitted[0] = latestGraphics;
            state.RecentSubmissions  = recent;
            return state;
        }
    } // namespace

    TEST(CopySchedulerTest, CopiesStillReadAreNeverChosen)
    {
        // Current copy 0 was bound on the frame that is still recording: the change needs a new copy.
        std::vector<CopyUse> uses = { BoundOn(kFrameList, { Unsubmitted() }) };
        auto state = State(5);
        // Observe has to run before Choose, because it is what moves submission values into
        // RetireValue. The list here still holds 0, so the copy gets no retire value even though
        // the queue has reached 5.
        CopyScheduler::Observe(uses, state);
        EXPECT_EQ(uses[0].RetireValue, 0u);
        EXPECT_EQ(CopyScheduler::Choose(uses, 0, state, nullptr, kMaxCopies).Kind, CopyScheduler::Choice::Grow);

        // Two copies bound in this frame (one set bound twice per frame): still grow.
        uses = { BoundOn(kFrameList, { Unsubmitted() }), BoundOn(kFrameList, { Unsubmitted() }) };
        CopyScheduler::Observe(uses, state);
        EXPECT_EQ(CopyScheduler::Choose(uses, 1, state, nullptr, kMaxCopies).Kind, CopyScheduler::Choice::Grow);

        // Not even at the cap: a copy whose list has not been submitted cannot be waited for.
        EXPECT_EQ(CopyScheduler::Choose(uses, 1, state, nullptr, 2).Kind, CopyScheduler::Choice::Grow);

        // A side list recorded but not submitted while the queue runs far ahead on other lists.
        const Submission sideList = Unsubmitted();
        uses  = { BoundOn(kOtherList, { sideList }), BoundOn(kFrameList, { SubmittedAt(90) }) };
        // The queue stands at 100, yet copy 0 must stay untouched because its own list has no
        // submission value. Progress of the queue alone proves nothing about a list that is still
        // open. Copy 1 is the current one and is not offered either, although 90 lies ten
        // submissions behind.
        state = State(100);
        CopyScheduler::Observe(uses, state);
        EXPECT_EQ(uses[0].RetireValue, 0u);
        EXPECT_EQ(CopyScheduler::Choose(uses, 1, state, nullptr, kMaxCopies).Kind, CopyScheduler::Choice::Grow);
        // With two copies and a cap of 2 the answer is still to grow, so the cap is a soft limit:
        // exceeding it is preferred to overwriting descriptors that an open list will read.
        EXPECT_EQ(CopyScheduler::Choose(uses, 1, state, nullptr, 2).Kind, CopyScheduler::Choice::Grow);
        // Once submitted it retires at its own value.
        sideList->store(101);
        // The side list got 101 after the queue had already passed 100. The retire value must be
        // 101, the list's own number, and not 104, the latest one at the time of the observation.
        CopyScheduler::Observe(uses, State(104));
        EXPECT_EQ(uses[0].RetireValue, 101u);

        // One copy bound on two lists retires only when both are submitted, at the later value.
        const Submission first = Unsubmitted();
        const Submission second = Unsubmitted();
        uses = { BoundOn(kOtherList, { first, second, first }) };
        // The same list was added twice, and AddList keeps one entry per submission counter.
        // Binding a set repeatedly on one list therefore does not lengthen this vector.
        EXPECT_EQ(uses[0].Submissions.size(), 2u);
        second->store(7);
        CopyScheduler::Observe(uses, State(7));
        // One of the two lists is submitted at 7, but the other still holds 0, so the copy as a
        // whole has no retire value yet. Taking 7 here would free it while the first list can
        // still read it.
        EXPECT_EQ(uses[0].RetireValue, 0u);
        first->store(9);
        CopyScheduler::Observe(uses, State(9));
        EXPECT_EQ(uses[0].RetireValue, 9u);
    }

    TEST(CopySchedulerTest, RetiredAndUnusedCopiesAreReused)
    {
        // A copy never bound comes first, without waiting.
        std::vector<CopyUse> uses = { BoundOn(kFrameList, { Unsubmitted() }), CopyUse{}, BoundOn(kOtherList, { SubmittedAt(2) }, 2) };
        // Copy 2 retired at 2 and the queue is at 10, so it could be reused as well. The unused
        // copy 1 wins because it needs no wait, which the wait value of 0 expresses.
        auto decision = CopyScheduler::Choose(uses, 0, State(10), nullptr, kMaxCopies);
        EXPECT_EQ(decision.Kind, CopyScheduler::Choice::Reuse);
        EXPECT_EQ(decision.Index, 1u);
        EXPECT_EQ(decision.WaitValue, 0u);

        // The previous frame's list retires at its submission value, and is reused only once it
        // lies far enough behind.
        uses       = { BoundOn(kOtherList, { SubmittedAt(4) }), BoundOn(kFrameList, { Unsubmitted() }) };
        // The latest submission is 4, the very one that used copy 0. It is within the two newest,
        // so the GPU may still be reading it and the choice is to grow while the cap allows that.
        auto state = State(4);
        CopyScheduler::Observe(uses, state);
        EXPECT_EQ(uses[0].RetireValue, 4u);
        EXPECT_EQ(uses[1].RetireValue, 0u);
        EXPECT_EQ(CopyScheduler::Choose(uses, 1, state, nullptr, kMaxCopies).Kind, CopyScheduler::Choice::Grow);

        // Two submissions later, 4 + 2 = 6, copy 0 is far enough behind. Observe is not needed
        // again because the retire value of 4 was stored in the copy by the earlier call. That
        // value comes back as the wait value, so the caller knows which submission must be
        // complete before it writes.
        state    = State(6);
        decision = CopyScheduler::Choose(uses, 1, state, nullptr, kMaxCopies);
        EXPECT_EQ(decision.Kind, CopyScheduler::Choice::Reuse);
        EXPECT_EQ(decision.Index, 0u);
        EXPECT_EQ(decision.WaitValue, 4u);

        // At the cap the oldest retired copy is waited for rather than growing further.
        uses = { BoundOn(kOtherList, { SubmittedAt(9) }, 9), BoundOn(kOtherList, { SubmittedAt(8) }, 8),
                 BoundOn(kFrameList, { Unsubmitted() }) };
        // Three copies at a cap of 3, with the queue at 9. Both retired copies are still recent (8
        // + 2 = 10 is above 9), so below the cap this would grow. At the cap the smaller retire
        // value, 8, is taken because it finishes first. Copy 2 is current and unsubmitted, so it
        // is no candidate.
        decision = CopyScheduler::Choose(uses, 2, State(9), nullptr, 3);
        EXPECT_EQ(decision.Kind, CopyScheduler::Choice::Reuse);
        EXPECT_EQ(decision.Index, 1u);
        EXPECT_EQ(decision.WaitValue, 8u);
    }

    // [SECTION] A compute pass through a root signature and a parameter set

    namespace
    {
        // The grid is 16 by 8 texels, 128 in total. Both sides must stay multiples of the group
        // size, since the dispatch divides by it without rounding up: 16 / 8 = 2 groups across and
        // 8 / 8 = 1 down.
        constexpr uint32_t kWidth      = 16;
        constexpr uint32_t kHeight     = 8;
        constexpr uint32_t kGroupSize  = 8; // PROBE_GROUP_SIZE in Shaders/probe_common.h
        constexpr uint32_t kDispatches = 4;
        constexpr uint32_t kTexels     = kWidth * kHeight;

        // Sixteen bytes without padding, so one value matches a texel of RGBA32_FLOAT and one
        // element of the structured buffers, and arrays of it can be copied as raw bytes.
        struct Float4
        {
            float X, Y, Z, W;
        };

        // cbuffer Constants : register(b0), packed as HLSL packs it.
        struct ProbeConstants
        {
            Float4   Scale;
            uint32_t Width;
            uint32_t Height;
            // Counted in Float4 elements and not in bytes. Dispatch 2 starts at 2 * 128 = 256,
            // which is also the index the CPU check reads from.
            uint32_t OutputOffset;
            uint32_t Padding;
        };
        // Guards the layout shared with the shader: a 16-byte vector followed by four 4-byte
        // integers. A field added on one side alone would shift the values the shader reads.
        static_assert(sizeof(ProbeConstants) == 32);

        // Gives each texel its own value, so a wrong coordinate shows up in the comparison. With
        // seed 1, texel 2 is { 3, 0, 0.5, 2 }. X, Y and W depend on the seed and tell two textures
        // apart; Z does not. Texels run row by row, so texel 17 is column 1 of row 1.
        std::vector<Float4> TexturePattern(float seed)
        {
            std::vector<Float4> texels(kTexels);
            for (uint32_t i = 0; i < kTexels; ++i)
                texels[i] = { seed + i, seed - 0.5f * i, 0.25f * i, 1.0f + seed };
            return texels;
        }

        std::vector<uint8_t> Bytes(const std::vector<Float4>& values)
        {
            std::vector<uint8_t> bytes(values.size() * sizeof(Float4));
            std::memcpy(bytes.data(), values.data(), bytes.size());
            return bytes;
        }

        // Returns a filled texture ready for shader reads. The barrier names CopyDest as the old
        // state because that is where the upload leaves the image, so it has to follow CopyData.
        // The byte vector stays alive until the upload call has returned.
        std::unique_ptr<Texture> MakeProbeTexture(const wchar_t* name, const std::vector<Float4>& texels)
        {
            TextureDesc desc = TextureDesc::Tex2D(name, ResourceFormat::RGBA32_FLOAT, kWidth, kHeight, 1, 1, ResourceFlags::None);
            std::unique_ptr<Texture> pTexture = Texture::CreateContentTexture(&desc);
            const std::vector<uint8_t> bytes  = Bytes(texels);
            MemoryTextureData          data(bytes);
            pTexture->CopyData(&data);
            const Barrier toRead = Barrier::Transition(pTexture->GetResource(), ResourceState::CopyDest, ResourceState::ShaderResource);
            GetDevice()->ExecuteResourceTransitionImmediate(1, &toRead);
            return pTexture;
        }
    } // namespace

    // Fixture for the tests that need a device and the probe shaders.
    class ParameterSetGpuTest : public GpuTest
    {
    protected:
        void SetUp() override
        {
            GpuTest::SetUp();
            // Comes last on purpose: the helper uses fatal assertions, which leave only the helper
            // itself. GoogleTest then sees the failure after SetUp and skips the test body, so no
            // test runs with a wrong shader folder.
            UseTestShaderFolder();
        }
    };

    TEST_F(ParameterSetGpuTest, ComputePassReadsEveryBindingKindAndMatchesTheCpu)
    {
        // Inputs: two textures, a structured buffer, a sampler and two constant buffers.
        const std::vector<Float4> firstTexels  = TexturePattern(1.0f);
        const std::vector<Float4> secondTexels = TexturePattern(-3.0f);
        std::unique_ptr<Texture>  pFirst       = MakeProbeTexture(L"ProbeTextureA", firstTexels);
        std::unique_ptr<Texture>  pSecond      = MakeProbeTexture(L"ProbeTextureB", secondTexels);

        std::vector<Float4> items(kWidth);
        // One item per column, not per texel. The reference below looks it up with i % kWidth, so
        // texels 1, 17 and 33 share item 1.
        for (uint32_t i = 0; i < kWidth; ++i)
            items[i] = { 0.5f * i, 100.0f, -2.0f * i, 0.0f };
        BufferDesc itemsDesc = BufferDesc::Data(L"ProbeItems", sizeof(Float4) * kWidth, sizeof(Float4), 0, ResourceFlags::None);
        std::unique_ptr<Buffer> pItems = Buffer::CreateBufferResource(&itemsDesc, ResourceState::NonPixelShaderResource);
        pItems->CopyDataImmediate(items.data(), sizeof(Float4) * kWidth);

        // Room for the results of four dispatches, 4 * 128 * 16 = 8192 bytes. Each dispatch fills
        // its own range, so a later one cannot hide a wrong result of an earlier one.
        BufferDesc outputDesc = BufferDesc::Data(L"ProbeOutput", sizeof(Float4) * kTexels * kDispatches, sizeof(Float4), 0,
                                                 ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Buffer> pOutput = Buffer::CreateBufferResource(&outputDesc, ResourceState::UnorderedAccess);

        SamplerDesc samplerDesc;
        // Point filtering returns stored texels unblended. Linear filtering could mix neighbours
        // and would no longer match the plain array lookup of the CPU reference.
        samplerDesc.Filter = FilterFunc::MinMagMipPoint;
        std::unique_ptr<Sampler> pSampler = Sampler::CreateSampler(L"ProbePoint", samplerDesc);

        // Constant blocks come from the per-frame pool, as render modules take them.
        std::unique_ptr<DynamicBufferPool> pPool = DynamicBufferPool::CreateDynamicBufferPool();

        // b1 is added before b0: the dynamic offsets must still reach the right buffers.
        RootSignatureDesc signatureDesc;
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferSRVSet(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddDynamicSamplerSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        // The pipeline and the parameter set are both given this object as a raw pointer. It is
        // declared before them, so it is destroyed after them.
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"ProbeSignature", signatureDesc);

        ShaderBuildDesc shader;
        shader.shader     = L"parameter_set_probe.hlsl";
        shader.entryPoint = L"CSMain";
        shader.stage      = ShaderStage::Compute;
        shader.model      = ShaderModel::SM6_0;
        PipelineDesc pipelineDesc;
        pipelineDesc.AddShaderDesc(shader);
        pipelineDesc.SetRootSignature(pSignature.get());
        std::unique_ptr<PipelineObject> pPipeline = PipelineObject::CreatePipelineObject(L"ProbePipeline", pipelineDesc);

        std::unique_ptr<ParameterSet> pSet = ParameterSet::CreateParameterSet(pSignature.get());
        pSet->SetTextureSRV(pFirst.get(), TextureDimension::Texture2D, 0);
        pSet->SetBufferSRV(pItems.get(), 1);
        pSet->SetSampler(pSampler.get(), 0);
        pSet->SetBufferUAV(pOutput.get(), 0);
        // Both registers point at the same pool buffer and differ in the size they expose, 32
        // bytes for b0 and 16 for b1. Which block each one reads is decided by the offsets passed
        // to UpdateRootConstantBuffer before a bind.
        pSet->SetRootConstantBufferResource(pPool->GetResource(), sizeof(ProbeConstants), 0);
        pSet->SetRootConstantBufferResource(pPool->GetResource(), sizeof(Float4), 1);

        // Several dispatches in one list, each with its own constants; the texture changes
        // between binds, so the set must move to a copy the list has not bound yet.
        std::array<Float4, kDispatches> scales;
        std::array<Float4, kDispatches> biases;
        // Kept outside the lambda so that the offsets of the final dispatch can be compared with
        // those the set stored.
        BufferAddressInfo               lastConstants;
        BufferAddressInfo               lastBias;
        // The output is mapped straight after this call returns, so the check relies on the
        // recorded work being finished by then.
        RunOnGraphicsQueue([&](CommandList* pList) {
            for (uint32_t d = 0; d < kDispatches; ++d)
            {
                scales[d] = { 1.0f + d, 2.0f, -1.0f, 0.5f * d };
                biases[d] = { 10.0f * d, -5.0f, 0.125f, 3.0f };
                // The output ranges start at 0, 128, 256 and 384 and do not overlap, so the
                // dispatches need no barrier between them.
                const ProbeConstants block = { scales[d], kWidth, kHeight, d * kTexels, 0 };
                lastConstants = pPool->AllocConstantBuffer(sizeof(block), &block);
                lastBias      = pPool->AllocConstantBuffer(sizeof(Float4), &biases[d]);
                pSet->UpdateRootConstantBuffer(&lastConstants, 0);
                pSet->UpdateRootConstantBuffer(&lastBias, 1);
                // The previous bind is already recorded in this list, which is not submitted yet.
                // Writing into that copy would change what the earlier dispatch reads: dispatch 0
                // would then sample the second texture as well.
                pSet->SetTextureSRV(d % 2 == 0 ? pFirst.get() : pSecond.get(), TextureDimension::Texture2D, 0);

                SetPipelineState(pList, pPipeline.get());
                // Offsets and views must be set before this point, because the bind records what
                // the set holds now. Changes made later reach the next bind only.
                pSet->Bind(pList, pPipeline.get());
                Dispatch(pList, kWidth / kGroupSize, kHeight / kGroupSize, 1);
            }
        });

        // The CPU reference.
        const QmbAllocator  allocator  = GetDevice()->GetImpl()->GetAllocator();
        const QmbAllocation allocation = pOutput->GetResource()->GetImpl()->GetAllocation();
        void*               pMapped    = nullptr;
        ASSERT_EQ(qmbMapMemory(allocator, allocation, &pMapped), VK_SUCCESS);
        const Float4* pResult = static_cast<const Float4*>(pMapped);
        for (uint32_t d = 0; d < kDispatches; ++d)
        {
            const std::vector<Float4>& texels = d % 2 == 0 ? firstTexels : secondTexels;
            for (uint32_t i = 0; i < kTexels; ++i)
            {
                const Float4& t = texels[i];
                const Float4& s = scales[d];
                const Float4& b = biases[d];
                const Float4& item = items[i % kWidth];
                // Mirrors the shader: texel times scale, plus item, plus bias. For dispatch 1 and
                // texel 17, X is (-3 + 17) * 2 + 0.5 * 1 + 10 = 38.5, read from element 128 + 17 =
                // 145.
                const Float4  expected = { t.X * s.X + item.X + b.X, t.Y * s.Y + item.Y + b.Y, t.Z * s.Z + item.Z + b.Z,
                                           t.W * s.W + item.W + b.W };
                const Float4& actual = pResult[d * kTexels + i];
                SCOPED_TRACE(testing::Message() << "dispatch " << d << " texel " << i);
                // The comparison tolerates four units in the last place, which leaves room for a
                // shader that fuses the multiply and the add.
                EXPECT_FLOAT_EQ(actual.X, expected.X);
                EXPECT_FLOAT_EQ(actual.Y, expected.Y);
                EXPECT_FLOAT_EQ(actual.Z, expected.Z);
                EXPECT_FLOAT_EQ(actual.W, expected.W);
            }
        }
        qmbUnmapMemory(allocator, allocation);

        // Offsets are kept in binding order (b0 first) whatever order the sets were added in.
        const ParameterSetInternal* pInternal = static_cast<const ParameterSetInternal*>(pSet.get());
        ASSERT_EQ(pInternal->GetDynamicOffsets().size(), 2u);
        // Vulkan consumes dynamic offsets in order of binding number within a set, so b0 must come
        // first although b1 was added first here. Swapped offsets would make the shader read the
        // bias as its constants.
        EXPECT_EQ(pInternal->GetDynamicOffsets()[0], lastConstants.Offset);
        EXPECT_EQ(pInternal->GetDynamicOffsets()[1], lastBias.Offset);
        // Without this the two checks above could pass with the offsets exchanged.
        EXPECT_NE(lastConstants.Offset, lastBias.Offset);
        // Four binds in one open list, each after a texture change, leave no copy that could be
        // reused, so there is at least one per dispatch.
        EXPECT_GE(pInternal->GetCopyCount(), kDispatches);
    }

    // The same rule as in the scheduler tests, now checked through real descriptor sets and a list
    // that is held open on purpose.
    TEST_F(ParameterSetGpuTest, ACopyBoundOnAListNotYetSubmittedIsNeverRewritten)
    {
        std::unique_ptr<Texture> pFirst  = MakeProbeTexture(L"SideA", TexturePattern(1.0f));
        std::unique_ptr<Texture> pSecond = MakeProbeTexture(L"SideB", TexturePattern(2.0f));

        RootSignatureDesc signatureDesc;
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferSRVSet(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddDynamicSamplerSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"SideSignature", signatureDesc);
        ShaderBuildDesc shader;
        shader.shader     = L"parameter_set_probe.hlsl";
        shader.entryPoint = L"CSMain";
        shader.stage      = ShaderStage::Compute;
        shader.model      = ShaderModel::SM6_0;
        PipelineDesc pipelineDesc;
        pipelineDesc.AddShaderDesc(shader);
        pipelineDesc.SetRootSignature(pSignature.get());
        std::unique_ptr<PipelineObject> pPipeline = PipelineObject::CreatePipelineObject(L"SidePipeline", pipelineDesc);

        std::unique_ptr<ParameterSet> pSet      = ParameterSet::CreateParameterSet(pSignature.get());
        const ParameterSetInternal*   pInternal = static_cast<const ParameterSetInternal*>(pSet.get());
        // The texture is the sole resource set in this test. The lists bind the set but never
        // dispatch, so no shader reads the bindings left empty.
        pSet->SetTextureSRV(pFirst.get(), TextureDimension::Texture2D, 0);

        // A side list binds the set and stays open, as a loader's list may for a while.
        std::unique_ptr<CommandList> pSide   = GetDevice()->CreateCommandList(L"SideList", QueueType::Graphics);
        pSet->Bind(pSide.get(), pPipeline.get());
        // The handle recorded into the side list. Later rounds compare against the handle and not
        // a copy index, since the descriptor set is what the list refers to.
        const VkDescriptorSet sideSet = pInternal->GetDescriptorSet(pInternal->GetCurrentCopy());

        // Meanwhile other lists bind it after each change and the queue moves far past the bind.
        for (uint32_t round = 0; round < 8; ++round)
        {
            // The first round picks the second texture because the first is already bound; from
            // then on they alternate, so each call is a real change and not a repeat of the
            // current binding.
            pSet->SetTextureSRV(round % 2 == 0 ? pSecond.get() : pFirst.get(), TextureDimension::Texture2D, 0);
            // Checked before the next bind: in round 0 the current copy is still the side list's,
            // so the move to another one has to happen in the set call itself.
            EXPECT_NE(pInternal->GetDescriptorSet(pInternal->GetCurrentCopy()), sideSet) << "round " << round;
            RunOnGraphicsQueue([&](CommandList* pList) { pSet->Bind(pList, pPipeline.get()); });
            // Empty submissions push the queue on, so that this round's own copy falls far enough
            // behind. With 3 back buffers this adds 4 submissions, 5 per round together with the
            // bind. The side list still has no value, so none of this may release its copy.
            for (uint32_t i = 0; i < GetDevice()->GetImpl()->GetBackBufferCount() + 1; ++i)
                RunOnGraphicsQueue([](CommandList*) {});
        }

        // Once submitted and complete, the side list's copy is free again.
        CloseCmdList(pSide.get());
        std::vector<CommandList*> side = { pSide.get() };
        GetDevice()->ExecuteCommandListsImmediate(side, QueueType::Graphics);
        // Taken after the side list has run, as the baseline for the second loop. From here on
        // each change must find a retired copy, so the eight rounds may not add one.
        const uint32_t copies = pInternal->GetCopyCount();
        for (uint32_t round = 0; round < 8; ++round)
        {
            pSet->SetTextureSRV(round % 2 == 0 ? pSecond.get() : pFirst.get(), TextureDimension::Texture2D, 0);
            RunOnGraphicsQueue([&](CommandList* pList) { pSet->Bind(pList, pPipeline.get()); });
            for (uint32_t i = 0; i < GetDevice()->GetImpl()->GetBackBufferCount() + 1; ++i)
                RunOnGraphicsQueue([](CommandList*) {});
        }
        EXPECT_EQ(pInternal->GetCopyCount(), copies);
    }

    TEST_F(ParameterSetGpuTest, AResizedTextureIsSeenAgainWithoutASetCall)
    {
        // A render-size texture: the resize function takes the render resolution.
        TextureDesc desc = TextureDesc::Tex2D(L"ResizableInput", ResourceFormat::RGBA32_FLOAT, kWidth, kHeight, 1, 1,
                                              ResourceFlags::AllowRenderTarget);
        // Created directly in the shader-read state because nothing is uploaded. The first
        // dispatch reads undefined contents, which does no harm as its output is not compared.
        std::unique_ptr<Texture> pResizable = Texture::CreateTexture(
            &desc, ResourceState::ShaderResource,
            [](TextureDesc& d, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
                // The description is edited in place before the image is recreated. The first two
                // sizes are ignored, so this texture follows the last pair passed to
                // OnRenderingResolutionResize.
                d.Width  = renderWidth;
                d.Height = renderHeight;
            });
        std::unique_ptr<Texture> pFixed = MakeProbeTexture(L"FixedInput", TexturePattern(0.0f));

        BufferDesc itemsDesc = BufferDesc::Data(L"ResizeItems", sizeof(Float4) * kWidth, sizeof(Float4), 0, ResourceFlags::None);
        std::unique_ptr<Buffer> pItems = Buffer::CreateBufferResource(&itemsDesc, ResourceState::NonPixelShaderResource);
        // Zero items and a zero bias, together with a scale of 1, reduce the probe's formula to
        // the texel itself, so the output can be compared directly with the clear colour.
        std::vector<Float4> zeros(kWidth, Float4{ 0, 0, 0, 0 });
        pItems->CopyDataImmediate(zeros.data(), sizeof(Float4) * kWidth);
        BufferDesc outputDesc = BufferDesc::Data(L"ResizeOutput", sizeof(Float4) * kTexels, sizeof(Float4), 0,
                                                 ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Buffer>  pOutput  = Buffer::CreateBufferResource(&outputDesc, ResourceState::UnorderedAccess);
        std::unique_ptr<Sampler> pSampler = Sampler::CreateSampler(L"ResizePoint", SamplerDesc{});
        // Two blocks of 256 bytes: the probe constants at offset 0 and the bias at 256. The 32
        // bytes of the first block would not be a valid start for the second on a device that
        // requires 256-byte alignment.
        MappedConstantBuffer     constants(MappedConstantBuffer::kBlockAlignment * 2);
        constants.Write(0, ProbeConstants{ { 1, 1, 1, 1 }, kWidth, kHeight, 0, 0 });
        constants.Write(MappedConstantBuffer::kBlockAlignment, Float4{ 0, 0, 0, 0 });

        RootSignatureDesc signatureDesc;
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferSRVSet(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddDynamicSamplerSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        // One set per register: a set of count 2 would be one binding holding an array.
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"ResizeSignature", signatureDesc);
        ShaderBuildDesc shader;
        shader.shader     = L"parameter_set_probe.hlsl";
        shader.entryPoint = L"CSMain";
        PipelineDesc pipelineDesc;
        pipelineDesc.AddShaderDesc(shader);
        pipelineDesc.SetRootSignature(pSignature.get());
        std::unique_ptr<PipelineObject> pPipeline = PipelineObject::CreatePipelineObject(L"ResizePipeline", pipelineDesc);

        std::unique_ptr<ParameterSet> pSet = ParameterSet::CreateParameterSet(pSignature.get());
        auto*                         pInternal = static_cast<ParameterSetInternal*>(pSet.get());
        pSet->SetTextureSRV(pFixed.get(), TextureDimension::Texture2D, 0);
        pSet->SetBufferSRV(pItems.get(), 1);
        pSet->SetSampler(pSampler.get(), 0);
        pSet->SetBufferUAV(pOutput.get(), 0);
        pSet->SetRootConstantBufferResource(constants.Resource(), sizeof(ProbeConstants), 0);
        pSet->SetRootConstantBufferResource(constants.Resource(), sizeof(Float4), 1);
        BufferAddressInfo second;
        second.Offset = MappedConstantBuffer::kBlockAlignment;
        // Only b1 is given an offset. b0 keeps reading from the start of the buffer, where its
        // block was written.
        pSet->UpdateRootConstantBuffer(&second, 1);
        EXPECT_FALSE(pInternal->FollowsResizes());
        pSet->SetTextureSRV(pResizable.get(), TextureDimension::Texture2D, 0);
        // Following is switched on by the texture that has a resize function. The fixed texture
        // alone, checked two lines earlier, did not need it.
        EXPECT_TRUE(pInternal->FollowsResizes());

        auto dispatch = [&] {
            RunOnGraphicsQueue([&](CommandList* pList) {
                SetPipelineState(pList, pPipeline.get());
                pSet->Bind(pList, pPipeline.get());
                Dispatch(pList, kWidth / kGroupSize, kHeight / kGroupSize, 1);
            });
        };
        // Makes the set hold a copy with the old view that has really been bound before the
        // resize. A set that was never bound would not test the replacement.
        dispatch();

        // The image is recreated at a new size; the old view would read a destroyed image, which
        // the validation layer reports.
        RasterViewAllocator rasterViews;
        // Requested before the resize and used after it: the pointer stays the same while the view
        // behind it is renewed by OnResourceResized.
        const RasterView*   pTarget = rasterViews.RequestRasterView(pResizable.get(), TextureDimension::Texture2D);
        // The image has to be recreated first, then the raster views and the set are told, because
        // both build their new views from the new image. No SetTextureSRV call follows, so the
        // notification alone must refresh the set.
        pResizable->OnRenderingResolutionResize(kWidth * 2, kHeight * 2, kWidth * 2, kHeight * 2);
        rasterViews.OnResourceResized();
        pSet->OnResourceResized();
        EXPECT_EQ(pResizable->GetDesc().Width, kWidth * 2);
        EXPECT_EQ(pTarget->GetResourceView().Width, kWidth * 2);

        // Fill the new image through its raster view, then read it through the set.
        const float clearColor[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
        RunOnGraphicsQueue([&](CommandList* pList) {
            GPUResource*  pResource = pResizable->GetResource();
            // The new image is expected in the shader-read state it was first created with. It
            // goes back to that state after the clear, ready for the dispatch that follows.
            const Barrier toTarget  = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::RenderTargetResource);
            ResourceBarrier(pList, 1, &toTarget);
            const ResourceViewInfo view = pTarget->GetResourceView();
            ClearRenderTarget(pList, &view, clearColor);
            const Barrier toRead = Barrier::Transition(pResource, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
            ResourceBarrier(pList, 1, &toRead);
        });
        // The constants still describe 16 by 8 texels although the image is now 32 by 16. That is
        // enough, because the clear gave the whole image one colour.
        dispatch();

        const QmbAllocator  allocator  = GetDevice()->GetImpl()->GetAllocator();
        const QmbAllocation allocation = pOutput->GetResource()->GetImpl()->GetAllocation();
        void*               pMapped    = nullptr;
        ASSERT_EQ(qmbMapMemory(allocator, allocation, &pMapped), VK_SUCCESS);
        const Float4* pResult = static_cast<const Float4*>(pMapped);
        for (uint32_t i = 0; i < kTexels; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(pResult[i].X, clearColor[0]);
            EXPECT_FLOAT_EQ(pResult[i].Y, clearColor[1]);
            EXPECT_FLOAT_EQ(pResult[i].Z, clearColor[2]);
            EXPECT_FLOAT_EQ(pResult[i].W, clearColor[3]);
        }
        qmbUnmapMemory(allocator, allocation);

        // Back to a fixed texture: nothing left to follow.
        pSet->SetTextureSRV(pFixed.get(), TextureDimension::Texture2D, 0);
        // The set must drop its interest once the resizable texture is replaced, and not stay
        // marked because it once held one.
        EXPECT_FALSE(pInternal->FollowsResizes());
    }

    // Here the views live in a table owned by the caller, which can change without the set being
    // told. The set therefore cannot rely on its own setters to notice a change and has to take
    // the views over at each bind.
    TEST_F(ParameterSetGpuTest, ExternalViewsAreWrittenAtEveryBindIntoAFreeCopy)
    {
        RootSignatureDesc signatureDesc;
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"ExternalSignature", signatureDesc);

        ShaderBuildDesc shader;
        // The source text itself is passed where the other tests give a file name. MARKER is
        // supplied as a define, so a 7 in the output also shows that defines reach the compiler.
        shader.shader     = L"RWStructuredBuffer<uint> Output : register(u0);\n"
                            L"[numthreads(1, 1, 1)] void CSMain() { Output[0] = MARKER; }\n";
        shader.entryPoint = L"CSMain";
        shader.defines[L"MARKER"] = L"7u";
        PipelineDesc pipelineDesc;
        pipelineDesc.AddShaderDesc(shader);
        pipelineDesc.SetRootSignature(pSignature.get());
        std::unique_ptr<PipelineObject> pPipeline = PipelineObject::CreatePipelineObject(L"ExternalPipeline", pipelineDesc);

        constexpr uint32_t kBuffers   = 3;
        constexpr uint32_t kViewFirst = 1; // the set's views start here in the caller's table
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (uint32_t i = 0; i < kBuffers; ++i)
        {
            BufferDesc desc = BufferDesc::Data(L"ExternalTarget", 16, 4, 0, ResourceFlags::AllowUnorderedAccess);
            buffers.push_back(Buffer::CreateBufferResource(&desc, ResourceState::UnorderedAccess));
        }
        // Two entries, of which the set uses entry 1. The nonzero start makes a set that ignores
        // its view offset read the wrong entry.
        std::unique_ptr<ResourceView> pTable = GetResourceViewAllocator()->AllocateGPUResourceViews(kViewFirst + 1);
        std::unique_ptr<ParameterSet> pSet   = ParameterSet::CreateParameterSet(pSignature.get(), pTable.get());
        pSet->SetExternalViewOffset(BindingType::BufferUAV, kViewFirst);

        // The caller changes its table between binds of one list; every bind sees its own view.
        RunOnGraphicsQueue([&](CommandList* pList) {
            for (const std::unique_ptr<Buffer>& pBuffer : buffers)
            {
                // The same table entry is overwritten for each buffer. If the three binds shared
                // one descriptor set, the dispatches would all write to the last buffer and the
                // first two would lack the marker.
                pTable->BindBufferResource(pBuffer->GetResource(), pBuffer->GetDesc(), ResourceViewType::BufferUAV, -1, -1, kViewFirst);
                SetPipelineState(pList, pPipeline.get());
                pSet->Bind(pList, pPipeline.get());
                Dispatch(pList, 1, 1, 1);
            }
        });

        const QmbAllocator allocator = GetDevice()->GetImpl()->GetAllocator();
        for (const std::unique_ptr<Buffer>& pBuffer : buffers)
        {
            void* pMapped = nullptr;
            ASSERT_EQ(qmbMapMemory(allocator, pBuffer->GetResource()->GetImpl()->GetAllocation(), &pMapped), VK_SUCCESS);
            // Each buffer is checked on its own, so a missing 7 tells which bind received the
            // wrong view. The shader writes just the first of the four integers.
            EXPECT_EQ(*static_cast<const uint32_t*>(pMapped), 7u);
            qmbUnmapMemory(allocator, pBuffer->GetResource()->GetImpl()->GetAllocation());
        }
    }

    TEST_F(ParameterSetGpuTest, MissingBindingsAreCriticalAndNamed)
    {
        RootSignatureDesc signatureDesc;
        // A count of 2 covers slots 0 and 1, so slot 1 is the last valid one and slot 2 the first
        // outside. The signature has no sampler set at all.
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 2);
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"UavOnly", signatureDesc);
        std::unique_ptr<ParameterSet>  pSet       = ParameterSet::CreateParameterSet(pSignature.get());

        LogCapture log;
        SamplerDesc samplerDesc;
        std::unique_ptr<Sampler> pSampler = Sampler::CreateSampler(L"Unused", samplerDesc);
        // A fatal message surfaces in the test as a thrown int, so both the exception and the
        // logged text are checked. The capture is created beforehand in order to see the message.
        EXPECT_THROW(pSet->SetSampler(pSampler.get(), 0), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"No binding description found for Sampler"));

        BufferDesc bufferDesc = BufferDesc::Data(L"Unused", 64, 16, 0, ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Buffer> pBuffer = Buffer::CreateBufferResource(&bufferDesc, ResourceState::UnorderedAccess);
        EXPECT_THROW(pSet->SetBufferUAV(pBuffer.get(), 2), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Could not find BufferUAV table containing requested slotIndex"));
        // The same buffer is accepted one slot lower, so the failure above came from the slot and
        // not from the resource.
        EXPECT_NO_THROW(pSet->SetBufferUAV(pBuffer.get(), 1));

        // A register outside every constant-buffer set changes nothing.
        BufferAddressInfo info;
        info.Offset = 256;
        // Unlike the setters above, this call neither throws nor stores anything for an unknown
        // register. The signature has no constant buffer, so the list of offsets must stay empty;
        // a stray entry would not match the number of dynamic descriptors at bind time.
        pSet->UpdateRootConstantBuffer(&info, 5);
        EXPECT_TRUE(static_cast<ParameterSetInternal*>(pSet.get())->GetDynamicOffsets().empty());
    }

} // namespace vessra

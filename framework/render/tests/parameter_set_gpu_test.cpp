// Parameter sets on the device through the neutral interface only, so that the same tests run
// on every graphics backend.

#include "gpu_test_fixture.h"

#include "render/buffer.h"
#include "render/command_list.h"
#include "render/parameter_set.h"
#include "render/pipeline_object.h"
#include "render/texture.h"
#include "render/texture_readback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vessra
{
    namespace
    {
        // The shader's numthreads repeats this 4, so that a single Dispatch(1, 1, 1) writes all 16
        // texels. Change the two together.
        constexpr uint32_t kSide = 4; // every target is kSide x kSide, one group of the shader

        // Writes Value + the one texel of Base into every texel of its target.
        constexpr wchar_t kMarkerShader[] = LR"(
Texture2D<float>   Base   : register(t0);
RWTexture2D<float> Target : register(u0);
cbuffer Marker : register(b0) { uint Value; uint3 Padding; };

[numthreads(4, 4, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    Target[id.xy] = float(Value) + Base.Load(int3(0, 0, 0));
}
)";

        // Feeds the base texel to Texture::CopyData from memory. It keeps only a reference to the
        // bytes, so the vector must live until the upload call is over.
        class BytesTextureData final : public TextureDataBlock
        {
        public:
            explicit BytesTextureData(const std::vector<uint8_t>& data)
                : m_data(data)
            {
            }

            bool LoadTextureData(const wchar_t*, float, TextureDesc&) override { return false; }

            void CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount, uint32_t srcOffset) override
            {
                // The two pitches differ when the destination pads its rows, so each row is copied
                // on its own and just srcRowPitch bytes of it are written.
                for (uint32_t row = 0; row < rowCount; ++row)
                    std::memcpy(static_cast<uint8_t*>(pDst) + static_cast<size_t>(row) * dstRowPitch,
                                m_data.data() + srcOffset + static_cast<size_t>(row) * srcRowPitch, srcRowPitch);
            }

        private:
            const std::vector<uint8_t>& m_data;
        };

        // Records, closes and submits one list. The callers read results or destroy resources
        // right after it returns, so they depend on the submission having finished by then.
        template <typename Record>
        void RunOnGraphicsQueue(Record record)
        {
            std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"ParameterSetList", QueueType::Graphics);
            record(pList.get());
            CloseCmdList(pList.get());
            std::vector<CommandList*> lists = { pList.get() };
            GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
        }

        // Returns the texels as floats, so the texture must be R32_FLOAT; a kSide x kSide target
        // gives 16 values. Read() comes after the submission because the copy recorded into
        // pReadback has to run first.
        std::vector<float> ReadTexels(Texture* pTexture)
        {
            std::unique_ptr<TextureReadback> pReadback = TextureReadback::Create(pTexture);
            RunOnGraphicsQueue([&](CommandList* pList) { pReadback->Record(pList, pTexture); });
            const std::vector<uint8_t> bytes = pReadback->Read();
            std::vector<float>         texels(bytes.size() / sizeof(float));
            std::memcpy(texels.data(), bytes.data(), texels.size() * sizeof(float));
            return texels;
        }
    } // namespace

    // Shares one signature, one compute pipeline and one base texel of 256 among the tests. Each
    // result is the marker value plus the base, so a single number shows whether both the constant
    // buffer and the texture were bound as intended: marker 3 over the plain base must give 259.
    class ParameterSetBackendTest : public GpuTest
    {
    protected:
        void SetUp() override
        {
            // Comes first because it makes the device and notes the validation message count;
            // messages caused by the creations below then fail the test in TearDown.
            GpuTest::SetUp();
            ASSERT_EQ(InitShaderCompiler(), 0);
            // The pools belong to the process-wide framework, and this call does nothing for a
            // pool that already exists, so repeating it for each test is harmless.
            GpuTestEnvironment::Get().CreateResourcePools();

            // One texture, one writable texture and one constant buffer, all at register 0,
            // matching t0, u0 and b0 in the shader.
            RootSignatureDesc signatureDesc;
            signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1);
            signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
            signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
            m_pSignature = RootSignature::CreateRootSignature(L"MarkerSignature", signatureDesc);

            ShaderBuildDesc shader;
            shader.shader     = kMarkerShader;
            shader.entryPoint = L"CSMain";
            shader.stage      = ShaderStage::Compute;
            shader.model      = ShaderModel::SM6_0;
            PipelineDesc pipelineDesc;
            pipelineDesc.AddShaderDesc(shader);
            pipelineDesc.SetRootSignature(m_pSignature.get());
            m_pPipeline = PipelineObject::CreatePipelineObject(L"MarkerPipeline", pipelineDesc);

            // The base texel, uploaded once and never set again.
            const TextureDesc baseDesc = TextureDesc::Tex2D(L"MarkerBase", ResourceFormat::R32_FLOAT, 1, 1, 1, 1, ResourceFlags::None);
            m_pBase                    = Texture::CreateTexture(&baseDesc, ResourceState::CopyDest);
            // 256 and the small whole-number markers add up exactly in a float, which is why the
            // tests can compare results with plain equality.
            const float                value = 256.0f;
            std::vector<uint8_t>       base(sizeof(value));
            std::memcpy(base.data(), &value, sizeof(value));
            BytesTextureData           data(base);
            m_pBase->CopyData(&data);
            RunOnGraphicsQueue([&](CommandList* pList) {
                // The compute shader reads the texture, hence the non-pixel state. The tests never
                // move it out of that state again, so they bind it without further barriers.
                const Barrier toRead = Barrier::Transition(m_pBase->GetResource(), ResourceState::CopyDest, ResourceState::NonPixelShaderResource);
                ResourceBarrier(pList, 1, &toRead);
            });
        }

        std::unique_ptr<Texture> MakeTarget()
        {
            const TextureDesc desc =
                TextureDesc::Tex2D(L"MarkerTarget", ResourceFormat::R32_FLOAT, kSide, kSide, 1, 1, ResourceFlags::AllowUnorderedAccess);
            // Created in the state the shader writes in, so the dispatches need no barrier before
            // them.
            return Texture::CreateTexture(&desc, ResourceState::UnorderedAccess);
        }

        // Sets the marker for the next dispatch and records it.
        void DispatchMarker(CommandList* pList, ParameterSet* pSet, uint32_t value)
        {
            // Four uints mirror the Marker block of the shader: Value followed by three of
            // padding.
            const uint32_t          block[4] = { value, 0, 0, 0 };
            // A new allocation for each call lets several dispatches in one list keep different
            // values; rewriting one block would change it under work already recorded.
            const BufferAddressInfo info     = GetDynamicBufferPool()->AllocConstantBuffer(sizeof(block), block);
            // The new address must be in the set before Bind, since Bind is what passes the set's
            // contents to the list. The pipeline is selected first and Dispatch comes last.
            pSet->UpdateRootConstantBuffer(&info, 0);
            SetPipelineState(pList, m_pPipeline.get());
            pSet->Bind(pList, m_pPipeline.get());
            Dispatch(pList, 1, 1, 1);
        }

        void TearDown() override
        {
            // Moves the constant pool on by one frame per test, so the blocks allocated by
            // finished tests can be reused.
            GetDynamicBufferPool()->EndFrame();
            GpuTest::TearDown();
        }

        // Members are destroyed in reverse order, so the pipeline goes before the root signature
        // it was made with.
        std::unique_ptr<RootSignature>  m_pSignature;
        std::unique_ptr<PipelineObject> m_pPipeline;
        std::unique_ptr<Texture>        m_pBase;
    };

    // A set changed after a Bind: the work recorded before the change still reads what was set
    // then (the change lands in a copy the GPU does not read), and every binding left alone
    // (the base texture) comes along into the new copy.
    TEST_F(ParameterSetBackendTest, ChangesAfterABindReachOnlyLaterWork)
    {
        constexpr uint32_t kTargets = 7; // more copies than frames in flight
        std::vector<std::unique_ptr<Texture>> targets;
        for (uint32_t i = 0; i < kTargets; ++i)
            targets.push_back(MakeTarget());

        std::unique_ptr<ParameterSet> pSet = ParameterSet::CreateParameterSet(m_pSignature.get());
        pSet->SetTextureSRV(m_pBase.get(), TextureDimension::Texture2D, 0);
        // The pool's buffer is named once here; DispatchMarker then only supplies the place of
        // each new block in it.
        pSet->SetRootConstantBufferResource(GetDynamicBufferPool()->GetResource(), DynamicBufferPool::kAllocationAlignment, 0);
        RunOnGraphicsQueue([&](CommandList* pList) {
            SetAllResourceViewHeaps(pList, GetResourceViewAllocator());
            for (uint32_t i = 0; i < kTargets; ++i)
            {
                // Only the target changes in the loop. The base texture was set once before it, so
                // it has to follow the set through all seven binds.
                pSet->SetTextureUAV(targets[i].get(), TextureDimension::Texture2D, 0);
                DispatchMarker(pList, pSet.get(), i + 1);
            }
        });

        // Target 0 expects 257 and target 6 expects 263. If a change reached work recorded
        // earlier, earlier dispatches would write to a later target and leave their own without
        // its value.
        for (uint32_t i = 0; i < kTargets; ++i)
            EXPECT_EQ(ReadTexels(targets[i].get()), std::vector<float>(kSide * kSide, 256.0f + i + 1)) << "target " << i;
    }

    // An external view table the caller rewrites between binds of one list: every bind sees the
    // table as it was at that bind.
    TEST_F(ParameterSetBackendTest, ExternalViewsAreReadAtEveryBind)
    {
        constexpr uint32_t kTargets   = 3;
        constexpr uint32_t kViewFirst = 2; // the set's UAV starts here in the caller's table
        std::vector<std::unique_ptr<Texture>> targets;
        for (uint32_t i = 0; i < kTargets; ++i)
            targets.push_back(MakeTarget());

        // Three views: the base texture at 0, nothing at 1 and the target at 2. The gap makes the
        // two bindings start at different places, so an ignored offset would not find the target.
        std::unique_ptr<ResourceView> pTable = GetResourceViewAllocator()->AllocateGPUResourceViews(kViewFirst + 1);
        pTable->BindTextureResource(m_pBase->GetResource(), m_pBase->GetDesc(), ResourceViewType::TextureSRV,
                                    TextureDimension::Texture2D, -1, -1, -1, 0);
        // The set works from the caller's table through a raw pointer. pTable is declared first
        // and so is destroyed after the set.
        std::unique_ptr<ParameterSet> pSet = ParameterSet::CreateParameterSet(m_pSignature.get(), pTable.get());
        pSet->SetExternalViewOffset(BindingType::TextureUAV, kViewFirst);
        pSet->SetRootConstantBufferResource(GetDynamicBufferPool()->GetResource(), DynamicBufferPool::kAllocationAlignment, 0);
        RunOnGraphicsQueue([&](CommandList* pList) {
            SetAllResourceViewHeaps(pList, GetResourceViewAllocator());
            for (uint32_t i = 0; i < kTargets; ++i)
            {
                // Written straight into the table with no call on the set, so the Bind inside
                // DispatchMarker has to notice the new view by itself.
                pTable->BindTextureResource(targets[i]->GetResource(), targets[i]->GetDesc(), ResourceViewType::TextureUAV,
                                            TextureDimension::Texture2D, -1, -1, -1, kViewFirst);
                DispatchMarker(pList, pSet.get(), 10 * (i + 1));
            }
        });

        // The markers are 10, 20 and 30, so the targets expect 266, 276 and 286.
        for (uint32_t i = 0; i < kTargets; ++i)
            EXPECT_EQ(ReadTexels(targets[i].get()), std::vector<float>(kSide * kSide, 256.0f + 10 * (i + 1))) << "target " << i;
    }

    // A resizable texture set once is read at its new size after a resize, with no Set call.
    TEST_F(ParameterSetBackendTest, AResizedTextureIsReadAgainWithoutASetCall)
    {
        const TextureDesc baseDesc =
            TextureDesc::Tex2D(L"ResizableBase", ResourceFormat::R32_FLOAT, kSide, kSide, 1, 1, ResourceFlags::AllowUnorderedAccess);
        // The callback takes the size from the render resolution, its last two arguments, and
        // ignores the two before them.
        std::unique_ptr<Texture> pResizable = Texture::CreateTexture(
            &baseDesc, ResourceState::NonPixelShaderResource,
            [](TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
                desc.Width  = renderWidth;
                desc.Height = renderHeight;
            });
        // Texel (0, 0) of the resizable texture becomes value + 256, written by a set of its own.
        auto fillBase = [&](uint32_t value) {
            // A new set for each fill, so the fill after the resize builds its views from the new
            // image and does not depend on the set under test.
            std::unique_ptr<ParameterSet> pFill = ParameterSet::CreateParameterSet(m_pSignature.get());
            pFill->SetTextureSRV(m_pBase.get(), TextureDimension::Texture2D, 0);
            pFill->SetTextureUAV(pResizable.get(), TextureDimension::Texture2D, 0);
            pFill->SetRootConstantBufferResource(GetDynamicBufferPool()->GetResource(), DynamicBufferPool::kAllocationAlignment, 0);
            RunOnGraphicsQueue([&](CommandList* pList) {
                GPUResource*  pResource = pResizable->GetResource();
                // Expects the texture in the shader-read state and returns it to that state, which
                // lets the fill run both before and after the resize.
                const Barrier toWrite   = Barrier::Transition(pResource, ResourceState::NonPixelShaderResource, ResourceState::UnorderedAccess);
                ResourceBarrier(pList, 1, &toWrite);
                SetAllResourceViewHeaps(pList, GetResourceViewAllocator());
                // Writes one 4 x 4 group even when the texture is 8 x 8. That is enough, because
                // the shader loads only texel (0, 0).
                DispatchMarker(pList, pFill.get(), value);
                const Barrier toRead = Barrier::Transition(pResource, ResourceState::UnorderedAccess, ResourceState::NonPixelShaderResource);
                ResourceBarrier(pList, 1, &toRead);
            });
        };
        fillBase(4);

        std::unique_ptr<Texture>      pBefore = MakeTarget();
        std::unique_ptr<Texture>      pAfter  = MakeTarget();
        std::unique_ptr<ParameterSet> pSet    = ParameterSet::CreateParameterSet(m_pSignature.get());
        // The only time this texture is set on pSet; the second dispatch has to find the resized
        // image without another call.
        pSet->SetTextureSRV(pResizable.get(), TextureDimension::Texture2D, 0);
        pSet->SetTextureUAV(pBefore.get(), TextureDimension::Texture2D, 0);
        pSet->SetRootConstantBufferResource(GetDynamicBufferPool()->GetResource(), DynamicBufferPool::kAllocationAlignment, 0);
        RunOnGraphicsQueue([&](CommandList* pList) {
            SetAllResourceViewHeaps(pList, GetResourceViewAllocator());
            DispatchMarker(pList, pSet.get(), 1);
        });

        // The image is made again at the new size: a view of the old one would read a destroyed
        // image, which the validation layer reports.
        pResizable->OnRenderingResolutionResize(2 * kSide, 2 * kSide, 2 * kSide, 2 * kSide);
        // Tells the set that its textures may have new images. It comes after the resize and
        // before the next Bind, which must not use a view of the old image.
        pSet->OnResourceResized();
        // The new image needs its own contents. Using 40 instead of 4 makes the second result
        // differ from one based on the old texel, which would be 2 + 260 = 262.
        fillBase(40);
        // A separate target keeps the first result intact, so both can be checked at the end.
        pSet->SetTextureUAV(pAfter.get(), TextureDimension::Texture2D, 0);
        RunOnGraphicsQueue([&](CommandList* pList) {
            SetAllResourceViewHeaps(pList, GetResourceViewAllocator());
            DispatchMarker(pList, pSet.get(), 2);
        });

        EXPECT_EQ(pResizable->GetDesc().Width, 2 * kSide);
        // The resizable texel already includes the base: 4 + 256 = 260 before the resize and 40 +
        // 256 = 296 after it. Markers 1 and 2 bring the targets to 261 and 298.
        EXPECT_EQ(ReadTexels(pBefore.get()), std::vector<float>(kSide * kSide, 1.0f + 4.0f + 256.0f));
        EXPECT_EQ(ReadTexels(pAfter.get()), std::vector<float>(kSide * kSide, 2.0f + 40.0f + 256.0f));
    }

} // namespace vessra

// A shader's texture array against a set of several textures: the translated shader reads
// element k at register t<k>, which the set's descriptor table must hold in the same order.

#include "../gpu_test_fixture.h"

#include "render/buffer.h"
#include "render/command_list.h"
#include "render/parameter_set.h"
#include "render/pipeline_object.h"
#include "render/texture.h"
#include "render/texture_readback.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace vessra
{
    namespace
    {
        // Fills three one-texel textures with different values, binds them as one set and lets a
        // compute shader write a chosen element into each column of a small target, which is read
        // back and compared. The same parameter set serves all rounds; between them only the
        // target and the constant block with the picked index change. GPU steps run one after
        // another through RunOnGraphicsQueue, so the uploads and barriers are done before the
        // first dispatch and each dispatch before its read-back.
        constexpr uint32_t kLayers = 3;
        // Equal to the shader's numthreads size, so a single thread group covers the whole target.
        // Changing one means changing the other.
        constexpr uint32_t kSide   = 4;

        // Column 0 reads element 1, column 1 element 2, column 2 the element the constant buffer
        // picks, column 3 element 0.
        constexpr wchar_t kArrayShader[] = LR"(
Texture2D<float>   Layers[3] : register(t0);
RWTexture2D<float> Target    : register(u0);
cbuffer Pick : register(b0) { uint Index; uint3 Padding; };

[numthreads(4, 4, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    float value;
    if (id.x == 0)
        value = Layers[1].Load(int3(0, 0, 0));
    else if (id.x == 1)
        value = Layers[2].Load(int3(0, 0, 0));
    else if (id.x == 2)
        value = Layers[Index].Load(int3(0, 0, 0));
    else
        value = Layers[0].Load(int3(0, 0, 0));
    Target[id.xy] = value;
}
)";

        // Source for a 1x1 R32_FLOAT texture only: it hands out one float and ignores pitches, row
        // count and offset.
        class FloatTextureData final : public TextureDataBlock
        {
        public:
            explicit FloatTextureData(float value)
                : m_value(value)
            {
            }

            // The value is given at construction, so there is no file to load.
            bool LoadTextureData(const wchar_t*, float, TextureDesc&) override { return false; }

            void CopyTextureData(void* pDst, uint32_t, uint32_t, uint32_t, uint32_t) override
            {
                std::memcpy(pDst, &m_value, sizeof(m_value));
            }

        private:
            float m_value;
        };

        // The list is destroyed on return, so its GPU work must be over by then; that is why it
        // goes through the immediate execution call.
        template <typename Record>
        void RunOnGraphicsQueue(Record record)
        {
            std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"TextureArrayList", QueueType::Graphics);
            record(pList.get());
            CloseCmdList(pList.get());
            std::vector<CommandList*> lists = { pList.get() };
            GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
        }
    } // namespace

    class TextureArrayDx12Test : public GpuTest
    {
    protected:
        void SetUp() override
        {
            GpuTest::SetUp();
            ASSERT_EQ(InitShaderCompiler(), 0);
            GpuTestEnvironment::Get().CreateResourcePools();
        }

        void TearDown() override
        {
            // The test takes constant blocks from the dynamic pool without running a device frame,
            // so the pool's frame is ended by hand, before the base class tears down.
            GetDynamicBufferPool()->EndFrame();
            GpuTest::TearDown();
        }
    };

    TEST_F(TextureArrayDx12Test, EachElementReadsTheTextureInItsSlotOfTheSet)
    {
        // Register numbers and counts mirror the shader: three textures from t0, one target at u0
        // and one constant buffer at b0. The three layers form a single set, so that the shader's
        // array maps onto consecutive slots.
        RootSignatureDesc signatureDesc;
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Compute, kLayers);
        signatureDesc.AddTextureUAVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"TextureArraySignature", signatureDesc);

        ShaderBuildDesc shader;
        shader.shader     = kArrayShader;
        shader.entryPoint = L"CSMain";
        shader.stage      = ShaderStage::Compute;
        shader.model      = ShaderModel::SM6_0;
        PipelineDesc pipelineDesc;
        pipelineDesc.AddShaderDesc(shader);
        pipelineDesc.SetRootSignature(pSignature.get());
        std::unique_ptr<PipelineObject> pPipeline = PipelineObject::CreatePipelineObject(L"TextureArrayPipeline", pipelineDesc);

        // Slot k holds 10 * (k + 1).
        std::unique_ptr<ParameterSet>         pSet = ParameterSet::CreateParameterSet(pSignature.get());
        // 16 bytes, the size of the shader's Pick block: Index followed by three uints of padding.
        pSet->SetRootConstantBufferResource(GetDynamicBufferPool()->GetResource(), 4 * sizeof(uint32_t), 0);
        // Keeps the textures alive for all the dispatches below, which read them through the set.
        std::vector<std::unique_ptr<Texture>> layers;
        for (uint32_t k = 0; k < kLayers; ++k)
        {
            const TextureDesc desc = TextureDesc::Tex2D(L"TextureArrayLayer", ResourceFormat::R32_FLOAT, 1, 1, 1, 1, ResourceFlags::None);
            layers.push_back(Texture::CreateTexture(&desc, ResourceState::CopyDest));
            // The values 10, 20 and 30 differ, so a swapped or repeated slot shows up as a wrong
            // number in the target.
            FloatTextureData data(10.0f * float(k + 1));
            layers.back()->CopyData(&data);
            pSet->SetTextureSRV(layers.back().get(), TextureDimension::Texture2D, k);
        }
        // The copies left the layers in CopyDest; a compute shader may read them only after this
        // transition.
        RunOnGraphicsQueue([&](CommandList* pList) {
            for (const auto& pLayer : layers)
            {
                const Barrier toRead = Barrier::Transition(pLayer->GetResource(), ResourceState::CopyDest, ResourceState::NonPixelShaderResource);
                ResourceBarrier(pList, 1, &toRead);
            }
        });

        // A new target per round keeps a previous round's texels from passing as this round's
        // result. Only column 2 depends on picked.
        for (uint32_t picked = 0; picked < kLayers; ++picked)
        {
            const TextureDesc targetDesc =
                TextureDesc::Tex2D(L"TextureArrayTarget", ResourceFormat::R32_FLOAT, kSide, kSide, 1, 1, ResourceFlags::AllowUnorderedAccess);
            std::unique_ptr<Texture> pTarget = Texture::CreateTexture(&targetDesc, ResourceState::UnorderedAccess);
            pSet->SetTextureUAV(pTarget.get(), TextureDimension::Texture2D, 0);
            const uint32_t          block[4] = { picked, 0, 0, 0 };
            // Each round allocates its own block, and the root constant buffer must be pointed at
            // it before Bind.
            const BufferAddressInfo info     = GetDynamicBufferPool()->AllocConstantBuffer(sizeof(block), block);
            pSet->UpdateRootConstantBuffer(&info, 0);
            RunOnGraphicsQueue([&](CommandList* pList) {
                SetPipelineState(pList, pPipeline.get());
                pSet->Bind(pList, pPipeline.get());
                Dispatch(pList, 1, 1, 1);
            });

            std::unique_ptr<TextureReadback> pReadback = TextureReadback::Create(pTarget.get());
            RunOnGraphicsQueue([&](CommandList* pList) { pReadback->Record(pList, pTarget.get()); });
            const std::vector<uint8_t> bytes = pReadback->Read();
            // 4 * 4 * 4 = 64 bytes: the read-back returns rows without padding, which the indexing
            // by y * kSide + x depends on.
            ASSERT_EQ(bytes.size(), kSide * kSide * sizeof(float));
            std::vector<float> texels(kSide * kSide);
            std::memcpy(texels.data(), bytes.data(), bytes.size());
            // Elements 1, 2, picked and 0 in column order. With picked = 2 every row reads 20, 30,
            // 30, 10.
            const std::array<float, kSide> expected = { 20.0f, 30.0f, 10.0f * float(picked + 1), 10.0f };
            for (uint32_t y = 0; y < kSide; ++y)
                for (uint32_t x = 0; x < kSide; ++x)
                    EXPECT_EQ(texels[y * kSide + x], expected[x]) << "texel (" << x << ", " << y << "), picked " << picked;
        }
    }
} // namespace vessra

/*
 * Exercises a ring-style pool of upload memory on a GPU device. The size and frame depth reach the
 * pool through the shared framework configuration, so the fixture saves that configuration before
 * a test and restores it after. The tests then follow the pool's contract outwards: the Vulkan
 * buffer it creates, the 256-byte blocks and address records it hands out, the requests it
 * refuses, and the release of old blocks through EndFrame. The last test checks the whole path by
 * letting compute dispatches read blocks at changing offsets.
 */
#include "render/dynamic_buffer_pool.h"

#include "gpu_readback.h"
#include "gpu_test_fixture.h"
#include "log_capture.h"

#include "render/parameter_set.h"
#include "render/pipeline_desc.h"
#include "render/pipeline_object.h"
#include "render/root_signature.h"
#include "render/shader_compiler.h"
#include "render/vk/gpu_resource_vk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

namespace vessra
{
    namespace
    {
        // Pools made with a chosen size and frame depth; the configuration is restored afterwards.
        class DynamicBufferPoolTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                GpuTest::SetUp();
                // The copy is taken before a test body can call MakePool, so it still holds the
                // values from before the test.
                m_savedConfig = *GetConfig();
            }

            void TearDown() override
            {
                *GetConfig() = m_savedConfig;
                GpuTest::TearDown();
            }

            // The factory takes no arguments, so both settings travel through the global
            // configuration. They stay in force after the call, until the next MakePool or
            // TearDown.
            static std::unique_ptr<DynamicBufferPool> MakePool(uint32_t size, uint8_t backBufferCount)
            {
                GetConfig()->DynamicBufferPoolSize = size;
                GetConfig()->BackBufferCount       = backBufferCount;
                return DynamicBufferPool::CreateDynamicBufferPool();
            }

            FrameworkConfig m_savedConfig;
        };
    } // namespace

    TEST_F(DynamicBufferPoolTest, BufferIsRoundedHostWritableAndServesUniformIndexAndVertexData)
    {
        // 1000 is not a multiple of 256, so the pool grows to four blocks, 1024 bytes.
        auto pPool = MakePool(1000, 2);
        EXPECT_EQ(pPool->GetTotalSize(), 1024u);
        const GPUResourceInternal* pResource = pPool->GetResource()->GetImpl();
        EXPECT_EQ(pResource->GetName(), L"Vessra dynamic buffer pool");
        // The Vulkan buffer must grow with the pool's own total. With a 1000-byte buffer, the
        // fourth block (768 to 1023) would run past the end.
        EXPECT_EQ(pResource->GetBufferCreateInfo().size, 1024u);
        // Compared for equality rather than masked, so an extra usage bit fails the test as well
        // as a missing one.
        EXPECT_EQ(pResource->GetBufferCreateInfo().usage,
                  VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
        EXPECT_EQ(pResource->GetCurrentResourceState(), ResourceState::GenericRead);
    }

    TEST_F(DynamicBufferPoolTest, AllocationsAreRoundedTo256AndCarryTheirLayout)
    {
        auto pPool = MakePool(64 * 1024, 2);

        // 300 bytes need two 256-byte blocks, which tells rounding up apart from a fixed block
        // size. The fill wraps after 255, so the last 44 bytes are 0 to 43.
        std::array<uint8_t, 300> block;
        std::iota(block.begin(), block.end(), uint8_t(0));
        const BufferAddressInfo first  = pPool->AllocConstantBuffer(300, block.data());
        const BufferAddressInfo second = pPool->AllocConstantBuffer(300, block.data());
        EXPECT_EQ(first.Offset, 0u);
        EXPECT_EQ(second.Offset, 512u);
        EXPECT_EQ(first.SizeInBytes, 512u);
        EXPECT_EQ(first.StrideInBytes, 0u);
        EXPECT_EQ(first.pResource, pPool->GetResource());

        // The two constant allocations end at 1024, which is where this one has to start.
        void*                   pVertices = nullptr;
        const BufferAddressInfo vertices  = pPool->AllocVertexBuffer(1, 1, &pVertices);
        EXPECT_EQ(vertices.Offset, 1024u);
        EXPECT_EQ(vertices.SizeInBytes, 256u) << "one byte reserves a whole 256-byte block";
        EXPECT_EQ(vertices.StrideInBytes, 1u);

        void* pIndices16 = nullptr;
        void* pIndices32 = nullptr;
        // The element size selects the index format. The requests need 20 and 40 bytes, so each
        // takes one block, at offsets 1280 and 1536; the second is therefore 512 bytes past the
        // vertices at 1024.
        EXPECT_EQ(pPool->AllocIndexBuffer(10, 2, &pIndices16).IndexFormat, IndexType::Uint16);
        EXPECT_EQ(pPool->AllocIndexBuffer(10, 4, &pIndices32).IndexFormat, IndexType::Uint32);
        EXPECT_EQ(static_cast<uint8_t*>(pIndices32) - static_cast<uint8_t*>(pVertices), 512);

        // The CPU addresses handed out point into the same mapping the constant data went to.
        const uint8_t* pBase = static_cast<uint8_t*>(pVertices) - vertices.Offset;
        // Only the 300 bytes supplied are compared; the remaining 212 of the reservation are
        // padding.
        EXPECT_EQ(std::memcmp(pBase + second.Offset, block.data(), block.size()), 0);
    }

    TEST_F(DynamicBufferPoolTest, InvalidRequestsEndTheProgramWithTheirMessage)
    {
        auto  pPool    = MakePool(4096, 2);
        void* pAddress = nullptr;
        {
            LogCapture log;
            // A fatal error reaches the test as a thrown int, so the process survives to check the
            // log. Each request has its own capture, so one message cannot satisfy the other's
            // check.
            EXPECT_THROW(pPool->AllocIndexBuffer(4, 1, &pAddress), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Requesting allocation of index buffer with an invalid index size."));
        }
        {
            // 2^20 x 2^13 bytes wraps to 0 in 32 bits; it must not become a tiny reservation.
            LogCapture log;
            // The true product is 2^33 bytes, far above the pool's 4096, and has to be refused as
            // such.
            EXPECT_THROW(pPool->AllocVertexBuffer(1u << 20, 1u << 13, &pAddress), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Ring buffer capacity exceeded"));
        }
    }

    TEST_F(DynamicBufferPoolTest, BackBufferCountOutsideOneToFourIsRefused)
    {
        // 0 and 5 are the nearest values on either side of the accepted range.
        for (uint8_t count : { uint8_t(0), uint8_t(5) })
        {
            // Converted to int because a uint8_t would be streamed as a character.
            SCOPED_TRACE(int(count));
            LogCapture log;
            EXPECT_THROW(MakePool(4096, count), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"BackBufferCount must be between 1 and 4"));
        }
        EXPECT_NO_THROW(MakePool(4096, 4));
    }

    TEST_F(DynamicBufferPoolTest, FrameAllocationsComeBackAfterBackBufferCountFrames)
    {
        // Four blocks for a depth of three: with one block per frame, at most three are held while
        // recording. If nothing were released, the fifth allocation would find the ring full.
        auto                     pPool = MakePool(4 * 256, 3);
        std::array<uint8_t, 256> block = {};
        for (int frame = 0; frame < 12; ++frame)
        {
            const BufferAddressInfo info = pPool->AllocConstantBuffer(256, block.data());
            // Twelve frames go round the ring three times; frame 3 gets offset 768 and frame 4 is
            // back at 0.
            EXPECT_EQ(info.Offset, (frame % 4) * 256u);
            pPool->EndFrame();
            EXPECT_LE(pPool->GetRingBuffer().GetUsed(), 2 * 256u) << "frames older than the last three are released";
        }
    }

    // Constant blocks from the pool read by a compute pass through dynamic uniform buffers. The
    // two constant buffers are declared b1 first: each dispatch must still read its own blocks
    // under the register they were given to.
    TEST_F(DynamicBufferPoolTest, ComputePassReadsEachDispatchsBlocksUnderTheirRegisters)
    {
        constexpr uint32_t kDispatches = 6;
        // Matches the shader's layout: the index sits at byte 16, and the padding completes the
        // second 16-byte register, 32 bytes in all.
        struct First
        {
            float    Scale[4];
            uint32_t Index;
            uint32_t Pad[3];
        };
        struct Second
        {
            float Bias[4];
        };
        // The output slot comes from the constants, not the thread id, so a dispatch that reads
        // another's First block also writes to the wrong element.
        static const wchar_t kShader[] = LR"(
cbuffer First : register(b0) { float4 scale; uint index; };
cbuffer Second : register(b1) { float4 bias; };
RWStructuredBuffer<float4> output : register(u0);
[numthreads(1, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    output[index] = scale * 10.0f + bias;
}
)";

        auto pPool = MakePool(64 * 1024, 2);
        ASSERT_EQ(InitShaderCompiler(), 0);

        RootSignatureDesc signatureDesc;
        signatureDesc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"PoolConstantsSignature", signatureDesc);

        ShaderBuildDesc shader;
        shader.shader     = kShader;
        shader.entryPoint = L"CSMain";
        shader.stage      = ShaderStage::Compute;
        shader.model      = ShaderModel::SM6_0;
        PipelineDesc pipelineDesc;
        pipelineDesc.AddShaderDesc(shader);
        pipelineDesc.SetRootSignature(pSignature.get());
        std::unique_ptr<PipelineObject> pPipeline = PipelineObject::CreatePipelineObject(L"PoolConstantsPipeline", pipelineDesc);

        const BufferDesc outputDesc = BufferDesc::Data(L"PoolConstantsOutput", kDispatches * 16, 16, 0, ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Buffer> pOutput = Buffer::CreateBufferResource(&outputDesc, ResourceState::UnorderedAccess);

        std::unique_ptr<ParameterSet> pSet = ParameterSet::CreateParameterSet(pSignature.get());
        // The set is filled once, with a range of one allocation unit per constant buffer; the
        // offsets are supplied later, for each dispatch.
        pSet->SetBufferUAV(pOutput.get(), 0);
        pSet->SetRootConstantBufferResource(pPool->GetResource(), DynamicBufferPool::kAllocationAlignment, 0);
        pSet->SetRootConstantBufferResource(pPool->GetResource(), DynamicBufferPool::kAllocationAlignment, 1);

        std::vector<First>  firsts(kDispatches);
        std::vector<Second> seconds(kDispatches);
        RunOnGraphicsQueue([&](CommandList* pList) {
            for (uint32_t d = 0; d < kDispatches; ++d)
            {
                // Alternate the allocation order, so the two blocks' offsets do not follow the registers.
                firsts[d]  = First{ { 1.0f + d, -2.0f, 0.5f * d, 3.0f }, d, {} };
                seconds[d] = Second{ { 100.0f * d, 7.0f, -1.0f, 0.25f } };
                BufferAddressInfo first;
                BufferAddressInfo second;
                // Dispatch 0 has First at offset 0 and Second at 256; dispatch 1 has Second at 512
                // and First at 768. All twelve blocks take 3072 bytes, so the ring does not wrap
                // during recording.
                if (d % 2 == 0)
                {
                    first  = pPool->AllocConstantBuffer(sizeof(First), &firsts[d]);
                    second = pPool->AllocConstantBuffer(sizeof(Second), &seconds[d]);
                }
                else
                {
                    second = pPool->AllocConstantBuffer(sizeof(Second), &seconds[d]);
                    first  = pPool->AllocConstantBuffer(sizeof(First), &firsts[d]);
                }
                // Both offsets must be set before Bind. The same set serves all six dispatches in
                // one command list, so each has to keep the offsets it was bound with.
                pSet->UpdateRootConstantBuffer(&first, 0);
                pSet->UpdateRootConstantBuffer(&second, 1);
                SetPipelineState(pList, pPipeline.get());
                pSet->Bind(pList, pPipeline.get());
                Dispatch(pList, 1, 1, 1);
            }
        });

        const QmbAllocator  allocator  = GetDevice()->GetImpl()->GetAllocator();
        const QmbAllocation allocation = pOutput->GetResource()->GetImpl()->GetAllocation();
        void*               pMapped    = nullptr;
        // Mapping needs host-visible memory, so a failure stops the test before the pointer is
        // read.
        ASSERT_EQ(qmbMapMemory(allocator, allocation, &pMapped), VK_SUCCESS);
        const float* pResult = static_cast<const float*>(pMapped);
        // For dispatch 2, lane 0 is 3 * 10 + 200 = 230 and lane 2 is 1 * 10 - 1 = 9. Lanes 1 and 3
        // are the same in each dispatch (-13 and 30.25), so blocks mixed up between dispatches
        // show in lanes 0 and 2.
        for (uint32_t d = 0; d < kDispatches; ++d)
            for (uint32_t c = 0; c < 4; ++c)
                EXPECT_FLOAT_EQ(pResult[d * 4 + c], firsts[d].Scale[c] * 10.0f + seconds[d].Bias[c]) << "dispatch " << d << " lane " << c;
        qmbUnmapMemory(allocator, allocation);
    }

} // namespace vessra

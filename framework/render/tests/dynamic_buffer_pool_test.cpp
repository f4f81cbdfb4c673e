#include "render/dynamic_buffer_pool.h"

#include "gpu_test_fixture.h"
#include "log_capture.h"

#include "render/vk/gpu_resource_vk.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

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
                m_savedConfig = *GetConfig();
            }

            void TearDown() override
            {
                *GetConfig() = m_savedConfig;
                GpuTest::TearDown();
            }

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
        auto pPool = MakePool(1000, 2);
        EXPECT_EQ(pPool->GetTotalSize(), 1024u);
        const GPUResourceInternal* pResource = pPool->GetResource()->GetImpl();
        EXPECT_EQ(pResource->GetName(), L"Vessra dynamic buffer pool");
        EXPECT_EQ(pResource->GetBufferCreateInfo().size, 1024u);
        EXPECT_EQ(pResource->GetBufferCreateInfo().usage,
                  VkBufferUsageFlags(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
        EXPECT_EQ(pResource->GetCurrentResourceState(), ResourceState::GenericRead);
    }

    TEST_F(DynamicBufferPoolTest, AllocationsAreRoundedTo256AndCarryTheirLayout)
    {
        auto pPool = MakePool(64 * 1024, 2);

        std::array<uint8_t, 300> block;
        std::iota(block.begin(), block.end(), uint8_t(0));
        const BufferAddressInfo first  = pPool->AllocConstantBuffer(300, block.data());
        const BufferAddressInfo second = pPool->AllocConstantBuffer(300, block.data());
        EXPECT_EQ(first.Offset, 0u);
        EXPECT_EQ(second.Offset, 512u);
        EXPECT_EQ(first.SizeInBytes, 512u);
        EXPECT_EQ(first.StrideInBytes, 0u);
        EXPECT_EQ(first.pResource, pPool->GetResource());

        void*                   pVertices = nullptr;
        const BufferAddressInfo vertices  = pPool->AllocVertexBuffer(1, 1, &pVertices);
        EXPECT_EQ(vertices.Offset, 1024u);
        EXPECT_EQ(vertices.SizeInBytes, 256u) << "one byte reserves a whole 256-byte block";
        EXPECT_EQ(vertices.StrideInBytes, 1u);

        void* pIndices16 = nullptr;
        void* pIndices32 = nullptr;
        EXPECT_EQ(pPool->AllocIndexBuffer(10, 2, &pIndices16).IndexFormat, IndexType::Uint16);
        EXPECT_EQ(pPool->AllocIndexBuffer(10, 4, &pIndices32).IndexFormat, IndexType::Uint32);
        EXPECT_EQ(static_cast<uint8_t*>(pIndices32) - static_cast<uint8_t*>(pVertices), 512);

        // The CPU addresses handed out point into the same mapping the constant data went to.
        const uint8_t* pBase = static_cast<uint8_t*>(pVertices) - vertices.Offset;
        EXPECT_EQ(std::memcmp(pBase + second.Offset, block.data(), block.size()), 0);
    }

    TEST_F(DynamicBufferPoolTest, InvalidRequestsEndTheProgramWithTheirMessage)
    {
        auto  pPool    = MakePool(4096, 2);
        void* pAddress = nullptr;
        {
            LogCapture log;
            EXPECT_THROW(pPool->AllocIndexBuffer(4, 1, &pAddress), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Requesting allocation of index buffer with an invalid index size."));
        }
        {
            // 2^20 x 2^13 bytes wraps to 0 in 32 bits; it must not become a tiny reservation.
            LogCapture log;
            EXPECT_THROW(pPool->AllocVertexBuffer(1u << 20, 1u << 13, &pAddress), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Ring buffer capacity exceeded"));
        }
    }

    TEST_F(DynamicBufferPoolTest, BackBufferCountOutsideOneToFourIsRefused)
    {
        for (uint8_t count : { uint8_t(0), uint8_t(5) })
        {
            SCOPED_TRACE(int(count));
            LogCapture log;
            EXPECT_THROW(MakePool(4096, count), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"BackBufferCount must be between 1 and 4"));
        }
        EXPECT_NO_THROW(MakePool(4096, 4));
    }

    TEST_F(DynamicBufferPoolTest, FrameAllocationsComeBackAfterBackBufferCountFrames)
    {
        auto                     pPool = MakePool(4 * 256, 3);
        std::array<uint8_t, 256> block = {};
        for (int frame = 0; frame < 12; ++frame)
        {
            const BufferAddressInfo info = pPool->AllocConstantBuffer(256, block.data());
            EXPECT_EQ(info.Offset, (frame % 4) * 256u);
            pPool->EndFrame();
            EXPECT_LE(pPool->GetRingBuffer().GetUsed(), 2 * 256u) << "frames older than the last three are released";
        }
    }

} // namespace vessra

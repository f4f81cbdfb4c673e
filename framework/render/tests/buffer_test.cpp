/*
 * Checks buffers from their usage flags through creation, upload, resize and copying. The
 * BufferUsage tests work on descriptions alone, while the BufferTest ones create real buffers on
 * the device of the GpuTest fixture. Data reaches a buffer either at once with CopyDataImmediate
 * or through an UploadContext, which gathers copies and finishes them in Execute; both draw on the
 * shared upload heap and must give its space back. Contents are generated by Pattern and compared
 * with what ReadBuffer maps from the destination.
 */
#include "gpu_readback.h"
#include "gpu_test_fixture.h"
#include "log_capture.h"

#include "render/buffer.h"
#include "render/upload_heap.h"
#include "render/vk/buffer_vk.h"

#include <chrono>
#include <future>
#include <numeric>

namespace vessra
{
    namespace
    {
        // Device-only memory is host-visible on this driver; map it to look at the contents.
        std::vector<uint8_t> ReadBuffer(const Buffer* pBuffer, size_t size)
        {
            QmbAllocator  allocator  = GetDevice()->GetImpl()->GetAllocator();
            QmbAllocation allocation = pBuffer->GetResource()->GetImpl()->GetAllocation();
            void*         pData      = nullptr;
            // Mapping fails on memory the host cannot see. The empty vector reports that, and the
            // upload tests look for it before they compare contents.
            if (qmbMapMemory(allocator, allocation, &pData) != VK_SUCCESS || !pData)
                return {};
            // The bytes are copied out before the unmap, after which the pointer is no longer
            // valid. Nothing checks size against the allocation, so callers must not ask for more
            // than the buffer holds.
            std::vector<uint8_t> bytes(static_cast<uint8_t*>(pData), static_cast<uint8_t*>(pData) + size);
            qmbUnmapMemory(allocator, allocation);
            return bytes;
        }

        // Byte i is (i * 31 + seed) modulo 256, so seed 3 gives 3, 34, 65 and so on. Patterns with
        // different seeds differ at every position, which exposes two uploads that landed in each
        // other's buffer.
        std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
        {
            std::vector<uint8_t> bytes(size);
            for (size_t i = 0; i < size; ++i)
                bytes[i] = static_cast<uint8_t>(i * 31 + seed);
            return bytes;
        }
    } // namespace

    TEST(BufferUsage, FollowsTypeAndFlags)
    {
        BufferDesc vertex;
        vertex.Type  = BufferType::Vertex;
        vertex.Flags = ResourceFlags::AllowIndirect;
        // The two booleans say whether the device has acceleration structures and whether it has
        // buffer device addresses, in that order.
        const VkBufferUsageFlags vertexUsage = GetBufferUsage(vertex, true, true);
        EXPECT_TRUE(vertexUsage & VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
        EXPECT_TRUE(vertexUsage & VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
        EXPECT_TRUE(vertexUsage & VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR);
        // A vertex buffer is not a copy source by default; the Data type at the end of this test
        // is.
        EXPECT_FALSE(vertexUsage & VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
        // Without acceleration structures their usage bits would be invalid.
        EXPECT_FALSE(GetBufferUsage(vertex, false, true) & VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR);

        BufferDesc index = vertex;
        index.Type       = BufferType::Index;
        // Type and flags of the copied description are both replaced, so no trace of the vertex or
        // indirect usage may remain.
        index.Flags      = ResourceFlags::AllowConstantBuffer;
        const VkBufferUsageFlags indexUsage = GetBufferUsage(index, true, true);
        EXPECT_TRUE(indexUsage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
        EXPECT_TRUE(indexUsage & VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        EXPECT_FALSE(indexUsage & VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);

        BufferDesc constant = vertex;
        constant.Type       = BufferType::Constant;
        constant.Flags      = ResourceFlags::None;
        // An exact comparison: the Constant type adds no usage of its own, even with both features
        // on. The uniform bit comes from the AllowConstantBuffer flag, as the index buffer above
        // shows.
        EXPECT_EQ(GetBufferUsage(constant, true, true), static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_TRANSFER_DST_BIT));

        const BufferDesc data = BufferDesc::Data(L"Data", 64, 16, 0, ResourceFlags::None);
        EXPECT_EQ(data.Type, BufferType::Data);
        EXPECT_EQ(data.Stride, 16u);
        EXPECT_TRUE(GetBufferUsage(data, true, true) & VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        EXPECT_TRUE(GetBufferUsage(data, true, true) & VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    }

    TEST(BufferUsage, DeviceAddressesOnlyForAccelerationStructuresOnDevicesWithThem)
    {
        const BufferDesc vertex = BufferDesc::Vertex(L"Vertices", 64, 12, 0, ResourceFlags::None);
        const BufferDesc index  = BufferDesc::Index(L"Indices", 64, ResourceFormat::R16_UINT, 0, ResourceFlags::None);
        const BufferDesc data   = BufferDesc::Data(L"Data", 64, 4, 0, ResourceFlags::AllowUnorderedAccess);
        BufferDesc       asStorage;
        asStorage.Type = BufferType::AccelerationStructure;

        struct Case
        {
            const char*       Name;
            const BufferDesc* pDesc;
            // The two device features handed to GetBufferUsage. ExpectAddress is true only in rows
            // where both are: "vertex, addresses only" passes false and true and must come back
            // without the address bit.
            bool              AccelerationStructures;
            bool              DeviceAddress;
            bool              ExpectAddress;
        };
        const Case cases[] = {
            { "vertex, full device", &vertex, true, true, true },
            { "index, full device", &index, true, true, true },
            { "data, full device", &data, true, true, true },
            { "AS storage, full device", &asStorage, true, true, true },
            // As under a capture layer: neither feature.
            { "vertex, no features", &vertex, false, false, false },
            { "index, no features", &index, false, false, false },
            { "data, no features", &data, false, false, false },
            { "AS storage, no features", &asStorage, false, false, false },
            // Addresses without acceleration structures: nothing reads a buffer by address.
            { "vertex, addresses only", &vertex, false, true, false },
            { "data, addresses only", &data, false, true, false },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            const VkBufferUsageFlags usage = GetBufferUsage(*c.pDesc, c.AccelerationStructures, c.DeviceAddress);
            // Vulkan accepts this usage bit only when the device address feature is enabled, so
            // setting it regardless would make buffer creation invalid on devices without it.
            EXPECT_EQ((usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0, c.ExpectAddress);
            // Every other path keeps working without addresses.
            if (c.pDesc->Type != BufferType::AccelerationStructure)
            {
                // Uploads copy into the buffer, so the transfer bit has to survive with both
                // features off. Acceleration structure storage is left out of this check.
                EXPECT_TRUE(usage & VK_BUFFER_USAGE_TRANSFER_DST_BIT);
            }
        }
        // The bit that belongs to the buffer's type must not depend on the features either, or
        // drawing would break on a device that lacks them.
        EXPECT_TRUE(GetBufferUsage(vertex, false, false) & VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
        EXPECT_TRUE(GetBufferUsage(index, false, false) & VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    }

    using BufferTest = GpuTest;

    TEST_F(BufferTest, AddressInfoDescribesTheBuffer)
    {
        // Built with the Data helper and a stride of 0, then turned into an index buffer. The
        // index width is taken from Format, not from the stride.
        BufferDesc index = BufferDesc::Data(L"Index32", 256, 0, 0, ResourceFlags::None);
        index.Type       = BufferType::Index;
        index.Format     = ResourceFormat::R32_UINT;
        std::unique_ptr<Buffer> pIndex32 = Buffer::CreateBufferResource(&index, ResourceState::CopyDest);
        EXPECT_EQ(pIndex32->GetAddressInfo().IndexFormat, IndexType::Uint32);
        EXPECT_EQ(pIndex32->GetAddressInfo().SizeInBytes, 256u);
        // Only the format changes between the two buffers, which ties Uint32 to R32_UINT and
        // Uint16 to R16_UINT.
        index.Format = ResourceFormat::R16_UINT;
        std::unique_ptr<Buffer> pIndex16 = Buffer::CreateBufferResource(&index, ResourceState::CopyDest);
        EXPECT_EQ(pIndex16->GetAddressInfo().IndexFormat, IndexType::Uint16);

        const BufferDesc vertexDesc = BufferDesc::Data(L"Data", 128, 12, 0, ResourceFlags::None);
        std::unique_ptr<Buffer> pData = Buffer::CreateBufferResource(&vertexDesc, ResourceState::CopyDest);
        EXPECT_EQ(pData->GetAddressInfo().StrideInBytes, 12u);
        // An address exists only for a buffer created with the device address usage, so this line
        // relies on the test device having both features from the usage table above.
        EXPECT_NE(pData->GetResource()->GetImpl()->GetDeviceAddress(), 0u);

        // The copied description is of type Data in spite of its name. Since only the type differs
        // from the buffer that just succeeded, the type is what makes GetAddressInfo throw.
        BufferDesc constant = vertexDesc;
        constant.Type       = BufferType::Constant;
        std::unique_ptr<Buffer> pConstant = Buffer::CreateBufferResource(&constant, ResourceState::CopyDest);
        EXPECT_THROW(pConstant->GetAddressInfo(), int);
    }

    TEST_F(BufferTest, ImmediateUploadReadsBack)
    {
        constexpr size_t        kSize = 3000;
        const BufferDesc        desc  = BufferDesc::Data(L"Immediate", kSize, 4, 0, ResourceFlags::None);
        std::unique_ptr<Buffer> pBuffer = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
        const std::vector<uint8_t> data = Pattern(kSize, 3);
        const uint64_t             freeBefore = GetUploadHeap()->GetFreeSize();
        pBuffer->CopyDataImmediate(data.data(), data.size());
        // The staging space is back as soon as the call returns, so repeated immediate uploads do
        // not use up the heap.
        EXPECT_EQ(GetUploadHeap()->GetFreeSize(), freeBefore);
        // The immediate path leaves the buffer in CopyDest; moving it to a readable state is up to
        // the caller.
        EXPECT_EQ(pBuffer->GetResource()->GetCurrentResourceState(), ResourceState::CopyDest);
        const std::vector<uint8_t> read = ReadBuffer(pBuffer.get(), kSize);
        // Placed after the heap and state checks, so those still run on devices whose memory
        // cannot be mapped.
        if (read.empty())
            VESSRA_SKIP_OFF_CI_DEVICE("device memory is not host-visible here");
        EXPECT_EQ(read, data);
    }

    TEST_F(BufferTest, UploadContextCopiesAndTransitions)
    {
        constexpr size_t        kSize = 1024;
        BufferDesc              desc  = BufferDesc::Data(L"Vertices", kSize, 16, 0, ResourceFlags::None);
        desc.Type                     = BufferType::Vertex;
        std::unique_ptr<Buffer> pFirst  = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
        std::unique_ptr<Buffer> pSecond = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
        const std::vector<uint8_t> first  = Pattern(kSize, 1);
        const std::vector<uint8_t> second = Pattern(kSize, 2);

        const uint64_t freeBefore = GetUploadHeap()->GetFreeSize();
        {
            // The inner scope ends the context's life before the heap is measured again.
            std::unique_ptr<UploadContext> pContext = UploadContext::CreateUploadContext();
            // The last argument is the state the buffer ends up in after the upload. The two
            // copies ask for different states, so one shared by the whole context would be
            // noticed.
            pFirst->CopyData(first.data(), kSize, pContext.get(), ResourceState::VertexBufferResource);
            pSecond->CopyData(second.data(), kSize, pContext.get(), ResourceState::NonPixelShaderResource);
            // Both copies are still pending here, one entry per CopyData call; the buffers may be
            // used after Execute.
            EXPECT_EQ(pContext->GetTransferInfos().size(), 2u);
            pContext->Execute();
        }
        EXPECT_EQ(GetUploadHeap()->GetFreeSize(), freeBefore);
        EXPECT_EQ(pFirst->GetResource()->GetCurrentResourceState(), ResourceState::VertexBufferResource);
        EXPECT_EQ(pSecond->GetResource()->GetCurrentResourceState(), ResourceState::NonPixelShaderResource);
        const std::vector<uint8_t> readFirst = ReadBuffer(pFirst.get(), kSize);
        if (readFirst.empty())
            VESSRA_SKIP_OFF_CI_DEVICE("device memory is not host-visible here");
        EXPECT_EQ(readFirst, first);
        EXPECT_EQ(ReadBuffer(pSecond.get(), kSize), second);

        // CopyData has no fallback to the immediate path: without a context it throws.
        EXPECT_THROW(pFirst->CopyData(first.data(), kSize, nullptr, ResourceState::VertexBufferResource), int);
    }

    TEST_F(BufferTest, ContextNeverWaitsForSpaceItHolds)
    {
        // Two uploads of 10 MiB through one context in a 16 MiB heap: the second must not wait
        // for the first, which only this context could give back.
        constexpr size_t kSize = 10u << 20;
        // The test proves something only while both uploads cannot fit together: 2 * 10 MiB = 20
        // MiB against 16 MiB. Should the heap grow past that, this stops the test and kSize has to
        // grow too.
        ASSERT_LT(GetUploadHeap()->GetSize(), 2 * kSize);
        const BufferDesc        desc    = BufferDesc::Data(L"Big", kSize, 4, 0, ResourceFlags::None);
        std::unique_ptr<Buffer> pFirst  = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
        std::unique_ptr<Buffer> pSecond = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
        const std::vector<uint8_t> first  = Pattern(kSize, 5);
        const std::vector<uint8_t> second = Pattern(kSize, 6);

        // The upload runs on its own thread so that a hang can be noticed by a timed wait. The
        // future is declared after the buffers and patterns the lambda captures by reference, so
        // it is destroyed first, and a future from std::async waits for its task before it goes.
        std::future<void> upload = std::async(std::launch::async, [&] {
            std::unique_ptr<UploadContext> pContext = UploadContext::CreateUploadContext();
            pFirst->CopyData(first.data(), kSize, pContext.get(), ResourceState::ShaderResource);
            // With 10 MiB held by the first copy, at most 6 MiB are free, so this call has to get
            // the first copy finished and its space released before it can go on.
            pSecond->CopyData(second.data(), kSize, pContext.get(), ResourceState::ShaderResource);
            pContext->Execute();
        });
        ASSERT_EQ(upload.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the upload context waits for itself";
        // A ready future may also hold an exception. get() rethrows it here, so a critical error
        // inside the task is not taken for success.
        upload.get();
        EXPECT_EQ(pFirst->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
        EXPECT_EQ(pSecond->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
        const std::vector<uint8_t> readFirst = ReadBuffer(pFirst.get(), kSize);
        if (readFirst.empty())
            VESSRA_SKIP_OFF_CI_DEVICE("device memory is not host-visible here");
        EXPECT_EQ(readFirst, first);
        EXPECT_EQ(ReadBuffer(pSecond.get(), kSize), second);
    }

    TEST_F(BufferTest, ResizeKeepsTheUsage)
    {
        const BufferDesc desc = BufferDesc::Data(L"Resizable", 256, 4, 0, ResourceFlags::AllowIndirect | ResourceFlags::AllowConstantBuffer);
        // The new size follows the display width alone, the first of the four numbers: a width of
        // 1000 gives 1000 * 4 = 4000 bytes.
        auto resize = [](BufferDesc& d, uint32_t displayWidth, uint32_t, uint32_t, uint32_t) { d.Size = displayWidth * 4; };
        std::unique_ptr<Buffer> pBuffer = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest, resize);
        // The two flags add usage bits that the Data type does not bring by itself, so a resize
        // that rebuilt the usage from the type alone would show up below.
        const VkBufferUsageFlags usageBefore = pBuffer->GetResource()->GetImpl()->GetBufferCreateInfo().usage;

        pBuffer->OnRenderingResolutionResize(1000, 10, 500, 5);
        EXPECT_EQ(pBuffer->GetResource()->GetImpl()->GetBufferCreateInfo().size, 4000u);
        EXPECT_EQ(pBuffer->GetResource()->GetImpl()->GetBufferCreateInfo().usage, usageBefore);
        // A Vulkan buffer cannot change its size, so the resize creates a new one. It needs an
        // address of its own, and any address read before the resize is out of date.
        EXPECT_NE(pBuffer->GetResource()->GetImpl()->GetDeviceAddress(), 0u);
        EXPECT_EQ(pBuffer->GetResource()->GetCurrentResourceState(), ResourceState::CopyDest);

        // Same description but no resize callback: there is no rule for a new size, so the call
        // throws and does not quietly keep the old one.
        std::unique_ptr<Buffer> pFixed = Buffer::CreateBufferResource(&desc, ResourceState::CopyDest);
        EXPECT_THROW(pFixed->OnRenderingResolutionResize(1000, 10, 500, 5), int);
    }

    TEST_F(BufferTest, WholeBufferCopyDescriptionTakesTheSourceSize)
    {
        // The sizes differ on purpose: 384 in the copy description can only have come from the
        // source. The larger destination has room for all of it.
        BufferDesc              srcDesc = BufferDesc::Data(L"CopySource", 384, 4, 0, ResourceFlags::None);
        BufferDesc              dstDesc = BufferDesc::Data(L"CopyDestination", 1024, 4, 0, ResourceFlags::None);
        std::unique_ptr<Buffer> pSrc    = Buffer::CreateBufferResource(&srcDesc, ResourceState::CopySource);
        std::unique_ptr<Buffer> pDst    = Buffer::CreateBufferResource(&dstDesc, ResourceState::CopyDest);
        const std::vector<uint8_t> pattern = Pattern(384, 7);
        pSrc->CopyDataImmediate(pattern.data(), pattern.size());

        const BufferCopyDesc copy(pSrc->GetResource(), pDst->GetResource());
        EXPECT_EQ(copy.pSource, pSrc->GetResource());
        EXPECT_EQ(copy.pDestination, pDst->GetResource());
        EXPECT_EQ(copy.SrcOffset, 0u);
        EXPECT_EQ(copy.DstOffset, 0u);
        EXPECT_EQ(copy.Size, 384u);
        EXPECT_EQ(pSrc->GetResource()->GetImpl()->GetBufferDesc().size, 384u);
        // ReadBuffer maps the memory without waiting for the GPU, so the copy has to be complete
        // when this call returns.
        RunOnGraphicsQueue([&](CommandList* pList) { CopyBufferRegion(pList, &copy); });
        // Only the first 384 bytes are compared, because the copy does not write the rest of the
        // 1024.
        EXPECT_EQ(ReadBuffer(pDst.get(), 384), pattern);

        // Only buffers take part, and a texture has no buffer description.
        const TextureDesc        texDesc  = TextureDesc::Tex2D(L"NotABuffer", ResourceFormat::RGBA8_UNORM, 4, 4, 1, 1, ResourceFlags::None);
        std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&texDesc, ResourceState::ShaderResource);
        // Each row puts the texture on one side and a proper buffer on the other, so the message
        // shows which side was turned down.
        const struct
        {
            const GPUResource* pSrc;
            const GPUResource* pDst;
            const wchar_t*     Message;
        } refusals[] = {
            { pTexture->GetResource(), pDst->GetResource(), L"Source should be an buffer." },
            { pSrc->GetResource(), pTexture->GetResource(), L"Destination should be an buffer." },
        };
        for (const auto& refusal : refusals)
        {
            // A new capture for each row, so the message of the previous row cannot satisfy this
            // one.
            LogCapture log;
            EXPECT_THROW(BufferCopyDesc(refusal.pSrc, refusal.pDst), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, refusal.Message)) << refusal.Message;
        }
        LogCapture log;
        // Unlike the BufferCopyDesc constructor, this query logs an Error and returns; a throw
        // here would fail the test.
        pTexture->GetResource()->GetImpl()->GetBufferDesc();
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"GPUResource type isn't Buffer"));
    }

} // namespace vessra

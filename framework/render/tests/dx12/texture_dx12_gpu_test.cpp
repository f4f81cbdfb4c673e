// Textures and buffers of the running framework on the Direct3D 12 device: uploads land byte
// exact in every sub-resource (volumes, cubes, block-compressed chains), full chains keep their
// real mip count through resizes, buffers with an alignment resize and stay usable, and address
// records follow the buffer's kind.

#include "../gpu_test_fixture.h"

#include "render/dx12/allocated_resource_dx12.h"
#include "render/dx12/command_list_dx12.h"
#include "render/dx12/device_dx12.h"
#include "render/dx12/gpu_resource_dx12.h"
#include "render/dx12/texture_upload_dx12.h"

#include "render/buffer.h"
#include "render/command_list.h"
#include "render/texture.h"
#include "render/texture_readback.h"
#include "render/upload_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vessra
{
    namespace
    {
        // Sends random bytes into textures and buffers through the framework's own upload calls,
        // copies the resources into read-back memory and compares the result with the source.
        // BytesDataBlock feeds the texture uploads from a tightly packed array, and the read
        // helpers return the same packed layout, so whole arrays can be compared. RunNow finishes
        // each recorded step before the CPU goes on. The read helpers put a resource back into the
        // state they found it in, which lets the tests check the tracked state before or after
        // reading.
        class BytesDataBlock final : public TextureDataBlock
        {
        public:
            explicit BytesDataBlock(std::vector<uint8_t> bytes)
                : m_bytes(std::move(bytes))
            {
            }
            // The bytes are handed over at construction, so there is no file to load.
            bool LoadTextureData(const wchar_t*, float, TextureDesc&) override { return false; }
            // Source rows are packed while destination rows start at the device's pitch. For 13
            // RGBA8 texels, 52 bytes are copied per row and the next row begins 256 bytes further
            // on; the padding between them is left untouched.
            void CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount, uint32_t srcOffset) override
            {
                // Summed in 64 bits so that the products cannot wrap. A failed ASSERT returns from
                // this function, so nothing is read past the end of the array.
                ASSERT_LE(static_cast<uint64_t>(srcOffset) + static_cast<uint64_t>(rowCount) * srcRowPitch, m_bytes.size());
                for (uint32_t row = 0; row < rowCount; ++row)
                    std::memcpy(static_cast<uint8_t*>(pDst) + static_cast<size_t>(row) * dstRowPitch,
                                m_bytes.data() + srcOffset + static_cast<size_t>(row) * srcRowPitch, srcRowPitch);
            }

        private:
            std::vector<uint8_t> m_bytes;
        };

        // The same seed gives the same bytes on every run, so a failure can be repeated. Each byte
        // is the low eight bits of one draw.
        std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
        {
            std::mt19937         random(seed);
            std::vector<uint8_t> bytes(size);
            for (uint8_t& byte : bytes)
                byte = static_cast<uint8_t>(random());
            return bytes;
        }

        // Records with record(list) on a graphics list, runs it and waits.
        template <typename Record>
        void RunNow(Record record)
        {
            std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"TestList", QueueType::Graphics);
            record(pList.get());
            // A list has to be closed before a queue accepts it.
            CloseCmdList(pList.get());
            std::vector<CommandList*> lists = { pList.get() };
            GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
        }

        // Every sub-resource of the texture, packed like an upload's source; the texture goes
        // through CopySource and back to its tracked state.
        std::vector<uint8_t> ReadAllSubresources(GPUResource* pResource)
        {
            DeviceInternal*         pDevice    = GetDevice()->GetImpl();
            // Taken from the created resource's description, which holds the real mip count even
            // if the texture was asked for with a count of 0.
            const TextureFootprints footprints = GetTextureFootprints(pDevice->GetDX12Device(), pResource->GetImpl()->GetDesc());
            // Resources in a read-back heap have to stay in the copy destination state, so this
            // buffer never gets a barrier.
            AllocatedResource       readBack(pDevice->GetResourceCreator(), L"TestReadBack",
                                             GetDX12BufferDesc(footprints.TotalSize, ResourceFlags::None), D3D12_HEAP_TYPE_READBACK,
                                             ResourceState::CopyDest);
            // Read before any barrier moves the tracked state, as both transitions below need it.
            // One state stands for the whole texture, so its sub-resources must all be in it.
            const ResourceState state = pResource->GetCurrentResourceState();
            RunNow([&](CommandList* pList) {
                const Barrier toCopy = Barrier::Transition(pResource, state, ResourceState::CopySource);
                ResourceBarrier(pList, 1, &toCopy);
                RecordTextureReadBack(pList->GetImpl()->GetDX12CmdList(), pResource->GetImpl()->GetImmediateResource(), readBack.Get(),
                                      footprints);
                const Barrier back = Barrier::Transition(pResource, ResourceState::CopySource, state);
                ResourceBarrier(pList, 1, &back);
            });
            void* pMapped = nullptr;
            EXPECT_EQ(readBack.Get()->Map(0, nullptr, &pMapped), S_OK);
            // The mapped rows still have the device's padding; packing removes it, so that the
            // result lines up with an upload's source.
            std::vector<uint8_t> bytes = PackTextureReadBack(footprints, static_cast<const uint8_t*>(pMapped));
            readBack.Get()->Unmap(0, nullptr);
            return bytes;
        }

        // Returns the first size bytes, so size must not exceed the buffer. Buffers have no rows
        // or padding, and a plain region copy is enough.
        std::vector<uint8_t> ReadBuffer(GPUResource* pResource, uint64_t size)
        {
            DeviceInternal*   pDevice = GetDevice()->GetImpl();
            AllocatedResource readBack(pDevice->GetResourceCreator(), L"TestReadBack", GetDX12BufferDesc(size, ResourceFlags::None),
                                       D3D12_HEAP_TYPE_READBACK, ResourceState::CopyDest);
            const ResourceState state = pResource->GetCurrentResourceState();
            RunNow([&](CommandList* pList) {
                const Barrier toCopy = Barrier::Transition(pResource, state, ResourceState::CopySource);
                ResourceBarrier(pList, 1, &toCopy);
                pList->GetImpl()->GetDX12CmdList()->CopyBufferRegion(readBack.Get(), 0, pResource->GetImpl()->GetImmediateResource(), 0, size);
                const Barrier back = Barrier::Transition(pResource, ResourceState::CopySource, state);
                ResourceBarrier(pList, 1, &back);
            });
            void* pMapped = nullptr;
            EXPECT_EQ(readBack.Get()->Map(0, nullptr, &pMapped), S_OK);
            std::vector<uint8_t> bytes(static_cast<const uint8_t*>(pMapped), static_cast<const uint8_t*>(pMapped) + size);
            readBack.Get()->Unmap(0, nullptr);
            return bytes;
        }

        // A mip count of 0 asks for the full chain. depthOrArraySize is the depth of a volume, the
        // slice count of an array and 6 for a cube.
        TextureDesc MakeDesc(ResourceFormat format, TextureResourceDimension dimension, uint32_t width, uint32_t height,
                             uint32_t depthOrArraySize, uint32_t mips)
        {
            TextureDesc desc;
            desc.Format           = format;
            desc.Dimension        = dimension;
            desc.Width            = width;
            desc.Height           = height;
            desc.DepthOrArraySize = depthOrArraySize;
            desc.MipCount         = mips;
            desc.Name             = L"UploadedTexture";
            return desc;
        }
    } // namespace

    TEST_F(GpuTest, Dx12TextureUploadsLandByteExactInEverySubresource)
    {
        struct Case
        {
            const char* Name;
            TextureDesc Desc;
            // The real mip count, needed to size the source because Desc may say 0.
            uint32_t    Mips;
            uint32_t    Subresources;
        };
        // Mips times slices give the sub-resources: the cube has 3 * 6 = 18. A volume has one per
        // mip whatever its depth, so 2. The BC1 chain runs 20, 10, 5, 2, 1 in width, hence 5.
        const Case cases[] = {
            { "volume 16x16x4, 2 mips", MakeDesc(ResourceFormat::RGBA8_UNORM, TextureResourceDimension::Texture3D, 16, 16, 4, 2), 2, 2 },
            { "cube 8x8, 3 mips", MakeDesc(ResourceFormat::RGBA16_FLOAT, TextureResourceDimension::CubeMap, 8, 8, 6, 3), 3, 18 },
            { "BC1 20x12 full chain", MakeDesc(ResourceFormat::BC1_UNORM, TextureResourceDimension::Texture2D, 20, 12, 1, 0), 5, 5 },
            { "RGBA8 array of 3, odd size", MakeDesc(ResourceFormat::RGBA8_UNORM, TextureResourceDimension::Texture2D, 13, 7, 3, 2), 2, 6 },
        };
        // Raised for each case, so bytes left in reused memory by an earlier case cannot match.
        uint32_t seed = 7;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            std::unique_ptr<Texture> pTexture = Texture::CreateContentTexture(&c.Desc);
            ASSERT_EQ(pTexture->GetResource()->GetSubresourceCount(), c.Subresources);
            // The upload size of a volume already covers its depth, so it counts as one slice.
            // Arrays and cubes repeat the slice size per layer or face.
            const uint32_t slices = c.Desc.Dimension == TextureResourceDimension::Texture3D ? 1 : c.Desc.DepthOrArraySize;
            const std::vector<uint8_t> bytes =
                RandomBytes(static_cast<size_t>(Texture::ComputeSliceUploadSize(c.Desc, c.Mips) * slices), seed++);
            BytesDataBlock source(bytes);
            pTexture->CopyData(&source);
            // The upload makes no final transition: the caller finds the texture in CopyDest and
            // has to move it before a shader reads it.
            EXPECT_EQ(pTexture->GetResource()->GetCurrentResourceState(), ResourceState::CopyDest);
            EXPECT_TRUE(ReadAllSubresources(pTexture->GetResource()) == bytes);
        }
    }

    TEST_F(GpuTest, Dx12FullChainsKeepTheirRealMipCountThroughResizes)
    {
        // The 0 has to survive in the stored description. A count fixed at creation would leave
        // the 64x64 texture with the 5 mips of the 16x16 one.
        TextureDesc desc = MakeDesc(ResourceFormat::RGBA8_UNORM, TextureResourceDimension::Texture2D, 16, 16, 1, 0);
        desc.Flags       = ResourceFlags::AllowRenderTarget;
        // The callback changes only width and height and leaves the mip count alone, so the new
        // chain length must come from the new size.
        std::unique_ptr<Texture> pTexture =
            Texture::CreateTexture(&desc, ResourceState::ShaderResource, [](TextureDesc& d, uint32_t, uint32_t, uint32_t width, uint32_t height) {
                d.Width  = width;
                d.Height = height;
            });
        EXPECT_EQ(pTexture->GetResource()->GetSubresourceCount(), 5u);
        pTexture->OnRenderingResolutionResize(64, 64, 64, 64);
        // 64, 32, 16, 8, 4, 2, 1 makes 7 levels, where 16 gave 5.
        EXPECT_EQ(pTexture->GetResource()->GetImpl()->GetDesc().MipLevels, 7u);
        EXPECT_EQ(pTexture->GetResource()->GetSubresourceCount(), 7u);
        // Index 6 did not exist before the resize, so the state tracking must have grown with the
        // chain and started the new mip in the creation state.
        EXPECT_EQ(pTexture->GetResource()->GetCurrentResourceState(6), ResourceState::ShaderResource);
    }

    TEST_F(GpuTest, Dx12DeviceSupportFollowsFormatUseAndSize)
    {
        struct Case
        {
            const char* Name;
            TextureDesc Desc;
            bool        Supported;
        };
        // Two uses on one format: support has to hold for the render target and the unordered
        // access flag together.
        TextureDesc target = MakeDesc(ResourceFormat::RGBA16_FLOAT, TextureResourceDimension::Texture2D, 256, 256, 1, 1);
        target.Flags       = ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess;
        TextureDesc depth  = MakeDesc(ResourceFormat::D32_FLOAT, TextureResourceDimension::Texture2D, 256, 256, 1, 1);
        depth.Flags        = ResourceFlags::AllowDepthStencil;
        TextureDesc bcTarget = MakeDesc(ResourceFormat::BC1_UNORM, TextureResourceDimension::Texture2D, 256, 256, 1, 1);
        bcTarget.Flags       = ResourceFlags::AllowRenderTarget;
        // Each refusal has its own cause. Block-compressed formats cannot be render targets, DXGI
        // has no signed BGRA8 format, and Direct3D 12 limits a volume's edge to 2048 and a 2D
        // texture's to 16384, which 4096 and 32768 exceed.
        const Case cases[] = {
            { "RGBA8 2D", MakeDesc(ResourceFormat::RGBA8_UNORM, TextureResourceDimension::Texture2D, 64, 64, 1, 1), true },
            { "RGBA16F render target with UAV", target, true },
            { "depth target", depth, true },
            { "BC1 render target", bcTarget, false },
            { "BGRA8 signed: no form", MakeDesc(ResourceFormat::BGRA8_SINT, TextureResourceDimension::Texture2D, 64, 64, 1, 1), false },
            { "volume past the limit", MakeDesc(ResourceFormat::RGBA8_UNORM, TextureResourceDimension::Texture3D, 4096, 16, 16, 1), false },
            { "2D past the limit", MakeDesc(ResourceFormat::RGBA8_UNORM, TextureResourceDimension::Texture2D, 32768, 16, 1, 1), false },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            EXPECT_EQ(Texture::IsSupportedByDevice(&c.Desc), c.Supported);
        }
    }

    TEST_F(GpuTest, Dx12BuffersWithAnAlignmentResizeAndStayUsable)
    {
        BufferDesc desc = BufferDesc::Data(L"ResizedRecords", 256, 4, 256, ResourceFlags::AllowUnorderedAccess);
        // The callback turns the new width into a byte size at 4 bytes per element, so a resize to
        // 1024 elements gives 4096 bytes.
        std::unique_ptr<Buffer> pBuffer = Buffer::CreateBufferResource(
            &desc, ResourceState::CopyDest, [](BufferDesc& d, uint32_t, uint32_t, uint32_t width, uint32_t) { d.Size = width * 4; });
        ASSERT_NE(pBuffer->GetResource(), nullptr);

        uint32_t seed = 11;
        for (uint32_t elements : { 256u, 1024u })
        {
            SCOPED_TRACE(elements);
            pBuffer->OnRenderingResolutionResize(elements, 1, elements, 1);
            // For a buffer, Width is the size in bytes, so this shows that the resource itself has
            // the new size and not just the description.
            ASSERT_EQ(pBuffer->GetResource()->GetImpl()->GetDesc().Width, elements * 4u);
            const std::vector<uint8_t> bytes = RandomBytes(elements * 4u, seed++);
            // Writing and reading back the full new size shows that the resized buffer can be used
            // up to its last byte.
            pBuffer->CopyDataImmediate(bytes.data(), bytes.size());
            EXPECT_TRUE(ReadBuffer(pBuffer->GetResource(), bytes.size()) == bytes);
        }

        // Through an upload context: the copy, then the transition to the state asked.
        const std::vector<uint8_t>     bytes    = RandomBytes(4096, seed++);
        std::unique_ptr<UploadContext> pContext = UploadContext::CreateUploadContext();
        // The 4096 bytes fill the buffer as the last resize left it, at 1024 * 4. The state is
        // checked only after Execute has submitted the context.
        pBuffer->CopyData(bytes.data(), bytes.size(), pContext.get(), ResourceState::NonPixelShaderResource);
        pContext->Execute();
        EXPECT_EQ(pBuffer->GetResource()->GetCurrentResourceState(), ResourceState::NonPixelShaderResource);
        // This read starts from NonPixelShaderResource rather than CopyDest, so ReadBuffer's first
        // barrier must name the state the upload left behind.
        EXPECT_TRUE(ReadBuffer(pBuffer->GetResource(), bytes.size()) == bytes);
    }

    TEST_F(GpuTest, Dx12BufferAddressInfoFollowsTheBufferKind)
    {
        const BufferDesc index16  = BufferDesc::Index(L"Index16", 120, ResourceFormat::R16_UINT, 0, ResourceFlags::None);
        const BufferDesc index32  = BufferDesc::Index(L"Index32", 120, ResourceFormat::R32_UINT, 0, ResourceFlags::None);
        const BufferDesc vertices = BufferDesc::Vertex(L"Vertices", 240, 24, 0, ResourceFlags::None);
        struct Case
        {
            // A reference, so the three descriptions above must outlive the table.
            const BufferDesc& Desc;
            bool              Index;
            // Stride is compared for vertex buffers only and Format for index buffers only; in the
            // other rows the value is a filler.
            uint64_t          Stride;
            IndexType         Format;
        };
        const Case cases[] = {
            { index16, true, 0, IndexType::Uint16 },
            { index32, true, 0, IndexType::Uint32 },
            { vertices, false, 24, IndexType::Uint16 },
        };
        for (const Case& c : cases)
        {
            // Narrows the wide name character by character, which is enough for the plain ASCII
            // names used here.
            SCOPED_TRACE(testing::Message() << std::string(c.Desc.Name.begin(), c.Desc.Name.end()));
            std::unique_ptr<Buffer> pBuffer = Buffer::CreateBufferResource(&c.Desc, ResourceState::CopyDest);
            const BufferAddressInfo info    = pBuffer->GetAddressInfo();
            EXPECT_EQ(info.pResource, pBuffer->GetResource());
            EXPECT_EQ(info.SizeInBytes, c.Desc.Size);
            // The address record covers the buffer's own resource from its first byte, and its
            // size is the one asked for, with no rounding.
            EXPECT_EQ(info.Offset, 0u);
            if (c.Index)
                EXPECT_EQ(info.IndexFormat, c.Format);
            else
                EXPECT_EQ(info.StrideInBytes, c.Stride);
            // Holds for index and vertex buffers alike: each needs a GPU address before it can be
            // bound.
            EXPECT_NE(pBuffer->GetResource()->GetImpl()->GetGPUVirtualAddress(), 0u);
        }
    }

    TEST_F(GpuTest, Dx12TextureReadbackPacksTheFootprintRows)
    {
        // 1366 texels of RGBA8 per row: the footprint pads each row to 5632 bytes.
        TextureDesc desc = MakeDesc(ResourceFormat::RGBA8_UNORM, TextureResourceDimension::Texture2D, 1366, 4, 1, 1);
        std::unique_ptr<Texture> pTexture = Texture::CreateContentTexture(&desc);
        // 1366 * 4 * 4 = 21856 bytes without padding, while the footprint spaces the rows 5632
        // bytes apart. Read has to drop 168 bytes after each 5464.
        const std::vector<uint8_t> bytes  = RandomBytes(1366u * 4u * 4u, 3);
        BytesDataBlock             source(bytes);
        pTexture->CopyData(&source);

        std::unique_ptr<TextureReadback> pReadback = TextureReadback::Create(pTexture.get());
        RunNow([&](CommandList* pList) { pReadback->Record(pList, pTexture.get()); });
        // Record has to return the texture to the state it found, here the CopyDest left by the
        // upload.
        EXPECT_EQ(pTexture->GetResource()->GetCurrentResourceState(), ResourceState::CopyDest);
        EXPECT_TRUE(pReadback->Read() == bytes);
    }

} // namespace vessra

// Texture uploads and read-backs by the device's copyable footprints on the vkd3d device, byte
// exact per format class and dimension; texture and buffer descriptions; buffer re-creation.

#include "dx12_test_fixture.h"

#include "render/dx12/allocated_resource_dx12.h"
#include "render/dx12/queue_record_dx12.h"
#include "render/dx12/resource_format_dx12.h"
#include "render/dx12/texture_upload_dx12.h"

#include "../log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vessra
{
    namespace
    {
        // The test's pixel source: bytes in memory, in the upload's source layout.
        class BytesDataBlock final : public TextureDataBlock
        {
        public:
            explicit BytesDataBlock(std::vector<uint8_t> bytes)
                : m_bytes(std::move(bytes))
            {
            }
            bool LoadTextureData(const wchar_t*, float, TextureDesc&) override { return false; }
            void CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount, uint32_t srcOffset) override
            {
                // The sum is done in 64 bits so that it cannot wrap. On failure ASSERT returns
                // before any row is copied, so nothing is read past the end.
                ASSERT_LE(static_cast<uint64_t>(srcOffset) + static_cast<uint64_t>(rowCount) * srcRowPitch, m_bytes.size());
                // Source rows follow each other without gaps, destination rows at the footprint's
                // pitch. Only srcRowPitch bytes are written per row, which leaves the padding
                // alone.
                for (uint32_t row = 0; row < rowCount; ++row)
                    std::memcpy(static_cast<uint8_t*>(pDst) + static_cast<size_t>(row) * dstRowPitch,
                                m_bytes.data() + srcOffset + static_cast<size_t>(row) * srcRowPitch, srcRowPitch);
                // Lets a test tell an upload that was refused up front from one that stopped after
                // reading some rows.
                m_rowsRead += rowCount;
            }
            const std::vector<uint8_t>& Bytes() const { return m_bytes; }
            uint64_t                    RowsRead() const { return m_rowsRead; }

        private:
            std::vector<uint8_t> m_bytes;
            uint64_t             m_rowsRead = 0;
        };

        // Builds what the upload functions need directly on the fixture's device: a memory
        // allocator, a direct queue and one command allocator. Tests create resources through
        // m_creator and run their copies through Submit. Those resources are locals of the test
        // body, so they are gone before TearDown releases the allocator.
        class Dx12UploadTest : public Dx12Test
        {
        protected:
            void SetUp() override
            {
                Dx12Test::SetUp();
                D3D12Qa::AllocatorDesc desc = {};
                desc.pDevice                = Device();
                desc.pAdapter               = Dx12Environment::Get().Adapter.Get();
                // ASSERT leaves SetUp here on failure, so the creator never gets a null allocator
                // and TearDown has to cope with one.
                ASSERT_EQ(D3D12Qa::CreateAllocator(&desc, &m_pAllocator), S_OK);
                m_creator.pAllocator = m_pAllocator;
                m_queue.Init(Device(), D3D12_COMMAND_LIST_TYPE_DIRECT, L"UploadTestQueue");
                ASSERT_EQ(Device()->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                           m_commandAllocator.PutVoid()),
                          S_OK);
            }

            void TearDown() override
            {
                m_commandAllocator.Reset();
                // Null if SetUp stopped before or at its creation. The reference is held by a raw
                // pointer and needs this explicit release, before the base class tears down.
                if (m_pAllocator)
                    m_pAllocator->Release();
                Dx12Test::TearDown();
            }

            // Records with record(list), submits and waits.
            template <typename Record>
            void Submit(Record record)
            {
                // A command allocator may be reset only when the GPU has finished with its lists,
                // which the wait at the end of the previous Submit ensures. An ASSERT in here
                // leaves only Submit, not the calling test.
                ASSERT_EQ(m_commandAllocator->Reset(), S_OK);
                ComRef<ID3D12GraphicsCommandList> list;
                ASSERT_EQ(Device()->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, m_commandAllocator.Get(), nullptr,
                                                      IID_ID3D12GraphicsCommandList, list.PutVoid()),
                          S_OK);
                record(list.Get());
                ASSERT_EQ(list->Close(), S_OK);
                ID3D12CommandList* pList = list.Get();
                // Waits for the value Execute returns, so the list can be released and the results
                // mapped as soon as Submit returns.
                m_queue.Wait(m_queue.Execute(1, &pList));
            }

            // Moves all sub-resources in one barrier, so every mip and slice must be in the before
            // state. Nothing is tracked here: the caller has to know the state.
            static void Transition(ID3D12GraphicsCommandList* pList, ID3D12Resource* pResource, D3D12_RESOURCE_STATES before,
                                   D3D12_RESOURCE_STATES after)
            {
                D3D12_RESOURCE_BARRIER barrier = {};
                barrier.Type                   = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
                barrier.Transition.pResource   = pResource;
                barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
                barrier.Transition.StateBefore = before;
                barrier.Transition.StateAfter  = after;
                pList->ResourceBarrier(1, &barrier);
            }

            // Fixed seeds give the same bytes on every run, so a mismatch can be reproduced.
            static std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed)
            {
                std::mt19937         random(seed);
                std::vector<uint8_t> bytes(size);
                for (uint8_t& byte : bytes)
                    byte = static_cast<uint8_t>(random());
                return bytes;
            }

            D3D12Qa::Allocator*            m_pAllocator = nullptr;
            ResourceCreator                m_creator;
            QueueRecord                    m_queue;
            // Shared by all lists of a test, which works because Submit records and finishes one
            // at a time.
            ComRef<ID3D12CommandAllocator> m_commandAllocator;
        };

        // A mip count of 0 asks for the full chain. depthOrArraySize means depth for volumes and
        // layers or faces otherwise.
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
            desc.Name             = L"UploadTexture";
            return desc;
        }

        // Bytes of the source in the framework's layout: texels (or 4x4 blocks) of every mip and
        // depth slice, once per array slice.
        uint64_t SourceSize(const TextureDesc& desc, uint32_t mips)
        {
            const bool     is3D  = desc.Dimension == TextureResourceDimension::Texture3D;
            // Block-compressed formats are counted in 4x4 blocks, others in single texels; the
            // stride below is per block or per texel to match.
            const uint32_t edge  = IsBlockCompressed(desc.Format) ? 4 : 1;
            uint64_t       total = 0;
            for (uint32_t mip = 0; mip < mips; ++mip)
            {
                // Halving stops at 1, so a mip of a long, narrow texture still has one row or
                // column.
                const uint64_t width  = std::max(desc.Width >> mip, 1u);
                const uint64_t height = std::max(desc.Height >> mip, 1u);
                // A volume loses depth from mip to mip: with depth 4 and two mips, 4 and then 2
                // slices are added.
                const uint64_t depth  = is3D ? std::max(desc.DepthOrArraySize >> mip, 1u) : 1u;
                // Partial blocks count in full. For BC1 at 20x12 the mips take 15, 6, 2, 1 and 1
                // blocks; 25 blocks of 8 bytes make 200.
                total += (width + edge - 1) / edge * ((height + edge - 1) / edge) * depth * GetDXGIFormatStride(desc.Format);
            }
            // Depth is already in the sum of a volume; arrays and cubes repeat the whole chain
            // once per layer or face.
            return total * (is3D ? 1u : desc.DepthOrArraySize);
        }
    } // namespace

    TEST(DX12ResourceDescs, TexturesKeepTheirDimensionAndBuffersLeaveAlignmentToTheRuntime)
    {
        struct Case
        {
            const char*              Name;
            TextureDesc              Desc;
            D3D12_RESOURCE_DIMENSION Dimension;
            UINT                     Height;
            UINT16                   DepthOrArraySize;
        };
        // The 1D case passes a height of 9 and expects 1, since a 1D texture has no second
        // dimension. A cube becomes a 2D texture of 6 slices, and only the volume keeps its depth
        // as depth.
        const Case cases[] = {
            { "1D", MakeDesc(ResourceFormat::R32_FLOAT, TextureResourceDimension::Texture1D, 64, 9, 1, 1), D3D12_RESOURCE_DIMENSION_TEXTURE1D, 1, 1 },
            { "2D array", MakeDesc(ResourceFormat::RGBA8_UNORM, TextureResourceDimension::Texture2D, 64, 9, 3, 0), D3D12_RESOURCE_DIMENSION_TEXTURE2D, 9, 3 },
            { "cube", MakeDesc(ResourceFormat::RGBA16_FLOAT, TextureResourceDimension::CubeMap, 8, 8, 6, 3), D3D12_RESOURCE_DIMENSION_TEXTURE2D, 8, 6 },
            { "3D", MakeDesc(ResourceFormat::RGBA8_UNORM, TextureResourceDimension::Texture3D, 16, 16, 4, 2), D3D12_RESOURCE_DIMENSION_TEXTURE3D, 16, 4 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            const D3D12_RESOURCE_DESC desc = GetDX12TextureDesc(c.Desc);
            EXPECT_EQ(desc.Dimension, c.Dimension);
            EXPECT_EQ(desc.Height, c.Height);
            EXPECT_EQ(desc.DepthOrArraySize, c.DepthOrArraySize);
            // The count passes through unchanged, including the 0 of the 2D array, which tells
            // Direct3D 12 to work out the full chain.
            EXPECT_EQ(desc.MipLevels, c.Desc.MipCount);
            EXPECT_EQ(desc.Format, GetDXGIFormat(c.Desc.Format));
            EXPECT_EQ(desc.Alignment, 0u);
        }
        // 1200 is no multiple of 256 or of 64 KB, so any rounding of the width would show.
        const D3D12_RESOURCE_DESC buffer = GetDX12BufferDesc(1200, ResourceFlags::AllowUnorderedAccess);
        EXPECT_EQ(buffer.Alignment, 0u);
        EXPECT_EQ(buffer.Width, 1200u);
        EXPECT_EQ(buffer.Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    }

    TEST_F(Dx12UploadTest, TexturesUploadAndReadBackByteExactPerFormatClass)
    {
        struct Case
        {
            const char* Name;
            TextureDesc Desc;
            uint32_t    Subresources;
        };
        // The expected counts are mips times slices. 13x7 has widths 13, 6, 3, 1, so 4; the 8x8
        // BC7 array has 4 mips in 2 slices, so 8. The 8x4x3 volume has one sub-resource for each
        // of its 4 mips.
        const Case cases[] = {
            { "R8 2D odd size full chain", MakeDesc(ResourceFormat::R8_UNORM, TextureResourceDimension::Texture2D, 13, 7, 1, 0), 4 },
            { "RGBA8 2D array", MakeDesc(ResourceFormat::RGBA8_UNORM, TextureResourceDimension::Texture2D, 37, 5, 3, 2), 6 },
            { "RGBA16F cube 3 mips", MakeDesc(ResourceFormat::RGBA16_FLOAT, TextureResourceDimension::CubeMap, 8, 8, 6, 3), 18 },
            { "RGBA32F 3D 16x16x4 2 mips", MakeDesc(ResourceFormat::RGBA32_FLOAT, TextureResourceDimension::Texture3D, 16, 16, 4, 2), 2 },
            { "R16F 3D full chain", MakeDesc(ResourceFormat::R16_FLOAT, TextureResourceDimension::Texture3D, 8, 4, 3, 0), 4 },
            { "BC1 full chain", MakeDesc(ResourceFormat::BC1_UNORM, TextureResourceDimension::Texture2D, 20, 12, 1, 0), 5 },
            { "BC7 array", MakeDesc(ResourceFormat::BC7_UNORM, TextureResourceDimension::Texture2D, 8, 8, 2, 0), 8 },
        };
        uint32_t seed = 1;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // Created as a copy destination, so the upload can be recorded without a barrier
            // before it.
            AllocatedResource texture(m_creator, L"UploadTexture", GetDX12TextureDesc(c.Desc), D3D12_HEAP_TYPE_DEFAULT,
                                      ResourceState::CopyDest);
            ASSERT_EQ(texture.GetSubresourceCount(), c.Subresources);
            // Computed from the created resource rather than from c.Desc, because a mip count of 0
            // has been replaced by the real one there.
            const TextureFootprints footprints = GetTextureFootprints(Device(), texture.GetDesc());
            ASSERT_EQ(footprints.Placed.size(), c.Subresources);

            // The real mip count sizes the source, and a new seed per case keeps one case's
            // leftovers from passing for the next one's data.
            BytesDataBlock source(RandomBytes(SourceSize(c.Desc, texture.GetDesc().MipLevels), seed++));

            // Staging at a non-zero offset, as a slice block in the upload heap would be.
            constexpr uint64_t kStagingOffset = 512;
            // Room for the offset plus all footprints. 512 meets the alignment Direct3D 12 demands
            // for texture data in a buffer. Upload heap resources must stay in the generic read
            // state, so no barrier touches this one.
            AllocatedResource  staging(m_creator, L"Staging", GetDX12BufferDesc(kStagingOffset + footprints.TotalSize, ResourceFlags::None),
                                       D3D12_HEAP_TYPE_UPLOAD, ResourceState::GenericRead);
            AllocatedResource  readBack(m_creator, L"ReadBack", GetDX12BufferDesc(footprints.TotalSize, ResourceFlags::None),
                                        D3D12_HEAP_TYPE_READBACK, ResourceState::CopyDest);
            void* pStaging = nullptr;
            ASSERT_EQ(staging.Get()->Map(0, nullptr, &pStaging), S_OK);
            // The CPU writes at the same offset that RecordTextureUpload gets below; if the two
            // differed, the texture would receive shifted data.
            ASSERT_TRUE(WriteTextureUpload(c.Desc.Format, footprints, source, static_cast<uint8_t*>(pStaging) + kStagingOffset));
            staging.Get()->Unmap(0, nullptr);

            // Upload, transition and read-back share one list. The barrier makes the second copy
            // wait for the first and puts the texture in the state it needs as a source.
            Submit([&](ID3D12GraphicsCommandList* pList) {
                RecordTextureUpload(pList, staging.Get(), kStagingOffset, texture.Get(), footprints);
                Transition(pList, texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
                RecordTextureReadBack(pList, texture.Get(), readBack.Get(), footprints);
            });

            void*                 pMapped = nullptr;
            // Tells Map which bytes the CPU is going to read, here everything the copy wrote.
            const D3D12_RANGE     range   = { 0, static_cast<SIZE_T>(footprints.TotalSize) };
            ASSERT_EQ(readBack.Get()->Map(0, &range, &pMapped), S_OK);
            const std::vector<uint8_t> packed = PackTextureReadBack(footprints, static_cast<const uint8_t*>(pMapped));
            readBack.Get()->Unmap(0, nullptr);
            // The sizes are compared first, so that a disagreement about the layout is reported
            // apart from wrong bytes.
            ASSERT_EQ(packed.size(), source.Bytes().size());
            EXPECT_TRUE(packed == source.Bytes()) << "the texture did not come back as uploaded";
        }
    }

    TEST_F(Dx12UploadTest, FormatsWithoutAnUploadStrideAreNotUploaded)
    {
        LogCapture        log;
        // RG8 exists on the device, and the texture and its footprints are created as usual; only
        // the upload has to refuse it.
        const TextureDesc desc = MakeDesc(ResourceFormat::RG8_UNORM, TextureResourceDimension::Texture2D, 8, 8, 1, 1);
        AllocatedResource texture(m_creator, L"NoStride", GetDX12TextureDesc(desc), D3D12_HEAP_TYPE_DEFAULT, ResourceState::CopyDest);
        const TextureFootprints footprints = GetTextureFootprints(Device(), texture.GetDesc());
        // Ordinary memory is enough, since WriteTextureUpload fills its target through a CPU
        // pointer.
        std::vector<uint8_t>    staging(footprints.TotalSize, 0xAB);
        // 8 * 8 texels of 2 bytes: the source is large enough, so the refusal cannot come from
        // running out of data.
        BytesDataBlock          source(std::vector<uint8_t>(8 * 8 * 2, 1));
        EXPECT_FALSE(WriteTextureUpload(desc.Format, footprints, source, staging.data()));
        // The refusal has to come before the first row is requested from the source.
        EXPECT_EQ(source.RowsRead(), 0u);
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Cannot upload a texture of format 11: it has no upload stride."));
    }

    TEST_F(Dx12UploadTest, ResizedBufferStaysUsable)
    {
        // Created and re-created from the buffer description (alignment left to the runtime),
        // then filled and read back at its final size.
        AllocatedResource buffer(m_creator, L"Resizable", GetDX12BufferDesc(1024, ResourceFlags::None), D3D12_HEAP_TYPE_DEFAULT,
                                 ResourceState::CopyDest);
        // The buffer grows twice, the second time to 65792 bytes, just past 64 KB and no multiple
        // of it. It is not used between the steps, so only the final resource has to work.
        for (uint64_t size : { 4096u, 65536u + 256u })
            buffer.Recreate(m_creator, L"Resizable", GetDX12BufferDesc(size, ResourceFlags::None), D3D12_HEAP_TYPE_DEFAULT,
                            ResourceState::CopyDest);
        // Must equal the last size of the loop above, or the copies would miss the end of the
        // buffer or run past it.
        const uint64_t       size  = 65536 + 256;
        const std::vector<uint8_t> bytes = RandomBytes(size, 99);
        AllocatedResource staging(m_creator, L"Staging", GetDX12BufferDesc(size, ResourceFlags::None), D3D12_HEAP_TYPE_UPLOAD,
                                  ResourceState::GenericRead);
        AllocatedResource readBack(m_creator, L"ReadBack", GetDX12BufferDesc(size, ResourceFlags::None), D3D12_HEAP_TYPE_READBACK,
                                   ResourceState::CopyDest);
        void* pStaging = nullptr;
        ASSERT_EQ(staging.Get()->Map(0, nullptr, &pStaging), S_OK);
        std::memcpy(pStaging, bytes.data(), size);
        staging.Get()->Unmap(0, nullptr);
        // Recreate left the buffer in CopyDest, so the first copy needs no barrier; the second one
        // reads from the buffer and does.
        Submit([&](ID3D12GraphicsCommandList* pList) {
            pList->CopyBufferRegion(buffer.Get(), 0, staging.Get(), 0, size);
            Transition(pList, buffer.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
            pList->CopyBufferRegion(readBack.Get(), 0, buffer.Get(), 0, size);
        });
        void*             pMapped = nullptr;
        const D3D12_RANGE range   = { 0, static_cast<SIZE_T>(size) };
        ASSERT_EQ(readBack.Get()->Map(0, &range, &pMapped), S_OK);
        // Compares the full size, including the 256 bytes beyond the first 64 KB.
        EXPECT_EQ(std::memcmp(pMapped, bytes.data(), size), 0);
        readBack.Get()->Unmap(0, nullptr);
    }

} // namespace vessra

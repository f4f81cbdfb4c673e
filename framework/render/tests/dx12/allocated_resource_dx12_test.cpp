// Resources through the allocator on the vkd3d device: mip counts and sub-resources as the
// created resource has them, re-creation, wrapped images and owner kinds.

#include "dx12_test_fixture.h"

#include "render/dx12/allocated_resource_dx12.h"

#include "../log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vessra
{
    namespace
    {
        // Gives each test its own allocator on the shared device. Resources made in a test body
        // are locals, so they are gone before TearDown releases the allocator they came from.
        class Dx12ResourceTest : public Dx12Test
        {
        protected:
            void SetUp() override
            {
                // The base set-up goes first because the allocator is built on the device it
                // provides.
                Dx12Test::SetUp();
                D3D12Qa::AllocatorDesc desc = {};
                desc.pDevice                = Device();
                desc.pAdapter               = Dx12Environment::Get().Adapter.Get();
                ASSERT_EQ(D3D12Qa::CreateAllocator(&desc, &m_pAllocator), S_OK);
                // The creator only borrows the pointer; the fixture holds the reference and gives
                // it up in TearDown.
                m_creator.pAllocator = m_pAllocator;
            }

            void TearDown() override
            {
                // The pointer is still null when SetUp failed before or while creating the
                // allocator, and TearDown runs even then. The release comes before the base class
                // takes down its own part.
                if (m_pAllocator)
                    m_pAllocator->Release();
                Dx12Test::TearDown();
            }

            D3D12Qa::Allocator* m_pAllocator = nullptr;
            ResourceCreator     m_creator;
        };

        // depthOrLayers means depth slices for a 3D texture and array layers for a 2D one, as in
        // the D3D12 field it fills. The sub-resource counts below depend on that difference.
        D3D12_RESOURCE_DESC TextureDesc(D3D12_RESOURCE_DIMENSION dimension, uint32_t width, uint32_t height, uint16_t depthOrLayers,
                                        uint16_t mips, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM,
                                        D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE)
        {
            D3D12_RESOURCE_DESC desc = {};
            desc.Dimension           = dimension;
            desc.Width               = width;
            desc.Height              = height;
            desc.DepthOrArraySize    = depthOrLayers;
            desc.MipLevels           = mips;
            desc.Format              = format;
            desc.SampleDesc.Count    = 1;
            desc.Layout              = D3D12_TEXTURE_LAYOUT_UNKNOWN;
            desc.Flags               = flags;
            return desc;
        }

        // For buffers D3D12 accepts only these fixed values: height, depth, mips and samples of
        // one, no format and row-major layout. Only the width, in bytes, is free.
        D3D12_RESOURCE_DESC BufferDesc(uint64_t size)
        {
            D3D12_RESOURCE_DESC desc = {};
            desc.Dimension           = D3D12_RESOURCE_DIMENSION_BUFFER;
            desc.Width               = size;
            desc.Height              = 1;
            desc.DepthOrArraySize    = 1;
            desc.MipLevels           = 1;
            desc.Format              = DXGI_FORMAT_UNKNOWN;
            desc.SampleDesc.Count    = 1;
            desc.Layout              = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
            return desc;
        }
    } // namespace

    TEST_F(Dx12ResourceTest, MipCountsAndSubresourcesFollowTheCreatedResource)
    {
        // A requested mip count of 0 is the full chain. Volume depth slices are not sub-resources.
        struct Case
        {
            const char*         Name;
            D3D12_RESOURCE_DESC Desc;
            uint16_t            Mips;
            uint32_t            Subresources;
        };
        // A full chain halves the largest side down to 1. 16x16 gives 16, 8, 4, 2, 1, so 5 mips.
        // 8x4 with three layers gives 4 mips and 4 * 3 = 12 sub-resources. For 8x8x32 the depth is
        // the largest side, so there are 6 mips, and still 6 sub-resources because slices don't
        // count.
        const Case cases[] = {
            { "2D full chain", TextureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 16, 16, 1, 0), 5, 5 },
            { "2D array full chain", TextureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 8, 4, 3, 0), 4, 12 },
            { "cube 3 mips", TextureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 8, 8, 6, 3), 3, 18 },
            { "3D 16x16x4 2 mips", TextureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE3D, 16, 16, 4, 2), 2, 2 },
            { "3D full chain", TextureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE3D, 8, 8, 32, 0), 6, 6 },
            { "depth", TextureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 32, 32, 1, 1, DXGI_FORMAT_D32_FLOAT,
                                   D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL), 1, 1 },
            { "render target full chain", TextureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 4, 4, 1, 0, DXGI_FORMAT_R16G16B16A16_FLOAT,
                                                      D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET), 3, 3 },
            { "buffer", BufferDesc(1000), 1, 1 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // Made anew for each case and destroyed at the end of the round.
            AllocatedResource   resource(m_creator, L"TestResource", c.Desc, D3D12_HEAP_TYPE_DEFAULT, ResourceState::CopyDest);
            D3D12_RESOURCE_DESC created = {};
            resource.Get()->GetDesc(&created);
            EXPECT_EQ(created.MipLevels, c.Mips);
            // For a requested count of 0 the stored description must hold the real number, as
            // checked on the resource one line above; a stored 0 would make the sub-resource count
            // wrong.
            EXPECT_EQ(resource.GetDesc().MipLevels, c.Mips);
            EXPECT_EQ(resource.GetSubresourceCount(), c.Subresources);
            EXPECT_NE(resource.GetAllocation(), nullptr);
        }
    }

    TEST_F(Dx12ResourceTest, RecreationToALargerFullChainCountsTheNewMips)
    {
        // Begins with 5 mips and one layer, so a count left over from this first resource would
        // show in the checks after re-creation.
        AllocatedResource resource(m_creator, L"Resized", TextureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 16, 16, 1, 0),
                                   D3D12_HEAP_TYPE_DEFAULT, ResourceState::ShaderResource);
        ASSERT_EQ(resource.GetSubresourceCount(), 5u);
        for (uint32_t size : { 64u, 128u })
        {
            SCOPED_TRACE(size);
            // The same object is re-created twice with two layers: size 64 has 7 mips and 14
            // sub-resources, size 128 has 8 mips and 16 sub-resources.
            resource.Recreate(m_creator, L"Resized", TextureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE2D, size, size, 2, 0),
                              D3D12_HEAP_TYPE_DEFAULT, ResourceState::UnorderedAccess);
            D3D12_RESOURCE_DESC created = {};
            resource.Get()->GetDesc(&created);
            EXPECT_EQ(created.Width, size);
            EXPECT_GT(created.MipLevels, 5u);
            EXPECT_EQ(resource.GetDesc().MipLevels, created.MipLevels);
            EXPECT_EQ(resource.GetSubresourceCount(), created.MipLevels * 2u);
        }

        // Buffers re-create at their new width, in the new heap.
        AllocatedResource buffer(m_creator, L"Buffer", BufferDesc(256), D3D12_HEAP_TYPE_DEFAULT, ResourceState::Common);
        // D3D12 requires resources in an upload heap to start in the generic read state, so the
        // state changes together with the heap type.
        buffer.Recreate(m_creator, L"Buffer", BufferDesc(4096), D3D12_HEAP_TYPE_UPLOAD, ResourceState::GenericRead);
        D3D12_RESOURCE_DESC created = {};
        buffer.Get()->GetDesc(&created);
        EXPECT_EQ(created.Width, 4096u);
        EXPECT_EQ(buffer.GetHeapType(), D3D12_HEAP_TYPE_UPLOAD);
        EXPECT_EQ(buffer.GetSubresourceCount(), 1u);
    }

    TEST_F(Dx12ResourceTest, WrappedImageTakesItsDescriptionFromTheResource)
    {
        D3D12_HEAP_PROPERTIES heap = {};
        heap.Type                  = D3D12_HEAP_TYPE_DEFAULT;
        const D3D12_RESOURCE_DESC desc = TextureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 64, 32, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM,
                                                     D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
        ID3D12Resource* pImage = nullptr;
        // Created directly on the device and not through the allocator, so the wrapper gets an
        // image whose memory it didn't allocate.
        ASSERT_EQ(Device()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_PRESENT, nullptr,
                                                    IID_ID3D12Resource, reinterpret_cast<void**>(&pImage)),
                  S_OK);
        // The test must not release pImage itself after this, as the one reference now belongs to
        // the wrapper.
        AllocatedResource wrapped(L"BackBuffer0", pImage); // takes this reference
        EXPECT_EQ(wrapped.Get(), pImage);
        // A null allocation marks memory that didn't come from the allocator, so code using
        // GetAllocation() must expect null for wrapped images.
        EXPECT_EQ(wrapped.GetAllocation(), nullptr);
        EXPECT_EQ(wrapped.GetDesc().Width, 64u);
        EXPECT_EQ(wrapped.GetDesc().Format, DXGI_FORMAT_B8G8R8A8_UNORM);
        EXPECT_EQ(wrapped.GetSubresourceCount(), 1u);

        // The capture has to exist before the failing call, because the message is logged before
        // the exception leaves the constructor.
        LogCapture log;
        EXPECT_THROW(AllocatedResource(L"Nothing", nullptr), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"No resource to wrap for Nothing."));
    }

    TEST(DX12OwnerType, UploadMemoryThenDimension)
    {
        struct Case
        {
            D3D12_HEAP_TYPE          HeapType;
            D3D12_RESOURCE_DIMENSION Dimension;
            OwnerType                Expected;
        };
        // The upload heap is tested first, so an upload buffer counts as Memory. In the other
        // heaps the dimension decides, which is why a readback buffer is still a Buffer.
        const Case cases[] = {
            { D3D12_HEAP_TYPE_UPLOAD, D3D12_RESOURCE_DIMENSION_BUFFER, OwnerType::Memory },
            { D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_DIMENSION_BUFFER, OwnerType::Buffer },
            { D3D12_HEAP_TYPE_READBACK, D3D12_RESOURCE_DIMENSION_BUFFER, OwnerType::Buffer },
            { D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_DIMENSION_TEXTURE1D, OwnerType::Texture },
            { D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_DIMENSION_TEXTURE2D, OwnerType::Texture },
            { D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_DIMENSION_TEXTURE3D, OwnerType::Texture },
            { D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_DIMENSION_UNKNOWN, OwnerType::None },
        };
        for (const Case& c : cases)
            EXPECT_EQ(GetDX12OwnerType(c.HeapType, c.Dimension, OwnerType::None), c.Expected) << c.HeapType << " " << c.Dimension;
        // An unknown dimension returns the third argument unchanged. The table passes None and
        // gets None; the same input with Texture gives Texture.
        EXPECT_EQ(GetDX12OwnerType(D3D12_HEAP_TYPE_DEFAULT, D3D12_RESOURCE_DIMENSION_UNKNOWN, OwnerType::Texture), OwnerType::Texture);
    }

} // namespace vessra

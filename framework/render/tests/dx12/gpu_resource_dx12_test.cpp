// GPU resources on the vkd3d device: the neutral per-sub-resource states follow the created
// resource's real mip count (with or without an owner, after re-creation), owner kinds,
// sub-resource numbering and refused re-creations.

#include "dx12_test_fixture.h"

#include "render/dx12/gpu_resource_dx12.h"
#include "render/dx12/texture_upload_dx12.h"

#include "render/texture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vessra
{
    namespace
    {
        // The description in full (the neutral helpers live beside the texture object, which this
        // program does not link).
        TextureDesc Make2D(const wchar_t* name, ResourceFormat format, uint32_t width, uint32_t height, uint32_t layers, uint32_t mips,
                           ResourceFlags flags)
        {
            TextureDesc desc;
            desc.Format           = format;
            desc.Flags            = flags;
            desc.Width            = width;
            desc.Height           = height;
            desc.Dimension        = TextureResourceDimension::Texture2D;
            desc.DepthOrArraySize = layers;
            // A mip count of 0 goes through unchanged and asks for a full chain: the created 16 x
            // 16 texture reports 5 mips.
            desc.MipCount         = mips;
            desc.Name             = name;
            return desc;
        }

        // Gives each test its own allocator on the shared device. Resources are locals of the test
        // body, so they are destroyed before TearDown releases the allocator they were made from.
        class Dx12GpuResourceTest : public Dx12Test
        {
        protected:
            void SetUp() override
            {
                // The base runs first so that the validation count is taken before the allocator
                // exists; messages raised by creating it then count against the test.
                Dx12Test::SetUp();
                D3D12Qa::AllocatorDesc desc = {};
                desc.pDevice                = Device();
                desc.pAdapter               = Dx12Environment::Get().Adapter.Get();
                // A failure here ends SetUp; googletest skips the test body but still runs
                // TearDown, which therefore checks the pointer for null.
                ASSERT_EQ(D3D12Qa::CreateAllocator(&desc, &m_pAllocator), S_OK);
                m_creator.pAllocator = m_pAllocator;
            }

            void TearDown() override
            {
                if (m_pAllocator)
                    m_pAllocator->Release();
                // The base compares the message count last, so messages raised while the allocator
                // is released still fail the test.
                Dx12Test::TearDown();
            }

            // Square RGBA8 textures with `layers` array slices. The sub-resource count is layers
            // times the real mips, so size 16 with 2 layers and mips 0 gives 2 x 5 = 10.
            GPUResourceInitParams TextureParams(uint32_t size, uint32_t layers, uint32_t mips) const
            {
                GPUResourceInitParams params;
                params.Desc = GetDX12TextureCreateDesc(Make2D(L"Chain", ResourceFormat::RGBA8_UNORM, size, size, layers, mips,
                                                                          ResourceFlags::None));
                params.Type = GPUResourceType::Texture;
                return params;
            }

            static GPUResourceInitParams BufferParams(uint64_t size, D3D12_HEAP_TYPE heap)
            {
                GPUResourceInitParams params;
                params.Desc     = GetDX12BufferDesc(size, ResourceFlags::None);
                // The heap decides the owner kind later: the same buffer description counts as a
                // buffer in the default heap and as memory in the upload heap.
                params.HeapType = heap;
                params.Type     = GPUResourceType::Buffer;
                return params;
            }

            D3D12Qa::Allocator* m_pAllocator = nullptr;
            ResourceCreator     m_creator;
        };
    } // namespace

    TEST_F(Dx12GpuResourceTest, FullChainsTrackEveryRealMipWithOrWithoutOwnerAndAfterResize)
    {
        // A plain int supplies a non-null owner pointer; the test never reads through it.
        int owner = 0;
        for (void* pOwner : { static_cast<void*>(nullptr), static_cast<void*>(&owner) })
        {
            SCOPED_TRACE(pOwner ? "with owner" : "without owner");
            // Mips 0 leaves the count to the runtime: 16, 8, 4, 2, 1 is 5 mips, and 2 layers make
            // 10 sub-resources.
            const GPUResourceInitParams params = TextureParams(16, 2, 0);
            GPUResourceInternal resource(L"Chain", pOwner, ResourceState::CopyDest, &params, true, m_creator);
            EXPECT_EQ(resource.GetDesc().MipLevels, 5u);
            EXPECT_EQ(resource.GetSubresourceCount(), 10u);

            // A resize to a larger full chain counts the new mips; every sub-resource starts anew.
            resource.SetCurrentResourceState(ResourceState::CopySource, 3);
            // Sub-resource 3 was just moved to CopySource, so a state surviving the re-creation
            // would show up in the loop below. Size 64 gives 7 mips (64 down to 1), hence 14
            // sub-resources.
            resource.RecreateResource(TextureParams(64, 2, 0).Desc, ResourceState::ShaderResource);
            D3D12_RESOURCE_DESC created = {};
            // The description is read from the D3D12 resource itself, so the wrapper's own record
            // is checked against what was really created and not against the 0 requested.
            resource.GetImmediateResource()->GetDesc(&created);
            EXPECT_EQ(created.MipLevels, 7u);
            EXPECT_EQ(resource.GetDesc().MipLevels, 7u);
            // Fatal on mismatch, because the loop asks for the state of indices 0 to 13.
            ASSERT_EQ(resource.GetSubresourceCount(), 14u);
            for (uint32_t sub = 0; sub < 14; ++sub)
                EXPECT_EQ(resource.GetCurrentResourceState(sub), ResourceState::ShaderResource) << sub;
        }
    }

    TEST_F(Dx12GpuResourceTest, SubresourcesAreTrackedOneByOne)
    {
        // 3 slices of 2 mips make 6 sub-resources. Index 3 is mip 1 of slice 1 (1 + 1 x 2); only
        // that one may change state below.
        const GPUResourceInitParams params = TextureParams(8, 3, 2);
        GPUResourceInternal resource(L"Tracked", nullptr, ResourceState::CopyDest, &params, false, m_creator);
        ASSERT_EQ(resource.GetSubresourceCount(), 6u);
        resource.SetCurrentResourceState(ResourceState::PixelShaderResource, 3);
        for (uint32_t sub = 0; sub < 6; ++sub)
            EXPECT_EQ(resource.GetCurrentResourceState(sub), sub == 3 ? ResourceState::PixelShaderResource : ResourceState::CopyDest);

        // mip + slice x mips, as the runtime numbers them; out of range is critical.
        EXPECT_EQ(resource.GetDX12Subresource(5), 5u);
        // The neutral "all" value is accepted although it is no index in 0 to 5; it maps to
        // D3D12's own constant.
        EXPECT_EQ(resource.GetDX12Subresource(kAllSubResources), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES);
        // 6 is the first index past the end. The critical error reaches the test as a thrown int.
        EXPECT_THROW(resource.GetDX12Subresource(6), int);

        // Not resizable, and never between buffer and texture.
        EXPECT_THROW(resource.RecreateResource(TextureParams(16, 3, 2).Desc, ResourceState::CopyDest), int);
        const GPUResourceInitParams bufferParams = BufferParams(256, D3D12_HEAP_TYPE_DEFAULT);
        // Created as resizable, so the refusal below comes from the change from buffer to texture
        // and not from the resizable flag.
        GPUResourceInternal         resizable(L"Resizable", nullptr, ResourceState::Common, &bufferParams, true, m_creator);
        EXPECT_THROW(resizable.RecreateResource(TextureParams(16, 1, 1).Desc, ResourceState::CopyDest), int);
    }

    TEST_F(Dx12GpuResourceTest, OwnerKindsAndAddressesFollowTheResource)
    {
        int owner = 0;
        // One kind of resource with the owner type and address it must report. State has to suit
        // the heap: D3D12 requires upload heap resources to start in GenericRead.
        struct Case
        {
            const char*           Name;
            GPUResourceInitParams Params;
            ResourceState         State;
            OwnerType             Owner;
            bool                  HasAddress;
        };
        // Upload memory keeps the type Buffer, yet its owner type is Memory. Textures report
        // address 0, since D3D12 gives GPU virtual addresses to buffers only.
        const Case cases[] = {
            { "texture", TextureParams(8, 1, 1), ResourceState::CopyDest, OwnerType::Texture, false },
            { "buffer", BufferParams(1024, D3D12_HEAP_TYPE_DEFAULT), ResourceState::Common, OwnerType::Buffer, true },
            { "upload memory", BufferParams(1024, D3D12_HEAP_TYPE_UPLOAD), ResourceState::GenericRead, OwnerType::Memory, true },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            GPUResourceInternal resource(L"Owned", &owner, c.State, &c.Params, false, m_creator);
            EXPECT_EQ(resource.GetOwnerType(), c.Owner);
            EXPECT_EQ(resource.GetGPUVirtualAddress() != 0, c.HasAddress);
            // The same parameters without an owner report None until SetOwner supplies one; the
            // kind then matches that of a resource owned from the start.
            GPUResourceInternal unowned(L"Unowned", nullptr, c.State, &c.Params, false, m_creator);
            EXPECT_EQ(unowned.GetOwnerType(), OwnerType::None);
            unowned.SetOwner(&owner);
            EXPECT_EQ(unowned.GetOwnerType(), c.Owner);
        }

        // A mismatch between the record's kind and its description is refused before creation.
        GPUResourceInitParams mismatch = TextureParams(8, 1, 1);
        // The description still describes a texture, so only the type disagrees.
        mismatch.Type                  = GPUResourceType::Buffer;
        EXPECT_THROW(GPUResourceInternal(L"Mismatch", nullptr, ResourceState::CopyDest, &mismatch, false, m_creator), int);
    }

} // namespace vessra

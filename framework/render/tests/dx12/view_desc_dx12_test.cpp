// Texture and buffer view descriptions worked out on the CPU (formats, dimensions, mips, layers,
// elements, refusals), the heap and slot checks, and on the vkd3d device: descriptors written from
// them reach exactly the sub-resources they name.

#include "dx12_test_fixture.h"

#include "render/dx12/allocated_resource_dx12.h"
#include "render/dx12/descriptor_heap_set_dx12.h"
#include "render/dx12/queue_record_dx12.h"
#include "render/dx12/texture_upload_dx12.h"
#include "render/dx12/view_desc_dx12.h"
#include "render/dx12/vkd3d_instance_dx12.h"
#include "render/vk/debug_messenger_vk.h"

#include "render/buffer.h"
#include "render/texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vessra
{
    namespace
    {
        // Every texture starts at 64 x 32, so the expected mip extents below follow from those two
        // numbers. Only format, dimension, depth or layer count, mips and flags vary. The mip
        // count is explicit, which lets a view's -1 be checked against a known number of levels.
        TextureDesc MakeTexture(ResourceFormat format, TextureResourceDimension dimension, uint32_t depthOrArraySize, uint32_t mips,
                                ResourceFlags flags = ResourceFlags::None)
        {
            TextureDesc desc;
            desc.Format           = format;
            desc.Flags            = flags;
            desc.Width            = 64;
            desc.Height           = 32;
            desc.Dimension        = dimension;
            desc.DepthOrArraySize = depthOrArraySize;
            desc.MipCount         = mips;
            desc.Name             = L"ViewTexture";
            return desc;
        }

        // The created resource's description: the mip count as the runtime gives it (explicit here).
        D3D12_RESOURCE_DESC Created(const TextureDesc& texture)
        {
            return GetDX12TextureCreateDesc(texture);
        }

        constexpr auto kTex2D   = TextureResourceDimension::Texture2D;
        constexpr auto kTex3D   = TextureResourceDimension::Texture3D;
        constexpr auto kCube    = TextureResourceDimension::CubeMap;
        constexpr auto kRGBA8   = ResourceFormat::RGBA8_UNORM;
        constexpr auto kSRV     = ResourceViewType::TextureSRV;
        constexpr auto kUAV     = ResourceViewType::TextureUAV;
        constexpr auto kRTV     = ResourceViewType::RTV;
        constexpr auto kDSV     = ResourceViewType::DSV;
    } // namespace

    TEST(DX12TextureCreateDesc, ViewsInTwoFormsMakeTypelessResources)
    {
        // Format is the expected format of the resource, not of a view. It is compared with what
        // GetDX12TextureCreateDesc picks from the requested format and flags together.
        struct Case
        {
            const char*   Name;
            TextureDesc   Texture;
            DXGI_FORMAT   Format;
        };
        // The rows come in contrasting pairs. A D32_FLOAT depth buffer that shaders may read needs
        // a D32 depth view and an R32 shader view, so the resource is R32_TYPELESS; with
        // DenyShaderResource one form is enough and it stays D32_FLOAT. D3D12 has no sRGB
        // unordered access format, so sRGB plus AllowUnorderedAccess goes typeless, while an sRGB
        // render target or a UNORM storage texture keeps its typed format.
        const Case cases[] = {
            { "depth read by shaders", MakeTexture(ResourceFormat::D32_FLOAT, kTex2D, 1, 1, ResourceFlags::AllowDepthStencil), DXGI_FORMAT_R32_TYPELESS },
            { "16-bit depth read by shaders", MakeTexture(ResourceFormat::D16_UNORM, kTex2D, 1, 1, ResourceFlags::AllowDepthStencil), DXGI_FORMAT_R16_TYPELESS },
            { "depth never read", MakeTexture(ResourceFormat::D32_FLOAT, kTex2D, 1, 1, ResourceFlags::AllowDepthStencil | ResourceFlags::DenyShaderResource), DXGI_FORMAT_D32_FLOAT },
            { "sRGB with unordered access", MakeTexture(ResourceFormat::RGBA8_SRGB, kTex2D, 1, 1, ResourceFlags::AllowUnorderedAccess), DXGI_FORMAT_R8G8B8A8_TYPELESS },
            { "BGRA sRGB with unordered access", MakeTexture(ResourceFormat::BGRA8_SRGB, kTex2D, 1, 1, ResourceFlags::AllowUnorderedAccess), DXGI_FORMAT_B8G8R8A8_TYPELESS },
            { "sRGB render target", MakeTexture(ResourceFormat::RGBA8_SRGB, kTex2D, 1, 1, ResourceFlags::AllowRenderTarget), DXGI_FORMAT_R8G8B8A8_UNORM_SRGB },
            { "UNORM with unordered access", MakeTexture(kRGBA8, kTex2D, 1, 1, ResourceFlags::AllowUnorderedAccess), DXGI_FORMAT_R8G8B8A8_UNORM },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            EXPECT_EQ(GetDX12TextureCreateDesc(c.Texture).Format, c.Format);
        }

        // For a cube map the layer count is in faces and must divide by six. Seven leaves one face
        // over, and the refusal reaches the test as a thrown int, not as a returned error.
        TextureDesc sevenFaces = MakeTexture(kRGBA8, kCube, 7, 1);
        EXPECT_THROW(GetDX12TextureCreateDesc(sevenFaces), int);
    }

    TEST(DX12TextureViewDesc, FormatsDimensionsMipsAndLayersFollowTheRequest)
    {
        // These inputs are shared by the blocks below, each picked for one rule: depth and srgbUav
        // need two view formats, mipped has 4 levels, array has 6 plain layers, cube is one cube
        // of 2 mips, cubes is 12 faces, and volume is 4 deep with 2 mips.
        const TextureDesc depth   = MakeTexture(ResourceFormat::D32_FLOAT, kTex2D, 1, 1, ResourceFlags::AllowDepthStencil);
        const TextureDesc srgbUav = MakeTexture(ResourceFormat::RGBA8_SRGB, kTex2D, 1, 1, ResourceFlags::AllowUnorderedAccess);
        const TextureDesc mipped  = MakeTexture(kRGBA8, kTex2D, 1, 4);
        const TextureDesc array   = MakeTexture(kRGBA8, kTex2D, 6, 1);
        const TextureDesc cube    = MakeTexture(kRGBA8, kCube, 6, 2);
        const TextureDesc cubes   = MakeTexture(kRGBA8, kCube, 12, 1);
        const TextureDesc volume  = MakeTexture(kRGBA8, kTex3D, 4, 2);

        {
            SCOPED_TRACE("shaders read depth as R32_FLOAT, the depth view stays D32");
            DX12TextureViewDesc view;
            const wchar_t*      error = nullptr;
            // After the dimension come mip, array size and first slice, in that order, and -1
            // leaves each to its default. ASSERT is used because the fields read next mean nothing
            // unless the call succeeded.
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(depth), depth, kSRV, TextureDimension::Texture2D, -1, -1, -1, view, &error));
            EXPECT_EQ(view.Srv.Format, DXGI_FORMAT_R32_FLOAT);
            EXPECT_EQ(view.Srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2D);
            // The same view object is filled again for another view type. The result is read from
            // the member that matches the type asked for: Srv, Uav, Rtv or Dsv.
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(depth), depth, kDSV, TextureDimension::Texture2D, -1, -1, -1, view, &error));
            EXPECT_EQ(view.Dsv.Format, DXGI_FORMAT_D32_FLOAT);
            EXPECT_EQ(view.Dsv.ViewDimension, D3D12_DSV_DIMENSION_TEXTURE2D);
        }
        {
            SCOPED_TRACE("an sRGB texture's UAV is UNORM, its SRV sRGB");
            DX12TextureViewDesc view;
            const wchar_t*      error = nullptr;
            // The typeless resource is what allows both forms over the same memory: unordered
            // access works on raw UNORM values, while reads through the shader view are converted
            // from sRGB.
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(srgbUav), srgbUav, kUAV, TextureDimension::Texture2D, -1, -1, -1, view, &error));
            EXPECT_EQ(view.Uav.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(srgbUav), srgbUav, kSRV, TextureDimension::Texture2D, -1, -1, -1, view, &error));
            EXPECT_EQ(view.Srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
        }
        {
            SCOPED_TRACE("mip 2 is one level with mip 2's extent; -1 is every level");
            DX12TextureViewDesc view;
            const wchar_t*      error = nullptr;
            // Each mip halves the extent, so mip 2 of 64 x 32 is 64 >> 2 = 16 by 32 >> 2 = 8. An
            // explicit mip also narrows a shader view to that single level; it is not the start of
            // the remaining chain.
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(mipped), mipped, kSRV, TextureDimension::Texture2D, 2, -1, -1, view, &error));
            EXPECT_EQ(view.Srv.Texture2D.MostDetailedMip, 2u);
            EXPECT_EQ(view.Srv.Texture2D.MipLevels, 1u);
            EXPECT_EQ(view.Width, 16u);
            EXPECT_EQ(view.Height, 8u);
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(mipped), mipped, kSRV, TextureDimension::Texture2D, -1, -1, -1, view, &error));
            EXPECT_EQ(view.Srv.Texture2D.MostDetailedMip, 0u);
            EXPECT_EQ(view.Srv.Texture2D.MipLevels, 4u);
            // Attachments and UAVs see one mip: the whole chain means mip 0.
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(mipped), mipped, kUAV, TextureDimension::Texture2D, -1, -1, -1, view, &error));
            EXPECT_EQ(view.Uav.Texture2D.MipSlice, 0u);
        }
        {
            SCOPED_TRACE("a cube's render target view is a 2D array of its six faces");
            DX12TextureViewDesc view;
            const wchar_t*      error = nullptr;
            // Direct3D has no cube dimension for render targets, so the faces are addressed as
            // array slices 0 to 5. The requested mip 1 becomes the slice of the mip chain, and the
            // defaulted layers cover all six faces.
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(cube), cube, kRTV, TextureDimension::TextureCube, 1, -1, -1, view, &error));
            EXPECT_EQ(view.Rtv.ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2DARRAY);
            EXPECT_EQ(view.Rtv.Texture2DArray.MipSlice, 1u);
            EXPECT_EQ(view.Rtv.Texture2DArray.FirstArraySlice, 0u);
            EXPECT_EQ(view.Rtv.Texture2DArray.ArraySize, 6u);
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(cube), cube, kSRV, TextureDimension::TextureCube, -1, -1, -1, view, &error));
            EXPECT_EQ(view.Srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURECUBE);
            EXPECT_EQ(view.Srv.TextureCube.MipLevels, 2u);
            // A cube array view counts cubes, not faces: 12 layers / 6 = 2.
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(cubes), cubes, kSRV, TextureDimension::TextureCubeArray, -1, -1, -1, view, &error));
            EXPECT_EQ(view.Srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURECUBEARRAY);
            EXPECT_EQ(view.Srv.TextureCubeArray.NumCubes, 2u);
        }
        {
            SCOPED_TRACE("-1 layers from slice 2 of 6 are the remaining 4; a plain view past slice 0 is one array slice");
            DX12TextureViewDesc view;
            const wchar_t*      error = nullptr;
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(array), array, kSRV, TextureDimension::Texture2DArray, -1, -1, 2, view, &error));
            EXPECT_EQ(view.Srv.ViewDimension, D3D12_SRV_DIMENSION_TEXTURE2DARRAY);
            EXPECT_EQ(view.Srv.Texture2DArray.FirstArraySlice, 2u);
            EXPECT_EQ(view.Srv.Texture2DArray.ArraySize, 4u);
            // With a plain 2D request the default layer count is 1, not the rest of the array:
            // slice 3 of 6 gives ArraySize 1, where the array request above would give 3. The
            // array form is needed because the plain TEXTURE2D render target description has no
            // field for a slice.
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(array), array, kRTV, TextureDimension::Texture2D, -1, -1, 3, view, &error));
            EXPECT_EQ(view.Rtv.ViewDimension, D3D12_RTV_DIMENSION_TEXTURE2DARRAY);
            EXPECT_EQ(view.Rtv.Texture2DArray.FirstArraySlice, 3u);
            EXPECT_EQ(view.Rtv.Texture2DArray.ArraySize, 1u);
        }
        {
            SCOPED_TRACE("a volume's UAV of mip 1 sees that mip's depth");
            DX12TextureViewDesc view;
            const wchar_t*      error = nullptr;
            // A volume's depth shrinks with its mips as width and height do, so mip 1 of a depth
            // of 4 has 4 >> 1 = 2 slices. A WSize of 4 would run past the end of that level.
            ASSERT_TRUE(MakeDX12TextureViewDesc(Created(volume), volume, kUAV, TextureDimension::Texture3D, 1, -1, -1, view, &error));
            EXPECT_EQ(view.Uav.ViewDimension, D3D12_UAV_DIMENSION_TEXTURE3D);
            EXPECT_EQ(view.Uav.Texture3D.MipSlice, 1u);
            EXPECT_EQ(view.Uav.Texture3D.WSize, 2u);
        }
    }

    TEST(DX12TextureViewDesc, RequestsTheResourceCannotSatisfyAreRefused)
    {
        // The last three fields are passed on as they stand, so -1 asks for the default and 0 or
        // more is an explicit request.
        struct Case
        {
            const char*      Name;
            TextureDesc      Texture;
            ResourceViewType Type;
            TextureDimension Dimension;
            int32_t          Mip;
            int32_t          ArraySize;
            int32_t          FirstSlice;
        };
        // Most rows sit at or just over a limit. A chain of 4 mips ends at mip 3, so 4 is refused;
        // 6 layers end at slice 5, so 6 is refused; 3 layers from slice 4 would need 7. An
        // explicit count of 0 is an error, unlike -1. A single cube view must match exactly six
        // faces, so twelve are refused and not cut short, and six plain 2D layers do not count as
        // a cube.
        const Case cases[] = {
            { "mip past the chain", MakeTexture(kRGBA8, kTex2D, 1, 4), kSRV, TextureDimension::Texture2D, 4, -1, -1 },
            { "first slice past the layers", MakeTexture(kRGBA8, kTex2D, 6, 1), kSRV, TextureDimension::Texture2DArray, -1, -1, 6 },
            { "layers past the end", MakeTexture(kRGBA8, kTex2D, 6, 1), kSRV, TextureDimension::Texture2DArray, -1, 3, 4 },
            { "no layers", MakeTexture(kRGBA8, kTex2D, 6, 1), kSRV, TextureDimension::Texture2DArray, -1, 0, 0 },
            { "cube view of a plain array", MakeTexture(kRGBA8, kTex2D, 6, 1), kSRV, TextureDimension::TextureCube, -1, -1, -1 },
            { "one cube of twelve faces", MakeTexture(kRGBA8, kCube, 12, 1), kSRV, TextureDimension::TextureCube, -1, -1, -1 },
            { "volume view of a 2D texture", MakeTexture(kRGBA8, kTex2D, 1, 1), kSRV, TextureDimension::Texture3D, -1, -1, -1 },
            { "2D view of a volume", MakeTexture(kRGBA8, kTex3D, 4, 1), kSRV, TextureDimension::Texture2D, -1, -1, -1 },
            { "depth view of a volume", MakeTexture(ResourceFormat::D32_FLOAT, kTex3D, 4, 1), kDSV, TextureDimension::Texture3D, -1, -1, -1 },
            { "unknown dimension", MakeTexture(kRGBA8, kTex2D, 1, 1), kSRV, TextureDimension::Unknown, -1, -1, -1 },
            { "buffer view type", MakeTexture(kRGBA8, kTex2D, 1, 1), ResourceViewType::BufferSRV, TextureDimension::Texture2D, -1, -1, -1 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            DX12TextureViewDesc view;
            // The pointer starts as null so that the check after the call proves the refusal
            // itself supplied a message.
            const wchar_t*      error = nullptr;
            EXPECT_FALSE(MakeDX12TextureViewDesc(Created(c.Texture), c.Texture, c.Type, c.Dimension, c.Mip, c.ArraySize, c.FirstSlice,
                                                 view, &error));
            EXPECT_NE(error, nullptr);
        }
    }

    TEST(DX12BufferViewDesc, ElementsCountInStridesAndAStrideOfZeroIsRefused)
    {
        // FirstElement and ElementCount are the request, with -1 for the default. First, Count and
        // Stride are what the finished description must hold, counted in elements except for
        // Stride, which is in bytes.
        struct Case
        {
            const char*      Name;
            BufferDesc       Buffer;
            ResourceViewType Type;
            int32_t          FirstElement;
            int32_t          ElementCount;
            uint64_t         First;
            uint32_t         Count;
            uint32_t         Stride;
        };
        // The default count is what remains after the first element: 1200 / 4 = 300, 1024 / 16 =
        // 64, and from element 10 it is 64 - 10 = 54. Index buffers take no stride argument; it
        // follows from the index format, so 1000 bytes are 500 elements of 2 bytes or 250 of 4.
        const Case cases[] = {
            { "1200-byte vertex buffer of floats", BufferDesc::Vertex(L"V", 1200, 4, 0, ResourceFlags::None), ResourceViewType::BufferSRV, -1, -1, 0, 300, 4 },
            { "1024 bytes of 16-byte records", BufferDesc::Data(L"D", 1024, 16, 0, ResourceFlags::AllowUnorderedAccess), ResourceViewType::BufferUAV, -1, -1, 0, 64, 16 },
            { "from element 10 to the end", BufferDesc::Data(L"D", 1024, 16, 0, ResourceFlags::AllowUnorderedAccess), ResourceViewType::BufferUAV, 10, -1, 10, 54, 16 },
            { "an explicit range", BufferDesc::Data(L"D", 1024, 16, 0, ResourceFlags::None), ResourceViewType::BufferSRV, 2, 5, 2, 5, 16 },
            { "16-bit indices", BufferDesc::Index(L"I", 1000, ResourceFormat::R16_UINT, 0, ResourceFlags::None), ResourceViewType::BufferSRV, -1, -1, 0, 500, 2 },
            { "32-bit indices", BufferDesc::Index(L"I", 1000, ResourceFormat::R32_UINT, 0, ResourceFlags::None), ResourceViewType::BufferSRV, -1, -1, 0, 250, 4 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            DX12BufferViewDesc view;
            const wchar_t*     error = nullptr;
            // The fifth argument is the buffer's GPU address. It can be 0 for these rows because
            // Direct3D's buffer SRV and UAV descriptions hold no address; the resource is given
            // when the descriptor is created.
            ASSERT_TRUE(MakeDX12BufferViewDesc(c.Buffer, c.Type, c.FirstElement, c.ElementCount, 0, view, &error));
            // The expected numbers are the same for both kinds, but each kind writes its own
            // member, so the branch must follow the requested type.
            if (c.Type == ResourceViewType::BufferSRV)
            {
                EXPECT_EQ(view.Srv.ViewDimension, D3D12_SRV_DIMENSION_BUFFER);
                EXPECT_EQ(view.Srv.Buffer.FirstElement, c.First);
                EXPECT_EQ(view.Srv.Buffer.NumElements, c.Count);
                EXPECT_EQ(view.Srv.Buffer.StructureByteStride, c.Stride);
            }
            else
            {
                EXPECT_EQ(view.Uav.ViewDimension, D3D12_UAV_DIMENSION_BUFFER);
                EXPECT_EQ(view.Uav.Buffer.FirstElement, c.First);
                EXPECT_EQ(view.Uav.Buffer.NumElements, c.Count);
                EXPECT_EQ(view.Uav.Buffer.StructureByteStride, c.Stride);
            }
        }

        {
            SCOPED_TRACE("constant buffer views start at the address and round up to 256 bytes");
            DX12BufferViewDesc view;
            const wchar_t*     error = nullptr;
            // A stride of 0 is accepted here, unlike for an SRV or UAV, because a constant buffer
            // view is sized in bytes. Direct3D wants the size in multiples of 256, so 100 becomes
            // 256, and the address must be a multiple of 256 too, which 0x10000 is.
            const BufferDesc   constants = BufferDesc::Data(L"C", 100, 0, 0, ResourceFlags::AllowConstantBuffer);
            ASSERT_TRUE(MakeDX12BufferViewDesc(constants, ResourceViewType::CBV, -1, -1, 0x10000, view, &error));
            EXPECT_EQ(view.Cbv.BufferLocation, 0x10000u);
            EXPECT_EQ(view.Cbv.SizeInBytes, 256u);
        }

        // The two buffers differ only in stride. With 0 there is no element size to divide the
        // 1024 bytes by, so no element count can be worked out for a structured view.
        const BufferDesc noStride = BufferDesc::Data(L"Raw", 1024, 0, 0, ResourceFlags::AllowUnorderedAccess);
        const BufferDesc records  = BufferDesc::Data(L"D", 1024, 16, 0, ResourceFlags::AllowUnorderedAccess);
        struct Refusal
        {
            const char*      Name;
            // This is a reference, so noStride and records must stay alive for as long as the
            // table is used. Both are declared before it in the same scope.
            const BufferDesc& Buffer;
            ResourceViewType Type;
            int32_t          FirstElement;
        };
        // The records buffer has 1024 / 16 = 64 elements, numbered 0 to 63, so a first element of
        // 65 leaves nothing that a default count could cover.
        const Refusal refusals[] = {
            { "UAV of a buffer without a stride", noStride, ResourceViewType::BufferUAV, -1 },
            { "SRV of a buffer without a stride", noStride, ResourceViewType::BufferSRV, -1 },
            { "first element past the end", records, ResourceViewType::BufferSRV, 65 },
        };
        for (const Refusal& r : refusals)
        {
            SCOPED_TRACE(r.Name);
            DX12BufferViewDesc view;
            const wchar_t*     error = nullptr;
            EXPECT_FALSE(MakeDX12BufferViewDesc(r.Buffer, r.Type, r.FirstElement, -1, 0, view, &error));
            EXPECT_NE(error, nullptr);
        }
    }

    TEST(DX12ViewSlots, SlotsPastTheViewAndViewsOfAnotherHeapKindAreCritical)
    {
        using H = ResourceViewHeapType;
        using T = ResourceViewType;
        // Each row is checked against a view of 4 slots, so Index may run from 0 to 3.
        struct Case
        {
            T        Type;
            H        Heap;
            uint32_t Index;
            bool     Allowed;
        };
        // The rows cover two separate reasons for refusal. Slot 4 fails in an otherwise matching
        // heap, and slot 0 fails when the heap kind is wrong. Shader resource, unordered access
        // and constant buffer views belong in the resource heaps, CPU or GPU; samplers, render
        // targets and depth views each have their own kind. The render and depth heaps are not
        // interchangeable, even though neither is visible to shaders.
        const Case cases[] = {
            { T::TextureSRV, H::GPUResourceView, 3, true },  { T::TextureSRV, H::GPUResourceView, 4, false },
            { T::BufferUAV, H::CPUResourceView, 0, true },   { T::CBV, H::GPUResourceView, 0, true },
            { T::RTV, H::CPURenderView, 0, true },           { T::DSV, H::CPUDepthView, 0, true },
            { T::Sampler, H::GPUSamplerView, 0, true },      { T::Sampler, H::GPUSamplerView, 4, false },
            { T::TextureSRV, H::CPURenderView, 0, false },   { T::CBV, H::GPUSamplerView, 0, false },
            { T::BufferSRV, H::CPUDepthView, 0, false },     { T::Sampler, H::GPUResourceView, 0, false },
            { T::RTV, H::CPUDepthView, 0, false },           { T::DSV, H::CPURenderView, 0, false },
            { T::RTV, H::GPUResourceView, 0, false },
        };
        for (const Case& c : cases)
        {
            // The enums are cast to numbers so that they can be printed, which lets a failing row
            // be found without a name in the table.
            SCOPED_TRACE(testing::Message() << "type " << static_cast<uint32_t>(c.Type) << " heap " << static_cast<uint32_t>(c.Heap)
                                            << " slot " << c.Index);
            // A refused slot throws an int instead of returning false, so the two outcomes need
            // different assertions.
            if (c.Allowed)
                EXPECT_NO_THROW(CheckViewSlot(c.Type, c.Heap, c.Index, 4));
            else
                EXPECT_THROW(CheckViewSlot(c.Type, c.Heap, c.Index, 4), int);
        }
    }

    namespace
    {
        class Dx12ViewTest : public Dx12Test
        {
        protected:
            // The order matters: the base fixture comes first because everything below uses its
            // device. The allocator must exist before it is handed to m_creator, which the tests
            // pass to each AllocatedResource they make.
            void SetUp() override
            {
                Dx12Test::SetUp();
                D3D12Qa::AllocatorDesc desc = {};
                desc.pDevice                = Device();
                desc.pAdapter               = Dx12Environment::Get().Adapter.Get();
                ASSERT_EQ(D3D12Qa::CreateAllocator(&desc, &m_pAllocator), S_OK);
                m_creator.pAllocator = m_pAllocator;
                m_queue.Init(Device(), D3D12_COMMAND_LIST_TYPE_DIRECT, L"ViewTestQueue");
                ASSERT_EQ(Device()->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                                                           m_commandAllocator.PutVoid()),
                          S_OK);
            }

            // The test body's local resources are already gone when this runs, so the allocator
            // that backs them can be released. The null check covers a SetUp that stopped before
            // the allocator was made. The base fixture is torn down last, after the objects
            // created from its device.
            void TearDown() override
            {
                m_commandAllocator.Reset();
                if (m_pAllocator)
                    m_pAllocator->Release();
                Dx12Test::TearDown();
            }

            template <typename Record>
            void Submit(Record record)
            {
                // Direct3D allows a command allocator to be reset only when the GPU has finished
                // with the lists recorded from it. That holds because the previous Submit waited
                // for its work before returning.
                ASSERT_EQ(m_commandAllocator->Reset(), S_OK);
                ComRef<ID3D12GraphicsCommandList> list;
                ASSERT_EQ(Device()->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, m_commandAllocator.Get(), nullptr,
                                                      IID_ID3D12GraphicsCommandList, list.PutVoid()),
                          S_OK);
                record(list.Get());
                ASSERT_EQ(list->Close(), S_OK);
                ID3D12CommandList* pList = list.Get();
                // Waiting here keeps the list and everything it refers to alive until the GPU is
                // done, and means that a read-back buffer can be mapped as soon as Submit returns.
                m_queue.Wait(m_queue.Execute(1, &pList));
            }

            // The caller has to pass the state the resource is really in, as nothing here tracks
            // it. The barrier covers every sub-resource at once, so all mips and slices must share
            // the before state.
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

            // A plain pointer owned by the fixture: created in SetUp and released by hand in
            // TearDown, unlike the command allocator, which a ComRef holds.
            D3D12Qa::Allocator*            m_pAllocator = nullptr;
            ResourceCreator                m_creator;
            QueueRecord                    m_queue;
            ComRef<ID3D12CommandAllocator> m_commandAllocator;
        };
    } // namespace

    // A 4-slice, 2-mip texture: every sub-resource cleared to 0 through whole-array views, then a
    // render target view of slices 2.. of mip 1 (-1 layers) and an unordered access view of slice 1
    // of mip 0 clear theirs. The read-back shows exactly those three sub-resources written.
    TEST_F(Dx12ViewTest, DescriptorsFromTheViewDescriptionsReachExactlyTheirSubresources)
    {
        TextureDesc texture      = MakeTexture(kRGBA8, kTex2D, 4, 2, ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
        // Small square extents keep the sums easy: mip 0 has 8 x 8 = 64 texels and mip 1 has 4 x 4
        // = 16. Both attachment flags are needed, since the test writes through render target
        // views and an unordered access view.
        texture.Width            = 8;
        texture.Height           = 8;
        const D3D12_RESOURCE_DESC desc = GetDX12TextureCreateDesc(texture);
        // The image is created in the render target state, so the first clears need no barrier and
        // the first transition can name that state as its before state.
        AllocatedResource image(m_creator, L"ViewTarget", desc, D3D12_HEAP_TYPE_DEFAULT, ResourceState::RenderTargetResource);

        const uint32_t    capacity[kResourceViewHeapTypeCount] = { 4, 4, 4, 4, 4 };
        DescriptorHeapSet heaps(Device(), capacity);
        const DescriptorBlock rtvs    = heaps.GetBlock(ResourceViewHeapType::CPURenderView, 0, 3);
        // ClearUnorderedAccessViewFloat takes the same view twice: a GPU handle in a
        // shader-visible heap and a CPU handle in a heap that is not shader-visible. That is why
        // one slot is taken from each kind of resource heap.
        const DescriptorBlock gpuUav  = heaps.GetBlock(ResourceViewHeapType::GPUResourceView, 0, 1);
        const DescriptorBlock cpuUav  = heaps.GetBlock(ResourceViewHeapType::CPUResourceView, 0, 1);

        const wchar_t*      error = nullptr;
        DX12TextureViewDesc wholeMip0, wholeMip1, lastSlicesMip1, slice1Mip0;
        ASSERT_TRUE(MakeDX12TextureViewDesc(desc, texture, kRTV, TextureDimension::Texture2DArray, 0, -1, -1, wholeMip0, &error));
        ASSERT_TRUE(MakeDX12TextureViewDesc(desc, texture, kRTV, TextureDimension::Texture2DArray, 1, -1, -1, wholeMip1, &error));
        // First slice 2 with a default count means slices 2 and 3 of the 4. This view overlaps
        // wholeMip1, so a wrong first slice or count would show up as red in slices 0 or 1, or as
        // zeros left in 2 or 3.
        ASSERT_TRUE(MakeDX12TextureViewDesc(desc, texture, kRTV, TextureDimension::Texture2DArray, 1, -1, 2, lastSlicesMip1, &error));
        ASSERT_TRUE(MakeDX12TextureViewDesc(desc, texture, kUAV, TextureDimension::Texture2D, 0, -1, 1, slice1Mip0, &error));
        Device()->CreateRenderTargetView(image.Get(), &wholeMip0.Rtv, rtvs.GetCpuHandle(0));
        Device()->CreateRenderTargetView(image.Get(), &wholeMip1.Rtv, rtvs.GetCpuHandle(1));
        Device()->CreateRenderTargetView(image.Get(), &lastSlicesMip1.Rtv, rtvs.GetCpuHandle(2));
        // The null argument is the counter resource, which these views do not use. The same
        // description is written to both heaps so that the two handles passed to the clear name
        // the same sub-resource.
        Device()->CreateUnorderedAccessView(image.Get(), nullptr, &slice1Mip0.Uav, gpuUav.GetCpuHandle(0));
        Device()->CreateUnorderedAccessView(image.Get(), nullptr, &slice1Mip0.Uav, cpuUav.GetCpuHandle(0));

        const TextureFootprints footprints = GetTextureFootprints(Device(), image.GetDesc());
        // The buffer is sized from the footprints, which include the row padding that texture
        // copies need. Direct3D requires read-back heap resources to be in the copy destination
        // state, so no barrier is recorded for it.
        AllocatedResource readBack(m_creator, L"ViewReadBack", GetDX12BufferDesc(footprints.TotalSize, ResourceFlags::None),
                                   D3D12_HEAP_TYPE_READBACK, ResourceState::CopyDest);

        // Zero has an alpha of 0 while both colours have 1, so untouched and written texels differ
        // in two channels. In RGBA8_UNORM 1.0 is stored as 255, which gives the bytes expected
        // below.
        const float zero[4]  = { 0.0f, 0.0f, 0.0f, 0.0f };
        const float red[4]   = { 1.0f, 0.0f, 0.0f, 1.0f };
        const float green[4] = { 0.0f, 1.0f, 0.0f, 1.0f };
        Submit([&](ID3D12GraphicsCommandList* pList) {
            // The whole-array clears have to come before the red one. View 1 covers slices 0 to 3
            // of mip 1 and view 2 covers slices 2 and 3 of the same mip, so the other order would
            // wipe the red out again.
            pList->ClearRenderTargetView(rtvs.GetCpuHandle(0), zero, 0, nullptr);
            pList->ClearRenderTargetView(rtvs.GetCpuHandle(1), zero, 0, nullptr);
            pList->ClearRenderTargetView(rtvs.GetCpuHandle(2), red, 0, nullptr);
            Transition(pList, image.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
            ID3D12DescriptorHeap* pHeap = heaps.GetDescriptorHeap(static_cast<uint32_t>(ResourceViewHeapType::GPUResourceView));
            // The shader-visible heap must be bound on the list before the unordered access clear,
            // because the GPU handle passed to it is looked up in the bound heap.
            pList->SetDescriptorHeaps(1, &pHeap);
            pList->ClearUnorderedAccessViewFloat(gpuUav.GetGpuHandle(0), cpuUav.GetCpuHandle(0), image.Get(), green, 0, nullptr);
            Transition(pList, image.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
            RecordTextureReadBack(pList, image.Get(), readBack.Get(), footprints);
        });

        void* pMapped = nullptr;
        ASSERT_EQ(readBack.Get()->Map(0, nullptr, &pMapped), S_OK);
        // Rows in the buffer are padded to Direct3D's 256-byte row pitch, while a mip 0 row holds
        // just 8 x 4 = 32 bytes of texels. Packing drops the padding, so the loop below can step
        // through the data 4 bytes at a time.
        const std::vector<uint8_t> texels = PackTextureReadBack(footprints, static_cast<const uint8_t*>(pMapped));
        readBack.Get()->Unmap(0, nullptr);

        // Sub-resource mip + slice x 2: (mip 0, slice 1) = 2 green; (mip 1, slices 2 and 3) = 5, 7 red.
        const uint8_t expected[8][4] = {
            { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 255, 0, 255 }, { 0, 0, 0, 0 },
            { 0, 0, 0, 0 }, { 255, 0, 0, 255 }, { 0, 0, 0, 0 }, { 255, 0, 0, 255 },
        };
        size_t offset = 0;
        for (uint32_t sub = 0; sub < 8; ++sub)
        {
            // With two mips per slice, an even index is mip 0 with 64 texels and an odd one is mip
            // 1 with 16. The offset runs on across sub-resources and is not reset.
            const uint32_t texelCount = sub % 2 == 0 ? 64 : 16;
            // Mismatches are added up so that a wrong view gives one failure per sub-resource,
            // with the number of texels affected, in place of up to 64 separate ones.
            uint32_t       wrong      = 0;
            for (uint32_t texel = 0; texel < texelCount; ++texel, offset += 4)
                wrong += std::memcmp(&texels[offset], expected[sub], 4) != 0 ? 1 : 0;
            EXPECT_EQ(wrong, 0u) << "sub-resource " << sub;
        }
        // Proves that the walk used up the packed data exactly: 4 slices x (64 + 16) texels x 4
        // bytes = 1280. A missing or extra sub-resource would break the match even if the colours
        // agreed.
        EXPECT_EQ(offset, texels.size());
    }

    // The runtime's own message for sRGB views of storage images is the only one not counted.
    TEST(Dx12ValidationCount, OnlyTheRuntimesSRGBStorageViewMessageIsLeftUncounted)
    {
        struct Case
        {
            const char* Name;
            const char* Id;
            const char* Message;
            bool        Counted;
        };
        // The first row is the exempt message, and the others each break part of the match. The
        // same id with a format that is not sRGB is counted, and so is the same sRGB and storage
        // wording under another id. The exemption therefore needs both id and text. The last row
        // has a null id, which the callback must accept and still count.
        const Case cases[] = {
            { "sRGB view of a storage image", "VUID-VkImageViewCreateInfo-usage-02275",
              "vkCreateImageView(): pCreateInfo->format VK_FORMAT_R8G8B8A8_SRGB with tiling VK_IMAGE_TILING_OPTIMAL does not support "
              "usage that includes VK_IMAGE_USAGE_STORAGE_BIT.",
              false },
            { "the same message for another format", "VUID-VkImageViewCreateInfo-usage-02275",
              "vkCreateImageView(): pCreateInfo->format VK_FORMAT_R32G32B32_SFLOAT with tiling VK_IMAGE_TILING_OPTIMAL does not support "
              "usage that includes VK_IMAGE_USAGE_STORAGE_BIT.",
              true },
            { "another message about an sRGB storage view", "VUID-VkImageViewCreateInfo-image-01019",
              "pCreateInfo->format VK_FORMAT_R8G8B8A8_SRGB VK_IMAGE_USAGE_STORAGE_BIT", true },
            { "no id", nullptr, "VK_FORMAT_R8G8B8A8_SRGB VK_IMAGE_USAGE_STORAGE_BIT", true },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // The callback is called directly with hand-made data, so no Vulkan instance or device
            // is needed. Zeroing the structure leaves its object and label lists empty.
            VkDebugUtilsMessengerCallbackDataEXT data = {};
            data.sType                                = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
            data.pMessageIdName                       = c.Id;
            data.pMessage                             = c.Message;
            // The counter is shared and keeps its value between rows, so the test compares the
            // difference across one call and not the total.
            const uint32_t before                     = GetValidationMessageCount();
            // VK_FALSE tells Vulkan to carry on with the call that raised the message. It is
            // expected for counted and uncounted messages alike.
            EXPECT_EQ(Vkd3dDebugCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
                                         &data, nullptr),
                      VK_FALSE);
            EXPECT_EQ(GetValidationMessageCount() - before, c.Counted ? 1u : 0u);
        }
    }

    // sRGB textures with unordered access: shader and render-target views in sRGB, the UAV in
    // UNORM, on the device with validation on (the fixture fails on any counted message).
    TEST_F(Dx12ViewTest, SRGBTexturesWithUnorderedAccessGetAllTheirViews)
    {
        // Unordered access on an sRGB format makes the resource typeless, so all three views below
        // have to name their own format; none can be inherited from the resource.
        TextureDesc texture = MakeTexture(ResourceFormat::RGBA8_SRGB, kTex2D, 1, 1,
                                          ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
        const D3D12_RESOURCE_DESC desc = GetDX12TextureCreateDesc(texture);
        AllocatedResource image(m_creator, L"SRGBStorage", desc, D3D12_HEAP_TYPE_DEFAULT, ResourceState::RenderTargetResource);

        const uint32_t        capacity[kResourceViewHeapTypeCount] = { 4, 4, 4, 4, 4 };
        DescriptorHeapSet     heaps(Device(), capacity);
        // CPU-only heaps are enough, as no command list is recorded. Slot 0 takes the shader
        // resource view and slot 1 the unordered access view, which share a heap kind; the render
        // target view needs its own.
        const DescriptorBlock shaderViews = heaps.GetBlock(ResourceViewHeapType::CPUResourceView, 0, 2);
        const DescriptorBlock renderViews = heaps.GetBlock(ResourceViewHeapType::CPURenderView, 0, 1);
        const wchar_t*        error       = nullptr;
        DX12TextureViewDesc   srv, uav, rtv;
        ASSERT_TRUE(MakeDX12TextureViewDesc(desc, texture, kSRV, TextureDimension::Texture2D, -1, -1, -1, srv, &error));
        ASSERT_TRUE(MakeDX12TextureViewDesc(desc, texture, kUAV, TextureDimension::Texture2D, -1, -1, -1, uav, &error));
        ASSERT_TRUE(MakeDX12TextureViewDesc(desc, texture, kRTV, TextureDimension::Texture2D, -1, -1, -1, rtv, &error));
        // Creating the descriptors is the real test here, since that is where the runtime makes
        // the image views and validation may object. Nothing is drawn or read back.
        Device()->CreateShaderResourceView(image.Get(), &srv.Srv, shaderViews.GetCpuHandle(0));
        Device()->CreateUnorderedAccessView(image.Get(), nullptr, &uav.Uav, shaderViews.GetCpuHandle(1));
        Device()->CreateRenderTargetView(image.Get(), &rtv.Rtv, renderViews.GetCpuHandle(0));
        // The chosen format is also reported in the description's common Format member, whichever
        // view type was asked for. Both the shader and render target views keep sRGB; the
        // unordered access view alone changes to UNORM.
        EXPECT_EQ(srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
        EXPECT_EQ(uav.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
        EXPECT_EQ(rtv.Format, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
    }

} // namespace vessra

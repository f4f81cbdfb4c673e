// Resource formats, creation flags and states in their Direct3D 12 forms, checked against the
// runtime's own numbers and on the vkd3d device.

#include "dx12_test_fixture.h"

#include "render/dx12/barrier_dx12.h"
#include "render/dx12/resource_format_dx12.h"

#include "../log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace vessra
{
    // Walks through the whole format enumeration and checks number, stride and the error message
    // for each value.
    TEST(DX12FormatTable, EveryFormatHasItsDxgiNumberAndUploadStride)
    {
        // Indexed by ResourceFormat: the DXGI number (0xFFFF: none, fatal) and the upload stride.
        struct Row
        {
            uint32_t Dxgi;
            // Bytes per texel, or per 4x4 block for block-compressed formats: BC1 (71) has 8 and
            // BC3 (77) has 16. Zero means that no stride is offered.
            uint32_t Stride;
        };
        constexpr uint32_t kNone = 0xFFFF;
        // The position in the table is the enum value, so the order must follow ResourceFormat
        // exactly. Row 18, for example, is { 28, 4 }: DXGI_FORMAT_R8G8B8A8_UNORM with four bytes
        // per texel.
        const Row rows[] = {
            { 0, 0 },   { 64, 0 },  { 62, 0 },  { 61, 1 },  { 59, 2 },  { 57, 2 },  { 54, 2 },  { 56, 2 },  { 58, 2 },
            { 52, 0 },  { 50, 0 },  { 49, 0 },  { 43, 0 },  { 42, 4 },  { 32, 0 },  { kNone, 0 }, { 30, 0 }, { kNone, 0 },
            { 28, 4 },  { 87, 4 },  { 31, 4 },  { 29, 4 },  { 91, 4 },  { 27, 4 },  { 90, 4 },  { 24, 4 },  { kNone, 0 },
            { 26, 4 },  { 38, 0 },  { 36, 0 },  { 34, 4 },  { 41, 4 },  { 14, 0 },  { 12, 0 },  { 11, 8 },  { 13, 8 },
            { 10, 8 },  { 18, 0 },  { 17, 0 },  { 16, 8 },  { 8, 0 },   { 7, 0 },   { 6, 0 },   { 4, 16 },  { 3, 16 },
            { 2, 16 },  { 1, 16 },  { 55, 2 },  { 40, 4 },  { 71, 8 },  { 72, 8 },  { 74, 16 }, { 75, 16 }, { 77, 16 },
            { 78, 16 }, { 80, 8 },  { 81, 8 },  { 83, 16 }, { 84, 16 }, { 95, 0 },  { 96, 0 },  { 98, 16 }, { 99, 16 },
        };
        // A format added to the enumeration without a row here stops the test, as it would
        // otherwise go unchecked.
        ASSERT_EQ(std::size(rows), static_cast<size_t>(ResourceFormat::Count));

        LogCapture log;
        for (uint32_t i = 0; i < std::size(rows); ++i)
        {
            SCOPED_TRACE(i);
            const auto format = static_cast<ResourceFormat>(i);
            if (rows[i].Dxgi == kNone)
                EXPECT_THROW(GetDXGIFormat(format), int);
            else
                EXPECT_EQ(static_cast<uint32_t>(GetDXGIFormat(format)), rows[i].Dxgi);

            // Clears what the conversion above or an earlier format logged, so the check below
            // sees messages from the stride request alone.
            log.Reset();
            EXPECT_EQ(GetDXGIFormatStride(format), rows[i].Stride);
            // The error must appear exactly when the stride is zero. An unsupported stride is
            // therefore logged and not fatal, unlike a format without a DXGI number.
            EXPECT_EQ(log.Contains(LogLevel::Error, L"Requesting format stride of unsupported format. Please add it"), rows[i].Stride == 0);
        }
        // Count lies one past the last format and must be refused like the formats without a
        // number.
        EXPECT_THROW(GetDXGIFormat(ResourceFormat::Count), int);
    }

    TEST(DX12FormatTable, WritingViewsUseTheLinearFormOfSRGBFormats)
    {
        // Direct3D 12 has no typed unordered access through these sRGB formats, so writes go
        // through the linear format of the same layout. The last two rows are linear already and
        // must come back unchanged.
        const std::pair<DXGI_FORMAT, DXGI_FORMAT> cases[] = {
            { DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DXGI_FORMAT_R8G8B8A8_UNORM }, { DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, DXGI_FORMAT_B8G8R8A8_UNORM },
            { DXGI_FORMAT_BC1_UNORM_SRGB, DXGI_FORMAT_BC1_UNORM },           { DXGI_FORMAT_BC2_UNORM_SRGB, DXGI_FORMAT_BC2_UNORM },
            { DXGI_FORMAT_BC3_UNORM_SRGB, DXGI_FORMAT_BC3_UNORM },           { DXGI_FORMAT_BC7_UNORM_SRGB, DXGI_FORMAT_BC7_UNORM },
            { DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM },      { DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT },
        };
        for (const auto& [format, linear] : cases)
            EXPECT_EQ(GetDXGINonSRGBFormat(format), linear) << static_cast<uint32_t>(format);
    }

    TEST(DX12FlagTable, KeepsTheFlagsDirect3D12Has)
    {
        // The two sets of bits do not line up, so a plain cast would be wrong: 0x8 becomes 0x4,
        // 0x10 becomes 0x8 and 0x40 becomes 0x20. Bits from 0x80 to 0x200 have no counterpart and
        // vanish. With all ten bits set, 0x3FF gives 0x1 + 0x2 + 0x4 + 0x8 + 0x20 = 0x2F.
        const std::pair<uint32_t, uint32_t> cases[] = {
            { 0x1, 0x1 }, { 0x2, 0x2 }, { 0x8, 0x4 }, { 0x10, 0x8 }, { 0x40, 0x20 },
            { 0x80, 0x0 }, { 0x100, 0x0 }, { 0x200, 0x0 }, { 0x3FF, 0x2F },
        };
        for (const auto& [flags, dx12] : cases)
            EXPECT_EQ(static_cast<uint32_t>(GetDX12ResourceFlags(static_cast<ResourceFlags>(flags))), dx12) << flags;
    }

    TEST(DX12StateTable, SingleStatesAndReadCombinations)
    {
        struct Case
        {
            uint32_t State;
            uint32_t Dx12;
            // Needed next to the result because zero is also a proper answer,
            // D3D12_RESOURCE_STATE_COMMON. The logged error is what separates a refusal from it.
            bool     Refused;
        };
        // States 0x1 and 0x2 share the native bit 0x1, which moves the bits from 0x4 to 0x100 down
        // by one place, while 0x200 to 0x2000 keep their value. Combinations are converted bit by
        // bit: 384 is 0x80 | 0x100 and gives 0x40 | 0x80 = 0xC0, and adding 2048 (0x800) gives
        // 0x8C0. The state 0x10000 stands for the native generic read, 0xAC3.
        const Case cases[] = {
            { 0, 0x0, false },      { 0x1, 0x1, false },     { 0x2, 0x1, false },       { 0x4, 0x2, false },
            { 0x8, 0x4, false },    { 0x10, 0x8, false },    { 0x20, 0x10, false },     { 0x40, 0x20, false },
            { 0x80, 0x40, false },  { 0x100, 0x80, false },  { 384, 0xC0, false },      { 448, 0xE0, false },
            { 0x200, 0x200, false },  { 0x400, 0x400, false }, { 0x800, 0x800, false }, { 0x1000, 0x1000, false },
            { 0x2000, 0x2000, false },
            // No ray tracing or shading rates on this runtime.
            { 0x4000, 0x0, true },    { 0x8000, 0x0, true },
            { 0x10000, 0xAC3, false }, { 0x20000, 0x0, false },
            // Read states together: a texture sampled and copied from at once.
            { 384 | 2048, 0x8C0, false },
            { 0x1 | 0x4, 0x3, false },
            { 0x40 | 0x800, 0x820, false },
            // A write state with anything else is no state a resource can be in.
            { 0x10 | 0x800, 0x0, true },
            { 0x8 | 384, 0x0, true },
            { 0x400 | 0x800, 0x0, true },
            { 0xFFFFFFFF, 0x0, true },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.State);
            // One capture per row, so an error from a refused state does not count against the
            // next.
            LogCapture log;
            EXPECT_EQ(static_cast<uint32_t>(GetDX12ResourceState(static_cast<ResourceState>(c.State))), c.Dx12);
            EXPECT_EQ(log.Contains(LogLevel::Error, L"Unsupported Resource State conversion requested, returning D3D12_RESOURCE_STATE_COMMON."),
                      c.Refused);
        }
    }

    // The tables above compare numbers; this test lets the device judge the converted format,
    // flags and state together by creating a small texture.
    TEST_F(Dx12Test, BGRA8TexturesAndReadCombinationsAreAcceptedByTheDevice)
    {
        // The swap chain's only surface formats are BGRA8: such textures must exist here, in the
        // state a texture has while sampled and copied from.
        for (ResourceFormat format : { ResourceFormat::BGRA8_UNORM, ResourceFormat::BGRA8_SRGB, ResourceFormat::BGRA8_TYPELESS })
        {
            SCOPED_TRACE(static_cast<uint32_t>(format));
            D3D12_HEAP_PROPERTIES heap = {};
            heap.Type                  = D3D12_HEAP_TYPE_DEFAULT;
            D3D12_RESOURCE_DESC desc   = {};
            desc.Dimension             = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
            desc.Width                 = 16;
            desc.Height                = 16;
            desc.DepthOrArraySize      = 1;
            desc.MipLevels             = 1;
            desc.Format                = GetDXGIFormat(format);
            desc.SampleDesc.Count      = 1;
            desc.Layout                = D3D12_TEXTURE_LAYOUT_UNKNOWN;
            // The texture is also allowed as a render target, the use a swap chain surface is made
            // for.
            desc.Flags                 = GetDX12ResourceFlags(ResourceFlags::AllowRenderTarget);
            ComRef<ID3D12Resource> texture;
            // The initial state combines two read states, which Direct3D 12 permits; a write state
            // could not be combined like this. The null argument is the optional clear value.
            EXPECT_EQ(Device()->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                                        GetDX12ResourceState(ResourceState::ShaderResource | ResourceState::CopySource),
                                                        nullptr, IID_ID3D12Resource, texture.PutVoid()),
                      S_OK);
        }
    }

} // namespace vessra

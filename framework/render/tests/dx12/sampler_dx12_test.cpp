// Sampler descriptions in their Direct3D 12 forms, and the samplers they make on the vkd3d device.

#include "dx12_test_fixture.h"

#include "render/dx12/sampler_desc_dx12.h"

#include "../log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace vessra
{
    TEST(DX12SamplerTable, FiltersAddressModesAndComparisons)
    {
        // Raw numbers on both sides, so the table also pins the values of FilterFunc: renumbering
        // that enum fails here. Entries from 10 up are those ten lower with 0x80 added, as 3 gives
        // 0x05 and 13 gives 0x85.
        const std::pair<uint32_t, uint32_t> filters[] = {
            { 0, 0x00 },  { 1, 0x01 },  { 2, 0x04 },  { 3, 0x05 },  { 5, 0x10 },  { 6, 0x11 },  { 7, 0x14 },
            { 8, 0x15 },  { 9, 0x55 },  { 10, 0x80 }, { 11, 0x81 }, { 12, 0x84 }, { 13, 0x85 }, { 15, 0x90 },
            { 16, 0x91 }, { 17, 0x94 }, { 18, 0x95 }, { 19, 0xD5 },
        };
        for (const auto& [filter, dx12] : filters)
            EXPECT_EQ(static_cast<uint32_t>(GetDX12Filter(static_cast<FilterFunc>(filter))), dx12) << filter;
        // 4 and 14 are the gaps in the table above and 20 is the first value past it. Such a value
        // falls back to point filtering with a warning and does not throw.
        for (uint32_t unknown : { 4u, 14u, 20u })
        {
            // A new capture for each value, so a warning logged for an earlier one cannot satisfy
            // this check.
            LogCapture log;
            EXPECT_EQ(GetDX12Filter(static_cast<FilterFunc>(unknown)), D3D12_FILTER_MIN_MAG_MIP_POINT) << unknown;
            EXPECT_TRUE(log.Contains(LogLevel::Warning, L"Unknown sampler filter func requested. Returning min mag mip point")) << unknown;
        }

        // The D3D12 values start at 1, hence the shift by one. 9 is no known mode and falls back
        // to 3, the same clamp mode that 2 gives.
        const std::pair<uint32_t, uint32_t> modes[] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 }, { 9, 3 } };
        for (const auto& [mode, dx12] : modes)
            EXPECT_EQ(static_cast<uint32_t>(GetDX12AddressMode(static_cast<AddressMode>(mode))), dx12) << mode;

        // Shifted by one in the same way. The unknown value 12 falls back to 1, which is NEVER,
        // the result for 0.
        const std::pair<uint32_t, uint32_t> comparisons[] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 5 },
                                                              { 5, 6 }, { 6, 7 }, { 7, 8 }, { 12, 1 } };
        for (const auto& [func, dx12] : comparisons)
            EXPECT_EQ(static_cast<uint32_t>(GetDX12ComparisonFunc(static_cast<ComparisonFunc>(func))), dx12) << func;
    }

    TEST(DX12SamplerTable, BoundAndStaticSamplersAgree)
    {
        // A border sampler must give the same texels bound or static, and as on Vulkan: transparent
        // black in both forms.
        SamplerDesc desc;
        desc.Filter        = FilterFunc::ComparisonMinMagMipLinear;
        // A different mode on each axis, so mixing up two axes in a conversion gives a visibly
        // wrong value.
        desc.AddressU      = AddressMode::Border;
        desc.AddressV      = AddressMode::Wrap;
        desc.AddressW      = AddressMode::MirrorOnce;
        desc.Comparison    = ComparisonFunc::GreaterEqual;
        desc.MinLOD        = 1.0f;
        desc.MaxLOD        = 4.0f;
        // Set to a value other than zero so that the zeros expected below show the bias being
        // dropped.
        desc.MipLODBias    = 2.0f;
        desc.MaxAnisotropy = 8;
        const D3D12_SAMPLER_DESC        bound    = GetDX12SamplerDesc(desc);
        const D3D12_STATIC_SAMPLER_DESC fixed    = GetDX12StaticSamplerDesc(desc);
        // A static sampler can only pick its border colour from a fixed enum, while a bound one
        // holds four floats. Transparent black is zero in all four channels.
        EXPECT_EQ(fixed.BorderColor, D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK);
        for (float channel : bound.BorderColor)
            EXPECT_EQ(channel, 0.0f);

        EXPECT_EQ(bound.Filter, fixed.Filter);
        EXPECT_EQ(bound.Filter, D3D12_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR);
        EXPECT_EQ(bound.AddressU, D3D12_TEXTURE_ADDRESS_MODE_BORDER);
        EXPECT_EQ(fixed.AddressW, D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE);
        EXPECT_EQ(bound.ComparisonFunc, D3D12_COMPARISON_FUNC_GREATER_EQUAL);
        EXPECT_EQ(fixed.ComparisonFunc, bound.ComparisonFunc);
        EXPECT_EQ(bound.MaxAnisotropy, 8u);
        EXPECT_EQ(bound.MinLOD, 1.0f);
        EXPECT_EQ(fixed.MaxLOD, 4.0f);
        // The bias is not applied, on either API.
        EXPECT_EQ(bound.MipLODBias, 0.0f);
        EXPECT_EQ(fixed.MipLODBias, 0.0f);
        // The conversion receives only the description, which names no register or stage. It
        // yields register 0, space 0 and visibility to all stages, and a caller that needs others
        // has to set them afterwards.
        EXPECT_EQ(fixed.ShaderRegister, 0u);
        EXPECT_EQ(fixed.RegisterSpace, 0u);
        EXPECT_EQ(fixed.ShaderVisibility, D3D12_SHADER_VISIBILITY_ALL);
    }

    TEST_F(Dx12Test, EveryFilterMakesASamplerOnTheDevice)
    {
        // The flags stay zero, so the heap is not shader visible. Only CPU handles are needed to
        // write the samplers.
        D3D12_DESCRIPTOR_HEAP_DESC heapDesc = {};
        heapDesc.Type                       = D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
        // One slot for each filter value from 0 to 19. Slots 4 and 14 stay unwritten.
        heapDesc.NumDescriptors             = 20;
        ComRef<ID3D12DescriptorHeap> heap;
        ASSERT_EQ(Device()->CreateDescriptorHeap(&heapDesc, IID_ID3D12DescriptorHeap, heap.PutVoid()), S_OK);
        D3D12_CPU_DESCRIPTOR_HANDLE handle = {};
        heap->GetCPUDescriptorHandleForHeapStart(&handle);
        const UINT increment = Device()->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);

        SamplerDesc desc; // the defaults: no upper LOD clamp, anisotropy 16
        desc.AddressU = AddressMode::Border;
        for (uint32_t filter = 0; filter < 20; ++filter)
        {
            // These two values name no filter, and converting them would only repeat the point
            // fallback.
            if (filter == 4 || filter == 14)
                continue;
            desc.Filter                          = static_cast<FilterFunc>(filter);
            // Filters from 10 up are the comparison ones and need a real comparison function; the
            // others do not use it.
            desc.Comparison                      = filter >= 10 ? ComparisonFunc::LessEqual : ComparisonFunc::Never;
            const D3D12_SAMPLER_DESC    sampler  = GetDX12SamplerDesc(desc);
            D3D12_CPU_DESCRIPTOR_HANDLE slot     = handle;
            // The filter value doubles as the slot index, so filter 19 writes the last of the 20
            // slots and none is written twice.
            slot.ptr += static_cast<SIZE_T>(filter) * increment;
            Device()->CreateSampler(&sampler, slot);
        }
    }

} // namespace vessra

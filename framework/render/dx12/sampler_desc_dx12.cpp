/*
 * Turns the renderer's own sampler settings into Direct3D 12 values. The two description builders
 * at the end share the filter, address mode and comparison converters above them, so a sampler
 * bound through a view and one baked into a root signature filter and wrap alike. The converters
 * keep no state and give a usable fallback for values they don't know; only the filter one logs a
 * warning.
 */
#include "sampler_desc_dx12.h"

#include "core/assert.h"

#include <cstdint>
#include <iterator>

namespace vessra
{
    namespace
    {
        // Indexed by FilterFunc; the values 4 and 14 name no filter.
        constexpr uint32_t kNoFilter = UINT32_MAX;
        // The entries are D3D12_FILTER values, cast without further change. The second row is the
        // first with 0x80 added, in the same order, so index 2 gives 0x04 and index 12 gives 0x84.
        // The order must follow FilterFunc exactly.
        constexpr uint32_t kFilters[] = {
            0x00, 0x01, 0x04, 0x05, kNoFilter, 0x10, 0x11, 0x14, 0x15, 0x55,
            0x80, 0x81, 0x84, 0x85, kNoFilter, 0x90, 0x91, 0x94, 0x95, 0xD5,
        };
    } // namespace

    D3D12_FILTER GetDX12Filter(FilterFunc filter)
    {
        const auto index = static_cast<size_t>(filter);
        // The range test has to come first, since it keeps an index of 20 or more from reading
        // past the table. Index 4 passes it and is then caught by the kNoFilter entry.
        if (index >= std::size(kFilters) || kFilters[index] == kNoFilter)
        {
            LogWarning(L"Unknown sampler filter func requested. Returning min mag mip point");
            return D3D12_FILTER_MIN_MAG_MIP_POINT;
        }
        return static_cast<D3D12_FILTER>(kFilters[index]);
    }

    D3D12_TEXTURE_ADDRESS_MODE GetDX12AddressMode(AddressMode mode)
    {
        switch (mode)
        {
        case AddressMode::Wrap:       return D3D12_TEXTURE_ADDRESS_MODE_WRAP;
        case AddressMode::Mirror:     return D3D12_TEXTURE_ADDRESS_MODE_MIRROR;
        case AddressMode::Clamp:      return D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
        case AddressMode::Border:     return D3D12_TEXTURE_ADDRESS_MODE_BORDER;
        case AddressMode::MirrorOnce: return D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE;
        default:                      return D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
        }
    }

    D3D12_COMPARISON_FUNC GetDX12ComparisonFunc(ComparisonFunc func)
    {
        switch (func)
        {
        case ComparisonFunc::Less:         return D3D12_COMPARISON_FUNC_LESS;
        case ComparisonFunc::Equal:        return D3D12_COMPARISON_FUNC_EQUAL;
        case ComparisonFunc::LessEqual:    return D3D12_COMPARISON_FUNC_LESS_EQUAL;
        case ComparisonFunc::Greater:      return D3D12_COMPARISON_FUNC_GREATER;
        case ComparisonFunc::NotEqual:     return D3D12_COMPARISON_FUNC_NOT_EQUAL;
        case ComparisonFunc::GreaterEqual: return D3D12_COMPARISON_FUNC_GREATER_EQUAL;
        case ComparisonFunc::Always:       return D3D12_COMPARISON_FUNC_ALWAYS;
        default:                           return D3D12_COMPARISON_FUNC_NEVER;
        }
    }

    D3D12_SAMPLER_DESC GetDX12SamplerDesc(const SamplerDesc& desc)
    {
        D3D12_SAMPLER_DESC dx12 = {};
        dx12.Filter             = GetDX12Filter(desc.Filter);
        dx12.AddressU           = GetDX12AddressMode(desc.AddressU);
        dx12.AddressV           = GetDX12AddressMode(desc.AddressV);
        dx12.AddressW           = GetDX12AddressMode(desc.AddressW);
        dx12.MipLODBias         = 0.0f;
        dx12.MaxAnisotropy      = desc.MaxAnisotropy;
        dx12.ComparisonFunc     = GetDX12ComparisonFunc(desc.Comparison);
        // BorderColor stays (0, 0, 0, 0).
        dx12.MinLOD             = desc.MinLOD;
        dx12.MaxLOD             = desc.MaxLOD;
        return dx12;
    }

    // Repeats the fields of GetDX12SamplerDesc because the two structures are separate types. A
    // change to one mapping has to be made in the other too, or bound and static samplers would
    // differ.
    D3D12_STATIC_SAMPLER_DESC GetDX12StaticSamplerDesc(const SamplerDesc& desc)
    {
        D3D12_STATIC_SAMPLER_DESC dx12 = {};
        dx12.Filter                    = GetDX12Filter(desc.Filter);
        dx12.AddressU                  = GetDX12AddressMode(desc.AddressU);
        dx12.AddressV                  = GetDX12AddressMode(desc.AddressV);
        dx12.AddressW                  = GetDX12AddressMode(desc.AddressW);
        dx12.MipLODBias                = 0.0f;
        dx12.MaxAnisotropy             = desc.MaxAnisotropy;
        dx12.ComparisonFunc            = GetDX12ComparisonFunc(desc.Comparison);
        dx12.BorderColor               = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
        dx12.MinLOD                    = desc.MinLOD;
        dx12.MaxLOD                    = desc.MaxLOD;
        return dx12;
    }

} // namespace vessra

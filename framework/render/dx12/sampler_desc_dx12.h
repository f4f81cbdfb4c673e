#pragma once

// Sampler descriptions in their Direct3D 12 forms, for sampler views and static samplers.

#include "render/sampler.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

namespace vessra
{
    // Unknown values (4, 14, past 19) warn and give min/mag/mip point.
    D3D12_FILTER               GetDX12Filter(FilterFunc filter);
    // Unknown values give clamp.
    D3D12_TEXTURE_ADDRESS_MODE GetDX12AddressMode(AddressMode mode);
    // For samplers: never swapped for inverted depth. Unknown values give never.
    D3D12_COMPARISON_FUNC      GetDX12ComparisonFunc(ComparisonFunc func);

    // Border colour transparent black for both kinds, as on Vulkan, so that a border sampler
    // gives the same texels on every API and whether it is bound or static. The bias is 0: the
    // description's bias is not applied (as on Vulkan).
    D3D12_SAMPLER_DESC        GetDX12SamplerDesc(const SamplerDesc& desc);
    // Register, space and visibility are left 0 for the root signature to fill in.
    D3D12_STATIC_SAMPLER_DESC GetDX12StaticSamplerDesc(const SamplerDesc& desc);

} // namespace vessra

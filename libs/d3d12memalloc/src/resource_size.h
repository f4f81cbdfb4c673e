#pragma once
// How many bytes of a heap a resource takes, and at which alignment.
#include <vkd3d_windows.h>

#include <vkd3d_d3d12.h>

namespace D3D12Qa {

// Bits per texel of a format (per block texel for block-compressed ones); 0 for formats the
// small-texture rule leaves to the device.
UINT BitsPerPixel(DXGI_FORMAT format);
bool IsBlockCompressed(DXGI_FORMAT format);

// Fills info for desc and may set desc.Alignment to the small 4 KiB placement, which the caller
// then passes to the device. E_INVALIDARG when the device answers a size of 0 or the invalid
// UINT64_MAX.
HRESULT ComputeSizeAndAlignment(ID3D12Device* device, D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_ALLOCATION_INFO& info);

} // namespace D3D12Qa

#pragma once

// Resource formats and creation flags in their Direct3D 12 forms.

#include "render/gpu_resource.h"
#include "render/resource_format.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <cstdint>

namespace vessra
{
    // Fatal for a format without a DXGI form (the signed and unsigned integer BGRA8 forms,
    // BGR10A2) and for values past the table.
    DXGI_FORMAT GetDXGIFormat(ResourceFormat format);
    // Whether GetDXGIFormat has a form for the format.
    bool HasDXGIFormat(ResourceFormat format);

    // The linear form of an sRGB format (views that write, which cannot be sRGB); others unchanged.
    DXGI_FORMAT GetDXGINonSRGBFormat(DXGI_FORMAT format);

    // Bytes per texel, or per 4x4 block of a block-compressed format, for texture uploads. Formats
    // uploads do not know log an error and give 0.
    uint32_t GetDXGIFormatStride(ResourceFormat format);

    // Render target, depth stencil, unordered access, deny shader resource and simultaneous access;
    // the other bits have no Direct3D 12 flag and are dropped.
    D3D12_RESOURCE_FLAGS GetDX12ResourceFlags(ResourceFlags flags);

} // namespace vessra

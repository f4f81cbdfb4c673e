#pragma once

// Descriptor descriptions of texture and buffer views, worked out on the CPU from the created
// resource and the neutral request.

#include "render/resource_view.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <cstdint>

namespace vessra
{
    struct BufferDesc;
    struct TextureDesc;

    // The descriptor description of a texture view, worked out from the created resource, the
    // texture's description and the request (-1 rules as in ResourceView::BindTextureResource).
    struct DX12TextureViewDesc
    {
        D3D12_SHADER_RESOURCE_VIEW_DESC  Srv = {};
        D3D12_UNORDERED_ACCESS_VIEW_DESC Uav = {};
        D3D12_RENDER_TARGET_VIEW_DESC    Rtv = {};
        D3D12_DEPTH_STENCIL_VIEW_DESC    Dsv = {};
        DXGI_FORMAT                      Format = DXGI_FORMAT_UNKNOWN; // the view's
        uint32_t                         Width  = 0;                   // extent of the first mip seen
        uint32_t                         Height = 0;
    };

    // False with a message naming what is wrong when the resource cannot be seen that way
    // (kind, dimension, mip or layers out of range). Pure.
    bool MakeDX12TextureViewDesc(const D3D12_RESOURCE_DESC& resource, const TextureDesc& texture, ResourceViewType type,
                                 TextureDimension dimension, int32_t mip, int32_t arraySize, int32_t firstSlice,
                                 DX12TextureViewDesc& view, const wchar_t** ppError);

    struct DX12BufferViewDesc
    {
        D3D12_SHADER_RESOURCE_VIEW_DESC  Srv = {};
        D3D12_UNORDERED_ACCESS_VIEW_DESC Uav = {};
        D3D12_CONSTANT_BUFFER_VIEW_DESC  Cbv = {};
    };

    // Structured views of stride-sized elements (index buffers: 2 or 4 bytes by their format);
    // constant buffer views at address, their size rounded up to 256 bytes. -1 as in
    // ResourceView::BindBufferResource. False with a message for a stride of 0 or a range past
    // the buffer. Pure.
    bool MakeDX12BufferViewDesc(const BufferDesc& buffer, ResourceViewType type, int32_t firstElement, int32_t elementCount,
                                D3D12_GPU_VIRTUAL_ADDRESS address, DX12BufferViewDesc& view, const wchar_t** ppError);

    // Whether views of the type may be written into the heap of heapType.
    bool IsViewTypeAllowedInHeap(ResourceViewType type, ResourceViewHeapType heapType);

    // Critical for a slot past a view's count slots, and for a view of the type in a heap of
    // heapType that cannot hold it: the descriptor would land in another view's slots, past the
    // heap, or in a heap of another kind.
    void CheckViewSlot(ResourceViewType type, ResourceViewHeapType heapType, uint32_t index, uint32_t count);

} // namespace vessra

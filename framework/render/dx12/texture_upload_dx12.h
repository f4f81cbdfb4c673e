#pragma once

// Texture and buffer descriptions in their Direct3D 12 form, and texture uploads and read-backs
// laid out by the device's copyable footprints.

#include "render/buffer.h"
#include "render/texture.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <cstdint>
#include <vector>

namespace vessra
{
    // The texture's own dimension (a volume keeps its depth); mip count 0 asks for the full chain.
    D3D12_RESOURCE_DESC GetDX12TextureDesc(const TextureDesc& desc);

    // The creation description of a texture: its own dimension and flags, the full chain for mip
    // count 0, and a typeless format where views must see it in two forms (depth textures read
    // by shaders, sRGB textures with unordered access, whose UAV is UNORM).
    D3D12_RESOURCE_DESC GetDX12TextureCreateDesc(const TextureDesc& desc);

    // Alignment 0: the runtime picks it (an explicit 256 is refused for buffers).
    D3D12_RESOURCE_DESC GetDX12BufferDesc(uint64_t size, ResourceFlags flags);

    // Where each sub-resource (mip + slice x mips) of a created texture lies in a linear buffer.
    struct TextureFootprints
    {
        std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> Placed;
        std::vector<UINT>                               RowCounts; // rows of texels, or of 4x4 blocks
        std::vector<uint64_t>                           RowSizes;  // bytes of one row without padding
        UINT64                                          TotalSize = 0;
        uint32_t                                        MipCount  = 0;
        uint32_t                                        SliceCount = 0; // array slices; 1 for volumes
    };

    // Footprints of every sub-resource of the created resource's description.
    TextureFootprints GetTextureFootprints(ID3D12Device* pDevice, const D3D12_RESOURCE_DESC& createdDesc);

    // Writes the source into pStaging at the footprints. The source holds the slices one after
    // another, each with its mips from the largest down, every depth slice's rows tightly packed.
    // A format without an upload stride writes nothing and returns false (with the error).
    bool WriteTextureUpload(ResourceFormat format, const TextureFootprints& footprints, TextureDataBlock& source, uint8_t* pStaging);

    // One copy per sub-resource between a buffer laid out by the footprints (at stagingOffset)
    // and the texture: buffer to texture for uploads, texture to buffer for read-backs.
    void RecordTextureUpload(ID3D12GraphicsCommandList* pList, ID3D12Resource* pStaging, uint64_t stagingOffset,
                             ID3D12Resource* pTexture, const TextureFootprints& footprints);
    void RecordTextureReadBack(ID3D12GraphicsCommandList* pList, ID3D12Resource* pTexture, ID3D12Resource* pReadBack,
                               const TextureFootprints& footprints);

    // The rows of a read-back laid out by the footprints, packed as WriteTextureUpload's source.
    std::vector<uint8_t> PackTextureReadBack(const TextureFootprints& footprints, const uint8_t* pMapped);

} // namespace vessra

/*
 * Turns the engine's texture and buffer descriptions into Direct3D 12 ones and moves texel data
 * between tightly packed memory and pitch-aligned linear buffers. An upload asks
 * GetTextureFootprints for the layout, writes the texels into mapped staging memory with
 * WriteTextureUpload, then records the copies with RecordTextureUpload. A read-back uses the same
 * footprints the other way: RecordTextureReadBack, then PackTextureReadBack once the GPU has
 * finished. These steps share one sub-resource order, mips within slices, so changing it in one
 * place breaks the others. The recording functions add copies and no barriers, so the caller puts
 * the resources into copy states.
 */
#include "texture_upload_dx12.h"

#include "resource_format_dx12.h"

#include "core/assert.h"

#include <cstring>

namespace vessra
{
    D3D12_RESOURCE_DESC GetDX12TextureDesc(const TextureDesc& desc)
    {
        D3D12_RESOURCE_DESC result = {};
        switch (desc.Dimension)
        {
        case TextureResourceDimension::Texture1D:
            result.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D;
            break;
        case TextureResourceDimension::Texture3D:
            result.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D;
            break;
        // Cube maps land here too: Direct3D 12 has no cube resource dimension, so a cube is a 2D
        // texture whose array slices are its faces.
        default:
            result.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
            break;
        }
        result.Alignment          = 0;
        result.Width              = desc.Width;
        // Direct3D 12 wants a height of 1 for a 1D texture, so whatever the description holds
        // there is ignored.
        result.Height             = desc.Dimension == TextureResourceDimension::Texture1D ? 1 : desc.Height;
        result.DepthOrArraySize   = static_cast<UINT16>(desc.DepthOrArraySize);
        result.MipLevels          = static_cast<UINT16>(desc.MipCount);
        result.Format             = GetDXGIFormat(desc.Format);
        result.SampleDesc.Count   = 1;
        result.SampleDesc.Quality = 0;
        result.Layout             = D3D12_TEXTURE_LAYOUT_UNKNOWN;
        result.Flags              = GetDX12ResourceFlags(desc.Flags);
        return result;
    }

    D3D12_RESOURCE_DESC GetDX12TextureCreateDesc(const TextureDesc& desc)
    {
        if (desc.Dimension == TextureResourceDimension::CubeMap && desc.DepthOrArraySize % 6 != 0)
            CriticalError(L"The number of slices of the cubemap texture isn't a mutiple of 6");

        D3D12_RESOURCE_DESC result = GetDX12TextureDesc(desc);
        const bool shaderRead = !HasFlag(desc.Flags, ResourceFlags::DenyShaderResource);
        const bool uav        = HasFlag(desc.Flags, ResourceFlags::AllowUnorderedAccess);
        switch (result.Format)
        {
        // A depth resource is viewed as depth by its DSV and as a colour format by shaders.
        case DXGI_FORMAT_D32_FLOAT:
            // Typeless lets the depth view use D32_FLOAT and the shader view R32_FLOAT on one
            // resource. With DenyShaderResource set, the typed format stays.
            if (shaderRead)
                result.Format = DXGI_FORMAT_R32_TYPELESS;
            break;
        case DXGI_FORMAT_D16_UNORM:
            if (shaderRead)
                result.Format = DXGI_FORMAT_R16_TYPELESS;
            break;
        // Unordered access cannot be sRGB: the resource is typeless, its UAV UNORM, the others sRGB.
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            if (uav)
                result.Format = DXGI_FORMAT_R8G8B8A8_TYPELESS;
            break;
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            if (uav)
                result.Format = DXGI_FORMAT_B8G8R8A8_TYPELESS;
            break;
        default:
            break;
        }
        return result;
    }

    D3D12_RESOURCE_DESC GetDX12BufferDesc(uint64_t size, ResourceFlags flags)
    {
        D3D12_RESOURCE_DESC result = {};
        result.Dimension           = D3D12_RESOURCE_DIMENSION_BUFFER;
        result.Alignment           = 0;
        result.Width               = size;
        result.Height              = 1;
        result.DepthOrArraySize    = 1;
        result.MipLevels           = 1;
        // A buffer has no texel format and must be row-major; Direct3D 12 rejects other values for
        // this dimension.
        result.Format              = DXGI_FORMAT_UNKNOWN;
        result.SampleDesc.Count    = 1;
        result.Layout              = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        result.Flags               = GetDX12ResourceFlags(flags);
        return result;
    }

    TextureFootprints GetTextureFootprints(ID3D12Device* pDevice, const D3D12_RESOURCE_DESC& createdDesc)
    {
        TextureFootprints result;
        // createdDesc must come from the created resource, where a requested mip count of 0 has
        // become the real number; a 0 here would give no footprints at all.
        result.MipCount   = createdDesc.MipLevels;
        // For a volume DepthOrArraySize is the depth, and depth slices are not sub-resources: one
        // footprint per mip covers them through its Footprint.Depth.
        result.SliceCount = createdDesc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1u : createdDesc.DepthOrArraySize;
        if (result.MipCount == 0)
            CriticalError(L"Texture footprints need the created resource's mip count.");
        const uint32_t count = result.MipCount * result.SliceCount;
        result.Placed.resize(count);
        result.RowCounts.resize(count);
        result.RowSizes.resize(count);
        // Offsets are based at 0, so a caller that places the data elsewhere adds its own offset.
        // The device aligns each row pitch to 256 bytes and each sub-resource to 512, which is why
        // RowSizes is kept beside the pitch.
        pDevice->GetCopyableFootprints(&createdDesc, 0, count, 0, result.Placed.data(), result.RowCounts.data(),
                                       reinterpret_cast<UINT64*>(result.RowSizes.data()), &result.TotalSize);
        return result;
    }

    bool WriteTextureUpload(ResourceFormat format, const TextureFootprints& footprints, TextureDataBlock& source, uint8_t* pStaging)
    {
        // Without a stride the source pitch would be 0 and every row would repeat the first bytes.
        const uint32_t stride = GetDXGIFormatStride(format);
        if (stride == 0)
        {
            LogError(L"Cannot upload a texture of format %u: it has no upload stride.", static_cast<uint32_t>(format));
            return false;
        }
        const uint32_t blockEdge = IsBlockCompressed(format) ? 4 : 1;

        uint64_t sourceOffset = 0;
        for (uint32_t slice = 0; slice < footprints.SliceCount; ++slice)
        {
            for (uint32_t mip = 0; mip < footprints.MipCount; ++mip)
            {
                // Direct3D 12 numbers sub-resources this way: with 5 mips, mip 2 of slice 1 is 7.
                const uint32_t                            index = mip + slice * footprints.MipCount;
                const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& place = footprints.Placed[index];
                // Block-compressed footprints are padded to whole blocks: width / 4 blocks per row.
                const uint32_t sourcePitch = stride * (place.Footprint.Width / blockEdge);
                // RowCounts covers one depth slice, so a volume multiplies it by the mip's depth.
                // A 100x50 mip with a stride of 4 gives a source pitch of 400, a row pitch of 512
                // and 50 rows, moving sourceOffset on by 20000.
                const uint32_t rows        = footprints.RowCounts[index] * place.Footprint.Depth;
                source.CopyTextureData(pStaging + place.Offset, place.Footprint.RowPitch, sourcePitch, rows,
                                       static_cast<uint32_t>(sourceOffset));
                sourceOffset += static_cast<uint64_t>(rows) * sourcePitch;
            }
        }
        return true;
    }

    void RecordTextureUpload(ID3D12GraphicsCommandList* pList, ID3D12Resource* pStaging, uint64_t stagingOffset,
                             ID3D12Resource* pTexture, const TextureFootprints& footprints)
    {
        for (uint32_t index = 0; index < footprints.Placed.size(); ++index)
        {
            D3D12_TEXTURE_COPY_LOCATION source = {};
            source.pResource                   = pStaging;
            source.Type                        = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
            source.PlacedFootprint             = footprints.Placed[index];
            // Changes the local copy, so the shared footprints stay based at 0. The sum must
            // remain a multiple of 512, so stagingOffset has to be one as well.
            source.PlacedFootprint.Offset += stagingOffset;
            D3D12_TEXTURE_COPY_LOCATION destination = {};
            destination.pResource                   = pTexture;
            destination.Type                        = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
            destination.SubresourceIndex            = index;
            // A null source box copies the whole sub-resource.
            pList->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
        }
    }

    void RecordTextureReadBack(ID3D12GraphicsCommandList* pList, ID3D12Resource* pTexture, ID3D12Resource* pReadBack,
                               const TextureFootprints& footprints)
    {
        for (uint32_t index = 0; index < footprints.Placed.size(); ++index)
        {
            D3D12_TEXTURE_COPY_LOCATION source = {};
            source.pResource                   = pTexture;
            source.Type                        = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
            source.SubresourceIndex            = index;
            D3D12_TEXTURE_COPY_LOCATION destination = {};
            destination.pResource                   = pReadBack;
            destination.Type                        = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
            // No offset is added here, so the read-back buffer holds the data from its first byte
            // and needs at least TotalSize bytes.
            destination.PlacedFootprint             = footprints.Placed[index];
            pList->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);
        }
    }

    std::vector<uint8_t> PackTextureReadBack(const TextureFootprints& footprints, const uint8_t* pMapped)
    {
        std::vector<uint8_t> packed;
        for (uint32_t index = 0; index < footprints.Placed.size(); ++index)
        {
            const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& place = footprints.Placed[index];
            const uint32_t rows = footprints.RowCounts[index] * place.Footprint.Depth;
            const size_t   size = static_cast<size_t>(footprints.RowSizes[index]);
            for (uint32_t row = 0; row < rows; ++row)
            {
                // Depth slices follow each other at RowPitch times the row count, so one row index
                // walks a whole volume mip. Rows of 400 bytes at a pitch of 512 are read from 0,
                // 512 and 1024 and end up packed at 0, 400 and 800.
                const uint8_t* pRow = pMapped + place.Offset + static_cast<uint64_t>(row) * place.Footprint.RowPitch;
                packed.insert(packed.end(), pRow, pRow + size);
            }
        }
        return packed;
    }

} // namespace vessra

/*
 * Builds texture descriptions, creates textures from them, and works out how many bytes an upload
 * takes. A texture keeps its own copy of the description, and a resize edits that copy before the
 * image is rebuilt from it. The destructor drops cached raster views that refer to the texture.
 */
#include "texture.h"

#include "raster_view.h"

#include "core/assert.h"

#include <algorithm>
#include <utility>

namespace vessra
{
    TextureDesc TextureDesc::Tex2D(const wchar_t* name, ResourceFormat format, uint32_t width, uint32_t height, uint32_t arraySize,
                                   uint32_t mipCount, ResourceFlags flags)
    {
        TextureDesc desc;
        desc.Format           = format;
        desc.Flags            = flags;
        desc.Width            = width;
        desc.Height           = height;
        desc.Dimension        = TextureResourceDimension::Texture2D;
        desc.DepthOrArraySize = arraySize;
        desc.MipCount         = mipCount;
        // A null name becomes an empty one, because a std::wstring must not be assigned a null
        // pointer.
        desc.Name             = name ? name : L"";
        return desc;
    }

    std::unique_ptr<Texture> Texture::CreateTexture(const TextureDesc* pDesc, ResourceState initialState,
                                                    TextureResizeFunction resizeFunction)
    {
        return std::make_unique<Texture>(pDesc, initialState, std::move(resizeFunction));
    }

    std::unique_ptr<Texture> Texture::CreateContentTexture(const TextureDesc* pDesc)
    {
        return std::make_unique<Texture>(pDesc, ResourceState::CopyDest, nullptr);
    }

    // A null resource is accepted and simply gets no owner. No resize function is set, so resizing
    // such a texture is a critical error.
    Texture::Texture(const TextureDesc* pDesc, std::unique_ptr<GPUResource> pResource)
        : m_textureDesc(*pDesc)
        , m_pResource(std::move(pResource))
    {
        if (m_pResource)
            m_pResource->SetOwner(this);
    }

    Texture::~Texture()
    {
        // Cached render-target views of this texture must not outlive it.
        ReleaseRasterViews(this);
    }

    void Texture::OnRenderingResolutionResize(uint32_t displayWidth, uint32_t displayHeight, uint32_t renderWidth, uint32_t renderHeight)
    {
        if (!m_resizeFunction)
            CriticalError(L"There's no method to resize the texture");
        // The function changes the description in place, so it has to run before Recreate, which
        // reads it.
        m_resizeFunction(m_textureDesc, displayWidth, displayHeight, renderWidth, renderHeight);
        Recreate();
    }

    uint64_t Texture::ComputeSliceUploadSize(const TextureDesc& desc, uint32_t mipCount)
    {
        // A block size of 0 makes the total 0.
        const uint32_t blockSize = GetBlockSize(desc.Format);
        const bool     bc        = IsBlockCompressed(desc.Format);
        const bool     is3D      = desc.Dimension == TextureResourceDimension::Texture3D;
        constexpr uint32_t kBlockEdge = 4; // BC formats store 4x4 texel blocks

        uint64_t total  = 0;
        uint32_t width  = desc.Width;
        uint32_t height = desc.Height;
        // Only a 3D texture's depth counts here and halves with the mips; array slices are left to
        // the caller to multiply.
        uint32_t depth  = is3D ? desc.DepthOrArraySize : 1;
        for (uint32_t mip = 0; mip < mipCount; ++mip)
        {
            const uint64_t columns = bc ? (width + kBlockEdge - 1) / kBlockEdge : width;
            const uint64_t rows    = bc ? (height + kBlockEdge - 1) / kBlockEdge : height;
            // A full 8x8 BC3 chain has 4 + 1 + 1 + 1 = 7 blocks of 16 bytes, 112 in all.
            total += blockSize * columns * rows * depth;
            width  = std::max(width / 2, 1u);
            height = std::max(height / 2, 1u);
            depth  = std::max(depth / 2, 1u);
        }
        return total;
    }

} // namespace vessra

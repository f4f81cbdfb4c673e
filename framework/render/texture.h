#pragma once

#include "gpu_resource.h"
#include "resource_format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    enum class TextureResourceDimension : uint32_t
    {
        Unknown   = 0,
        Texture1D = 1,
        Texture2D = 2,
        Texture3D = 3,
        CubeMap   = 4,
    };

    struct TextureDesc
    {
        ResourceFormat           Format           = ResourceFormat::Unknown;
        ResourceFlags            Flags            = ResourceFlags::None;
        uint32_t                 Width            = 0;
        uint32_t                 Height           = 0;
        TextureResourceDimension Dimension        = TextureResourceDimension::Unknown;
        uint32_t                 DepthOrArraySize = 0; // 3D: depth; else array slices (cube maps: faces, a multiple of 6)
        uint32_t                 MipCount         = 0; // 0: the full chain
        std::wstring             Name;

        static TextureDesc Tex2D(const wchar_t* name, ResourceFormat format, uint32_t width, uint32_t height,
                                 uint32_t arraySize, uint32_t mipCount, ResourceFlags flags);
    };

    // Rewrites the description for a new resolution (desc, displayWidth, displayHeight, renderWidth, renderHeight).
    using TextureResizeFunction = std::function<void(TextureDesc&, uint32_t, uint32_t, uint32_t, uint32_t)>;

    // Pixel source of a texture upload. Loaders derive from it (files, decoded images, memory).
    class TextureDataBlock
    {
    public:
        virtual ~TextureDataBlock() = default;

        virtual bool LoadTextureData(const wchar_t* path, float alphaThreshold, TextureDesc& desc) = 0;

        // Copies rowCount rows of srcRowPitch bytes, starting srcOffset bytes into the source data,
        // to pDst with dstRowPitch bytes between rows.
        virtual void CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount,
                                     uint32_t srcOffset) = 0;
    };

    // A texture description together with the image that implements it.
    class Texture
    {
    public:
        static std::unique_ptr<Texture> CreateTexture(const TextureDesc* pDesc, ResourceState initialState,
                                                      TextureResizeFunction resizeFunction = nullptr);
        // Loaded content: starts in CopyDest, not resizable.
        static std::unique_ptr<Texture> CreateContentTexture(const TextureDesc* pDesc);
        // Whether the device can make an image of this description (format, use and size).
        static bool IsSupportedByDevice(const TextureDesc* pDesc);

        Texture(const TextureDesc* pDesc, ResourceState initialState, TextureResizeFunction resizeFunction);
        // Adopts an existing resource (swap-chain back buffers); the texture becomes its owner.
        Texture(const TextureDesc* pDesc, std::unique_ptr<GPUResource> pResource);
        virtual ~Texture();

        Texture(const Texture&)            = delete;
        Texture& operator=(const Texture&) = delete;

        virtual bool IsSwapChain() const { return false; }

        // Uploads every mip of every slice through the upload heap and waits for the copy. The
        // texture must be in CopyDest and stays there.
        void CopyData(TextureDataBlock* pTextureDataBlock);

        // Critical error when the texture has no resize function.
        void OnRenderingResolutionResize(uint32_t displayWidth, uint32_t displayHeight, uint32_t renderWidth,
                                         uint32_t renderHeight);
        // Rebuilds the image from the current description, keeping the first sub-resource's state.
        void Recreate();

        const TextureDesc&  GetDesc() const { return m_textureDesc; }
        GPUResource*        GetResource() { return m_pResource.get(); }
        const GPUResource*  GetResource() const { return m_pResource.get(); }
        bool                IsResizable() const { return static_cast<bool>(m_resizeFunction); }

        // Bytes of one slice with every mip, as the upload lays them out; 0 for formats without a block size.
        static uint64_t ComputeSliceUploadSize(const TextureDesc& desc, uint32_t mipCount);

    protected:
        TextureDesc                  m_textureDesc;
        std::unique_ptr<GPUResource> m_pResource;
        TextureResizeFunction        m_resizeFunction;
    };

    // One whole-resource copy into a texture: image to image (mip 0, layer 0, the smaller extent)
    // or buffer to image (offset 0, every layer of mip 0). The destination must be an image.
    struct TextureCopyDesc
    {
        TextureCopyDesc() = default;
        TextureCopyDesc(const GPUResource* pSrc, const GPUResource* pDst);

        const GPUResource* pSource      = nullptr;
        const GPUResource* pDestination = nullptr;
    };

} // namespace vessra

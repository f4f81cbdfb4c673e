#pragma once

#include "buffer.h"
#include "texture.h"

#include "core/resolution_info.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vessra
{
    // Owns the textures and buffers made at run time by name (configured render resources,
    // module targets, particle buffers), finds textures by name, and resizes the resizable ones
    // when the resolution changes. Creation, lookup and resizing are safe across threads.
    class DynamicResourcePool
    {
    public:
        DynamicResourcePool();
        virtual ~DynamicResourcePool();

        DynamicResourcePool(const DynamicResourcePool&)            = delete;
        DynamicResourcePool& operator=(const DynamicResourcePool&) = delete;

        // A render or depth target (by the format), starting in ShaderResource.
        Texture* CreateRenderTexture(const TextureDesc* pDesc, TextureResizeFunction resizeFunction = nullptr);
        Texture* CreateTexture(const TextureDesc* pDesc, ResourceState initialState, TextureResizeFunction resizeFunction = nullptr);
        Buffer*  CreateBuffer(const BufferDesc* pDesc, ResourceState initialState, BufferResizeFunction resizeFunction = nullptr);

        // Deletes the pool's buffer or texture that owns this resource (later entries keep their
        // order); logs an error when the pool holds no such owner. The GPU must be done with it.
        void DestroyResource(const GPUResource* pResource);

        // The first texture of that exact name (case-sensitive), or null.
        Texture* GetTexture(const wchar_t* name);

        // After the device was flushed: every resizable texture, then every resizable buffer,
        // rewrites its description for the new sizes and recreates its resource.
        void OnResolutionChanged(const ResolutionInfo& info);

    private:
        struct NamedTexture
        {
            std::wstring             Name;
            std::unique_ptr<Texture> pTexture;
        };
        struct NamedBuffer
        {
            std::wstring            Name;
            std::unique_ptr<Buffer> pBuffer;
        };

        Texture* AddTexture(std::unique_ptr<Texture> pTexture);

        std::vector<NamedTexture> m_textures; // creation order
        std::vector<NamedBuffer>  m_buffers;  // creation order
        std::vector<Texture*>     m_resizableTextures;
        std::vector<Buffer*>      m_resizableBuffers;
        std::mutex                m_mutex;
    };

} // namespace vessra

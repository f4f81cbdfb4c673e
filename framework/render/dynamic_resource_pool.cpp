/*
 * Keeps run-time textures and buffers in owning lists, with a second list of raw pointers to those
 * that follow the resolution. Creation adds to both under the mutex, and destruction must remove
 * from both. Callers receive plain pointers that stay valid until DestroyResource or the pool's
 * end.
 */
#include "dynamic_resource_pool.h"

#include "core/assert.h"
#include "core/framework.h"

#include <algorithm>
#include <cwchar>
#include <functional>

namespace vessra
{
    DynamicResourcePool::DynamicResourcePool() = default;

    // The raw pointer lists are emptied before the owners, so they never hold a pointer to a
    // deleted object.
    DynamicResourcePool::~DynamicResourcePool()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_resizableTextures.clear();
        m_resizableBuffers.clear();
        m_textures.clear();
        m_buffers.clear();
    }

    // The raw pointer is taken before the move and stays good when the vector grows, since only
    // the unique_ptr moves, not the texture.
    Texture* DynamicResourcePool::AddTexture(std::unique_ptr<Texture> pTexture)
    {
        Texture*                    pResult = pTexture.get();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_textures.push_back({ pResult->GetDesc().Name, std::move(pTexture) });
        if (pResult->IsResizable())
            m_resizableTextures.push_back(pResult);
        return pResult;
    }

    Texture* DynamicResourcePool::CreateRenderTexture(const TextureDesc* pDesc, TextureResizeFunction resizeFunction)
    {
        TextureDesc desc = *pDesc;
        // The target flag goes into a copy, leaving the caller's description alone, and is set
        // before the device check so that the check covers use as a target.
        desc.Flags |= IsDepth(desc.Format) ? ResourceFlags::AllowDepthStencil : ResourceFlags::AllowRenderTarget;
        // A target the device cannot make is the caller's failure to report, not the program's end.
        if (!Texture::IsSupportedByDevice(&desc))
        {
            LogError(L"The device cannot make render target %ls with its format and use.", desc.Name.c_str());
            return nullptr;
        }
        return AddTexture(Texture::CreateTexture(&desc, ResourceState::ShaderResource, std::move(resizeFunction)));
    }

    Texture* DynamicResourcePool::CreateTexture(const TextureDesc* pDesc, ResourceState initialState, TextureResizeFunction resizeFunction)
    {
        return AddTexture(Texture::CreateTexture(pDesc, initialState, std::move(resizeFunction)));
    }

    // The buffer is made before the lock is taken, so a slow creation does not hold up other
    // threads.
    Buffer* DynamicResourcePool::CreateBuffer(const BufferDesc* pDesc, ResourceState initialState, BufferResizeFunction resizeFunction)
    {
        std::unique_ptr<Buffer>     pBuffer = Buffer::CreateBufferResource(pDesc, initialState, std::move(resizeFunction));
        Buffer*                     pResult = pBuffer.get();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_buffers.push_back({ pDesc->Name, std::move(pBuffer) });
        if (pResult->IsResizable())
            m_resizableBuffers.push_back(pResult);
        return pResult;
    }

    // Takes the resource but deletes its owner, so pResource must not be used after a successful
    // call. Null is ignored.
    void DynamicResourcePool::DestroyResource(const GPUResource* pResource)
    {
        if (!pResource)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (pResource->GetOwnerType() == OwnerType::Buffer)
        {
            const Buffer* pBuffer = pResource->GetBuffer();
            auto found = std::find_if(m_buffers.begin(), m_buffers.end(), [pBuffer](const NamedBuffer& entry) { return entry.pBuffer.get() == pBuffer; });
            if (found != m_buffers.end())
            {
                // A later resize must not reach the deleted buffer.
                std::erase(m_resizableBuffers, found->pBuffer.get());
                m_buffers.erase(found);
                return;
            }
        }
        else if (const Texture* pTexture = pResource->GetTexture())
        {
            auto found = std::find_if(m_textures.begin(), m_textures.end(), [pTexture](const NamedTexture& entry) { return entry.pTexture.get() == pTexture; });
            if (found != m_textures.end())
            {
                // Removed from the resize list while the owner still lives; the erase after it
                // deletes the texture.
                std::erase(m_resizableTextures, found->pTexture.get());
                m_textures.erase(found);
                return;
            }
        }
        // Reached only when nothing was deleted, so the resource's name can still be read.
        LogError(L"Could not find resource %ls for destruction.", pResource->GetName().c_str());
    }

    // A linear search in creation order: of two textures with one name the older is returned, and
    // the newer becomes reachable once the older is destroyed.
    Texture* DynamicResourcePool::GetTexture(const wchar_t* name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (IsMainThreadWhileRunning())
            LogError(L"Performance Warning: Search for texture by name on the main thread while app is running.");
        // Comparing a wstring with a null pointer is undefined, hence the early return.
        if (!name)
            return nullptr;
        for (const NamedTexture& entry : m_textures)
        {
            if (entry.Name == name)
                return entry.pTexture.get();
        }
        return nullptr;
    }

    // The lock is held through every resize and std::mutex is not recursive, so code reached from
    // these calls must not call back into the pool on this thread. The objects stay the same, so
    // pointers given out earlier remain valid.
    void DynamicResourcePool::OnResolutionChanged(const ResolutionInfo& info)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Texture* pTexture : m_resizableTextures)
            pTexture->OnRenderingResolutionResize(info.DisplayWidth, info.DisplayHeight, info.RenderWidth, info.RenderHeight);
        for (Buffer* pBuffer : m_resizableBuffers)
            pBuffer->OnRenderingResolutionResize(info.DisplayWidth, info.DisplayHeight, info.RenderWidth, info.RenderHeight);
    }

} // namespace vessra

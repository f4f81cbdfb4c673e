#include "dynamic_resource_pool.h"

#include "core/assert.h"
#include "core/framework.h"

#include <cwchar>
#include <functional>

namespace vessra
{
    DynamicResourcePool::DynamicResourcePool() = default;

    DynamicResourcePool::~DynamicResourcePool()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_resizableTextures.clear();
        m_resizableBuffers.clear();
        m_textures.clear();
        m_buffers.clear();
    }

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

    Texture* DynamicResourcePool::GetTexture(const wchar_t* name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (IsMainThreadWhileRunning())
            LogError(L"Performance Warning: Search for texture by name on the main thread while app is running.");
        if (!name)
            return nullptr;
        for (const NamedTexture& entry : m_textures)
        {
            if (entry.Name == name)
                return entry.pTexture.get();
        }
        return nullptr;
    }

    void DynamicResourcePool::OnResolutionChanged(const ResolutionInfo& info)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Texture* pTexture : m_resizableTextures)
            pTexture->OnRenderingResolutionResize(info.DisplayWidth, info.DisplayHeight, info.RenderWidth, info.RenderHeight);
        for (Buffer* pBuffer : m_resizableBuffers)
            pBuffer->OnRenderingResolutionResize(info.DisplayWidth, info.DisplayHeight, info.RenderWidth, info.RenderHeight);
    }

} // namespace vessra

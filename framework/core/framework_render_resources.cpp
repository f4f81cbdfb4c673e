// Render targets shared by name, the render and display resolutions, and resize propagation.
#include "framework.h"

#include "assert.h"
#include "log.h"
#include "render_module.h"
#include "resource_resized_listener.h"

#include "render/device.h"
#include "render/dynamic_resource_pool.h"
#include "render/resource_format.h"
#include "render/texture.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // The configured main colour target every colour-writing callback draws into.
        constexpr wchar_t kMainColorTargetName[] = L"HDR11Color";

        void ResizeToDisplay(TextureDesc& desc, uint32_t displayWidth, uint32_t displayHeight, uint32_t, uint32_t)
        {
            desc.Width  = displayWidth;
            desc.Height = displayHeight;
        }

        void ResizeToRender(TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight)
        {
            desc.Width  = renderWidth;
            desc.Height = renderHeight;
        }
    } // namespace

    ResourceResizedListener::~ResourceResizedListener()
    {
        if (Framework* framework = GetFramework())
            framework->RemoveResourceResizedListener(this);
    }

    UpscaleState Framework::GetUpscaleState() const
    {
        return m_upscalingEnabled ? m_upscaleState : UpscaleState::None;
    }

    void Framework::SetUpscaleState(UpscaleState state)
    {
        m_upscaleState = state;
    }

    void Framework::GetUpscaledRenderInfo(uint32_t& width, uint32_t& height, float& renderToDisplayRatioX,
                                          float& renderToDisplayRatioY) const
    {
        // The stored state is read on purpose without the enabled flag: a module that drew the
        // display-size image set PostUpscale itself.
        if (m_upscaleState == UpscaleState::PreUpscale)
        {
            width                 = m_resolutionInfo.RenderWidth;
            height                = m_resolutionInfo.RenderHeight;
            renderToDisplayRatioX = static_cast<float>(m_resolutionInfo.RenderWidth) / static_cast<float>(m_resolutionInfo.DisplayWidth);
            renderToDisplayRatioY = static_cast<float>(m_resolutionInfo.RenderHeight) / static_cast<float>(m_resolutionInfo.DisplayHeight);
        }
        else
        {
            width                 = m_resolutionInfo.DisplayWidth;
            height                = m_resolutionInfo.DisplayHeight;
            renderToDisplayRatioX = 1.0f;
            renderToDisplayRatioY = 1.0f;
        }
    }

    int32_t Framework::CreateRenderResources()
    {
        for (const auto& [name, definition] : m_config.RenderResources)
        {
            TextureDesc desc;
            desc.Format = definition.Format;
            // The pool adds render-target or depth-stencil use by format.
            desc.Flags  = definition.AllowUAV ? ResourceFlags::AllowUnorderedAccess : ResourceFlags::None;
            desc.Width            = definition.RenderResolution ? m_resolutionInfo.RenderWidth : m_resolutionInfo.DisplayWidth;
            desc.Height           = definition.RenderResolution ? m_resolutionInfo.RenderHeight : m_resolutionInfo.DisplayHeight;
            desc.Dimension        = TextureResourceDimension::Texture2D;
            desc.DepthOrArraySize = 1;
            desc.MipCount         = 1;
            desc.Name             = name;

            const TextureResizeFunction resize = definition.RenderResolution ? TextureResizeFunction(ResizeToRender)
                                                                             : TextureResizeFunction(ResizeToDisplay);
            if (m_dynamicResourcePool->CreateRenderTexture(&desc, resize) == nullptr)
            {
                LogError(L"Could not create render target %ls", name.c_str());
                return -1;
            }
        }
        return 0;
    }

    Texture* Framework::GetRenderTexture(const wchar_t* name)
    {
        const wchar_t* finalName = m_config.GetAliasedResourceName(name);
        // Without a window there is no pool and so no target.
        return m_dynamicResourcePool ? m_dynamicResourcePool->GetTexture(finalName) : nullptr;
    }

    Texture* Framework::GetColorTargetForCallback(const wchar_t* /*callbackName*/)
    {
        Assert(AssertLevel::Warning, !IsRunning(),
               L"GetColorTargetForCallback is intended to be called during initialization phase. Calling this function "
               L"at runtime can have performance implications.");
        return GetRenderTexture(kMainColorTargetName);
    }

    void Framework::AddResourceResizedListener(ResourceResizedListener* listener)
    {
        std::lock_guard<std::recursive_mutex> lock(m_resizeListenerMutex);
        Assert(AssertLevel::Critical, listener != nullptr, L"Cannot add null resource resized listener.");
        if (std::find(m_resizeListeners.begin(), m_resizeListeners.end(), listener) == m_resizeListeners.end())
            m_resizeListeners.push_back(listener);
    }

    void Framework::RemoveResourceResizedListener(ResourceResizedListener* listener)
    {
        std::lock_guard<std::recursive_mutex> lock(m_resizeListenerMutex);
        Assert(AssertLevel::Critical, listener != nullptr, L"Cannot remove null resource resized listener.");
        auto found = std::find(m_resizeListeners.begin(), m_resizeListeners.end(), listener);
        if (found == m_resizeListeners.end())
            return;
        // One already told this time: the next one to tell moves down with the rest.
        if (static_cast<size_t>(found - m_resizeListeners.begin()) < m_nextListenerToTell)
            --m_nextListenerToTell;
        m_resizeListeners.erase(found);
    }

    void Framework::ResizeEvent()
    {
        // Without a window there are no GPU targets; listeners, modules and the sample still follow.
        if (m_device)
            m_device->FlushAllCommandQueues();
        if (m_dynamicResourcePool)
            m_dynamicResourcePool->OnResolutionChanged(m_resolutionInfo);

        {
            // By position, as the list may change under a listener's call (on this thread only:
            // the lock keeps the others out).
            std::lock_guard<std::recursive_mutex> lock(m_resizeListenerMutex);
            for (m_nextListenerToTell = 0; m_nextListenerToTell < m_resizeListeners.size();)
                m_resizeListeners[m_nextListenerToTell++]->OnResourceResized();
        }

        for (const std::unique_ptr<RenderModule>& module : m_renderModules)
            module->OnResize(m_resolutionInfo);

        DoSampleResize(m_resolutionInfo);
    }

    void Framework::FollowDisplaySize(uint32_t displayWidth, uint32_t displayHeight)
    {
        // A rebuild at the size the framework already has (the platform's own resize got there
        // first) must not recreate every target and module again.
        if (displayWidth == m_resolutionInfo.DisplayWidth && displayHeight == m_resolutionInfo.DisplayHeight)
            return;
        m_resolutionInfo = ComputeResolution(displayWidth, displayHeight);
        ResizeEvent();
    }

    ResolutionInfo Framework::ComputeResolution(uint32_t displayWidth, uint32_t displayHeight) const
    {
        if (m_upscalingEnabled && m_resolutionUpdateFunc)
            return m_resolutionUpdateFunc(displayWidth, displayHeight);
        return { displayWidth, displayHeight, displayWidth, displayHeight };
    }

    void Framework::EnableUpscaling(bool enabled, ResolutionUpdateFunc updateFunc)
    {
        m_upscalingEnabled = enabled;
        if (enabled)
        {
            m_resolutionUpdateFunc = std::move(updateFunc);
            Assert(AssertLevel::Warning, static_cast<bool>(m_resolutionUpdateFunc),
                   L"Upscaler enabled without resolution update function, there may be some unintended side effects");
        }
        else
        {
            m_resolutionUpdateFunc = nullptr;
        }

        m_resolutionInfo = ComputeResolution(m_resolutionInfo.DisplayWidth, m_resolutionInfo.DisplayHeight);
        ResizeEvent();
    }

} // namespace vessra

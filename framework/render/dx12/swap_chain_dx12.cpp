/*
 * Presents Direct3D 12 frames through a Vulkan swap chain, with vkd3d wrapping each swap chain
 * image as a D3D12 resource. A frame begins in WaitForSwapChain, which acquires an image and waits
 * for earlier work, and ends in Present, which stores the fence value that later frames wait for.
 * m_imageAcquired links the two: without an image the frame's steps are skipped. A swap chain that
 * no longer fits its surface only sets m_resizePending, and the rebuild happens at the next
 * acquisition. Screenshots copy the back buffer to a readback buffer and write it as a JPEG.
 */
#include "swap_chain_dx12.h"

#include "command_list_dx12.h"
#include "device_dx12.h"
#include "gpu_resource_dx12.h"
#include "texture_upload_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/string_utils.h"
#include "render/barrier.h"
#include "render/resource_view.h"

#include <vkd3d.h>

#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace vessra
{
    namespace
    {
        constexpr int      kJpegQuality        = 100;
        constexpr uint32_t kRgbaComponents     = 4;
        constexpr uint32_t kMaxAcquireAttempts = 2; // the acquisition, then one retry on a rebuilt swap chain

        // The surface here offers BGRA8 only: UNORM images, written through sRGB views (LDR).
        constexpr VkFormat       kImageFormat      = VK_FORMAT_B8G8R8A8_UNORM;
        // Vulkan requires this list to contain the image format itself besides the formats of the
        // views.
        constexpr VkFormat       kViewFormats[]    = { VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB };
        constexpr DXGI_FORMAT    kResourceFormat   = DXGI_FORMAT_B8G8R8A8_UNORM;
        constexpr ResourceFormat kRenderFormat     = ResourceFormat::BGRA8_SRGB;
        // TRANSFER_SRC is needed by the screenshot copy and COLOR_ATTACHMENT by the render-target
        // views.
        constexpr VkImageUsageFlags kImageUsage    = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

        DeviceInternal* TheDevice()
        {
            return GetDevice()->GetImpl();
        }

        const wchar_t* VkResultText(VkResult result)
        {
            switch (result)
            {
            case VK_ERROR_OUT_OF_HOST_MEMORY:   return L"out of host memory";
            case VK_ERROR_OUT_OF_DEVICE_MEMORY: return L"out of device memory";
            case VK_ERROR_DEVICE_LOST:          return L"device lost";
            case VK_ERROR_SURFACE_LOST_KHR:     return L"surface lost";
            case VK_ERROR_OUT_OF_DATE_KHR:      return L"out of date";
            default:                            return L"failure";
            }
        }
    } // namespace

    // [SECTION] Pure decisions

    uint32_t ChooseSwapChainImageCount(uint32_t requested, uint32_t surfaceMin, uint32_t surfaceMax)
    {
        // The surface's minimum beats a smaller request: 2 requested with a minimum of 3 gives 3.
        uint32_t count = std::max(requested, surfaceMin);
        // A maximum of 0 means that the surface sets no upper limit, so clamping to it would
        // wrongly give 0 images. With a maximum of 3, a request for 4 gives 3.
        if (surfaceMax != 0)
            count = std::min(count, surfaceMax);
        return count;
    }

    VkPresentModeKHR ChooseSwapChainPresentMode(bool vsync, const std::vector<VkPresentModeKHR>& modes)
    {
        const auto offered = [&](VkPresentModeKHR mode) { return std::find(modes.begin(), modes.end(), mode) != modes.end(); };
        // FIFO is the one mode Vulkan requires every surface to support, so it is returned here
        // and as the last resort without looking in the list.
        if (vsync)
            return VK_PRESENT_MODE_FIFO_KHR;
        // Without vsync, immediate comes first because it never waits for the vertical blank,
        // though it may tear. Mailbox does not tear but shows a finished image only at the next
        // blank.
        if (offered(VK_PRESENT_MODE_IMMEDIATE_KHR))
            return VK_PRESENT_MODE_IMMEDIATE_KHR;
        if (offered(VK_PRESENT_MODE_MAILBOX_KHR))
            return VK_PRESENT_MODE_MAILBOX_KHR;
        return VK_PRESENT_MODE_FIFO_KHR;
    }

    // Packs a mapped capture into tight RGBA rows. The source rows are rowPitch bytes apart, the
    // output rows width * 4: for a width of 100 and a pitch of 512, row 1 is read from byte 512
    // and written to byte 400. The source must hold height rows at that pitch, the last one at
    // least width * 4 bytes long.
    void ConvertCaptureToRGBA8(const uint8_t* pSource, uint32_t width, uint32_t height, uint32_t rowPitch, bool bgra,
                               std::vector<uint8_t>& rgba)
    {
        rgba.resize(static_cast<size_t>(width) * height * kRgbaComponents);
        for (uint32_t y = 0; y < height; ++y)
        {
            const uint8_t* pRow = pSource + static_cast<size_t>(y) * rowPitch;
            uint8_t*       pOut = rgba.data() + static_cast<size_t>(y) * width * kRgbaComponents;
            for (uint32_t x = 0; x < width; ++x)
            {
                const uint8_t* pTexel         = pRow + x * kRgbaComponents;
                // Only red and blue change places. With bgra set, the bytes 10, 20, 30, 255 come
                // out as 30, 20, 10, 255.
                pOut[x * kRgbaComponents + 0] = bgra ? pTexel[2] : pTexel[0];
                pOut[x * kRgbaComponents + 1] = pTexel[1];
                pOut[x * kRgbaComponents + 2] = bgra ? pTexel[0] : pTexel[2];
                pOut[x * kRgbaComponents + 3] = pTexel[3];
            }
        }
    }

    // [SECTION] Creation

    std::unique_ptr<SwapChain> SwapChain::CreateSwapChain()
    {
        return std::make_unique<SwapChainInternal>();
    }

    SwapChainInternal::SwapChainInternal()
    {
        DeviceInternal* pDevice = TheDevice();
        if (pDevice->GetSurface() == VK_NULL_HANDLE)
            CriticalError(L"Cannot create a swap chain: the device has no window surface.");

        const FrameworkConfig* pConfig = GetConfig();
        // The order matters: the render targets are made from the images of the swap chain and use
        // the m_width and m_height it settled on.
        CreateVKSwapChain(pConfig->Width, pConfig->Height);
        CreateSwapChainRenderTargets();

        // The fence is created unsignalled, as vkAcquireNextImageKHR requires of the fence it is
        // given. AcquireNextImage resets it after each wait to keep that true.
        VkFenceCreateInfo fenceInfo = {};
        fenceInfo.sType             = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        if (vkCreateFence(pDevice->GetVkDevice(), &fenceInfo, nullptr, &m_acquireFence) != VK_SUCCESS)
            CriticalError(L"Unable to create fence");
    }

    SwapChainInternal::~SwapChainInternal()
    {
        DeviceInternal* pDevice = TheDevice();
        // The GPU must be done with the back buffers and the capture buffer before they are
        // released. The render target and its views then go before the swap chain, because the
        // images they refer to belong to it.
        pDevice->FlushQueue(QueueType::Graphics);
        m_pCaptureBuffer.reset();
        if (m_acquireFence != VK_NULL_HANDLE)
            vkDestroyFence(pDevice->GetVkDevice(), m_acquireFence, nullptr);
        if (m_pRenderTarget)
            m_pRenderTarget->ClearResources();
        m_pRenderTarget.reset();
        m_pSwapChainRTV.reset();
        DestroyVKSwapChain();
    }

    void SwapChainInternal::DestroyVKSwapChain()
    {
        if (m_swapChain != VK_NULL_HANDLE)
            vkDestroySwapchainKHR(TheDevice()->GetVkDevice(), m_swapChain, nullptr);
        // The cleared handle makes a second call harmless.
        m_swapChain = VK_NULL_HANDLE;
    }

    // Queries the surface, picks the settings and creates the swap chain, storing the final size,
    // format and display mode in members. Any previous swap chain must already be destroyed, since
    // none is passed on as the old one. An unsuitable surface or a failed creation is a critical
    // error.
    void SwapChainInternal::CreateVKSwapChain(uint32_t width, uint32_t height)
    {
        DeviceInternal*  pDevice  = TheDevice();
        VkPhysicalDevice physical = pDevice->GetVkPhysicalDevice();
        VkSurfaceKHR     surface  = pDevice->GetSurface();

        VkBool32 supported = VK_FALSE;
        // Presentation goes through the Vulkan queue behind the D3D12 graphics queue, so it is
        // that queue's family that has to support the surface.
        const uint32_t family = vkd3d_get_vk_queue_family_index(pDevice->GetDX12Queue(QueueType::Graphics));
        if (vkGetPhysicalDeviceSurfaceSupportKHR(physical, family, surface, &supported) != VK_SUCCESS || !supported)
            CriticalError(L"Devices where the present queue isn't the graphics queue aren't supported.");

        VkSurfaceCapabilitiesKHR caps = {};
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps);
        // Vulkan lists are read in two calls, the first for the count and the second for the
        // entries. The second call updates the count, which is why the search below ends at
        // formatCount and not at the end of the vector.
        uint32_t formatCount = 0;
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &formatCount, nullptr);
        std::vector<VkSurfaceFormatKHR> formats(formatCount);
        vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &formatCount, formats.data());
        const bool hasFormat = std::any_of(formats.begin(), formats.begin() + formatCount, [](const VkSurfaceFormatKHR& f) {
            return f.format == kImageFormat && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        });
        if (!hasFormat)
            CriticalError(L"Unable to find a suitable swapchain format.");
        uint32_t modeCount = 0;
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &modeCount, nullptr);
        // The list is kept in a member and resized again after the second call, so that it holds
        // no entries the driver did not fill in.
        m_presentModes.resize(modeCount);
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &modeCount, m_presentModes.data());
        m_presentModes.resize(modeCount);

        // Only the sRGB colour space is offered: every mode resolves to LDR.
        m_supportedDisplayModes = { DisplayMode::DISPLAYMODE_LDR };
        m_currentDisplayMode    = ResolveDisplayMode(GetConfig()->CurrentDisplayMode);
        m_swapChainFormat       = kRenderFormat;

        // The surface decides the extent where it has one (X11 windows do).
        m_width  = std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width);
        // If the minimum and maximum are both 1280x720, a request for 1920x1080 ends up as
        // 1280x720. Code that needs the real size must therefore read m_width and m_height, not
        // the arguments.
        m_height = std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height);

        VkImageFormatListCreateInfoKHR formatList = {};
        formatList.sType                          = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO_KHR;
        formatList.viewFormatCount                = static_cast<uint32_t>(std::size(kViewFormats));
        formatList.pViewFormats                   = kViewFormats;

        VkSwapchainCreateInfoKHR createInfo = {};
        createInfo.sType                    = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
        createInfo.pNext                    = &formatList;
        // Allows views in a format other than that of the images, which the sRGB render-target
        // views rely on. Vulkan wants the format list chained in pNext along with this flag.
        createInfo.flags                    = VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR;
        createInfo.surface                  = surface;
        // Drivers may need more images than frames in flight; the in-flight limit stays BackBufferCount.
        createInfo.minImageCount    = ChooseSwapChainImageCount(pDevice->GetBackBufferCount(), caps.minImageCount, caps.maxImageCount);
        createInfo.imageFormat      = kImageFormat;
        createInfo.imageColorSpace  = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        createInfo.imageExtent      = { m_width, m_height };
        createInfo.imageArrayLayers = 1;
        createInfo.imageUsage       = kImageUsage;
        createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        // Identity leaves any rotation to the presentation engine. A surface without it gets its
        // current transform, which is always a valid choice.
        createInfo.preTransform     = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                                                                                                        : caps.currentTransform;
        createInfo.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        // The first supported mode in this order wins, so opaque is used wherever it exists, and a
        // surface that offers only INHERIT gets INHERIT.
        for (VkCompositeAlphaFlagBitsKHR alpha : { VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                                                   VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR })
        {
            if (caps.supportedCompositeAlpha & alpha)
            {
                createInfo.compositeAlpha = alpha;
                break;
            }
        }
        createInfo.presentMode = ChooseSwapChainPresentMode(m_vSyncEnabled, m_presentModes);
        createInfo.clipped     = VK_TRUE;
        if (vkCreateSwapchainKHR(pDevice->GetVkDevice(), &createInfo, nullptr, &m_swapChain) != VK_SUCCESS)
            CriticalError(L"Unable to create swapchain");

        PopulateHDRMetadata();
        SetHDRMetadataAndColorspace();
    }

    void SwapChainInternal::SetHDRMetadataAndColorspace()
    {
        // The surface has the sRGB colour space only and the device no HDR metadata: nothing to set.
    }

    // Wraps every swap chain image as a D3D12 resource, hands the set to the render target and
    // points one render-target view at each. It runs at creation and again after each rebuild,
    // always after CreateVKSwapChain.
    void SwapChainInternal::CreateSwapChainRenderTargets()
    {
        DeviceInternal* pDevice = TheDevice();
        VkDevice        device  = pDevice->GetVkDevice();
        uint32_t        count   = 0;
        if (vkGetSwapchainImagesKHR(device, m_swapChain, &count, nullptr) != VK_SUCCESS)
            CriticalError(L"Unable to get the swapchain images");
        // The count can shrink between the two calls, so the vector is cut to what the second one
        // returned.
        std::vector<VkImage> images(count);
        if (vkGetSwapchainImagesKHR(device, m_swapChain, &count, images.data()) != VK_SUCCESS)
            CriticalError(L"Unable to get the swapchain images");
        images.resize(count);

        // Per-image state follows the images the driver made, which may be more than requested.
        m_backBufferFences.assign(count, 0);

        std::vector<std::unique_ptr<GPUResource>> resources;
        for (uint32_t i = 0; i < count; ++i)
        {
            vkd3d_image_resource_create_info info = {};
            info.type                             = VKD3D_STRUCTURE_TYPE_IMAGE_RESOURCE_CREATE_INFO;
            info.vk_image                         = images[i];
            info.desc.Dimension                   = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
            info.desc.Width                       = m_width;
            info.desc.Height                      = m_height;
            info.desc.DepthOrArraySize            = 1;
            info.desc.MipLevels                   = 1;
            info.desc.Format                      = kResourceFormat;
            info.desc.SampleDesc.Count            = 1;
            info.desc.Layout                      = D3D12_TEXTURE_LAYOUT_UNKNOWN;
            info.desc.Flags                       = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
            // New swap chain images have an undefined layout, and the first flag leaves the
            // initial transition to vkd3d. The second makes vkd3d honour present_state, which ties
            // the D3D12 present state to the layout that presentation needs.
            info.flags                            = VKD3D_RESOURCE_INITIAL_STATE_TRANSITION | VKD3D_RESOURCE_PRESENT_STATE_TRANSITION;
            info.present_state                    = D3D12_RESOURCE_STATE_PRESENT;
            ID3D12Resource* pResource             = nullptr;
            if (FAILED(vkd3d_create_image_resource(pDevice->GetDX12Device(), &info, &pResource)) || !pResource)
                CriticalError(L"Unable to wrap the swapchain images");

            const std::wstring    name = L"BackBuffer " + std::to_wstring(i);
            GPUResourceInitParams params;
            params.Desc      = info.desc;
            params.pExisting = pResource; // its reference passes to the GPU resource
            params.Type      = GPUResourceType::Swapchain;
            resources.push_back(GPUResource::CreateGPUResource(name.c_str(), nullptr, ResourceState::Present, &params, true));
        }

        // The description names the sRGB format although the resources are UNORM. Views made from
        // it encode to sRGB on writing, so the stored bytes are already in display form.
        const TextureDesc desc = TextureDesc::Tex2D(L"BackBuffer", m_swapChainFormat, m_width, m_height, 1, 1,
                                                    ResourceFlags::AllowRenderTarget);
        // An existing render target object is updated in place, so pointers to it stay valid
        // across a rebuild.
        if (m_pRenderTarget)
            m_pRenderTarget->Update(&desc, resources);
        else
            m_pRenderTarget = std::make_unique<SwapChainRenderTarget>(&desc, resources);

        // Render-target views exist once a view allocator does (not in bare device tests).
        ResourceViewAllocator* pAllocator = GetResourceViewAllocator();
        // The views are allocated once and reused as long as the image count stays the same. When
        // it changes, they are released and allocated again at the new size.
        if (m_pSwapChainRTV && m_pSwapChainRTV->GetCount() != count)
            m_pSwapChainRTV.reset();
        if (!m_pSwapChainRTV && pAllocator)
            m_pSwapChainRTV = pAllocator->AllocateViews(ResourceViewHeapType::CPURenderView, count);
        if (m_pSwapChainRTV)
        {
            // Slot i holds the view of image i, so the acquired image index also selects the view.
            for (uint32_t i = 0; i < count; ++i)
                m_pSwapChainRTV->BindTextureResource(m_pRenderTarget->GetBackBufferTexture(i)->GetResource(), desc, ResourceViewType::RTV,
                                                     TextureDimension::Texture2D, 0, 1, 0, i);
        }
    }

    // [SECTION] Frames

    void SwapChainInternal::AcquireNextImage()
    {
        DeviceInternal* pDevice = TheDevice();
        VkDevice        device  = pDevice->GetVkDevice();
        m_imageAcquired         = false;
        // A first attempt that finds the swap chain out of date sets m_resizePending, and the
        // second attempt rebuilds it and tries again. If that fails too, m_imageAcquired stays
        // false and the flag stays set, so the next frame starts with a rebuild.
        for (uint32_t attempt = 0; attempt < kMaxAcquireAttempts; ++attempt)
        {
            if (m_resizePending)
            {
                // Cleared before the rebuild, so that a failure or a suboptimal result in the
                // acquisition below can ask for another one.
                m_resizePending = false;
                if (!IsMainThread())
                    LogError(L"Vessra: OnResize: Expecting OnResize to be called on MainThread. Not thread safe!");
                pDevice->FlushAllCommandQueues();
                Framework*            framework  = GetFramework();
                const ResolutionInfo& resolution = framework->GetResolutionInfo();
                OnResize(resolution.DisplayWidth, resolution.DisplayHeight);
                // The surface may have clamped the requested size, so the framework is told the
                // size the swap chain really has.
                framework->FollowDisplaySize(m_width, m_height);
            }

            uint32_t       index  = 0;
            // No semaphore is passed; the fence alone signals when the image is ready for use. A
            // suboptimal result still hands over an image, so it is treated as acquired.
            const VkResult result = vkAcquireNextImageKHR(device, m_swapChain, UINT64_MAX, VK_NULL_HANDLE, m_acquireFence, &index);
            if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR)
            {
                // A queue of this interface cannot wait for a Vulkan semaphore: the CPU waits here.
                if (result == VK_SUBOPTIMAL_KHR)
                    m_resizePending = true;
                m_currentBackBuffer = static_cast<uint8_t>(index);
                // The index is known at once, but the image may be written only after the fence
                // signals.
                if (vkWaitForFences(device, 1, &m_acquireFence, VK_TRUE, UINT64_MAX) != VK_SUCCESS ||
                    vkResetFences(device, 1, &m_acquireFence) != VK_SUCCESS)
                    CriticalError(L"Failed to wait for the acquired swap chain image.");
                m_imageAcquired = true;
                return;
            }
            // Out of date is expected when a window is resized and is not logged. Other errors are
            // logged, and they lead to a rebuild as well.
            if (result != VK_ERROR_OUT_OF_DATE_KHR)
                LogError(L"Failed to acquire a swap chain image (%ls).", VkResultText(result));
            m_resizePending = true;
        }
    }

    void SwapChainInternal::WaitForSwapChain()
    {
        DeviceInternal* pDevice = TheDevice();
        AcquireNextImage();
        // Without an image there is no valid index to wait for, and the render target keeps its
        // previous back buffer.
        if (!m_imageAcquired)
            return;
        // Images can come back in any order, so the wait uses the fence value stored for this
        // image, not the one of the previous frame.
        pDevice->WaitOnQueue(m_backBufferFences[m_currentBackBuffer], QueueType::Graphics);
        // The per-frame rings have BackBufferCount slots: frame N may start only once frame
        // N - BackBufferCount has finished, whatever the number of images.
        pDevice->WaitOnQueue(m_frameSlotFences[m_frameCount % m_frameSlotFences.size()], QueueType::Graphics);
        m_pRenderTarget->SetCurrentBackBufferIndex(m_currentBackBuffer);
    }

    void SwapChainInternal::PresentAcquiredImage()
    {
        if (!m_imageAcquired)
            return;
        DeviceInternal*     pDevice = TheDevice();
        ID3D12CommandQueue* pQueue  = pDevice->GetDX12Queue(QueueType::Graphics);
        // The frame's work must be complete before the presentation engine reads the image.
        pDevice->FlushQueue(QueueType::Graphics);

        const uint32_t   index       = m_currentBackBuffer;
        // No wait semaphores are given: the queue flush above takes their place.
        VkPresentInfoKHR presentInfo = {};
        presentInfo.sType            = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
        presentInfo.swapchainCount   = 1;
        presentInfo.pSwapchains      = &m_swapChain;
        presentInfo.pImageIndices    = &index;
        // While the Vulkan queue is acquired, vkd3d and other threads cannot submit to it. Nothing
        // but the present call belongs between acquire and release.
        VkQueue        queue         = vkd3d_acquire_vk_queue(pQueue);
        const VkResult result        = vkQueuePresentKHR(queue, &presentInfo);
        vkd3d_release_vk_queue(pQueue);
        // Out of date: rebuilt before the next acquisition; the frame itself went fine.
        if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR)
            m_resizePending = true;
        else if (result != VK_SUCCESS)
            LogError(L"Failed to present (%ls).", VkResultText(result));
    }

    uint64_t SwapChainInternal::Present()
    {
        const uint64_t value = GetDevice()->PresentSwapChain(this);
        // A frame without an image has nothing to record, and the frame counter stands still so
        // that the slots keep matching the frames that were presented.
        if (m_imageAcquired)
        {
            m_backBufferFences[m_currentBackBuffer]                     = value;
            // With 3 slots, frame 7 stores its value in slot 1, where WaitForSwapChain finds it
            // again before frame 10.
            m_frameSlotFences[m_frameCount % m_frameSlotFences.size()] = value;
            ++m_frameCount;
        }
        // The image now belongs to the presentation engine, and the next one must be acquired
        // before any back buffer is used.
        m_imageAcquired = false;
        return value;
    }

    // Rebuilds everything that depends on the window size. The order is fixed: GPU work ends
    // first, then the render targets go, then the swap chain, because a surface cannot have two
    // live swap chains and the new one is created without reference to the old.
    void SwapChainInternal::OnResize(uint32_t width, uint32_t height)
    {
        TheDevice()->FlushQueue(QueueType::Graphics);
        DestroySwapChainRenderTargets();
        DestroyVKSwapChain();
        CreateVKSwapChain(width, height);
        CreateSwapChainRenderTargets();
        // The flush above completed the work behind these values, so no frame has to wait for them
        // any more.
        std::fill(m_frameSlotFences.begin(), m_frameSlotFences.end(), 0);
        // An image acquired from the old swap chain is gone with it, and a capture taken before
        // the rebuild is no longer offered to DumpSwapChainToFile.
        m_imageAcquired = false;
        m_captureValid  = false;
    }

    // [SECTION] Screenshot

    void SwapChainInternal::RecordCopyToCapture(CommandList* pCmdList)
    {
        DeviceInternal* pDevice     = TheDevice();
        GPUResource*    pBackBuffer = m_pRenderTarget->GetCurrentResource();
        const D3D12_RESOURCE_DESC& desc = pBackBuffer->GetImpl()->GetDesc();

        // Sized by the copyable footprint: rows are padded to the platform's pitch alignment.
        UINT64 totalSize = 0;
        // A row of 1000 texels takes 4000 bytes and is padded to 4096. The footprint is kept in a
        // member because DumpSwapChainToFile needs the same offset and pitch to read the rows
        // back.
        pDevice->GetDX12Device()->GetCopyableFootprints(&desc, 0, 1, 0, &m_captureFootprint, nullptr, nullptr, &totalSize);
        // The buffer is reused until the size in bytes changes.
        if (!m_pCaptureBuffer || m_pCaptureBuffer->GetImpl()->GetDesc().Width != totalSize)
        {
            GPUResourceInitParams params;
            params.Desc     = GetDX12BufferDesc(totalSize, ResourceFlags::None);
            // Memory of this heap type can be read by the CPU, and its resources stay in the copy
            // destination state, which is why only the back buffer gets barriers below.
            params.HeapType = D3D12_HEAP_TYPE_READBACK;
            params.Type     = GPUResourceType::Buffer;
            m_pCaptureBuffer = GPUResource::CreateGPUResource(L"SwapchainCapture", nullptr, ResourceState::CopyDest, &params, false);
        }

        // The state is read and later restored, so the copy can be recorded wherever the back
        // buffer happens to be in the frame, and the commands after it find it unchanged.
        const ResourceState state   = pBackBuffer->GetCurrentResourceState();
        Barrier             toCopy  = Barrier::Transition(pBackBuffer, state, ResourceState::CopySource);
        ResourceBarrier(pCmdList, 1, &toCopy);

        D3D12_TEXTURE_COPY_LOCATION from = {};
        from.pResource                   = pBackBuffer->GetImpl()->GetImmediateResource();
        from.Type                        = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        from.SubresourceIndex            = 0;
        D3D12_TEXTURE_COPY_LOCATION to   = {};
        to.pResource                     = m_pCaptureBuffer->GetImpl()->GetImmediateResource();
        to.Type                          = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        to.PlacedFootprint               = m_captureFootprint;
        pCmdList->GetImpl()->GetDX12CmdList()->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);

        Barrier back = Barrier::Transition(pBackBuffer, ResourceState::CopySource, state);
        ResourceBarrier(pCmdList, 1, &back);
        // Set when the copy is recorded, not when it has run. The command list has to be executed
        // and finished before the buffer is mapped.
        m_captureValid = true;
    }

    void SwapChainInternal::RecordFrameCapture(CommandList* pCmdList)
    {
        // A request made while no image is held stays pending for a later frame. Once served it is
        // cleared, so one request gives one capture.
        if (!m_frameCaptureRequested || !m_imageAcquired)
            return;
        m_frameCaptureRequested = false;
        RecordCopyToCapture(pCmdList);
    }

    // Obtains a copy of the back buffer, maps it, converts it to RGBA and encodes it to the given
    // path. The failures handled here are logged and do not stop the program.
    void SwapChainInternal::DumpSwapChainToFile(std::wstring filePath)
    {
        DeviceInternal* pDevice = TheDevice();
        // An image still held by us is read now; otherwise the copy taken at the end of the
        // last presented frame is used.
        if (m_imageAcquired)
        {
            std::unique_ptr<CommandList> pCmdList = pDevice->CreateCommandList(L"SwapchainToFileCL", QueueType::Graphics);
            RecordCopyToCapture(pCmdList.get());
            CloseCmdList(pCmdList.get());
            std::vector<CommandList*> lists = { pCmdList.get() };
            pDevice->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
        }
        else
            pDevice->FlushQueue(QueueType::Graphics);

        // When no image is held, this passes only if RecordFrameCapture has copied a frame since
        // the last rebuild.
        if (!m_captureValid || !m_pCaptureBuffer)
        {
            LogError(L"No frame was captured for dumping swapchain to %ls", filePath.c_str());
            return;
        }

        ID3D12Resource* pBuffer = m_pCaptureBuffer->GetImpl()->GetImmediateResource();
        void*           pData   = nullptr;
        if (FAILED(pBuffer->Map(0, nullptr, &pData)) || !pData)
        {
            LogError(L"Unable to map buffer for dumping swapchain");
            return;
        }
        const D3D12_SUBRESOURCE_FOOTPRINT& footprint = m_captureFootprint.Footprint;
        std::vector<uint8_t>               rgba;
        // The format in the footprint decides whether red and blue are swapped. The result is a
        // separate copy, so the buffer can be unmapped before the slower encoding starts.
        ConvertCaptureToRGBA8(static_cast<const uint8_t*>(pData) + m_captureFootprint.Offset, footprint.Width, footprint.Height,
                              footprint.RowPitch, footprint.Format == DXGI_FORMAT_B8G8R8A8_UNORM, rgba);
        // An empty range tells Direct3D that the CPU changed nothing in the buffer.
        const D3D12_RANGE nothingWritten = { 0, 0 };
        pBuffer->Unmap(0, &nothingWritten);

        const std::string path  = WStringToString(filePath);
        std::FILE*        pFile = std::fopen(path.c_str(), "wb");
        if (!pFile)
        {
            LogError(L"Could not open %ls to write the screenshot.", filePath.c_str());
            return;
        }
        // The encoder delivers its output in pieces, and each call appends one to the file passed
        // as context. The lambda captures nothing, as it must convert to a plain function pointer.
        auto writeToFile = [](void* pContext, void* pBytes, int size) {
            std::fwrite(pBytes, 1, static_cast<size_t>(size), static_cast<std::FILE*>(pContext));
        };
        // The input has four components per texel, but JPEG stores no alpha and the encoder
        // ignores it.
        if (!stbi_write_jpg_to_func(writeToFile, pFile, static_cast<int>(footprint.Width), static_cast<int>(footprint.Height),
                                    static_cast<int>(kRgbaComponents), rgba.data(), kJpegQuality))
            LogError(L"Could not encode the screenshot %ls.", filePath.c_str());
        std::fclose(pFile);
    }

} // namespace vessra

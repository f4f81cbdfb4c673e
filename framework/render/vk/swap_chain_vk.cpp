/*
 * Drives presentation to a window surface: picks a format, present mode and image count from what
 * the surface offers, builds the swap chain and wraps its images as back buffers. A frame runs
 * WaitForSwapChain, recording, optionally RecordFrameCapture, then Present, in that order.
 * Acquisition sets m_currentBackBuffer and m_imageAcquired, which the later steps test, and
 * Present stores the fence value that a later wait uses. A failed or suboptimal acquisition sets
 * m_resizePending, and the next attempt rebuilds the chain. Screenshots pass through one mapped
 * buffer, filled by a recorded copy and written out as a JPEG.
 */
#include "swap_chain_vk.h"
#include "vk_check.h"

#include "barrier_vk.h"
#include "command_list_vk.h"
#include "device_calls_vk.h"
#include "device_vk.h"
#include "gpu_resource_vk.h"
#include "resource_format_vk.h"
#include "resource_view_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/string_utils.h"
#include "render/resource_view.h"

#include "vkmemalloc/qmb.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace vessra
{
    namespace
    {
        constexpr int      kJpegQuality        = 100;
        // The formats captured here have one byte per component, so this is both the texel size in
        // bytes and the channel count given to the JPEG writer.
        constexpr uint32_t kRgbaComponents     = 4;
        constexpr uint32_t kMaxAcquireAttempts = 2; // the acquisition, then one retry on a rebuilt swap chain

        DeviceInternal* TheDevice()
        {
            return GetDevice()->GetImpl();
        }
    } // namespace

    //////////////////////////////////////////////////////////////////////////
    // Pure decisions

    std::map<DisplayMode, VkSurfaceFormatKHR> MapSurfaceFormatsToDisplayModes(const std::vector<VkSurfaceFormatKHR>& formats)
    {
        // A mode is added when the surface offers its exact pair of format and colour space, so
        // the keys double as the list of supported modes in SelectDisplayModeFormat. A surface
        // with none of these pairs gives an empty map.
        std::map<DisplayMode, VkSurfaceFormatKHR> modes;
        for (const VkSurfaceFormatKHR& format : formats)
        {
            // Both sRGB byte orders count as LDR and assignment replaces, so the last one listed
            // wins: R8G8B8A8 followed by B8G8R8A8 leaves B8G8R8A8.
            if ((format.format == VK_FORMAT_R8G8B8A8_SRGB || format.format == VK_FORMAT_B8G8R8A8_SRGB) &&
                format.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
                modes[DisplayMode::DISPLAYMODE_LDR] = format;
            else if (format.format == VK_FORMAT_A2B10G10R10_UNORM_PACK32 && format.colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT)
                modes[DisplayMode::DISPLAYMODE_HDR10_2084] = format;
            else if (format.format == VK_FORMAT_A2B10G10R10_UNORM_PACK32 && format.colorSpace == VK_COLOR_SPACE_DISPLAY_NATIVE_AMD)
                modes[DisplayMode::DISPLAYMODE_SWHDR_2084] = format;
            else if (format.format == VK_FORMAT_R16G16B16A16_SFLOAT && format.colorSpace == VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT)
                modes[DisplayMode::DISPLAYMODE_HDR10_SCRGB] = format;
            else if (format.format == VK_FORMAT_R16G16B16A16_SFLOAT && format.colorSpace == VK_COLOR_SPACE_DISPLAY_NATIVE_AMD)
                modes[DisplayMode::DISPLAYMODE_SWHDR_SCRGB] = format;
        }
        return modes;
    }

    VkPresentModeKHR ChoosePresentMode(bool vsync, const std::vector<VkPresentModeKHR>& modes)
    {
        // FIFO is the fallback because Vulkan requires surfaces to support it. A request without
        // vsync can therefore still end up synchronised.
        const VkPresentModeKHR preferred = vsync ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
        return std::find(modes.begin(), modes.end(), preferred) != modes.end() ? preferred : VK_PRESENT_MODE_FIFO_KHR;
    }

    uint32_t ChooseImageCount(uint32_t requested, const VkSurfaceCapabilitiesKHR& capabilities)
    {
        // The maximum is applied last. Requesting 2 with limits 3 and 8 gives 3; requesting 4 with
        // limits 2 and 3 also gives 3.
        uint32_t count = std::max(requested, capabilities.minImageCount);
        // Vulkan reports a maximum of 0 when there is no upper limit, so 0 must not be used as a
        // clamp.
        if (capabilities.maxImageCount != 0)
            count = std::min(count, capabilities.maxImageCount);
        return count;
    }

    uint32_t GetCaptureTexelSize(VkFormat format)
    {
        // Zero marks a format that cannot be captured; RecordCopyToCapture and ConvertToRGBA8 both
        // refuse it. A format added here must also be one whose channels ConvertToRGBA8 puts in
        // the right order.
        switch (format)
        {
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_R8G8B8A8_SRGB:
        case VK_FORMAT_B8G8R8A8_UNORM:
        case VK_FORMAT_B8G8R8A8_SRGB:
            return kRgbaComponents;
        default:
            return 0;
        }
    }

    bool ConvertToRGBA8(const uint8_t* pSource, uint32_t width, uint32_t height, uint32_t rowPitch, VkFormat format,
                        std::vector<uint8_t>& rgba)
    {
        if (GetCaptureTexelSize(format) == 0)
            return false;
        // The two layouts differ in the place of red and blue. A B8G8R8A8 texel stored as 10, 20,
        // 30, 255 is written as 30, 20, 10, 255. Values are copied without gamma conversion, so
        // sRGB data stays encoded.
        const bool swapRedBlue = format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB;
        rgba.resize(static_cast<size_t>(width) * height * kRgbaComponents);
        for (uint32_t y = 0; y < height; ++y)
        {
            // Source rows are rowPitch bytes apart, which may exceed the row's own bytes, while
            // the output is packed. With width 2 and rowPitch 16, row 1 is read from byte 16 and
            // written at byte 8.
            const uint8_t* pRow = pSource + static_cast<size_t>(y) * rowPitch;
            uint8_t*       pOut = rgba.data() + static_cast<size_t>(y) * width * kRgbaComponents;
            for (uint32_t x = 0; x < width; ++x)
            {
                const uint8_t* pTexel = pRow + x * kRgbaComponents;
                pOut[x * kRgbaComponents + 0] = swapRedBlue ? pTexel[2] : pTexel[0];
                pOut[x * kRgbaComponents + 1] = pTexel[1];
                pOut[x * kRgbaComponents + 2] = swapRedBlue ? pTexel[0] : pTexel[2];
                pOut[x * kRgbaComponents + 3] = pTexel[3];
            }
        }
        return true;
    }

    //////////////////////////////////////////////////////////////////////////

    std::unique_ptr<SwapChain> SwapChain::CreateSwapChain()
    {
        return std::make_unique<SwapChainInternal>();
    }

    SwapChainInternal::SwapChainInternal()
    {
        if (TheDevice()->GetSurface() == VK_NULL_HANDLE)
            CriticalError(L"Cannot create a swap chain: the device has no window surface.");

        // The configured size is a request, which CreateVKSwapChain clamps to the surface limits.
        // It has to run first because the render targets are built from its handle, format and
        // extent.
        const FrameworkConfig* pConfig = GetConfig();
        CreateVKSwapChain(pConfig->Width, pConfig->Height);
        CreateSwapChainRenderTargets();

        // The fence is created without the signalled flag, since vkAcquireNextImageKHR needs an
        // unsignalled one. It does not depend on the swap chain and survives rebuilds.
        VkFenceCreateInfo fenceInfo = MakeVkStruct<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        if (vkCreateFence(TheDevice()->VKDevice(), &fenceInfo, nullptr, &m_acquireFence) != VK_SUCCESS)
            CriticalError(L"Unable to create fence");
    }

    SwapChainInternal::~SwapChainInternal()
    {
        // Nothing here waits for the GPU, so submitted work that uses the swap chain or the
        // capture buffer has to be finished before this runs.
        DeviceInternal* pDevice = TheDevice();
        // The memory is unmapped while its allocation still exists, before the buffer is released.
        if (m_pCaptureBuffer && m_pCaptureData)
            qmbUnmapMemory(pDevice->GetAllocator(), m_pCaptureBuffer->GetImpl()->GetAllocation());
        m_pCaptureBuffer.reset();
        if (m_acquireFence != VK_NULL_HANDLE)
            vkDestroyFence(pDevice->VKDevice(), m_acquireFence, nullptr);
        // The back buffers wrap images that belong to the swap chain, so the wrappers and their
        // views go before the chain itself.
        if (m_pRenderTarget)
            m_pRenderTarget->ClearResources();
        m_pRenderTarget.reset();
        m_pSwapChainRTV.reset();
        DestroyVKSwapChain();
    }

    void SwapChainInternal::DestroyVKSwapChain()
    {
        if (m_swapChain != VK_NULL_HANDLE)
            vkDestroySwapchainKHR(TheDevice()->VKDevice(), m_swapChain, nullptr);
        // Clearing the handle makes a second call harmless and lets SetHDRMetadataAndColorspace
        // see that there is no chain.
        m_swapChain = VK_NULL_HANDLE;
    }

    // Limits, formats and present modes can change with the window or its display, so they are
    // read again for each swap chain. The extended queries are used where the device has loaded
    // them, the plain ones otherwise.
    void SwapChainInternal::QuerySurfaceProperties()
    {
        DeviceInternal*  pDevice  = TheDevice();
        VkPhysicalDevice physical = pDevice->VKPhysicalDevice();
        VkSurfaceKHR     surface  = pDevice->GetSurface();

        VkPhysicalDeviceSurfaceInfo2KHR surfaceInfo = MakeVkStruct<VkPhysicalDeviceSurfaceInfo2KHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SURFACE_INFO_2_KHR);
        surfaceInfo.surface                         = surface;
        if (pDevice->m_vkGetPhysicalDeviceSurfaceCapabilities2KHR)
        {
            VkSurfaceCapabilities2KHR capabilities = MakeVkStruct<VkSurfaceCapabilities2KHR>(VK_STRUCTURE_TYPE_SURFACE_CAPABILITIES_2_KHR);
            pDevice->m_vkGetPhysicalDeviceSurfaceCapabilities2KHR(physical, &surfaceInfo, &capabilities);
            m_surfaceCapabilities = capabilities.surfaceCapabilities;
        }
        else
            vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &m_surfaceCapabilities);

        uint32_t formatCount = 0;
        m_surfaceFormats.clear();
        if (pDevice->m_vkGetPhysicalDeviceSurfaceFormats2KHR)
        {
            pDevice->m_vkGetPhysicalDeviceSurfaceFormats2KHR(physical, &surfaceInfo, &formatCount, nullptr);
            // Vulkan requires sType to be set in each output element before the call, hence the
            // prefilled vector.
            std::vector<VkSurfaceFormat2KHR> formats(formatCount, MakeVkStruct<VkSurfaceFormat2KHR>(VK_STRUCTURE_TYPE_SURFACE_FORMAT_2_KHR));
            pDevice->m_vkGetPhysicalDeviceSurfaceFormats2KHR(physical, &surfaceInfo, &formatCount, formats.data());
            for (uint32_t i = 0; i < formatCount; ++i)
                m_surfaceFormats.push_back(formats[i].surfaceFormat);
        }
        else
        {
            vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &formatCount, nullptr);
            m_surfaceFormats.resize(formatCount);
            vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &formatCount, m_surfaceFormats.data());
            // The second call may write fewer entries than the first one counted, so the vector is
            // cut to the returned count.
            m_surfaceFormats.resize(formatCount);
        }

        uint32_t modeCount = 0;
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &modeCount, nullptr);
        m_presentModes.resize(modeCount);
        vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &modeCount, m_presentModes.data());
        m_presentModes.resize(modeCount);
    }

    // Turns the surface formats into supported modes, then takes the format of the mode that
    // ResolveDisplayMode returns for the configured one. That mode must be a key of the map,
    // otherwise creation ends in the critical error.
    void SwapChainInternal::SelectDisplayModeFormat()
    {
        const std::map<DisplayMode, VkSurfaceFormatKHR> modes = MapSurfaceFormatsToDisplayModes(m_surfaceFormats);
        m_supportedDisplayModes.clear();
        for (const auto& entry : modes)
            m_supportedDisplayModes.push_back(entry.first);

        m_currentDisplayMode = ResolveDisplayMode(GetConfig()->CurrentDisplayMode);
        auto found           = modes.find(m_currentDisplayMode);
        if (found == modes.end())
            CriticalError(L"Unable to find a suitable swapchain format.");
        m_surfaceFormat   = found->second;
        // The Vulkan pair is kept for creation and capture, the converted format for the texture
        // description of the back buffers.
        m_swapChainFormat = GetResourceFormatFromVKFormat(m_surfaceFormat.format);
    }

    // Overwrites m_swapChain, so a previous chain has to be destroyed first, as OnResize does. The
    // surface is queried before anything else because format, extent, image count, transform and
    // alpha all depend on the answers.
    void SwapChainInternal::CreateVKSwapChain(uint32_t width, uint32_t height)
    {
        DeviceInternal* pDevice = TheDevice();
        QuerySurfaceProperties();
        SelectDisplayModeFormat();

        // The surface decides the extent where it has one (X11 windows do).
        const VkSurfaceCapabilitiesKHR& caps = m_surfaceCapabilities;
        // Where the surface dictates its size, minimum and maximum are equal and the clamp returns
        // that size: a request for 1920 by 1080 on a surface fixed at 1280 by 720 gives 1280 by
        // 720.
        m_width  = std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width);
        m_height = std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height);

        VkSwapchainCreateInfoKHR createInfo = MakeVkStruct<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
        createInfo.surface                  = pDevice->GetSurface();
        // Drivers may need more images than frames in flight; the in-flight limit stays BackBufferCount.
        createInfo.minImageCount            = ChooseImageCount(pDevice->GetBackBufferCount(), caps);
        createInfo.imageFormat              = m_surfaceFormat.format;
        createInfo.imageColorSpace          = m_surfaceFormat.colorSpace;
        createInfo.imageExtent              = { m_width, m_height };
        createInfo.imageArrayLayers         = 1;
        // RecordCopyToCapture needs the transfer source bit. CreateSwapChainRenderTargets repeats
        // these flags to describe the images, so both places have to change together.
        createInfo.imageUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        const QueueFamilies& families = pDevice->GetQueueFamilies();
        // In the concurrent case createInfo points to this array, so it must stay alive until the
        // swap chain is created.
        const uint32_t       familyIndices[2] = { families.GraphicsFamily, families.PresentFamily };
        if (families.GraphicsFamily == families.PresentFamily)
            createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
        else
        {
            // Concurrent sharing lets the two families use the images without ownership transfers.
            // Exclusive mode needs no index list.
            createInfo.imageSharingMode      = VK_SHARING_MODE_CONCURRENT;
            createInfo.queueFamilyIndexCount = 2;
            createInfo.pQueueFamilyIndices   = familyIndices;
        }
        // Identity shows the images as rendered. Where it is not offered, the surface's current
        // transform is used.
        createInfo.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                                                                                                    : caps.currentTransform;
        createInfo.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
        // The first supported bit in this order wins, so opaque is taken whenever the surface
        // offers it. If only inherit is supported, the first three tests fail and inherit is used.
        const VkCompositeAlphaFlagBitsKHR alphaOrder[] = { VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                                                           VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR };
        for (VkCompositeAlphaFlagBitsKHR alpha : alphaOrder)
        {
            if (caps.supportedCompositeAlpha & alpha)
            {
                createInfo.compositeAlpha = alpha;
                break;
            }
        }
        createInfo.presentMode  = ChoosePresentMode(m_vSyncEnabled, m_presentModes);
        createInfo.clipped      = VK_TRUE;
        // OnResize destroys the previous chain before this one is created, so there is none to
        // hand over.
        createInfo.oldSwapchain = VK_NULL_HANDLE;

        pDevice->CreateSwapChain(m_swapChain, createInfo, QueueType::Graphics);

        // HDR metadata is attached to a swap chain handle, so it is sent again for each new chain.
        PopulateHDRMetadata();
        SetHDRMetadataAndColorspace();
    }

    void SwapChainInternal::SetHDRMetadataAndColorspace()
    {
        DeviceInternal* pDevice = TheDevice();
        // Without the extension function or a chain there is nothing to do. The colour space was
        // already fixed at creation through imageColorSpace; this call sends the display and
        // luminance values.
        if (!pDevice->m_vkSetHdrMetadataEXT || m_swapChain == VK_NULL_HANDLE)
            return;
        VkHdrMetadataEXT metadata          = MakeVkStruct<VkHdrMetadataEXT>(VK_STRUCTURE_TYPE_HDR_METADATA_EXT);
        metadata.displayPrimaryRed         = { m_hdrMetadata.RedPrimary[0], m_hdrMetadata.RedPrimary[1] };
        metadata.displayPrimaryGreen       = { m_hdrMetadata.GreenPrimary[0], m_hdrMetadata.GreenPrimary[1] };
        metadata.displayPrimaryBlue        = { m_hdrMetadata.BluePrimary[0], m_hdrMetadata.BluePrimary[1] };
        metadata.whitePoint                = { m_hdrMetadata.WhitePoint[0], m_hdrMetadata.WhitePoint[1] };
        metadata.maxLuminance              = m_hdrMetadata.MaxLuminance;
        metadata.minLuminance              = m_hdrMetadata.MinLuminance;
        metadata.maxContentLightLevel      = m_hdrMetadata.MaxContentLightLevel;
        metadata.maxFrameAverageLightLevel = m_hdrMetadata.MaxFrameAverageLightLevel;
        pDevice->m_vkSetHdrMetadataEXT(pDevice->VKDevice(), 1, &m_swapChain, &metadata);
    }

    // Wraps the images of the current chain, so CreateVKSwapChain must have set the handle, format
    // and extent. Fences, back buffers and views are sized from the same count, and index i means
    // the same image in each.
    void SwapChainInternal::CreateSwapChainRenderTargets()
    {
        DeviceInternal* pDevice = TheDevice();
        uint32_t        count   = 0;
        if (vkGetSwapchainImagesKHR(pDevice->VKDevice(), m_swapChain, &count, nullptr) != VK_SUCCESS)
            CriticalError(L"Unable to get the swapchain images");
        std::vector<VkImage> images(count);
        if (vkGetSwapchainImagesKHR(pDevice->VKDevice(), m_swapChain, &count, images.data()) != VK_SUCCESS)
            CriticalError(L"Unable to get the swapchain images");
        images.resize(count);

        // Per-image state follows the images the driver made, which may be more than requested.
        m_backBufferFences.assign(count, 0);
        pDevice->EnsurePresentSemaphores(count);

        std::vector<std::unique_ptr<GPUResource>> resources;
        for (uint32_t i = 0; i < count; ++i)
        {
            const std::wstring name = L"BackBuffer " + std::to_wstring(i);
            pDevice->SetResourceName(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(images[i]), name.c_str());

            // The swap chain already made the image, so ImageInfo describes it and has to match
            // what CreateVKSwapChain asked for.
            GPUResourceInitParams params;
            params.Type                  = GPUResourceType::Swapchain;
            params.Image                 = images[i];
            params.ImageInfo.imageType   = VK_IMAGE_TYPE_2D;
            params.ImageInfo.format      = m_surfaceFormat.format;
            params.ImageInfo.extent      = { m_width, m_height, 1 };
            params.ImageInfo.mipLevels   = 1;
            params.ImageInfo.arrayLayers = 1;
            params.ImageInfo.samples     = VK_SAMPLE_COUNT_1_BIT;
            params.ImageInfo.tiling      = VK_IMAGE_TILING_OPTIMAL;
            params.ImageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
            resources.push_back(GPUResource::CreateGPUResource(name.c_str(), nullptr, ResourceState::Present, &params, true));
        }

        const TextureDesc desc = TextureDesc::Tex2D(L"BackBuffer", m_swapChainFormat, m_width, m_height, 1, 1,
                                                    ResourceFlags::AllowRenderTarget);
        if (m_pRenderTarget)
            m_pRenderTarget->Update(&desc, resources);
        else
            m_pRenderTarget = std::make_unique<SwapChainRenderTarget>(&desc, resources);

        // Render-target views exist once a view allocator does (not in bare device tests).
        ResourceViewAllocator* pAllocator = GetResourceViewAllocator();
        // The views are allocated as one block with one view per image. A rebuilt chain may have a
        // different number of images, and then the block is replaced.
        if (m_pSwapChainRTV && m_pSwapChainRTV->GetCount() != count)
            m_pSwapChainRTV.reset();
        if (!m_pSwapChainRTV && pAllocator)
            m_pSwapChainRTV = pAllocator->AllocateViews(ResourceViewHeapType::CPURenderView, count);
        if (m_pSwapChainRTV)
        {
            // Kept views are bound again after a rebuild, because they would otherwise still refer
            // to images of the destroyed chain.
            for (uint32_t i = 0; i < count; ++i)
                m_pSwapChainRTV->BindTextureResource(m_pRenderTarget->GetBackBufferTexture(i)->GetResource(), desc, ResourceViewType::RTV,
                                                     TextureDimension::Texture2D, 0, 1, 0, i);
        }
    }

    // Ends either with an image held, its index in m_currentBackBuffer and m_imageAcquired set,
    // or, after two failed attempts, with that flag clear and m_resizePending set, so that the
    // next call starts with a rebuild.
    void SwapChainInternal::AcquireNextImage()
    {
        DeviceInternal* pDevice = TheDevice();
        m_imageAcquired         = false;
        for (uint32_t attempt = 0; attempt < kMaxAcquireAttempts; ++attempt)
        {
            // The rebuild happens before an image is held. A request left from an earlier frame is
            // served on the first pass, one raised by a failed acquisition on the second.
            if (m_resizePending)
            {
                m_resizePending = false;
                if (!IsMainThread())
                    LogError(L"Vessra: OnResize: Expecting OnResize to be called on MainThread. Not thread safe!");
                // Submitted work may still use the old images, and OnResize destroys them without
                // waiting, so the queues are flushed first.
                pDevice->FlushAllCommandQueues();
                Framework*            framework  = GetFramework();
                const ResolutionInfo& resolution = framework->GetResolutionInfo();
                OnResize(resolution.DisplayWidth, resolution.DisplayHeight);
                // The surface may have clamped the extent: targets and modules follow what was made.
                framework->FollowDisplaySize(m_width, m_height);
            }

            uint32_t       index  = 0;
            // A fence is passed instead of a semaphore: the CPU itself waits until the image is
            // available. The fence must be unsignalled at this point.
            const VkResult result = vkAcquireNextImageKHR(pDevice->VKDevice(), m_swapChain, UINT64_MAX, VK_NULL_HANDLE, m_acquireFence, &index);
            if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR)
            {
                // Suboptimal still acquired an image (and signals the fence): use it, rebuild next frame.
                if (result == VK_SUBOPTIMAL_KHR)
                    m_resizePending = true;
                m_currentBackBuffer = static_cast<uint8_t>(index);
                // The call can return an index while the presentation engine still reads the
                // image; the fence tells when that is over. The reset follows the wait so that the
                // next acquisition finds the fence unsignalled.
                VK_CHECK(vkWaitForFences(pDevice->VKDevice(), 1, &m_acquireFence, VK_TRUE, UINT64_MAX));
                VK_CHECK(vkResetFences(pDevice->VKDevice(), 1, &m_acquireFence));
                m_imageAcquired = true;
                return;
            }
            // An out-of-date chain is normal after a window change and is rebuilt without a log
            // entry. Other failures are logged and then get the same rebuild.
            if (result != VK_ERROR_OUT_OF_DATE_KHR)
                LogError(L"Failed to acquire a swap chain image (%s).", VkResultName(result));
            m_resizePending = true;
        }
    }

    void SwapChainInternal::WaitForSwapChain()
    {
        DeviceInternal* pDevice = TheDevice();
        AcquireNextImage();
        // Without an image there is no back buffer to wait for, and the render target keeps its
        // previous index.
        if (!m_imageAcquired)
            return;

        // Images need not come back in a fixed order, so the last work on this particular image is
        // awaited as well as the frame slot below. Newly made images start at 0, as no work has
        // used them yet.
        pDevice->WaitOnQueue(m_backBufferFences[m_currentBackBuffer], QueueType::Graphics);
        // The per-frame rings have BackBufferCount slots: frame N may start only once frame
        // N - BackBufferCount has finished, whatever the number of images.
        pDevice->WaitOnQueue(m_frameSlotFences[m_frameCount % m_frameSlotFences.size()], QueueType::Graphics);
        m_pRenderTarget->SetCurrentBackBufferIndex(m_currentBackBuffer);
    }

    uint64_t SwapChainInternal::Present()
    {
        // This is called even when no image is held. The fence tables and the frame count then
        // stay as they were, so a skipped frame takes up no slot.
        const uint64_t value = GetDevice()->PresentSwapChain(this);
        if (m_imageAcquired)
        {
            // The same value goes into both tables, one indexed by image and one by frame. With 3
            // slots, frame 7 writes slot 1, and frame 10 waits on slot 1 before it starts. The
            // count rises last, so the slot written is the one this frame waited on.
            m_backBufferFences[m_currentBackBuffer] = value;
            m_frameSlotFences[m_frameCount % m_frameSlotFences.size()] = value;
            ++m_frameCount;
        }
        m_imageAcquired = false;
        return value;
    }

    // Expects idle queues, which AcquireNextImage ensures by flushing before the call. The render
    // targets go before the chain they depend on and are made again after it.
    void SwapChainInternal::OnResize(uint32_t width, uint32_t height)
    {
        DestroySwapChainRenderTargets();
        DestroyVKSwapChain();
        CreateVKSwapChain(width, height);
        CreateSwapChainRenderTargets();
        // With the queues idle, the frame slots have nothing left to wait for; the per-image
        // values were reset in CreateSwapChainRenderTargets. m_frameCount carries on, since only
        // its remainder selects a slot.
        std::fill(m_frameSlotFences.begin(), m_frameSlotFences.end(), 0);
        m_imageAcquired = false;
        // A copy taken before the resize is dropped, so a later dump needs a new one.
        m_captureValid  = false;
    }

    //////////////////////////////////////////////////////////////////////////
    // Screenshot

    void SwapChainInternal::EnsureCaptureBuffer(VkDeviceSize size)
    {
        // The buffer stays mapped between captures and is reused while the size matches. A failed
        // mapping drops the buffer, so one that exists here is also mapped.
        if (m_pCaptureBuffer && m_pCaptureBuffer->GetImpl()->GetBufferCreateInfo().size == size)
            return;

        DeviceInternal* pDevice = TheDevice();
        if (m_pCaptureBuffer && m_pCaptureData)
            qmbUnmapMemory(pDevice->GetAllocator(), m_pCaptureBuffer->GetImpl()->GetAllocation());
        // Cleared before the new buffer is made, so that a failure below leaves null, which the
        // callers test, and not a pointer into unmapped memory.
        m_pCaptureData = nullptr;

        GPUResourceInitParams params;
        params.Type                   = GPUResourceType::Buffer;
        params.BufferInfo.size        = size;
        params.BufferInfo.usage       = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        params.MemoryUsage            = QMB_USAGE_HOST_ONLY; // host-visible and coherent: no invalidation needed
        m_pCaptureBuffer = GPUResource::CreateGPUResource(L"SwapchainCapture", nullptr, ResourceState::CopyDest, &params, false);

        void* pData = nullptr;
        if (qmbMapMemory(pDevice->GetAllocator(), m_pCaptureBuffer->GetImpl()->GetAllocation(), &pData) != VK_SUCCESS || !pData)
        {
            LogError(L"Unable to map buffer for dumping swapchain");
            m_pCaptureBuffer.reset();
            return;
        }
        m_pCaptureData = static_cast<uint8_t*>(pData);
    }

    void SwapChainInternal::RecordCopyToCapture(CommandList* pCmdList)
    {
        // Refused before anything is recorded: the buffer is sized for the formats the dump converts.
        const uint32_t texelSize = GetCaptureTexelSize(m_surfaceFormat.format);
        if (texelSize == 0)
        {
            LogError(L"Cannot dump a swap chain of format %d to a JPEG file.", static_cast<int>(m_surfaceFormat.format));
            return;
        }
        // Rows are packed: 1920 by 1080 at 4 bytes takes 8294400 bytes. The cast comes first so
        // that the product is computed in 64 bits.
        EnsureCaptureBuffer(static_cast<VkDeviceSize>(m_width) * m_height * texelSize);
        if (!m_pCaptureData)
            return;

        DeviceCalls&        calls       = pCmdList->GetImpl()->Calls();
        VkCommandBuffer     cmd         = pCmdList->GetImpl()->VKCmdBuffer();
        GPUResource*        pBackBuffer = m_pRenderTarget->GetCurrentResource();
        const VkImage       image       = pBackBuffer->GetImpl()->VKImage();
        const ResourceState state       = pBackBuffer->GetCurrentResourceState();
        // The generic Present source layout is UNDEFINED (the presentation engine's contents are
        // not kept), which would let a driver drop the frame before the copy: the back buffer is
        // read from its real present layout here.
        const bool fromPresent = state == ResourceState::Present;
        VkImageMemoryBarrier toSource = MakeVkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        toSource.srcAccessMask        = VK_ACCESS_NONE;
        toSource.dstAccessMask        = VK_ACCESS_TRANSFER_READ_BIT;
        toSource.oldLayout            = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        toSource.newLayout            = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        toSource.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        toSource.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        toSource.image                = image;
        toSource.subresourceRange     = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        // The source stage covers all earlier commands, so the copy starts after the rendering
        // submitted before it on this queue.
        if (fromPresent)
            calls.PipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, nullptr, 1, &toSource);
        else
        {
            Barrier barrier = Barrier::Transition(pBackBuffer, state, ResourceState::CopySource);
            ResourceBarrier(pCmdList, 1, &barrier);
        }

        // The buffer row length stays 0, which Vulkan reads as tightly packed rows.
        // DumpSwapChainToFile relies on this when it passes width times texel size as the row
        // pitch.
        VkBufferImageCopy region = {};
        region.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
        region.imageExtent       = { m_width, m_height, 1 };
        calls.CopyImageToBuffer(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_pCaptureBuffer->GetImpl()->VKBuffer(), region);

        // The host reads the buffer after a CPU wait on the queue.
        VkBufferMemoryBarrier hostRead = MakeVkStruct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
        hostRead.srcAccessMask         = VK_ACCESS_TRANSFER_WRITE_BIT;
        hostRead.dstAccessMask         = VK_ACCESS_HOST_READ_BIT;
        hostRead.srcQueueFamilyIndex   = VK_QUEUE_FAMILY_IGNORED;
        hostRead.dstQueueFamilyIndex   = VK_QUEUE_FAMILY_IGNORED;
        hostRead.buffer                = m_pCaptureBuffer->GetImpl()->VKBuffer();
        hostRead.size                  = VK_WHOLE_SIZE;
        calls.PipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 1, &hostRead, 0, nullptr);

        // The image returns to the layout or state it was found in, so commands recorded
        // afterwards can go on from there.
        if (fromPresent)
        {
            VkImageMemoryBarrier back = toSource;
            back.srcAccessMask        = VK_ACCESS_TRANSFER_READ_BIT;
            back.dstAccessMask        = VK_ACCESS_NONE;
            back.oldLayout            = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            back.newLayout            = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
            calls.PipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, nullptr, 1, &back);
        }
        else
        {
            Barrier barrier = Barrier::Transition(pBackBuffer, ResourceState::CopySource, state);
            ResourceBarrier(pCmdList, 1, &barrier);
        }

        // Size and format are kept with the copy for the later dump. The flag says that the copy
        // was recorded, not that it has run, so a reader has to wait on the queue first.
        m_captureWidth  = m_width;
        m_captureHeight = m_height;
        m_captureFormat = m_surfaceFormat.format;
        m_captureValid  = true;
    }

    void SwapChainInternal::RecordFrameCapture(CommandList* pCmdList)
    {
        // A request made while no image is held stays pending until a frame that has one. This
        // must run before Present, which clears m_imageAcquired.
        if (!m_frameCaptureRequested || !m_imageAcquired)
            return;
        // Cleared before the copy, so a format that cannot be captured is logged once per request
        // and not on each frame.
        m_frameCaptureRequested = false;
        RecordCopyToCapture(pCmdList);
    }

    void SwapChainInternal::DumpSwapChainToFile(std::wstring filePath)
    {
        DeviceInternal* pDevice = TheDevice();
        // An image still held by us is read now; otherwise the copy taken at the end of the
        // last presented frame is used (a presented image belongs to the presentation engine).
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

        // There is nothing to read if no copy was recorded since the last resize or if the buffer
        // could not be mapped.
        if (!m_captureValid || !m_pCaptureData)
        {
            LogError(L"No frame was captured for dumping swapchain to %ls", filePath.c_str());
            return;
        }

        std::vector<uint8_t> rgba;
        if (!ConvertToRGBA8(m_pCaptureData, m_captureWidth, m_captureHeight, m_captureWidth * GetCaptureTexelSize(m_captureFormat),
                            m_captureFormat, rgba))
        {
            LogError(L"Cannot dump a swap chain of format %d to a JPEG file.", static_cast<int>(m_captureFormat));
            return;
        }

        const std::string path  = WStringToString(filePath);
        // The file is opened after the conversion, so a refused format does not create or truncate
        // a file.
        std::FILE*        pFile = std::fopen(path.c_str(), "wb");
        if (!pFile)
        {
            LogError(L"Could not open %ls to write the screenshot.", filePath.c_str());
            return;
        }
        // The encoder delivers its output in several chunks; the open file passed as context keeps
        // the write position between calls.
        auto writeToFile = [](void* pContext, void* pData, int size) {
            std::fwrite(pData, 1, static_cast<size_t>(size), static_cast<std::FILE*>(pContext));
        };
        // The input has four channels, but JPEG holds no alpha and the encoder ignores it. A zero
        // result means failure, and the file is closed in either case.
        if (!stbi_write_jpg_to_func(writeToFile, pFile, static_cast<int>(m_captureWidth), static_cast<int>(m_captureHeight),
                                    static_cast<int>(kRgbaComponents), rgba.data(), kJpegQuality))
            LogError(L"Could not encode the screenshot %ls.", filePath.c_str());
        std::fclose(pFile);
    }

} // namespace vessra

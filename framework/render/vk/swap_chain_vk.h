#pragma once

#include "render/swap_chain.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace vessra
{
    class SwapChainInternal final : public SwapChain
    {
    public:
        SwapChainInternal();
        ~SwapChainInternal() override;

        void     OnResize(uint32_t width, uint32_t height) override;
        void     WaitForSwapChain() override;
        uint64_t Present() override;
        void     DumpSwapChainToFile(std::wstring filePath) override;
        void     SetHDRMetadataAndColorspace() override;
        void     CreateSwapChainRenderTargets() override;
        void     RecordFrameCapture(CommandList* pCmdList) override;

        SwapChainInternal*       GetImpl() override { return this; }
        const SwapChainInternal* GetImpl() const override { return this; }

        VkSwapchainKHR VKSwapChain() const { return m_swapChain; }
        VkFormat       GetVKFormat() const { return m_surfaceFormat.format; }
        uint32_t       GetWidth() const { return m_width; }
        uint32_t       GetHeight() const { return m_height; }
        // False after a failed acquisition until the next successful one: there is no image to present.
        bool           HasAcquiredImage() const { return m_imageAcquired; }
        // After an out-of-date or suboptimal present: the next WaitForSwapChain re-creates the swap chain first.
        void           RebuildBeforeNextAcquisition() { m_resizePending = true; }

    private:
        void CreateVKSwapChain(uint32_t width, uint32_t height);
        void QuerySurfaceProperties();
        void SelectDisplayModeFormat();
        void DestroyVKSwapChain();

        VkSwapchainKHR                   m_swapChain       = VK_NULL_HANDLE;
        VkSurfaceFormatKHR               m_surfaceFormat   = {};
        uint32_t                         m_width           = 0;
        uint32_t                         m_height          = 0;
        VkFence                          m_acquireFence    = VK_NULL_HANDLE;
        bool                             m_imageAcquired   = false;
        VkSurfaceCapabilitiesKHR         m_surfaceCapabilities = {};
        std::vector<VkSurfaceFormatKHR>  m_surfaceFormats;
        std::vector<VkPresentModeKHR>    m_presentModes;
        bool                             m_resizePending   = false;

        // Screenshot source: a host buffer with the last captured back buffer, tightly packed.
        std::unique_ptr<GPUResource>     m_pCaptureBuffer;
        uint8_t*                         m_pCaptureData    = nullptr;
        bool                             m_captureValid    = false;
        uint32_t                         m_captureWidth    = 0;
        uint32_t                         m_captureHeight   = 0;
        VkFormat                         m_captureFormat   = VK_FORMAT_UNDEFINED;

        void EnsureCaptureBuffer(VkDeviceSize size);
        void RecordCopyToCapture(CommandList* pCmdList);
        void AcquireNextImage();
    };

    // Display modes of the surface's formats; a later format for the same mode replaces an earlier one. Pure.
    std::map<DisplayMode, VkSurfaceFormatKHR> MapSurfaceFormatsToDisplayModes(const std::vector<VkSurfaceFormatKHR>& formats);
    // Vsync: mailbox when offered, else FIFO; no vsync: immediate when offered, else FIFO. Pure.
    VkPresentModeKHR ChoosePresentMode(bool vsync, const std::vector<VkPresentModeKHR>& modes);
    // Tightly packed RGBA8 rows from a read-back of rowPitch bytes per row; BGRA formats are
    // swizzled. False for formats that are not 8-bit four-channel. Pure.
    bool ConvertToRGBA8(const uint8_t* pSource, uint32_t width, uint32_t height, uint32_t rowPitch, VkFormat format,
                        std::vector<uint8_t>& rgba);
    // Bytes per texel of a back buffer the screenshot can convert; 0 for formats it refuses. Pure.
    uint32_t GetCaptureTexelSize(VkFormat format);
    // At least the surface minimum and the requested count, at most the surface maximum (0 = none). Pure.
    uint32_t ChooseImageCount(uint32_t requested, const VkSurfaceCapabilitiesKHR& capabilities);

} // namespace vessra

#pragma once

// The swap chain on Direct3D 12 over vkd3d: a Vulkan swap chain on the window's surface whose
// images are wrapped as Direct3D 12 resources, acquired with a fence and presented on vkd3d's
// queue after the frame's work has completed.

#include "render/swap_chain.h"

#include "com_ref_dx12.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>
#include <vulkan/vulkan.h>

#include <cstdint>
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

        // Presents the acquired image on the graphics queue once the GPU finished the frame.
        // An out-of-date or suboptimal swap chain is rebuilt before the next acquisition (the
        // present itself still succeeds).
        void PresentAcquiredImage();

        uint32_t GetWidth() const { return m_width; }
        uint32_t GetHeight() const { return m_height; }
        bool     HasAcquiredImage() const { return m_imageAcquired; }

    private:
        void CreateVKSwapChain(uint32_t width, uint32_t height);
        void DestroyVKSwapChain();
        void AcquireNextImage();
        void RecordCopyToCapture(CommandList* pCmdList);

        VkSwapchainKHR                m_swapChain      = VK_NULL_HANDLE;
        VkFence                       m_acquireFence   = VK_NULL_HANDLE;
        uint32_t                      m_width          = 0;
        uint32_t                      m_height         = 0;
        bool                          m_imageAcquired  = false;
        bool                          m_resizePending  = false;
        std::vector<VkPresentModeKHR> m_presentModes;

        // Screenshot source: the last captured back buffer, laid out by its copyable footprint.
        std::unique_ptr<GPUResource>       m_pCaptureBuffer;
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT m_captureFootprint = {};
        bool                               m_captureValid     = false;
    };

    // At least the surface minimum and the requested count, at most the surface maximum (0 = none). Pure.
    uint32_t ChooseSwapChainImageCount(uint32_t requested, uint32_t surfaceMin, uint32_t surfaceMax);
    // Vsync: FIFO; otherwise immediate where offered, else mailbox where offered, else FIFO. Pure.
    VkPresentModeKHR ChooseSwapChainPresentMode(bool vsync, const std::vector<VkPresentModeKHR>& modes);
    // Tightly packed RGBA8 rows from rows of rowPitch bytes of 8-bit BGRA (swizzled) or RGBA. Pure.
    void ConvertCaptureToRGBA8(const uint8_t* pSource, uint32_t width, uint32_t height, uint32_t rowPitch, bool bgra,
                               std::vector<uint8_t>& rgba);

} // namespace vessra

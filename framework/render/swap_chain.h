#pragma once

#include "core/framework_config.h"
#include "texture.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class CommandList;
    class ResourceView;
    class SwapChainInternal;

    struct HDRMetadata
    {
        float RedPrimary[2]              = {};
        float GreenPrimary[2]            = {};
        float BluePrimary[2]             = {};
        float WhitePoint[2]              = {};
        float MinLuminance               = 0.0f;
        float MaxLuminance               = 0.0f; // nits
        float MaxContentLightLevel       = 0.0f;
        float MaxFrameAverageLightLevel  = 0.0f;
    };

    enum class ColorGamut : uint32_t
    {
        Rec709  = 0,
        P3      = 1,
        Rec2020 = 2,
    };

    // The source-to-destination colour conversion; out[i] is the i-th column of
    // M_destination^-1 x M_source (RGB to XYZ matrices from the gamuts' primaries, D65 white).
    void ComputeGamutConversionMatrix(ColorGamut source, ColorGamut destination, float out[4][4]);

    // The back buffers as one render target whose image follows the acquired back buffer.
    class SwapChainRenderTarget : public Texture
    {
    public:
        SwapChainRenderTarget(const TextureDesc* pDesc, std::vector<std::unique_ptr<GPUResource>>& resources);
        ~SwapChainRenderTarget() override;

        bool IsSwapChain() const override { return true; }

        // Takes new back buffers after a resize; every resource is owned by its texture.
        void Update(const TextureDesc* pDesc, std::vector<std::unique_ptr<GPUResource>>& resources);
        // Deletes every back-buffer resource and texture.
        void ClearResources();

        void     SetCurrentBackBufferIndex(uint32_t index);
        uint32_t GetCurrentBackBufferIndex() const { return m_currentBackBuffer; }
        uint32_t GetBackBufferCount() const { return static_cast<uint32_t>(m_textures.size()); }

        const Texture*     GetCurrentBackBufferTexture() const { return m_textures[m_currentBackBuffer]; }
        GPUResource*       GetCurrentResource() { return m_textures[m_currentBackBuffer]->GetResource(); }
        const GPUResource* GetCurrentResource() const { return m_textures[m_currentBackBuffer]->GetResource(); }
        Texture*           GetBackBufferTexture(uint32_t index) { return m_textures[index]; }

    private:
        void AdoptResources(std::vector<std::unique_ptr<GPUResource>>& resources);

        uint32_t                              m_currentBackBuffer = 0;
        std::vector<std::unique_ptr<Texture>> m_extraTextures; // back buffers 1 and up
        std::vector<Texture*>                 m_textures;      // every back buffer in index order, this first
    };

    // Presentation: acquires and presents back buffers with per-back-buffer fence values so
    // that at most BackBufferCount frames are in flight; re-creates itself on resize.
    class SwapChain
    {
    public:
        static std::unique_ptr<SwapChain> CreateSwapChain();

        virtual ~SwapChain();

        SwapChain(const SwapChain&)            = delete;
        SwapChain& operator=(const SwapChain&) = delete;

        virtual void     OnResize(uint32_t width, uint32_t height) = 0;
        // Acquires the next back buffer and waits until the frame that last used that frame
        // slot has completed on the GPU.
        virtual void     WaitForSwapChain() = 0;
        virtual uint64_t Present() = 0;
        // Writes the current back buffer to a JPEG file (quality 100).
        virtual void     DumpSwapChainToFile(std::wstring filePath) = 0;
        virtual void     SetHDRMetadataAndColorspace() = 0;
        virtual void     CreateSwapChainRenderTargets() = 0;
        // Copies the current back buffer aside at the end of a frame's list when a capture was
        // requested for that frame, so a later DumpSwapChainToFile shows what was presented.
        virtual void     RecordFrameCapture(CommandList* pCmdList) = 0;
        // Asks the next RecordFrameCapture to copy its frame; each request covers one frame, so
        // a run pays for the copy only on the frame that is written.
        void             RequestFrameCapture() { m_frameCaptureRequested = true; }

        virtual SwapChainInternal*       GetImpl()       = 0;
        virtual const SwapChainInternal* GetImpl() const = 0;

        // The mode to use for a request, given what the display supports (fall-back chain).
        static DisplayMode ResolveDisplayMode(const std::vector<DisplayMode>& supportedModes, DisplayMode requested);
        DisplayMode        ResolveDisplayMode(DisplayMode requested) const;
        // The metadata of a display mode (LDR, HDR10 and scRGB fixed; software HDR modes keep
        // the display's primaries and luminance from current).
        static HDRMetadata MakeHDRMetadata(DisplayMode mode, const HDRMetadata& current);
        void               PopulateHDRMetadata();
        void               DestroySwapChainRenderTargets();

        DisplayMode                     GetSwapChainDisplayMode() const { return m_currentDisplayMode; }
        const std::vector<DisplayMode>& GetSupportedDisplayModes() const { return m_supportedDisplayModes; }
        const HDRMetadata&              GetHDRMetaData() const { return m_hdrMetadata; }
        SwapChainRenderTarget*          GetBackBufferRT() { return m_pRenderTarget.get(); }
        uint8_t                         GetBackBufferIndex() const { return m_currentBackBuffer; }
        ResourceFormat                  GetSwapChainFormat() const { return m_swapChainFormat; }
        ResourceView*                   GetBackBufferRTV() const { return m_pSwapChainRTV.get(); }
        bool                            IsVsync() const { return m_vSyncEnabled; }
        // Back buffers the driver created (at least BackBufferCount).
        uint32_t                        GetImageCount() const { return static_cast<uint32_t>(m_backBufferFences.size()); }

    protected:
        SwapChain();

        std::vector<uint64_t>                  m_backBufferFences; // per back buffer: graphics value of its last present
        uint8_t                                m_currentBackBuffer = 0;
        std::vector<DisplayMode>               m_supportedDisplayModes;
        DisplayMode                            m_currentDisplayMode = DisplayMode::DISPLAYMODE_LDR;
        HDRMetadata                            m_hdrMetadata;
        bool                                   m_vSyncEnabled    = false;
        ResourceFormat                         m_swapChainFormat = ResourceFormat::Unknown;
        std::unique_ptr<ResourceView>          m_pSwapChainRTV;
        std::unique_ptr<SwapChainRenderTarget> m_pRenderTarget;
        // Per frame slot (BackBufferCount of them): graphics value of the frame that last used it.
        std::vector<uint64_t>                  m_frameSlotFences;
        uint64_t                               m_frameCount = 0;
        bool                                   m_frameCaptureRequested = false;
    };

} // namespace vessra

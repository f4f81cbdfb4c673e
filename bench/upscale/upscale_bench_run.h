#pragma once

#include "zup_sample.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class CopyResource;
    class RenderModule;
    class Texture;
    class TextureReadback;

    // One measured run of one method.
    struct BenchRunSettings
    {
        int32_t     Method    = UpscalerMethodNative; // the sample's "Method" value
        float       Ratio     = 1.0f;  // display / render size, forced as a custom ratio
        bool        NoTaa     = false; // TAA off although the sample would run it (the reference)
        bool        Sharpen   = true;  // the upscalers' "KSHP Sharpening" check box
        bool        ZeroBias  = false; // mip bias 0 instead of the method's own
        uint32_t    Warmup    = 0;     // frames rendered before the first capture
        uint32_t    Frames    = 0;     // frames captured per segment
        uint32_t    PathStart = 0;     // first frame of the second (camera-path) segment; 0: none
        // Each captured frame is instead the mean of 16 jittered native frames at that frame's
        // scene time, averaged in linear HDR before the tone mapper (the anti-aliased reference).
        bool        JitterAverage = false;
        std::filesystem::path Output;  // frame_NNN.png and run.json go here
    };

    // The mip bias a method renders with: the upscalers' log2(1 / ratio) - 1 + 2^-23, none for the
    // plain filters and native rendering.
    float BenchMipBias(const BenchRunSettings& settings);

    // The Upscaling sample rendering one method along the fixed-step timeline: frames are
    // counted from the first frame with every load done, the tone-mapped display image
    // (before the UI) of frames Warmup .. Warmup + Frames - 1, then PathStart .. PathStart +
    // Frames - 1, is read back losslessly and written as PNG, the GPU timings of the first
    // segment are kept, and the program then quits.
    class UpscaleBenchRun final : public ZUPSample
    {
    public:
        UpscaleBenchRun(const FrameworkInitParams* initParams, BenchRunSettings settings);
        ~UpscaleBenchRun() override;

        void    ParseSampleConfig() override;
        int32_t DoSampleInit() override;
        void    DoSampleUpdates(double deltaTime) override;
        void    DoSampleShutdown() override;

    private:
        bool EverythingLoaded();
        bool IsCaptureFrame(uint32_t frame) const;
        uint32_t CaptureCount() const;
        // The jittered-average reference: the HDR target before tone mapping is read back on the
        // 16 jittered frames and replaced by their mean on the frame after.
        void RecordHdr(CommandList* pCmdList);
        void AccumulateHdr();
        // The active module's options, through its UI section as a user would set them; false
        // until the module has registered the section.
        bool ApplyModuleOptions();
        void RecordCapture(CommandList* pCmdList);
        void WriteCapture();
        void CollectTimings();
        void WriteRunFile();

        struct FrameTiming
        {
            double TotalMs     = 0.0;
            double UpscalerMs  = 0.0;
        };

        BenchRunSettings m_settings;
        RenderModule*    m_pActive     = nullptr; // not owned; null for native rendering
        RenderModule*    m_pTaa        = nullptr; // not owned
        Texture*         m_pColor      = nullptr; // not owned
        float            m_ratio       = 1.0f;
        bool             m_configured  = false;
        bool             m_started     = false;
        uint32_t         m_frame       = 0;
        bool             m_pendingRead = false;
        uint32_t         m_captured    = 0;
        std::unique_ptr<TextureReadback> m_pReadback;
        std::vector<FrameTiming>         m_timings;
        std::vector<double>              m_sceneTimes; // the animation clock of each captured frame
        uint32_t                         m_renderWidth  = 0;
        uint32_t                         m_renderHeight = 0;
        // Jittered-average reference state.
        double                           m_timeStep     = 0.0; // the run's fixed step
        uint32_t                         m_subFrame     = 0;   // 0..15 jittered, 16 shows the mean
        bool                             m_pendingHdrRead = false;
        std::unique_ptr<TextureReadback> m_pHdrReadback;
        std::vector<double>              m_hdrSum;
        std::unique_ptr<CopyResource>    m_pUpload;
    };

} // namespace vessra

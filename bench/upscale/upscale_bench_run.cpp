#include "upscale_bench_run.h"

#include "half_float.h"
#include "image_writer.h"

#include "content/content_manager.h"
#include "core/assert.h"
#include "core/log.h"
#include "core/platform/framework_internal.h"
#include "core/profiler.h"
#include "core/ui_manager.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/copy_resource.h"
#include "render/device.h"
#include "render/texture.h"
#include "render/texture_readback.h"
#include "scene/animation_component.h"
#include "scene/camera_component.h"
#include "scene/scene.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace vessra
{
    namespace
    {
        // GPU timings are resolved this many frames after the frame that wrote them (the
        // back-buffer count, plus one for the frame that reads them).
        constexpr uint32_t kTimingLag = 3;

        // The upscalers' own scopes; a frame's upscaler time is their sum.
        constexpr const wchar_t* kUpscalerScopes[] = { L"LUM ZUP2", L"Pre-Trans (ZUP2)", L"Gen Reactive Mask (ZUP2)", L"LUM ZUP1",
                                                       L"Upsampler (basic)", L"CopyToTemp" };

        // The display's sRGB encoding of a tone-mapped linear value, as the swap chain's sRGB
        // format applies it.
        uint8_t EncodeSrgb8(float linear)
        {
            const float c       = std::clamp(linear, 0.0f, 1.0f);
            const float encoded = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
            return static_cast<uint8_t>(std::lround(encoded * 255.0f));
        }

        // Frames averaged into one jittered-average reference frame.
        constexpr uint32_t kAverageFrames = 16;
        // The time step that holds the scene still while they render.
        constexpr double kFrozenTimeStep = 1.0e-12;

        // Radical inverse of index in base (a Halton sequence), in [0, 1).
        float Halton(uint32_t index, uint32_t base)
        {
            float result = 0.0f, fraction = 1.0f / static_cast<float>(base);
            for (; index > 0; index /= base, fraction /= static_cast<float>(base))
                result += fraction * static_cast<float>(index % base);
            return result;
        }

        double Milliseconds(const TimingInfo& timing)
        {
            return static_cast<double>(timing.EndTime - timing.StartTime) / 1.0e6;
        }
    } // namespace

    float BenchMipBias(const BenchRunSettings& settings)
    {
        if (settings.ZeroBias || (settings.Method != UpscalerMethodZUP1 && settings.Method != UpscalerMethodZUP2))
            return 0.0f;
        return std::log2(1.0f / settings.Ratio) - 1.0f + std::exp2(-23.0f);
    }

    UpscaleBenchRun::UpscaleBenchRun(const FrameworkInitParams* initParams, BenchRunSettings settings)
        : ZUPSample(initParams)
        , m_settings(std::move(settings))
        , m_ratio(m_settings.Ratio)
    {
    }

    UpscaleBenchRun::~UpscaleBenchRun() = default;

    void UpscaleBenchRun::ParseSampleConfig()
    {
        ZUPSample::ParseSampleConfig();
        // Particles spawn at random: every method would see other smoke.
        GetConfig()->ParticleSpawners.clear();
    }

    int32_t UpscaleBenchRun::DoSampleInit()
    {
        // The sample starts with the method of its "-upscaler" option, which the driver passes.
        const int32_t result = ZUPSample::DoSampleInit();
        if (result != 0)
            return result;
        if (GetCurrentMethod() != m_settings.Method)
            SwitchUpscaler(m_settings.Method);

        m_pTaa   = GetRenderModule("TAARenderModule");
        m_pColor = GetRenderTexture(L"HDR11Color");
        if (m_settings.NoTaa)
            m_pTaa->EnableModule(false);
        if (m_settings.Method != UpscalerMethodNative)
        {
            m_pActive = GetRenderModule(m_settings.Method == UpscalerMethodZUP2   ? "ZUP2RenderModule"
                                        : m_settings.Method == UpscalerMethodZUP1 ? "ZUP1RenderModule"
                                                                                  : "UpscaleRenderModule");
            // The ratio as the modules' Custom preset sets it.
            EnableUpscaling(true, MakeRatioResolutionFunc(&m_ratio));
        }

        m_timeStep = GetConfig()->FixedTimeStep;
        if (m_settings.JitterAverage)
            RegisterExecutionCallback(L"ToneMappingRenderModule", true,
                                      { L"UpscaleBenchHdr", GetRenderModule("ToneMappingRenderModule"),
                                        [this](double, CommandList* pCmdList) { RecordHdr(pCmdList); } });
        // The capture reads the tone mapper's output before the UI draws over it.
        RenderModule* pToneMapping = GetRenderModule("ToneMappingRenderModule");
        RegisterExecutionCallback(L"ToneMappingRenderModule", false,
                                  { L"UpscaleBenchCapture", pToneMapping, [this](double, CommandList* pCmdList) { RecordCapture(pCmdList); } });
        return 0;
    }

    bool UpscaleBenchRun::ApplyModuleOptions()
    {
        if (m_settings.Method != UpscalerMethodZUP1 && m_settings.Method != UpscalerMethodZUP2)
            return true;
        // Only the enabled upscaler's section is registered.
        for (const UISection& section : GetUIManager()->GetSections())
        {
            for (const UIElement& element : section.SectionElements)
            {
                if (element.Label != "KSHP Sharpening" || element.Data == nullptr)
                    continue;
                bool& value = *static_cast<bool*>(element.Data);
                if (value != m_settings.Sharpen)
                {
                    value = m_settings.Sharpen;
                    if (element.Callback)
                        element.Callback(element.Data);
                }
                return true;
            }
        }
        return false;
    }

    bool UpscaleBenchRun::EverythingLoaded()
    {
        if (GetContentManager()->LoadsInFlight() || !GetScene()->IsReady() || GetScene()->GetActiveCamera() == nullptr)
            return false;
        if (!m_pTaa->ModuleReady())
            return false;
        return m_pActive == nullptr || m_pActive->ModuleReady();
    }

    bool UpscaleBenchRun::IsCaptureFrame(uint32_t frame) const
    {
        const auto inside = [this, frame](uint32_t first) { return frame >= first && frame < first + m_settings.Frames; };
        return inside(m_settings.Warmup) || (m_settings.PathStart > 0 && inside(m_settings.PathStart));
    }

    uint32_t UpscaleBenchRun::CaptureCount() const { return m_settings.PathStart > 0 ? 2 * m_settings.Frames : m_settings.Frames; }

    void UpscaleBenchRun::DoSampleUpdates(double deltaTime)
    {
        ZUPSample::DoSampleUpdates(deltaTime);
        if (m_pendingRead)
            WriteCapture();
        if (m_pendingHdrRead)
            AccumulateHdr();

        if (!m_started)
        {
            // The scene's clock runs from the first frame, and loading takes a different number
            // of frames in every run: it stands still until the counting starts, so that frame N
            // shows the same scene time in every run.
            GetConfig()->FixedTimeStep = kFrozenTimeStep;
            if (!EverythingLoaded())
                return;
            // The options change the module (a recreated context), so counting starts a frame later.
            if (!m_configured)
            {
                m_configured = ApplyModuleOptions();
                return;
            }
            m_started = true;
            m_frame   = 0;
            // Enabling starts TAA's jitter sequence over: every run jitters its frames alike,
            // however many loading frames came before.
            if (m_pTaa->ModuleEnabled())
            {
                m_pTaa->EnableModule(false);
                m_pTaa->EnableModule(true);
            }
        }
        else if (m_settings.JitterAverage && IsCaptureFrame(m_frame) && m_subFrame < kAverageFrames)
        {
            // The same scene time again, at the next jitter (or showing the mean).
            ++m_subFrame;
        }
        else
        {
            ++m_frame;
            m_subFrame = 0;
        }

        // The step set here is the one this frame's updates advance the scene by.
        const bool averaging = m_settings.JitterAverage && IsCaptureFrame(m_frame);
        GetConfig()->FixedTimeStep = averaging && m_subFrame > 0 ? kFrozenTimeStep : m_timeStep;

        // Without TAA or the temporal upscaler nothing sets the jitter: the reference is
        // unjittered, or jittered over the pixel by a Halton (2, 3) sequence while averaging.
        if (!m_pTaa->ModuleEnabled() && m_settings.Method != UpscalerMethodZUP2)
        {
            float jitterX = 0.0f, jitterY = 0.0f;
            if (averaging && m_subFrame < kAverageFrames)
            {
                const ResolutionInfo resolution = GetResolutionInfo();
                jitterX = (Halton(m_subFrame + 1, 2) - 0.5f) * 2.0f / static_cast<float>(resolution.RenderWidth);
                jitterY = (Halton(m_subFrame + 1, 3) - 0.5f) * 2.0f / static_cast<float>(resolution.RenderHeight);
            }
            GetScene()->GetActiveCamera()->SetProjectionJitterValues(jitterX, jitterY);
        }
        GetScene()->SetMipLODBias(BenchMipBias(m_settings));

        CollectTimings();

        if (m_captured == CaptureCount() && m_timings.size() == m_settings.Frames)
        {
            WriteRunFile();
            FrameworkInternal::Get()->PostQuit(0);
        }
    }

    void UpscaleBenchRun::DoSampleShutdown()
    {
        m_pReadback.reset();
        m_pHdrReadback.reset();
        m_pUpload.reset();
        ZUPSample::DoSampleShutdown();
    }

    void UpscaleBenchRun::RecordCapture(CommandList* pCmdList)
    {
        if (!m_started || !IsCaptureFrame(m_frame) || (m_settings.JitterAverage && m_subFrame < kAverageFrames))
            return;
        if (!m_pReadback || m_pReadback->Width() != m_pColor->GetDesc().Width || m_pReadback->Height() != m_pColor->GetDesc().Height)
            m_pReadback = TextureReadback::Create(m_pColor);
        m_pReadback->Record(pCmdList, m_pColor);
        m_pendingRead = true;

        const AnimationComponentMgr* pAnimations = AnimationComponentMgr::Get();
        m_sceneTimes.push_back(pAnimations != nullptr ? pAnimations->GetRunningTime() : 0.0);
        m_renderWidth  = GetResolutionInfo().RenderWidth;
        m_renderHeight = GetResolutionInfo().RenderHeight;
    }

    void UpscaleBenchRun::RecordHdr(CommandList* pCmdList)
    {
        if (!m_started || !IsCaptureFrame(m_frame))
            return;
        GPUResource* pColor = m_pColor->GetResource();
        if (m_subFrame < kAverageFrames)
        {
            if (!m_pHdrReadback || m_pHdrReadback->Width() != m_pColor->GetDesc().Width ||
                m_pHdrReadback->Height() != m_pColor->GetDesc().Height)
                m_pHdrReadback = TextureReadback::Create(m_pColor);
            m_pHdrReadback->Record(pCmdList, m_pColor);
            m_pendingHdrRead = true;
            return;
        }

        // The mean of the jittered frames replaces this frame's colour before the tone mapper.
        std::vector<uint16_t> texels(m_hdrSum.size());
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = mediagen::FloatToHalf(static_cast<float>(m_hdrSum[i] / kAverageFrames));
        m_hdrSum.assign(m_hdrSum.size(), 0.0);
        m_pUpload = CopyResource::CreateCopyResource(pColor, texels.data(), texels.size() * sizeof(uint16_t), ResourceState::CopySource);
        const ResourceState state = pColor->GetCurrentResourceState();
        const Barrier       toCopy = Barrier::Transition(pColor, state, ResourceState::CopyDest);
        ResourceBarrier(pCmdList, 1, &toCopy);
        const TextureCopyDesc copy(m_pUpload->GetResource(), pColor);
        CopyTextureRegion(pCmdList, &copy);
        const Barrier back = Barrier::Transition(pColor, ResourceState::CopyDest, state);
        ResourceBarrier(pCmdList, 1, &back);
    }

    void UpscaleBenchRun::AccumulateHdr()
    {
        GetDevice()->FlushAllCommandQueues();
        const std::vector<uint8_t> texels = m_pHdrReadback->Read();
        const size_t               count  = texels.size() / sizeof(uint16_t);
        if (m_hdrSum.size() != count)
            m_hdrSum.assign(count, 0.0);
        for (size_t i = 0; i < count; ++i)
        {
            uint16_t half = 0;
            std::memcpy(&half, &texels[i * sizeof(uint16_t)], sizeof(half));
            m_hdrSum[i] += mediagen::HalfToFloat(half);
        }
        m_pendingHdrRead = false;
    }

    void UpscaleBenchRun::WriteCapture()
    {
        GetDevice()->FlushAllCommandQueues();
        const std::vector<uint8_t> texels = m_pReadback->Read();
        mediagen::Image8           image(m_pReadback->Width(), m_pReadback->Height(), 4);
        const size_t               pixels = static_cast<size_t>(image.Width) * image.Height;
        for (size_t p = 0; p < pixels; ++p)
        {
            for (size_t c = 0; c < 3; ++c)
            {
                uint16_t half = 0;
                std::memcpy(&half, &texels[(p * 4 + c) * 2], sizeof(half));
                image.Pixels[p * 4 + c] = EncodeSrgb8(mediagen::HalfToFloat(half));
            }
            image.Pixels[p * 4 + 3] = 255;
        }
        char name[32];
        std::snprintf(name, sizeof(name), "frame_%03u.png", m_captured);
        mediagen::WritePng(m_settings.Output / name, image);
        ++m_captured;
        m_pendingRead = false;
    }

    void UpscaleBenchRun::CollectTimings()
    {
        if (m_frame < m_settings.Warmup + kTimingLag || m_timings.size() >= m_settings.Frames)
            return;
        const TimingList& timings = GetProfiler()->GetGPUTimings();
        if (timings.empty())
            return;
        FrameTiming frame;
        frame.TotalMs = Milliseconds(timings[0]);
        for (size_t i = 1; i < timings.size(); ++i)
            for (const wchar_t* scope : kUpscalerScopes)
                if (timings[i].Label == scope)
                    frame.UpscalerMs += Milliseconds(timings[i]);
        m_timings.push_back(frame);
    }

    void UpscaleBenchRun::WriteRunFile()
    {
        nlohmann::json run;
        run["render_width"]  = m_renderWidth;
        run["render_height"] = m_renderHeight;
        run["display_width"] = m_pColor->GetDesc().Width;
        run["display_height"] = m_pColor->GetDesc().Height;
        run["mip_bias"]      = BenchMipBias(m_settings);
        run["warmup"]        = m_settings.Warmup;
        run["path_start"]    = m_settings.PathStart;
        run["jitter_average"] = m_settings.JitterAverage;
        nlohmann::json frames = nlohmann::json::array();
        for (const FrameTiming& timing : m_timings)
            frames.push_back({ { "gpu_total_ms", timing.TotalMs }, { "gpu_upscaler_ms", timing.UpscalerMs } });
        run["frames"] = frames;
        run["scene_times"] = m_sceneTimes;
        std::ofstream(m_settings.Output / "run.json") << run.dump(2);
    }

} // namespace vessra

#include "upscale_bench_run.h"

#include "half_float.h"
#include "image_writer.h"

#include "content/content_manager.h"
#include "core/assert.h"
#include "core/log.h"
#include "core/platform/framework_internal.h"
#include "core/profiler.h"
#include "core/render_module_factory.h"
#include "core/render_module_registry.h"
#include "render/device.h"
#include "render/texture.h"
#include "render/texture_readback.h"
#include "rendermodules/upscale/upscale_render_module.h"
#include "rendermodules/zup1/zup1_render_module.h"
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

        // The sample's scene and modules: the generated test scene, the G-buffer path, TAA and
        // the upscalers, without particles (their spawn is random).
        constexpr char kBenchConfig[] = R"({
            "RenderResources": {
                "HDR11Color": { "Format": "RGBA16_FLOAT", "AllowUAV": true },
                "GBufferMotionVectorRT": { "Format": "RG16_FLOAT", "RenderResolution": true },
                "DepthTarget": "GBufferDepth"
            },
            "RenderModules": [
                "SkyDomeRenderModule",
                "GBufferRenderModule",
                "RasterShadowRenderModule",
                "LightingRenderModule",
                "TranslucencyRenderModule",
                "TAARenderModule",
                "ZUP1RenderModule",
                "UpscaleRenderModule",
                "ToneMappingRenderModule"
            ],
            "MotionVectorGeneration": "GBufferRenderModule"
        })";

        // The upscaling scene (thin geometry, fine texture, a camera path) when the media has it,
        // else the common test scene.
        constexpr wchar_t kUpscaleScene[] = L"..\\media\\scenes\\vessra_upscalescene\\vessra_upscalescene.gltf";
        constexpr wchar_t kTestScene[]    = L"..\\media\\scenes\\vessra_testscene\\vessra_testscene.gltf";

        // The display's sRGB encoding of a tone-mapped linear value, as the swap chain's sRGB
        // format applies it.
        uint8_t EncodeSrgb8(float linear)
        {
            const float c       = std::clamp(linear, 0.0f, 1.0f);
            const float encoded = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
            return static_cast<uint8_t>(std::lround(encoded * 255.0f));
        }

        double Milliseconds(const TimingInfo& timing)
        {
            return static_cast<double>(timing.EndTime - timing.StartTime) / 1.0e6;
        }
    } // namespace

    float BenchMipBias(const BenchRunSettings& settings)
    {
        if (settings.ZeroBias || settings.Method != BenchMethod::ZUP1)
            return 0.0f;
        return std::log2(1.0f / settings.Ratio) - 1.0f + std::exp2(-23.0f);
    }

    UpscaleBenchRun::UpscaleBenchRun(const FrameworkInitParams* initParams, BenchRunSettings settings)
        : Framework(initParams)
        , m_settings(std::move(settings))
        , m_ratio(m_settings.Ratio)
    {
    }

    UpscaleBenchRun::~UpscaleBenchRun() = default;

    void UpscaleBenchRun::ParseSampleConfig()
    {
        ParseConfigData(json::parse(kBenchConfig));
        const std::filesystem::path upscaleScene = std::filesystem::path(L"../media/scenes/vessra_upscalescene/vessra_upscalescene.gltf");
        GetConfig()->Scenes = { std::filesystem::exists(upscaleScene) ? kUpscaleScene : kTestScene };
    }

    void UpscaleBenchRun::RegisterSampleModules()
    {
        RegisterCommonRenderModules();
        RegisterRenderModule<ZUP1RenderModule>("ZUP1RenderModule");
        RegisterRenderModule<UpscaleRenderModule>("UpscaleRenderModule");
    }

    int32_t UpscaleBenchRun::DoSampleInit()
    {
        m_pTaa   = GetRenderModule("TAARenderModule");
        m_pColor = GetRenderTexture(L"HDR11Color");

        switch (m_settings.Method)
        {
        case BenchMethod::Native:
            break;
        case BenchMethod::Point:
        case BenchMethod::Bilinear:
        case BenchMethod::Bicubic: {
            auto* pUpscale = static_cast<UpscaleRenderModule*>(GetRenderModule("UpscaleRenderModule"));
            pUpscale->SetMethod(static_cast<int32_t>(m_settings.Method));
            m_pActive = pUpscale;
            break;
        }
        case BenchMethod::ZUP1: {
            auto* pZup1 = static_cast<ZUP1RenderModule*>(GetRenderModule("ZUP1RenderModule"));
            pZup1->SetSharpening(m_settings.Sharpen);
            m_pActive = pZup1;
            break;
        }
        }

        m_pTaa->EnableModule(m_settings.Taa);
        if (m_pActive != nullptr)
        {
            m_pActive->EnableModule(true);
            // The ratio as the modules' Custom preset sets it.
            EnableUpscaling(true, MakeRatioResolutionFunc(&m_ratio));
        }

        // The capture reads the tone mapper's output before the UI draws over it.
        RenderModule* pToneMapping = GetRenderModule("ToneMappingRenderModule");
        RegisterExecutionCallback(L"ToneMappingRenderModule", false,
                                  { L"UpscaleBenchCapture", pToneMapping, [this](double, CommandList* pCmdList) { RecordCapture(pCmdList); } });
        return 0;
    }

    bool UpscaleBenchRun::EverythingLoaded()
    {
        if (GetContentManager()->LoadsInFlight() || !GetScene()->IsReady() || GetScene()->GetActiveCamera() == nullptr)
            return false;
        if (!m_pTaa->ModuleReady())
            return false;
        return m_pActive == nullptr || m_pActive->ModuleReady();
    }

    void UpscaleBenchRun::DoSampleUpdates(double /*deltaTime*/)
    {
        if (m_pendingRead)
            WriteCapture();

        if (!m_started)
        {
            if (!EverythingLoaded())
                return;
            m_started = true;
            m_frame   = 0;
        }
        else
        {
            ++m_frame;
        }

        // Without TAA nothing else sets the jitter: the reference renders unjittered.
        if (!m_settings.Taa)
            GetScene()->GetActiveCamera()->SetProjectionJitterValues(0.0f, 0.0f);
        GetScene()->SetMipLODBias(BenchMipBias(m_settings));

        CollectTimings();

        if (m_captured == m_settings.Frames && m_timings.size() == m_settings.Frames)
        {
            WriteRunFile();
            FrameworkInternal::Get()->PostQuit(0);
        }
    }

    void UpscaleBenchRun::DoSampleShutdown()
    {
        if (m_pActive != nullptr)
            m_pActive->EnableModule(false);
    }

    void UpscaleBenchRun::RecordCapture(CommandList* pCmdList)
    {
        if (!m_started || m_frame < m_settings.Warmup || m_frame >= m_settings.Warmup + m_settings.Frames)
            return;
        if (!m_pReadback || m_pReadback->Width() != m_pColor->GetDesc().Width || m_pReadback->Height() != m_pColor->GetDesc().Height)
            m_pReadback = TextureReadback::Create(m_pColor);
        m_pReadback->Record(pCmdList, m_pColor);
        m_pendingRead = true;

        m_renderWidth  = GetResolutionInfo().RenderWidth;
        m_renderHeight = GetResolutionInfo().RenderHeight;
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
        nlohmann::json frames = nlohmann::json::array();
        for (const FrameTiming& timing : m_timings)
            frames.push_back({ { "gpu_total_ms", timing.TotalMs }, { "gpu_upscaler_ms", timing.UpscalerMs } });
        run["frames"] = frames;
        std::ofstream(m_settings.Output / "run.json") << run.dump(2);
    }

} // namespace vessra

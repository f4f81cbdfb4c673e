// The temporal upscaler's module on the device (validation on): presets, mip bias and render
// size; the camera jitter sequence and the jitter each dispatch is told; the masks around the
// translucency pass in every reactive-mask mode, with and without sharpening; context
// recreation at a resize; the depth configuration; the inputs Init needs.

#include "rendermodules/tests/render_module_gpu_helpers.h"

#include "rendermodules/zup2/zup2_render_module.h"

#include "core/execution_callback.h"
#include "core/log.h"
#include "render/command_list.h"
#include "scene/camera_component.h"
#include "scene/component_mgr_registry.h"
#include "scene/entity.h"
#include "scene/tests/scene_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vessra
{
    namespace
    {
        // 1.5 x 128 x 72 and 2 x 96 x 54: the quality preset's 18 jitter phases, as at 1920 x 1080.
        constexpr uint32_t kDisplayWidth  = 192;
        constexpr uint32_t kDisplayHeight = 108;
        constexpr double   kFrameTime     = 1.0 / 60.0;

        // Radical inverse of n in base b.
        double Halton(int n, int b)
        {
            double result = 0.0, fraction = 1.0;
            for (; n > 0; n /= b)
            {
                fraction /= b;
                result += fraction * (n % b);
            }
            return result;
        }

        // The jitter of phase index % phases, in render pixels.
        std::pair<double, double> ExpectedJitter(int index, int phases)
        {
            const int i = index % phases;
            return { Halton(i + 1, 2) - 0.5, Halton(i + 1, 3) - 0.5 };
        }

        std::vector<uint8_t> HalfBytes(const std::vector<float>& values)
        {
            std::vector<uint8_t> bytes(values.size() * sizeof(uint16_t));
            for (size_t i = 0; i < values.size(); ++i)
            {
                const uint16_t half = FloatToHalf(values[i]);
                std::memcpy(bytes.data() + i * sizeof(uint16_t), &half, sizeof(half));
            }
            return bytes;
        }

        // Warnings and errors logged after the first `skip` of the history.
        std::vector<std::wstring> WarningsSince(size_t skip)
        {
            Log::Flush();
            std::vector<std::pair<LogLevel, std::wstring>> messages;
            Log::GetMessages(messages, static_cast<uint32_t>(LogLevel::Warning) | static_cast<uint32_t>(LogLevel::Error) |
                                           static_cast<uint32_t>(LogLevel::Fatal));
            std::vector<std::wstring> texts;
            for (size_t i = skip; i < messages.size(); ++i)
                texts.push_back(messages[i].second);
            return texts;
        }

        size_t WarningCount() { return WarningsSince(0).size(); }

        class Zup2RenderModuleGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                m_registry.Register<CameraComponentMgr>();
                SetSceneEnvironment(&m_sceneEnv);
                m_env->Config.InvertedDepth = true;

                m_cameraEntity     = std::make_unique<Entity>(L"TestCamera", nullptr);
                m_cameraData.Type  = CameraType::Perspective;
                m_cameraData.Znear = 0.1f;
                m_cameraData.Zfar  = 100.0f;
                m_cameraData.YFov  = 1.0f;
                m_camera = std::make_unique<CameraComponent>(m_cameraEntity.get(), &m_cameraData, CameraComponentMgr::Get());
                m_env->Camera = m_camera.get();
            }

            void TearDown() override
            {
                m_module.reset();
                m_camera.reset();
                m_cameraEntity.reset();
                m_textures.clear();
                SetSceneEnvironment(nullptr);
                m_registry.ShutdownAll();
                RenderModuleGpuTest::TearDown();
            }

            Texture* MakeTarget(const wchar_t* name, ResourceFormat format, ResourceFlags flags, std::vector<uint8_t> bytes)
            {
                const TextureDesc desc = TextureDesc::Tex2D(name, format, m_env->Resolution.DisplayWidth, m_env->Resolution.DisplayHeight,
                                                            1, 1, flags);
                m_textures.push_back(MakeTextureWithData(desc, bytes));
                m_env->Textures[name] = m_textures.back().get();
                return m_textures.back().get();
            }

            // The inputs a program's configuration gives the module, all display-sized (the
            // module reads their render-size corner): an HDR colour, depth in the middle of the
            // range, still motion vectors and masks holding 0.5 until the module clears them.
            void MakeInputs(uint32_t displayWidth, uint32_t displayHeight)
            {
                m_env->Resolution      = { displayWidth, displayHeight, displayWidth, displayHeight };
                m_sceneEnv.Resolution  = m_env->Resolution;
                const size_t       texels = size_t(displayWidth) * displayHeight;
                std::vector<float> color(texels * 4);
                for (size_t i = 0; i < texels; ++i)
                {
                    const double x = double(i % displayWidth), y = double(i / displayWidth);
                    color[i * 4 + 0] = static_cast<float>(1.0 + std::sin(0.4 * x) * std::cos(0.3 * y));
                    color[i * 4 + 1] = static_cast<float>((int(x) / 5 + int(y) / 5) % 2 == 0 ? 0.1 : 1.8);
                    color[i * 4 + 2] = static_cast<float>(0.25 + y / displayHeight);
                    color[i * 4 + 3] = 1.0f;
                }
                const ResourceFlags uavTarget = ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowRenderTarget;
                m_color        = MakeTarget(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, uavTarget, HalfBytes(color));
                m_initialColor = std::move(color);
                std::vector<float> depth(texels);
                for (size_t i = 0; i < texels; ++i)
                    depth[i] = 0.2f + 0.6f * static_cast<float>(i % displayWidth) / displayWidth;
                std::vector<uint8_t> depthBytes(texels * 4);
                std::memcpy(depthBytes.data(), depth.data(), depthBytes.size());
                MakeTarget(L"DepthTarget", ResourceFormat::R32_FLOAT, ResourceFlags::None, depthBytes);
                MakeTarget(L"GBufferMotionVectorRT", ResourceFormat::RG16_FLOAT, ResourceFlags::None, std::vector<uint8_t>(texels * 4, 0));
                m_reactive  = MakeTarget(L"ReactiveMask", ResourceFormat::R8_UNORM, uavTarget, std::vector<uint8_t>(texels, 128));
                m_transComp = MakeTarget(L"TransCompMask", ResourceFormat::R8_UNORM, uavTarget, std::vector<uint8_t>(texels, 128));
            }

            void Start(uint32_t displayWidth = kDisplayWidth, uint32_t displayHeight = kDisplayHeight)
            {
                MakeInputs(displayWidth, displayHeight);
                m_module = std::make_unique<ZUP2RenderModule>();
                m_module->Init(json());
                ASSERT_TRUE(m_module->ModuleReady());
                ASSERT_FALSE(m_module->ModuleEnabled());

                // The frame's order around the module, with the callbacks it registered.
                m_frame.clear();
                m_frame.push_back({ L"LightingRenderModule", m_module.get(), [this](double, CommandList* pList) { CopyLayer(pList, m_lit); } });
                m_frame.push_back(
                    { L"TranslucencyRenderModule", m_module.get(), [this](double, CommandList* pList) { CopyLayer(pList, m_translucent); } });
                m_frame.push_back(MakeDefaultExecutionCallback(m_module.get()));
                for (const TestRenderModuleEnvironment::RegisteredCallback& registered : m_env->Callbacks)
                    ASSERT_TRUE(InsertExecutionCallback(m_frame, registered.InsertionName, registered.Before, registered.Callback));
            }

            // What the framework does at a resize: every module follows the new sizes.
            void Resize() { m_module->OnResize(m_env->Resolution); }

            void RunFrame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { RunExecutionCallbacks(m_frame, kFrameTime, pList); });
            }

            // The lit opaque scene, then a "translucency pass" over it: render-size layers copied
            // into the colour's corner at those two points of the frame.
            void CopyLayer(CommandList* pList, Texture* pLayer)
            {
                if (pLayer == nullptr)
                    return;
                GPUResource*  pColor   = m_color->GetResource();
                GPUResource*  pSource  = pLayer->GetResource();
                const Barrier toCopy[] = { Barrier::Transition(pColor, ResourceState::ShaderResource, ResourceState::CopyDest),
                                           Barrier::Transition(pSource, ResourceState::ShaderResource, ResourceState::CopySource) };
                ResourceBarrier(pList, 2, toCopy);
                const TextureCopyDesc copy(pSource, pColor);
                CopyTextureRegion(pList, &copy);
                const Barrier back[] = { Barrier::Transition(pColor, ResourceState::CopyDest, ResourceState::ShaderResource),
                                         Barrier::Transition(pSource, ResourceState::CopySource, ResourceState::ShaderResource) };
                ResourceBarrier(pList, 2, back);
            }

            // The first colour's render-size corner as the lit scene, and the same with the
            // square [x0, x1) x [y0, y1) covered by a bright surface as the translucent result.
            void MakeFrameLayers(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1)
            {
                const uint32_t     width = m_env->Resolution.RenderWidth, height = m_env->Resolution.RenderHeight;
                std::vector<float> lit(size_t(width) * height * 4), translucent(lit.size());
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x)
                        for (uint32_t c = 0; c < 4; ++c)
                        {
                            const size_t i  = (size_t(y) * width + x) * 4 + c;
                            lit[i]          = m_initialColor[(size_t(y) * m_env->Resolution.DisplayWidth + x) * 4 + c];
                            const bool over = x >= x0 && x < x1 && y >= y0 && y < y1 && c < 3;
                            translucent[i]  = over ? 20.0f : lit[i];
                        }
                const TextureDesc desc = TextureDesc::Tex2D(L"FrameLayer", ResourceFormat::RGBA16_FLOAT, width, height, 1, 1, ResourceFlags::None);
                m_textures.push_back(MakeTextureWithData(desc, HalfBytes(lit)));
                m_lit = m_textures.back().get();
                m_textures.push_back(MakeTextureWithData(desc, HalfBytes(translucent)));
                m_translucent = m_textures.back().get();
            }

            // The UI's "Upscaling" section as handed over, which the first frame after enabling does.
            UIElement& Element(const std::string& label)
            {
                EXPECT_FALSE(m_env->Sections.empty());
                for (UIElement& element : m_env->Sections.back().SectionElements)
                    if (element.Label == label)
                        return element;
                ADD_FAILURE() << "no element " << label;
                return m_env->Sections.back().SectionElements.front();
            }

            // What the UI does on a change: write the bound value, then call back with the old one.
            template <typename T>
            void Change(const std::string& label, T value)
            {
                UIElement& element  = Element(label);
                T          previous = *static_cast<T*>(element.Data);
                *static_cast<T*>(element.Data) = value;
                if (element.Callback)
                    element.Callback(&previous);
            }

            // The camera's jitter in render pixels (x right, y up in clip space).
            std::pair<double, double> CameraJitterPixels() const
            {
                return { -m_camera->GetJitterX() * m_env->Resolution.RenderWidth * 0.5,
                         m_camera->GetJitterY() * m_env->Resolution.RenderHeight * 0.5 };
            }

            void ExpectFiniteOutput()
            {
                const std::vector<float> output = ReadBackHalfTexels(m_color);
                const size_t bad = static_cast<size_t>(std::count_if(output.begin(), output.end(), [](float v) { return !std::isfinite(v); }));
                EXPECT_EQ(bad, 0u) << "non-finite values in the upscaled colour";
            }

            std::vector<uint8_t> ReadMask(Texture* pMask)
            {
                return ReadBackTexture(pMask, 0, 0, size_t(m_env->Resolution.DisplayWidth) * m_env->Resolution.DisplayHeight);
            }

            test::TestSceneEnvironment            m_sceneEnv;
            ComponentMgrRegistry                  m_registry;
            std::vector<std::unique_ptr<Texture>> m_textures;
            Texture*                              m_color       = nullptr;
            Texture*                              m_reactive    = nullptr;
            Texture*                              m_transComp   = nullptr;
            Texture*                              m_lit         = nullptr;
            Texture*                              m_translucent = nullptr;
            std::vector<float>                    m_initialColor;
            std::unique_ptr<Entity>               m_cameraEntity;
            CameraComponentData                   m_cameraData;
            std::unique_ptr<CameraComponent>      m_camera;
            std::unique_ptr<ZUP2RenderModule>     m_module;
            ExecutionCallbackList                 m_frame;
        };
    } // namespace

    // The quality preset on a 1920 x 1080 display renders at 1280 x 720 with its bias; the
    // context is made for those sizes and the default inverted infinite depth. Disabling gives
    // back the display size and the scene's own bias.
    TEST_F(Zup2RenderModuleGpuTest, EnablingAtFullHdUsesTheQualityPreset)
    {
        Start(1920, 1080);
        m_env->Scene.MipLODBias = 0.25f;
        m_module->EnableModule(true);
        EXPECT_TRUE(m_module->ModuleEnabled());
        EXPECT_TRUE(m_env->UpscalerOn);
        EXPECT_EQ(m_env->Resolution.RenderWidth, 1280u);
        EXPECT_EQ(m_env->Resolution.RenderHeight, 720u);
        EXPECT_NEAR(m_env->Scene.MipLODBias, -1.58496, 1e-5);
        const LumZup2ContextDescription& description = m_module->ContextDescription();
        EXPECT_EQ(description.maxRenderSize[0], 1280u);
        EXPECT_EQ(description.maxRenderSize[1], 720u);
        EXPECT_EQ(description.displaySize[0], 1920u);
        EXPECT_EQ(description.displaySize[1], 1080u);
        EXPECT_EQ(description.flags, LUM_ZUP2_ENABLE_HDR_INPUT | LUM_ZUP2_ENABLE_AUTO_EXPOSURE | LUM_ZUP2_ENABLE_DEPTH_INVERTED |
                                         LUM_ZUP2_ENABLE_DEPTH_INFINITE);
        EXPECT_EQ(lumZup2GetJitterPhaseCount(1280, 1920), 18);

        m_module->EnableModule(false);
        EXPECT_FALSE(m_env->UpscalerOn);
        EXPECT_EQ(m_env->Resolution.RenderWidth, 1920u);
        EXPECT_EQ(m_env->Scene.MipLODBias, 0.25f);
    }

    // Each preset's ratio and bias through the "Scale Preset" combo; "Custom" takes the bias of
    // the ratio in use, and the "Custom Scale" slider then resizes without touching the bias.
    TEST_F(Zup2RenderModuleGpuTest, PresetsSetRatioBiasAndRenderSize)
    {
        Start();
        m_module->EnableModule(true);
        RunFrame();

        struct Case
        {
            int32_t  Preset;
            float    Ratio;
            double   Bias;
            uint32_t RenderWidth, RenderHeight;
        };
        const Case cases[] = {
            { 1, 1.7f, -1.76553, 112, 63 },
            { 3, 3.0f, -2.58496, 64, 36 },
            { 0, 1.5f, -1.58496, 128, 72 },
            { 2, 2.0f, -1.99999988, 96, 54 },
        };
        for (const Case& c : cases)
        {
            Change<int32_t>("Scale Preset", c.Preset);
            Resize();
            EXPECT_EQ(m_module->GetUpscaleRatio(), c.Ratio) << c.Preset;
            EXPECT_NEAR(m_env->Scene.MipLODBias, c.Bias, 1e-5) << c.Preset;
            EXPECT_EQ(m_env->Resolution.RenderWidth, c.RenderWidth) << c.Preset;
            EXPECT_EQ(m_env->Resolution.RenderHeight, c.RenderHeight) << c.Preset;
            EXPECT_EQ(m_module->ContextDescription().maxRenderSize[0], c.RenderWidth) << c.Preset;
            EXPECT_FALSE(*Element("Custom Scale").EnableCondition) << c.Preset;
        }

        // From 2x: the custom bias is log2(1 / 2) - 1 + 2^-23 in single precision.
        Change<int32_t>("Scale Preset", ZUP2RenderModule::kCustomPreset);
        Resize();
        EXPECT_TRUE(*Element("Custom Scale").EnableCondition);
        EXPECT_EQ(m_module->GetUpscaleRatio(), 2.0f);
        EXPECT_EQ(m_env->Scene.MipLODBias, -1.99999988f);
        Change<float>("Custom Scale", 2.5f);
        Resize();
        EXPECT_EQ(m_env->Resolution.RenderWidth, 76u);
        EXPECT_EQ(m_env->Resolution.RenderHeight, 43u);
        EXPECT_EQ(m_env->Scene.MipLODBias, -1.99999988f);
        RunFrame();
        ExpectFiniteOutput();

        // The bias slider goes to the scene as it stands.
        Change<float>("Mip LOD Bias", -0.5f);
        EXPECT_EQ(m_env->Scene.MipLODBias, -0.5f);
    }

    // The camera walks the Halton sequence over 18 phases, one step per frame, and each
    // dispatch is told the jitter its frame was rendered with: the one the camera was given a
    // frame earlier (a new jitter reaches the camera's matrices at its next update). A resize
    // recreates the context, restarting the sequence, without any warning (a leaked resource
    // would give one); disabling leaves an unjittered camera.
    TEST_F(Zup2RenderModuleGpuTest, JitterSequenceRestartsWithEveryContext)
    {
        Start();
        const size_t warnings = WarningCount();
        m_module->EnableModule(true);
        ASSERT_EQ(m_env->Resolution.RenderWidth, 128u);

        std::pair<double, double> rendered = { 0.0, 0.0 };
        for (int frame = 1; frame <= 19; ++frame)
        {
            RunFrame();
            const LumZup2DispatchDescription& dispatch = m_module->LastDispatch();
            EXPECT_NEAR(dispatch.jitterOffset[0], rendered.first, 1e-5) << frame;
            EXPECT_NEAR(dispatch.jitterOffset[1], rendered.second, 1e-5) << frame;
            const std::pair<double, double> expected = ExpectedJitter(frame, 18);
            rendered                                 = CameraJitterPixels();
            EXPECT_NEAR(rendered.first, expected.first, 1e-5) << frame;
            EXPECT_NEAR(rendered.second, expected.second, 1e-5) << frame;
        }
        // Phase 18 wraps to the first Halton point.
        EXPECT_NEAR(ExpectedJitter(18, 18).second, -1.0 / 6.0, 1e-9);

        Change<int32_t>("Scale Preset", 2);
        Resize();
        ASSERT_EQ(m_env->Resolution.RenderWidth, 96u);
        EXPECT_EQ(m_module->ContextDescription().maxRenderSize[0], 96u);
        RunFrame();
        const std::pair<double, double> restarted = ExpectedJitter(1, 32);
        EXPECT_NEAR(CameraJitterPixels().first, restarted.first, 1e-5);
        EXPECT_NEAR(CameraJitterPixels().second, restarted.second, 1e-5);
        RunFrame();
        ExpectFiniteOutput();

        m_module->EnableModule(false);
        EXPECT_EQ(m_camera->GetJitterX(), 0.0f);
        EXPECT_EQ(m_camera->GetJitterY(), 0.0f);
        EXPECT_EQ(std::count(m_env->UnregisteredSections.begin(), m_env->UnregisteredSections.end(), "Upscaling"), 1);
        const std::vector<std::wstring> logged = WarningsSince(warnings);
        EXPECT_TRUE(logged.empty()) << std::string(logged.front().begin(), logged.front().end());
    }

    // Every reactive-mask mode with sharpening on and off, over several frames: the masks are
    // cleared before translucency each frame; mode 0 hands the upscaler no reactive mask, mode 2
    // replaces it by the generated one (the translucent square, at least 0.9); without
    // the composition setting no composition mask goes; the output stays finite throughout.
    TEST_F(Zup2RenderModuleGpuTest, ReactiveMaskModesAndSharpening)
    {
        Start();
        m_module->EnableModule(true);
        RunFrame();
        const uint32_t x0 = 20, y0 = 10, x1 = 52, y1 = 30;
        MakeFrameLayers(x0, y0, x1, y1);
        const uint32_t width = m_env->Resolution.DisplayWidth;

        for (const int32_t mode : { 0, 1, 2 })
            for (const bool sharpening : { true, false })
            {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", sharpening " << sharpening);
                Change<int32_t>("Reactive Mask Mode", mode);
                Change<bool>("KSHP Sharpening", sharpening);
                Change<bool>("Use Transparency and Composition Mask", sharpening);
                for (int frame = 0; frame < 10; ++frame)
                    RunFrame();

                const LumZup2DispatchDescription& dispatch = m_module->LastDispatch();
                EXPECT_EQ(lumZup2ResourceIsNull(&dispatch.reactive), mode == 0);
                EXPECT_EQ(lumZup2ResourceIsNull(&dispatch.transparencyAndComposition), !sharpening);
                EXPECT_EQ(dispatch.enableSharpening, sharpening);
                ExpectFiniteOutput();

                const std::vector<uint8_t> transComp = ReadMask(m_transComp);
                EXPECT_EQ(std::count(transComp.begin(), transComp.end(), 0), static_cast<long>(transComp.size()));
                const std::vector<uint8_t> reactive = ReadMask(m_reactive);
                size_t                     wrong    = 0;
                for (uint32_t y = 0; y < m_env->Resolution.RenderHeight; ++y)
                    for (uint32_t x = 0; x < m_env->Resolution.RenderWidth; ++x)
                    {
                        const bool    inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                        const uint8_t value  = reactive[size_t(y) * width + x];
                        // The square is marked at least with the binary value 0.9 (229 of 255).
                        wrong += mode == 2 && inside ? value < 229 : value != 0;
                    }
                EXPECT_EQ(wrong, 0u);
            }
    }

    // The clip distances the dispatch gets, and the context's depth flags, follow the
    // configuration's depth direction.
    TEST_F(Zup2RenderModuleGpuTest, DepthConfiguration)
    {
        struct Case
        {
            bool                Inverted;
            LumZup2ContextFlags Flags;
            float               Near, Far;
        };
        const Case cases[] = {
            { true, LUM_ZUP2_ENABLE_HDR_INPUT | LUM_ZUP2_ENABLE_AUTO_EXPOSURE | LUM_ZUP2_ENABLE_DEPTH_INVERTED | LUM_ZUP2_ENABLE_DEPTH_INFINITE,
              FLT_MAX, 0.1f },
            { false, LUM_ZUP2_ENABLE_HDR_INPUT | LUM_ZUP2_ENABLE_AUTO_EXPOSURE, 0.1f, 100.0f },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Inverted ? "inverted" : "not inverted");
            m_env->Config.InvertedDepth = c.Inverted;
            m_env->Callbacks.clear();
            Start();
            m_module->EnableModule(true);
            EXPECT_EQ(m_module->ContextDescription().flags, c.Flags);
            RunFrame();
            EXPECT_EQ(m_module->LastDispatch().cameraNear, c.Near);
            EXPECT_EQ(m_module->LastDispatch().cameraFar, c.Far);
            EXPECT_EQ(m_module->LastDispatch().cameraFovAngleVertical, m_camera->GetFovY());
            ExpectFiniteOutput();
            m_module.reset();
        }
    }

    // Each input the module needs, the depth among them, ends Init with the critical error.
    TEST_F(Zup2RenderModuleGpuTest, MissingInputStopsInit)
    {
        MakeInputs(kDisplayWidth, kDisplayHeight);
        for (const wchar_t* name : { L"HDR11Color", L"DepthTarget", L"GBufferMotionVectorRT", L"ReactiveMask", L"TransCompMask" })
        {
            SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
            const size_t warnings = WarningCount();
            Texture*     pTarget  = m_env->Textures[name];
            m_env->Textures.erase(name);
            ZUP2RenderModule module;
            EXPECT_THROW(module.Init(json()), int);
            EXPECT_FALSE(module.ModuleReady());
            const std::vector<std::wstring> logged = WarningsSince(warnings);
            EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::wstring& text) {
                return text.find(L"Could not get one of the needed resources for ZUP2 Rendermodule.") != std::wstring::npos;
            }));
            m_env->Textures[name] = pTarget;
        }
    }

} // namespace vessra

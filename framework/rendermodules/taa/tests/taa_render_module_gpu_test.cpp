#include "rendermodules/tests/render_module_gpu_helpers.h"

#include "rendermodules/taa/taa_render_module.h"

#include "core/log.h"
#include "core/math/matrix_ops.h"
#include "scene/camera_component.h"
#include "scene/component_mgr_registry.h"
#include "scene/entity.h"
#include "scene/tests/scene_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kWidth  = 40; // 3 x 2 TAA groups, the last ones partial
        constexpr uint32_t kHeight = 24;

        using Image = std::vector<float>; // RGBA per pixel

        std::vector<uint8_t> ToHalfBytes(const std::vector<float>& values)
        {
            std::vector<uint8_t> bytes(values.size() * sizeof(uint16_t));
            for (size_t i = 0; i < values.size(); ++i)
            {
                const uint16_t half = FloatToHalf(values[i]);
                std::memcpy(bytes.data() + i * sizeof(uint16_t), &half, sizeof(half));
            }
            return bytes;
        }

        // Texels outside the render size of a larger target: loud, so a pass that reads them shows.
        constexpr float kOutsideRenderSize = 16.0f;

        void Reupload(Texture* pTexture, const std::vector<uint8_t>& bytes)
        {
            GPUResource*  pResource = pTexture->GetResource();
            const Barrier toCopy    = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::CopyDest);
            GetDevice()->ExecuteResourceTransitionImmediate(1, &toCopy);
            MemoryTextureData source(bytes);
            pTexture->CopyData(&source);
            const Barrier back = Barrier::Transition(pResource, ResourceState::CopyDest, ResourceState::ShaderResource);
            GetDevice()->ExecuteResourceTransitionImmediate(1, &back);
        }

        // A scene of hard-edged diagonal stripes, sampled at a point in pixel units.
        std::array<float, 3> Stripes(double x, double y)
        {
            const double phase = (x * 0.31 + y * 0.73) / 3.3;
            const float  s     = phase - std::floor(phase) < 0.5 ? 1.0f : 0.0f;
            return { s, 0.5f + 0.25f * s, 1.0f - 0.75f * s };
        }

        Image Render(const std::function<std::array<float, 3>(double, double)>& scene, double offsetX, double offsetY)
        {
            Image image(kWidth * kHeight * 4);
            for (uint32_t y = 0; y < kHeight; ++y)
            {
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    const std::array<float, 3> c = scene(x + 0.5 + offsetX, y + 0.5 + offsetY);
                    float*                     p = &image[(y * kWidth + x) * 4];
                    p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 1.0f;
                }
            }
            return image;
        }

        class TAAGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                m_registry.Register<CameraComponentMgr>();
                SetSceneEnvironment(&m_sceneEnv);
                // The scene is rendered at kWidth x kHeight; an upscaler after TAA makes the
                // targets larger.
                m_sceneEnv.Resolution = ResolutionInfo{ kWidth, kHeight, kWidth * m_targetScale, kHeight * m_targetScale };
                m_env->Resolution     = m_sceneEnv.Resolution;
                m_env->Config.MotionVectorGeneration = "GBufferRenderModule";

                const ResourceFlags uav = ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowRenderTarget;
                m_color   = MakeTarget(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, uav, 8);
                m_depth   = MakeTarget(L"DepthTarget", ResourceFormat::R32_FLOAT, ResourceFlags::None, 4);
                m_history = MakeTarget(L"TAAHistoryBufferTarget", ResourceFormat::RGBA16_FLOAT, uav, 8);
                m_motion  = MakeTarget(L"GBufferMotionVectorRT", ResourceFormat::RG16_FLOAT, ResourceFlags::None, 4);
                m_output  = MakeTarget(L"TAAOutputBufferTarget", ResourceFormat::RGBA16_FLOAT, uav, 8);

                m_cameraEntity = std::make_unique<Entity>(L"TestCamera", nullptr);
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

            Texture* MakeTarget(const wchar_t* name, ResourceFormat format, ResourceFlags flags, uint32_t texelBytes)
            {
                const uint32_t    width = kWidth * m_targetScale, height = kHeight * m_targetScale;
                const TextureDesc desc  = TextureDesc::Tex2D(name, format, width, height, 1, 1, flags);
                m_textures.push_back(MakeTextureWithData(desc, std::vector<uint8_t>(width * height * texelBytes, 0)));
                m_env->Textures[name] = m_textures.back().get();
                return m_textures.back().get();
            }

            void InitModule()
            {
                m_module = std::make_unique<TAARenderModule>();
                m_module->Init(json());
                ASSERT_TRUE(m_module->ModuleReady());
            }

            void RunFrame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(1.0 / 60.0, pList); });
            }

            // Render-size values (channels per texel) into the top-left corner of a target.
            void Upload(Texture* pTexture, const std::vector<float>& values, uint32_t channels)
            {
                const uint32_t     width = kWidth * m_targetScale, height = kHeight * m_targetScale;
                std::vector<float> texels(static_cast<size_t>(width) * height * channels, kOutsideRenderSize);
                for (uint32_t y = 0; y < kHeight; ++y)
                    std::copy_n(values.begin() + static_cast<ptrdiff_t>(y) * kWidth * channels, kWidth * channels,
                                texels.begin() + static_cast<ptrdiff_t>(y) * width * channels);
                Reupload(pTexture, ToHalfBytes(texels));
            }

            // The render-size corner of an RGBA16F target.
            std::vector<float> ReadRenderSize(Texture* pTexture)
            {
                const std::vector<float> texels = ReadBackHalfTexels(pTexture);
                const uint32_t           width  = kWidth * m_targetScale;
                std::vector<float>       corner;
                for (uint32_t y = 0; y < kHeight; ++y)
                    corner.insert(corner.end(), texels.begin() + static_cast<ptrdiff_t>(y) * width * 4,
                                  texels.begin() + static_cast<ptrdiff_t>(y) * width * 4 + kWidth * 4);
                return corner;
            }

            // Jitter the camera was given, in pixels (y down).
            std::array<double, 2> CameraJitterPixels() const
            {
                return { m_camera->GetJitterX() * kWidth * 0.5, -m_camera->GetJitterY() * kHeight * 0.5 };
            }

            uint32_t                              m_targetScale = 1;
            test::TestSceneEnvironment            m_sceneEnv;
            ComponentMgrRegistry                  m_registry;
            std::vector<std::unique_ptr<Texture>> m_textures;
            Texture*                              m_color   = nullptr;
            Texture*                              m_depth   = nullptr;
            Texture*                              m_history = nullptr;
            Texture*                              m_motion  = nullptr;
            Texture*                              m_output  = nullptr;
            std::unique_ptr<Entity>               m_cameraEntity;
            CameraComponentData                   m_cameraData;
            std::unique_ptr<CameraComponent>      m_camera;
            std::unique_ptr<TAARenderModule>      m_module;
        };

        // Targets of the scene's size, and twice its size as when an upscaler follows TAA.
        class TAAScaledGpuTest : public TAAGpuTest, public testing::WithParamInterface<uint32_t>
        {
        protected:
            void SetUp() override
            {
                m_targetScale = GetParam();
                TAAGpuTest::SetUp();
            }
        };

        void ExpectImageNear(const std::vector<float>& actual, const Image& expected, double tolerance, const char* what)
        {
            ASSERT_EQ(actual.size(), expected.size());
            for (size_t i = 0; i < actual.size(); ++i)
            {
                if (i % 4 == 3)
                    continue;
                ASSERT_NEAR(actual[i], expected[i], tolerance) << what << ", pixel " << (i / 4) % kWidth << "," << (i / 4) / kWidth;
            }
        }

        TEST_F(TAAGpuTest, ConstantColourPassesThroughFirstAndAccumulatingFrames)
        {
            InitModule();
            const Image flat = Render([](double, double) { return std::array<float, 3>{ 0.3f, 0.6f, 0.9f }; }, 0.0, 0.0);
            const Image rounded = [&] {
                Image r = flat;
                for (float& v : r)
                    v = HalfToFloat(FloatToHalf(v));
                return r;
            }();
            Reupload(m_color, ToHalfBytes(flat));

            EXPECT_TRUE(m_module->IsFirstFrame());
            RunFrame();
            EXPECT_FALSE(m_module->IsFirstFrame());
            ExpectImageNear(ReadBackHalfTexels(m_output), rounded, 0.0, "first frame output");
            ExpectImageNear(ReadBackHalfTexels(m_history), rounded, 0.0, "first frame history");
            for (int frame = 0; frame < 8; ++frame)
                RunFrame();
            ExpectImageNear(ReadBackHalfTexels(m_color), rounded, 1e-3, "colour after accumulation");
            ExpectImageNear(ReadBackHalfTexels(m_history), rounded, 1e-3, "history after accumulation");
        }

        // The scene is drawn every frame at the jitter the module gave the camera. Accumulated,
        // the history approaches the average over the sixteen jitter positions: a supersampled
        // image, far closer to it than the aliased centre samples. The colour target holds the
        // history's unsharp mask.
        TEST_P(TAAScaledGpuTest, StaticSceneConvergesToTheSupersampledImage)
        {
            InitModule();
            constexpr int kFrames = 96;
            for (int frame = 0; frame < kFrames; ++frame)
            {
                const std::array<double, 2> offset = CameraJitterPixels();
                Upload(m_color, Render(Stripes, offset[0], offset[1]), 4);
                RunFrame();
            }

            // The reference: the mean of the sixteen jittered images.
            Image   reference(kWidth * kHeight * 4, 0.0f);
            int32_t index = 0;
            for (int step = 0; step < 16; ++step)
            {
                const TAAJitter jitter = TAARenderModule::CalculateJitter(kWidth, kHeight, index);
                const Image     image  = Render(Stripes, jitter.X * kWidth * 0.5, -jitter.Y * kHeight * 0.5);
                for (size_t i = 0; i < image.size(); ++i)
                    reference[i] += image[i] / 16.0f;
            }
            const Image aliased = Render(Stripes, 0.0, 0.0);

            const std::vector<float> history = ReadRenderSize(m_history);
            double taaError = 0.0, aliasedError = 0.0, worst = 0.0;
            for (size_t i = 0; i < history.size(); ++i)
            {
                if (i % 4 == 3)
                    continue;
                const double error = std::abs(history[i] - reference[i]);
                worst = std::max(worst, error);
                taaError += error;
                aliasedError += std::abs(aliased[i] - reference[i]);
            }
            // An exponential blend of a 16-periodic signal ripples around its mean; the
            // neighbourhood clip may trim a little more at stripe edges.
            EXPECT_LT(worst, 0.3);
            EXPECT_LT(taaError, 0.25 * aliasedError) << "TAA mean error " << taaError / (kWidth * kHeight * 3)
                                                    << ", aliased " << aliasedError / (kWidth * kHeight * 3);

            // Colour target: the unsharp mask (strength 0.25, four edge neighbours, clamped at
            // the borders) of the history.
            const std::vector<float> colour = ReadRenderSize(m_color);
            Image                    sharpened(colour.size());
            auto at = [&](int x, int y, int c) {
                x = std::clamp(x, 0, int(kWidth) - 1);
                y = std::clamp(y, 0, int(kHeight) - 1);
                return double(history[(y * kWidth + x) * 4 + c]);
            };
            for (int y = 0; y < int(kHeight); ++y)
            {
                for (int x = 0; x < int(kWidth); ++x)
                {
                    for (int c = 0; c < 3; ++c)
                    {
                        const double blur = 0.25 * (at(x - 1, y, c) + at(x + 1, y, c) + at(x, y - 1, c) + at(x, y + 1, c));
                        sharpened[(y * kWidth + x) * 4 + c] = float(std::max(at(x, y, c) + 0.25 * (at(x, y, c) - blur), 0.0));
                    }
                }
            }
            ExpectImageNear(colour, sharpened, 4e-3, "sharpened colour");
        }

        // The scene shakes: every odd frame it stands two pixels right and one down of where it
        // stands on even frames, and the motion vectors say so in the G-buffer's encoding (the
        // last frame's position minus this one's, in texture coordinates). Reprojected along them, the history follows each
        // scene point, so accumulation still converges to the supersampled image; read with the
        // opposite sign (or ignored) the history smears the stripes.
        TEST_P(TAAScaledGpuTest, MovingSceneIsAccumulatedAlongItsMotionVectors)
        {
            InitModule();
            constexpr int kStepX = 2, kStepY = 1;
            auto shift = [](int frame) { return frame % 2 == 1 ? 1 : 0; };
            auto sceneAt = [&](int frame) {
                const int s = shift(frame);
                return [s](double x, double y) { return Stripes(x - s * kStepX, y - s * kStepY); };
            };

            constexpr int kFrames = 96;
            for (int frame = 0; frame < kFrames; ++frame)
            {
                const int          delta = shift(frame) - (frame > 0 ? shift(frame - 1) : 0);
                std::vector<float> motion(kWidth * kHeight * 2);
                for (size_t i = 0; i < motion.size(); i += 2)
                {
                    motion[i]     = -float(delta * kStepX) / kWidth;
                    motion[i + 1] = -float(delta * kStepY) / kHeight;
                }
                Upload(m_motion, motion, 2);
                const std::array<double, 2> offset = CameraJitterPixels();
                Upload(m_color, Render(sceneAt(frame), offset[0], offset[1]), 4);
                RunFrame();
            }

            Image   reference(kWidth * kHeight * 4, 0.0f);
            int32_t index = 0;
            for (int step = 0; step < 16; ++step)
            {
                const TAAJitter jitter = TAARenderModule::CalculateJitter(kWidth, kHeight, index);
                const Image     image  = Render(sceneAt(kFrames - 1), jitter.X * kWidth * 0.5, -jitter.Y * kHeight * 0.5);
                for (size_t i = 0; i < image.size(); ++i)
                    reference[i] += image[i] / 16.0f;
            }
            const Image aliased = Render(sceneAt(kFrames - 1), 0.0, 0.0);

            // Pixels whose scene point leaves the image start over: leave out the borders the
            // motion crosses.
            const std::vector<float> history = ReadRenderSize(m_history);
            double                   taaError = 0.0, aliasedError = 0.0;
            for (uint32_t y = kStepY + 1; y + kStepY + 1 < kHeight; ++y)
            {
                for (uint32_t x = kStepX + 1; x + kStepX + 1 < kWidth; ++x)
                {
                    for (int c = 0; c < 3; ++c)
                    {
                        const size_t i = (y * kWidth + x) * 4 + c;
                        taaError += std::abs(history[i] - reference[i]);
                        aliasedError += std::abs(aliased[i] - reference[i]);
                    }
                }
            }
            EXPECT_LT(taaError, 0.25 * aliasedError) << "TAA error " << taaError << ", aliased " << aliasedError;
        }

        INSTANTIATE_TEST_SUITE_P(TargetScales, TAAScaledGpuTest, testing::Values(1u, 2u));

        // Unchecking "Enable TAA" zeroes the jitter at once and records nothing; checking it
        // again starts over from the current frame.
        TEST_F(TAAGpuTest, CheckBoxOffZeroesJitterAndOnRestartsTheHistory)
        {
            InitModule();
            const Image dark  = Render([](double, double) { return std::array<float, 3>{ 0.1f, 0.1f, 0.1f }; }, 0.0, 0.0);
            const Image light = Render([](double, double) { return std::array<float, 3>{ 0.75f, 0.5f, 0.25f }; }, 0.0, 0.0);
            Reupload(m_color, ToHalfBytes(dark));
            RunFrame();
            RunFrame();
            EXPECT_NE(m_camera->GetJitterX(), 0.0f);

            m_module->SetTAAEnabled(false);
            Reupload(m_color, ToHalfBytes(light));
            RunFrame();
            EXPECT_EQ(m_camera->GetJitterX(), 0.0f);
            EXPECT_EQ(m_camera->GetJitterY(), 0.0f);
            EXPECT_TRUE(m_module->IsFirstFrame());
            ExpectImageNear(ReadBackHalfTexels(m_color), light, 1e-3, "colour untouched while off");

            m_module->SetTAAEnabled(true);
            RunFrame();
            // Accumulating would still show mostly the dark history.
            ExpectImageNear(ReadBackHalfTexels(m_output), light, 1e-3, "restarted output");
        }

        // Each enabling starts the jitter sequence over, however many frames ran before (loading
        // frames vary from run to run), so runs under a fixed time step repeat.
        TEST_F(TAAGpuTest, EnablingRestartsTheJitterSequence)
        {
            InitModule();
            for (const int framesBefore : { 5, 3, 16 })
            {
                SCOPED_TRACE(testing::Message() << framesBefore << " frames before enabling");
                for (int frame = 0; frame < framesBefore; ++frame)
                    RunFrame();
                m_module->EnableModule(false);
                m_module->EnableModule(true);
                // Enabling jitters the next frame already; each frame then steps once.
                int32_t index = 0;
                for (int frame = 0; frame < 4; ++frame)
                {
                    const TAAJitter expected = TAARenderModule::CalculateJitter(kWidth, kHeight, index);
                    EXPECT_EQ(m_camera->GetJitterX(), expected.X) << "frame " << frame;
                    EXPECT_EQ(m_camera->GetJitterY(), expected.Y) << "frame " << frame;
                    RunFrame();
                }
            }
        }

        TEST_F(TAAGpuTest, EnablingAnEnabledModuleAddsNoSecondCheckBox)
        {
            InitModule();
            ASSERT_EQ(m_env->Sections.size(), 1u);
            EXPECT_EQ(m_env->Sections[0].SectionName, "TAA");
            ASSERT_EQ(m_env->Sections[0].SectionElements.size(), 1u);
            EXPECT_EQ(m_env->Sections[0].SectionElements[0].Label, "Enable TAA");

            m_module->EnableModule(true);
            RunFrame();
            EXPECT_EQ(m_env->Sections.size(), 1u);
            EXPECT_FALSE(m_module->IsFirstFrame());

            // Disabling keeps the camera's jitter; a real off-to-on change steps the jitter,
            // restarts the history and registers the section again, at the next frame.
            const float jitterX = m_camera->GetJitterX(), jitterY = m_camera->GetJitterY();
            m_module->EnableModule(false);
            EXPECT_EQ(m_camera->GetJitterX(), jitterX);
            EXPECT_EQ(m_camera->GetJitterY(), jitterY);
            m_module->EnableModule(true);
            EXPECT_TRUE(m_camera->GetJitterX() != jitterX || m_camera->GetJitterY() != jitterY);
            EXPECT_TRUE(m_module->IsFirstFrame());
            EXPECT_EQ(m_env->Sections.size(), 1u);
            RunFrame();
            EXPECT_EQ(m_env->Sections.size(), 2u);
        }

        // Each render resource the pass needs, when not configured (or written in a format the
        // passes do not declare), stops the program with a message naming it (instead of a null
        // texture reaching a parameter set).
        TEST_F(TAAGpuTest, MissingOrMisformattedRenderResourceIsNamed)
        {
            const wchar_t* kNames[] = { L"DepthTarget", L"TAAHistoryBufferTarget", L"GBufferMotionVectorRT", L"TAAOutputBufferTarget" };
            for (const wchar_t* name : kNames)
            {
                SCOPED_TRACE(testing::Message() << std::string(name, name + std::wcslen(name)));
                Texture* pTexture = m_env->Textures[name];
                m_env->Textures.erase(name);
                TAARenderModule module;
                EXPECT_ANY_THROW(module.Init(json()));
                Log::Flush();
                std::vector<std::pair<LogLevel, std::wstring>> messages;
                Log::GetMessages(messages, static_cast<uint32_t>(LogLevel::Fatal));
                ASSERT_FALSE(messages.empty());
                EXPECT_NE(messages.back().second.find(name), std::wstring::npos) << "last fatal message does not name the resource";
                m_env->Textures[name] = pTexture;
            }

            // A written target of another format than the passes declare.
            const TextureDesc desc = TextureDesc::Tex2D(L"TAAOutputBufferTarget", ResourceFormat::RGBA8_UNORM, kWidth, kHeight, 1, 1,
                                                        ResourceFlags::AllowUnorderedAccess);
            std::unique_ptr<Texture> pNarrow = MakeTextureWithData(desc, std::vector<uint8_t>(kWidth * kHeight * 4, 0));
            m_env->Textures[L"TAAOutputBufferTarget"] = pNarrow.get();
            {
                TAARenderModule module;
                EXPECT_THROW(module.Init(json()), int);
                Log::Flush();
                std::vector<std::pair<LogLevel, std::wstring>> messages;
                Log::GetMessages(messages, static_cast<uint32_t>(LogLevel::Fatal));
                ASSERT_FALSE(messages.empty());
                EXPECT_NE(messages.back().second.find(L"TAAOutputBufferTarget"), std::wstring::npos);
            }
            m_env->Textures[L"TAAOutputBufferTarget"] = m_output;

            m_env->Config.MotionVectorGeneration.clear();
            TAARenderModule module;
            EXPECT_ANY_THROW(module.Init(json()));
        }
    } // namespace
} // namespace vessra

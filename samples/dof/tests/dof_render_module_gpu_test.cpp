// The Depth of field sample's module on the device: its UI section and the effect context's life
// as the UI, resizes and enabling drive it, and the effect it applies to the colour target.

#include "dof_render_module.h"

#include "render_module_gpu_helpers.h"

#include "scene/camera_component.h"
#include "scene/component_mgr_registry.h"
#include "scene/entity.h"
#include "scene/tests/scene_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // The textures and the environment's resolution are built from this one size, with render
        // and display equal, so a context created at start-up must report 128 x 72. The blur
        // margin further down is worked out from the height of 72.
        constexpr uint32_t kWidth  = 128;
        constexpr uint32_t kHeight = 72;

        // Records what the module asks of the effects library; passes it on when asked to.
        struct EffectCallLog
        {
            int                                   Creates  = 0;
            int                                   Destroys = 0;
            std::vector<LumDofContextDescription> Descriptions;
            // While false, both recorders answer LUM_OK without touching the context, so the
            // module believes in a context that was never built. It has to keep one value for as
            // long as a module lives, or a context made by the library would not be returned to
            // it, or an unmade one would be.
            bool                                  PassOn = false;
        };
        // Global because the recorders are plain functions with no way back to the fixture. SetUp
        // resets it, so the counts start at zero in each test.
        EffectCallLog g_calls;

        LumErrorCode RecordingCreate(LumDofContext* context, const LumDofContextDescription* description)
        {
            ++g_calls.Creates;
            // The description is copied, which keeps the values as they stood at this create even
            // if the module changes its own description later. Counting comes before the library
            // call, so a create that fails is recorded too.
            g_calls.Descriptions.push_back(*description);
            return g_calls.PassOn ? lumDofContextCreate(context, description) : LUM_OK;
        }

        LumErrorCode RecordingDestroy(LumDofContext* context)
        {
            ++g_calls.Destroys;
            return g_calls.PassOn ? lumDofContextDestroy(context) : LUM_OK;
        }

        class DofRenderModuleTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                g_calls = {};
                // The manager has to be registered before the camera is built below, which asks
                // CameraComponentMgr::Get() for it.
                m_registry.Register<CameraComponentMgr>();
                m_sceneEnv.Resolution = ResolutionInfo{ kWidth, kHeight, kWidth, kHeight };
                m_sceneEnv.Inverted   = true;
                m_env->Resolution     = m_sceneEnv.Resolution;

                const TextureDesc colorDesc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kWidth, kHeight, 1, 1,
                                                                 ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
                // Eight bytes per texel, four channels of 16 bits, so 128 x 72 x 8 = 73728 bytes.
                // The depth texture below has one 32-bit channel and takes half of that.
                m_color = MakeTextureWithData(colorDesc, std::vector<uint8_t>(kWidth * kHeight * 8, 0));
                const TextureDesc depthDesc = TextureDesc::Tex2D(L"DepthTarget", ResourceFormat::R32_FLOAT, kWidth, kHeight, 1, 1,
                                                                 ResourceFlags::None);
                m_depth = MakeTextureWithData(depthDesc, std::vector<uint8_t>(kWidth * kHeight * 4, 0));
                // The environment holds plain pointers and the fixture owns the textures, so a
                // test that replaces one must enter the new pointer here again.
                m_env->Textures[L"HDR11Color"]  = m_color.get();
                m_env->Textures[L"DepthTarget"] = m_depth.get();

                m_cameraEntity     = std::make_unique<Entity>(L"TestCamera", nullptr);
                m_cameraData.Type  = CameraType::Perspective;
                m_cameraData.Znear = 0.1f;
                m_cameraData.Zfar  = 100.0f;
                m_cameraData.YFov  = 0.8f;
                // The component is given the address of m_cameraData, so the data is a member of
                // the fixture and not a local of SetUp.
                m_camera = std::make_unique<CameraComponent>(m_cameraEntity.get(), &m_cameraData, CameraComponentMgr::Get());
                m_env->Camera = m_camera.get();
            }

            void TearDown() override
            {
                // The module goes first, while the textures and camera it works with still exist.
                // The component then goes before the entity it was built on and before its manager
                // is shut down, and the base class comes last, mirroring SetUp.
                m_module.reset();
                m_camera.reset();
                m_cameraEntity.reset();
                m_color.reset();
                m_depth.reset();
                m_registry.ShutdownAll();
                RenderModuleGpuTest::TearDown();
            }

            void MakeModule()
            {
                // Registered looks in section 0, so sections left by an earlier module are dropped
                // first, or a test that makes two modules would drive the values of the wrong one.
                m_env->Sections.clear();
                m_module = std::make_unique<DoFRenderModule>();
                // The recorders go in before Init, because the tests count the context that
                // already exists when Init returns.
                m_module->SetEffectCalls({ RecordingCreate, RecordingDestroy });
                m_module->Init(json());
                ASSERT_TRUE(m_module->ModuleReady());
            }

            void RunFrame()
            {
                // Runs the module alone for one frame of a sixtieth of a second, with no other
                // render module before or after it.
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(1.0 / 60.0, pList); });
            }

            // The registered copy of the module's element labelled label.
            UIElement& Registered(const std::string& label)
            {
                for (UIElement& element : m_env->Sections.at(0).SectionElements)
                    if (element.Label == label)
                        return element;
                ADD_FAILURE() << "no element " << label;
                // A wrong label fails the test without stopping it, and the function must still
                // return a reference, so it hands out a static element that outlives the call.
                static UIElement none;
                return none;
            }

            // Changes a bound value as the UI does: the value, then the callback with the old one.
            template <typename T>
            void Change(const std::string& label, T value)
            {
                UIElement& element = Registered(label);
                // Data is untyped, so T has to be the exact type behind the element: float for
                // 0.05f, bool for true, and int32_t spelled out for "Quality". The old value is
                // read before the write below replaces it.
                T          old     = *static_cast<T*>(element.Data);
                *static_cast<T*>(element.Data) = value;
                // Elements without a callback just have their value changed, and the module sees
                // it when it next reads it. The old value is a local, so the pointer is good only
                // during the call.
                if (element.Callback)
                    element.Callback(&old);
            }

            test::TestSceneEnvironment       m_sceneEnv;
            ComponentMgrRegistry             m_registry;
            std::unique_ptr<Texture>         m_color;
            std::unique_ptr<Texture>         m_depth;
            std::unique_ptr<Entity>          m_cameraEntity;
            CameraComponentData              m_cameraData;
            std::unique_ptr<CameraComponent> m_camera;
            std::unique_ptr<DoFRenderModule> m_module;
        };

        TEST_F(DofRenderModuleTest, SectionIsRegisteredOnceAndTheFocusRangeUpdatedInPlace)
        {
            MakeModule();
            ASSERT_EQ(m_env->Sections.size(), 1u);
            const UISection& section = m_env->Sections[0];
            EXPECT_EQ(section.SectionName, "Depth of Field");
            EXPECT_EQ(section.SectionType, UISectionType::Sample);
            struct Expected
            {
                const char*   Label;
                UIElementType Type;
                float         Min, Max;
                // Whether a change needs a new context, which shows as the element having a
                // callback. The three per-frame settings have none.
                bool          Recreates;
            };
            const Expected expected[] = {
                { "Aperture", UIElementType::Slider, 0.0f, 0.1f, false },
                { "Sensor Size", UIElementType::Slider, 0.0f, 0.1f, false },
                { "Focus Distance", UIElementType::Slider, 0.01f, 120.0f, false },
                { "Quality", UIElementType::Slider, 1.0f, 50.0f, true },
                { "Blur Size Limit", UIElementType::Slider, 0.0f, 1.0f, true },
                { "Enable Kernel Ring Merging", UIElementType::CheckBox, 0.0f, 0.0f, true },
            };
            // An ASSERT, because the loop below indexes the registered elements by the table's
            // length and would run past the end of a shorter list.
            ASSERT_EQ(section.SectionElements.size(), std::size(expected));
            for (size_t i = 0; i < std::size(expected); ++i)
            {
                const UIElement& element = section.SectionElements[i];
                SCOPED_TRACE(expected[i].Label);
                EXPECT_EQ(element.Label, expected[i].Label);
                EXPECT_EQ(element.Type, expected[i].Type);
                EXPECT_EQ(static_cast<bool>(element.Callback), expected[i].Recreates);
                // A check box has no range, so its 0 and 0 in the table are fillers and are not
                // compared.
                if (element.Type != UIElementType::Slider)
                    continue;
                // IntSlider tells which member of Min and Max holds the limits. Both kinds are
                // turned into floats so that one table can describe them.
                const float min = element.IntSlider ? static_cast<float>(element.Min.Int) : element.Min.Float;
                const float max = element.IntSlider ? static_cast<float>(element.Max.Int) : element.Max.Float;
                EXPECT_EQ(min, expected[i].Min);
                EXPECT_EQ(max, expected[i].Max);
            }

            // Nothing in the scene: the maximum stays.
            RunFrame();
            EXPECT_EQ(Registered("Focus Distance").Max.Float, 120.0f);

            // The camera at the origin looks down -Z; the farthest corner is 30 ahead.
            m_env->Bounds.Grow({ -1.0f, -1.0f, -30.0f, 1.0f });
            m_env->Bounds.Grow({ 1.0f, 1.0f, -5.0f, 1.0f });
            // Three frames show that the maximum is worked out afresh each time: 30 x 1.2 = 36
            // must still stand after the third, where one grown from its own last value would have
            // climbed.
            for (int frame = 0; frame < 3; ++frame)
                RunFrame();
            EXPECT_NEAR(Registered("Focus Distance").Max.Float, 36.0f, 1e-4f);
            // A focus set beyond it holds the maximum there.
            Change("Focus Distance", 50.0f);
            RunFrame();
            EXPECT_EQ(Registered("Focus Distance").Max.Float, 50.0f);
            // Five frames and a focus change later there is still one section and one context, so
            // updating the slider neither registers the section again nor recreates anything.
            EXPECT_EQ(m_env->Sections.size(), 1u);
            EXPECT_EQ(g_calls.Creates, 1);
        }

        TEST_F(DofRenderModuleTest, ContextFollowsTheSettingsThatNeedIt)
        {
            // Set before the module is made, since the first context takes its flags at creation.
            // Ring merging starts off, which with inverted depth gives 7; without inverted depth
            // it would be 6.
            m_env->Config.InvertedDepth = true;
            MakeModule();
            ASSERT_EQ(g_calls.Creates, 1);
            // This refers into the vector of descriptions, so it may be used only until the next
            // create adds an entry and possibly moves the storage.
            const LumDofContextDescription& first = g_calls.Descriptions[0];
            EXPECT_EQ(first.flags, 7u);
            EXPECT_EQ(first.quality, 10u);
            EXPECT_EQ(first.resolution[0], kWidth);
            EXPECT_EQ(first.resolution[1], kHeight);
            EXPECT_FLOAT_EQ(first.cocLimitFactor, 0.01f);
            EXPECT_NE(first.backendInterface.fpCreateBackendContext, nullptr);

            // Per-frame settings never touch the context.
            Change("Aperture", 0.05f);
            Change("Sensor Size", 0.03f);
            Change("Focus Distance", 7.0f);
            RunFrame();
            EXPECT_EQ(g_calls.Creates, 1);

            // Each step changes one setting and lists the whole description expected afterwards.
            // Changes add up, so the order of the rows matters: the quality of 20 set by the first
            // stays in all later ones.
            struct Step
            {
                const char* Title;
                std::function<void()> Apply;
                uint32_t Flags, Quality;
                float    Limit;
            };
            const Step steps[] = {
                { "quality", [this] { Change<int32_t>("Quality", 20); }, 7u, 20u, 0.01f },
                { "blur size limit", [this] { Change("Blur Size Limit", 0.5f); }, 7u, 20u, 0.5f },
                { "ring merging on", [this] { Change("Enable Kernel Ring Merging", true); }, 3u, 20u, 0.5f },
                { "ring merging off", [this] { Change("Enable Kernel Ring Merging", false); }, 7u, 20u, 0.5f },
            };
            for (const Step& step : steps)
            {
                SCOPED_TRACE(step.Title);
                // Exactly one context is alive between steps, so destroys trail creates by one.
                // For the first step creates is 1, and afterwards there must be 2 creates and 1
                // destroy: the old context was released and replaced once.
                const int creates = g_calls.Creates;
                step.Apply();
                ASSERT_EQ(g_calls.Creates, creates + 1);
                EXPECT_EQ(g_calls.Destroys, creates);
                const LumDofContextDescription& description = g_calls.Descriptions.back();
                EXPECT_EQ(description.flags, step.Flags);
                EXPECT_EQ(description.quality, step.Quality);
                EXPECT_FLOAT_EQ(description.cocLimitFactor, step.Limit);
            }
        }

        TEST_F(DofRenderModuleTest, ResizeWhileDisabledIsCaughtUpOnEnabling)
        {
            MakeModule();
            // The environment is changed along with the argument, because EnableModule further
            // down is given no size of its own.
            m_env->Resolution = ResolutionInfo{ 96, 54, 96, 54 };
            m_module->OnResize(m_env->Resolution);
            // One create from Init and one from the resize, which an enabled module acts on at
            // once.
            ASSERT_EQ(g_calls.Creates, 2);
            EXPECT_EQ(g_calls.Descriptions.back().resolution[0], 96u);

            m_module->EnableModule(false);
            m_env->Resolution = ResolutionInfo{ 64, 36, 64, 36 };
            m_module->OnResize(m_env->Resolution);
            // A disabled module lets the resize pass, so the count stays at 2 and the context
            // keeps its 96 x 54 until the module is enabled.
            EXPECT_EQ(g_calls.Creates, 2);
            m_module->EnableModule(true);
            ASSERT_EQ(g_calls.Creates, 3);
            EXPECT_EQ(g_calls.Descriptions.back().resolution[0], 64u);
            EXPECT_EQ(g_calls.Descriptions.back().resolution[1], 36u);

            // Enabling again at the same size keeps the context.
            m_module->EnableModule(false);
            m_module->EnableModule(true);
            EXPECT_EQ(g_calls.Creates, 3);

            m_module.reset();
            // Destroying the module releases the last context, so three creates are matched by
            // three destroys: none is left over and none is released twice.
            EXPECT_EQ(g_calls.Destroys, 3);
        }

        // Texels as half-precision RGBA bytes.
        std::vector<uint8_t> HalfBytes(const std::vector<float>& values)
        {
            // Two bytes per value, so a texel of four values takes eight, as the RGBA16_FLOAT
            // texture expects.
            std::vector<uint8_t> bytes(values.size() * sizeof(uint16_t));
            for (size_t i = 0; i < values.size(); ++i)
            {
                const uint16_t half = FloatToHalf(values[i]);
                std::memcpy(bytes.data() + i * sizeof(uint16_t), &half, sizeof(half));
            }
            return bytes;
        }

        // Mean squared difference of horizontal neighbours' red over columns [x0, x1).
        double Energy(const std::vector<float>& rgba, uint32_t x0, uint32_t x1)
        {
            double sum = 0.0;
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = x0 + 1; x < x1; ++x)
                {
                    // Starting at x0 + 1 keeps the left neighbour inside the range, which gives x1
                    // - x0 - 1 pairs per row. For columns 88 to 127 that is 39 pairs, so the range
                    // must be at least two columns wide or the division below has nothing to
                    // divide by.
                    const double d = rgba[(y * kWidth + x) * 4] - rgba[(y * kWidth + x - 1) * 4];
                    sum += d * d;
                }
            return sum / (kHeight * (x1 - x0 - 1));
        }

        // Two planes facing the camera: the left half at the focus distance, the right half far
        // behind it, both showing a fine checker. The effect blurs the far half and leaves the
        // focused half as it was; with aperture 0 it leaves everything.
        TEST_F(DofRenderModuleTest, BlursTheOutOfFocusPlaneOnly)
        {
            constexpr float kFocus = 0.5f;
            constexpr float kFar   = 20.0f;
            // Away from the planes' edge by more than the largest blur radius (0.2 x 0.5 x 72 =
            // 7.2 half-resolution pixels, twice that at full resolution).
            constexpr uint32_t kMargin = 24;

            std::vector<float> color(kWidth * kHeight * 4);
            std::vector<float> depth(kWidth * kHeight);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    // Cells of 2 x 2 pixels: (0, 0) is 0.1, (2, 0) is 0.9 and (2, 2) is 0.1 again.
                    // Every second horizontal pair therefore differs by 0.8 in red.
                    const float checker = ((x / 2 + y / 2) & 1) ? 0.9f : 0.1f;
                    float*      p       = &color[(y * kWidth + x) * 4];
                    p[0] = checker, p[1] = 0.5f * checker, p[2] = 1.0f - checker, p[3] = 1.0f;
                    // Inverted depth: the buffer holds near / distance.
                    depth[y * kWidth + x] = m_cameraData.Znear / (x < kWidth / 2 ? kFocus : kFar);
                }
            const std::vector<uint8_t> colorBytes = HalfBytes(color);
            std::vector<uint8_t>       depthBytes(depth.size() * sizeof(float));
            std::memcpy(depthBytes.data(), depth.data(), depthBytes.size());
            // The expected colours take the same trip through half precision as the texture's, so
            // the comparison measures the effect and not the rounding of values such as 0.1.
            for (float& value : color)
                value = HalfToFloat(FloatToHalf(value));

            m_env->Config.InvertedDepth = true;
            // This test needs real blur, so the calls reach the library. It is set before the
            // first module is made and stays set until TearDown has destroyed the last.
            g_calls.PassOn              = true;
            struct Case
            {
                const char* Title;
                float       Aperture;
            };
            for (const Case c : { Case{ "aperture 0", 0.0f }, Case{ "aperture 0.1", 0.1f } })
            {
                SCOPED_TRACE(c.Title);
                // The previous case's module goes before the textures it worked on are replaced.
                // Fresh textures are needed because the effect writes its result into the colour
                // target itself.
                m_module.reset();
                m_color = MakeTextureWithData(m_color->GetDesc(), colorBytes);
                m_depth = MakeTextureWithData(m_depth->GetDesc(), depthBytes);
                m_env->Textures[L"HDR11Color"]  = m_color.get();
                m_env->Textures[L"DepthTarget"] = m_depth.get();
                MakeModule();
                // The margin above is worked out from this limit. The starting value of 0.01 would
                // allow only 0.01 x 0.5 x 72 = 0.36 pixels, too little to soften the checker.
                Change("Blur Size Limit", 0.2f);
                Change("Focus Distance", kFocus);
                Change("Aperture", c.Aperture);
                RunFrame();

                const std::vector<float> output = ReadBackHalfTexels(m_color.get());
                // With aperture 0 all 128 columns must be unchanged. Otherwise only columns 0 to
                // 39 are compared, as 64 - 24 = 40 keeps clear of the blur around the edge between
                // the planes.
                const uint32_t           split  = c.Aperture == 0.0f ? kWidth : kWidth / 2 - kMargin;
                for (uint32_t y = 0; y < kHeight; ++y)
                    for (uint32_t x = 0; x < split; ++x)
                        for (uint32_t ch = 0; ch < 3; ++ch)
                        {
                            const size_t i = (y * kWidth + x) * 4 + ch;
                            // An ASSERT stops at the first wrong pixel instead of reporting
                            // thousands. Alpha is left out of the comparison.
                            ASSERT_NEAR(output[i], color[i], 2e-3f) << "pixel " << x << "," << y;
                        }
                if (c.Aperture > 0.0f)
                {
                    // Both measures cover columns 88 to 127, inside the far plane. Energy is a
                    // square, so falling below a quarter means the checker has lost more than half
                    // of its contrast.
                    const double sharp   = Energy(color, kWidth / 2 + kMargin, kWidth);
                    const double blurred = Energy(output, kWidth / 2 + kMargin, kWidth);
                    EXPECT_LT(blurred, 0.25 * sharp) << "far half's detail " << blurred << " of " << sharp;
                }
            }
        }

    } // namespace
} // namespace vessra

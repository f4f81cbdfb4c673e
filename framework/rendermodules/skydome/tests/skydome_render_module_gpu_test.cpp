/*
 * Renders the sky module into a small half-float target on the GPU, reads the texels back and
 * compares them with values computed on the CPU. Cube map mode is checked against the face each
 * pixel's ray hits, procedural mode against a double-precision scattering model. The fixture
 * supplies the scene, camera, target and cube, and its environment holds texture loads back, so a
 * test decides when a load ends. The order is therefore MakeCamera, Init, PendingLoad, JoinWorkers
 * where tasks were posted, then RunFrame and the read-back. Two further tests cover refused
 * options and the lifetime of the sun entity.
 */
#include "rendermodules/tests/render_module_gpu_helpers.h"

#include "rendermodules/skydome/skydome_render_module.h"

#include "core/content_listener.h"
#include "core/log.h"
#include "core/math/matrix_ops.h"
#include "scene/camera_component.h"
#include "scene/component_mgr_registry.h"
#include "scene/content_block.h"
#include "scene/entity.h"
#include "scene/light_component.h"
#include "scene/scene.h"
#include "scene/tests/scene_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kWidth  = 61; // not a multiple of the 8 x 8 groups
        constexpr uint32_t kHeight = 45;
        // Also sets the edge margin of the cube test: a face spans -1 to 1 over 16 texels, so one
        // texel is 2 / 16 = 0.125 wide.
        constexpr uint32_t kFaceSize = 16;

        using Dir = std::array<double, 3>;

        // Divides by the length unchecked, so a zero vector would give NaN; callers pass view rays
        // and sun directions, which have a length.
        Dir Normalize(const Dir& v)
        {
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            return { v[0] / length, v[1] / length, v[2] / length };
        }

        double Dot(const Dir& a, const Dir& b)
        {
            return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        }

        // [SECTION] CPU reference of the procedural sky (double precision)

        struct SkySettings
        {
            // Positional order matters: the procedural test fills this with a braced list, and
            // five doubles in a different order would still compile.
            double Rayleigh, Turbidity, Mie, Luminance, G;
        };

        // Written out because M_PI is not part of standard C++.
        constexpr double kPi = 3.14159265358979323846;

        // Total Rayleigh scattering of air per metre at wavelength (metres).
        double RayleighBeta(double wavelength)
        {
            // The fourth power of the wavelength in the divisor makes the sky blue: 450 nm
            // scatters (680 / 450)^4, about 5.2 times, as strongly as 680 nm. At 550 nm the result
            // is about 1.36e-5 per metre.
            const double n = 1.0003, molecules = 2.545e25, depolarisation = 0.035;
            const double n2 = n * n - 1.0;
            return 8.0 * std::pow(kPi, 3) * n2 * n2 / (3.0 * molecules * std::pow(wavelength, 4)) * (6.0 + 3.0 * depolarisation) /
                   (6.0 - 7.0 * depolarisation);
        }

        // Aerosol scattering per metre (Junge exponent 4) for a turbidity.
        double MieBeta(double wavelength, double turbidity, double k)
        {
            // The result is linear in turbidity, so doubling the turbidity doubles the haze. It
            // falls only with the square of the wavelength, which leaves haze far less coloured
            // than the Rayleigh part.
            const double concentration = 0.2 * turbidity * 1e-17;
            return 0.434 * concentration * kPi * std::pow(2.0 * kPi / wavelength, 2.0) * k;
        }

        // Kasten-Young relative air mass of a direction of height y (horizon at most).
        double AirMass(double y)
        {
            // The clamp keeps the zenith angle within 90 degrees, so the base of the power is at
            // least 3.885. Past 93.885 degrees the base would turn negative and the power NaN.
            // Straight up gives about 1, the horizon about 36.5, and directions below the horizon
            // reuse the horizon's value.
            const double cz = std::clamp(y, 0.0, 1.0);
            const double zenith = std::acos(cz) * 180.0 / kPi;
            return 1.0 / (cz + 0.15 * std::pow(93.885 - zenith, -1.253));
        }

        // Returns linear red, green and blue for one view ray. Both directions must have unit
        // length, as their dot product is used as a cosine. Rayleigh and Mie must not both be
        // zero, because the scattered term divides by the sum of their coefficients.
        std::array<double, 3> ReferenceSky(const Dir& ray, const Dir& sun, const SkySettings& s)
        {
            // Red, green and blue in that order, matching the channel order of the texels compared
            // later; mieK is indexed the same way.
            const double wavelengths[3] = { 680e-9, 550e-9, 450e-9 };
            const double mieK[3]        = { 0.686, 0.678, 0.666 };
            const double cosTheta       = Dot(ray, sun);
            const double phaseR         = 3.0 / (16.0 * kPi) * (1.0 + cosTheta * cosTheta);
            // Henyey-Greenstein phase function. G = 0 scatters evenly, and values nearer 1 gather
            // the light around the sun; G = 1 with the ray on the sun would divide zero by zero.
            const double phaseM = (1.0 - s.G * s.G) / (4.0 * kPi * std::pow(1.0 + s.G * s.G - 2.0 * s.G * cosTheta, 1.5));
            // Fades the sun out just below the horizon: full light from height 0 upwards, half at
            // -0.025, none from -0.05 down.
            const double sunVisible = std::clamp(sun[1] * 20.0 + 1.0, 0.0, 1.0);
            // Sun disk: 0.02 rad with a soft edge out to 0.025 rad.
            const double e0 = std::cos(0.025), e1 = std::cos(0.02);
            // Cosine falls as the angle grows, so e0, the cosine of the wider angle, is the
            // smaller bound. The ramp runs from 0 at 0.025 rad to 1 at 0.02 rad, and the cubic on
            // the next line flattens both ends.
            const double t  = std::clamp((cosTheta - e0) / (e1 - e0), 0.0, 1.0);
            const double disk = t * t * (3.0 - 2.0 * t);

            std::array<double, 3> out{};
            for (int c = 0; c < 3; ++c)
            {
                const double betaR = RayleighBeta(wavelengths[c]) * s.Rayleigh;
                const double betaM = MieBeta(wavelengths[c], s.Turbidity, mieK[c]) * s.Mie;
                // Coefficients per metre times lengths in metres give a plain optical depth, which
                // the air mass stretches along the slanted path. Sunlight is dimmed along the
                // sun's own path here, and the view ray's path is handled separately below.
                const double sunLight = 1000.0 * sunVisible * std::exp(-(betaR * 8400.0 + betaM * 1250.0) * AirMass(sun[1]));
                const double viewExtinction = std::exp(-(betaR * 8400.0 + betaM * 1250.0) * AirMass(ray[1]));
                // The fraction is the phase-weighted average of both scattering kinds, and 1 -
                // viewExtinction is the share of light scattered into the path. A longer path near
                // the horizon therefore brightens the sky until it saturates.
                const double scattered = sunLight * (betaR * phaseR + betaM * phaseM) / (betaR + betaM) * (1.0 - viewExtinction);
                // The disk is seen through the atmosphere, so it uses the extinction itself, not
                // its complement: a low sun appears dimmer and redder.
                const double sunDisk   = disk * 500.0 * sunLight * viewExtinction / 1000.0;
                out[c] = (scattered + sunDisk) * s.Luminance * 0.01;
            }
            return out;
        }

        // [SECTION] Fixture

        // Content loads and posted tasks held back until the test runs them, each on a thread of
        // its own, as a task manager's workers would.
        class DeferredSceneEnvironment final : public test::TestSceneEnvironment
        {
        public:
            // Keeps the request and its completion without calling it, so the module stays
            // unloaded until a test runs PendingLoad. Another request would replace the one held.
            // The completion is not cleared after use, which lets a test fire it twice.
            void LoadTextures(const std::vector<std::wstring>& paths, TextureCompletion completion) const override
            {
                RequestedTextures = paths;
                PendingLoad       = std::move(completion);
            }
            void PostTask(std::function<void()> work) const override
            {
                // The lock covers the counter and the list because tasks can be posted from a
                // loader thread or from another worker, not just from the test's thread.
                std::lock_guard<std::mutex> lock(Mutex);
                ++PostedTasks;
                Workers.emplace_back(std::move(work));
            }
            // Waits until no worker is left, including those posted by tasks that were still
            // running when the wait began, since the list is looked at again after each join.
            void JoinWorkers() const
            {
                for (;;)
                {
                    std::thread worker;
                    {
                        // The lock is held only while a thread is taken off the list. Joining
                        // under it would deadlock as soon as the joined task called PostTask.
                        std::lock_guard<std::mutex> lock(Mutex);
                        if (Workers.empty())
                            return;
                        worker = std::move(Workers.front());
                        Workers.erase(Workers.begin());
                    }
                    worker.join();
                }
            }

            // These members are mutable because the overridden environment functions are const yet
            // have to record what they were given.
            mutable TextureCompletion        PendingLoad;
            mutable std::mutex               Mutex;
            // Every thread in here has to be joined before the environment is destroyed:
            // destroying a joinable std::thread terminates the process. TearDown sees to that even
            // when a test stops early.
            mutable std::vector<std::thread> Workers;
            mutable int                      PostedTasks = 0;
        };

        class SkyDomeGpuTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                // The managers have to exist before any component does: MakeCamera asks for
                // CameraComponentMgr::Get(), and the sun brings a light component.
                m_registry.Register<LightComponentMgr>();
                m_registry.Register<CameraComponentMgr>();
                m_scene = std::make_unique<Scene>();
                SetSceneEnvironment(&m_sceneEnv);
                m_sceneEnv.ScenePtr   = m_scene.get();
                // Render and display size start out equal; the cube map test replaces this to
                // imitate an upscaler.
                m_sceneEnv.Resolution = ResolutionInfo{ kWidth, kHeight, kWidth, kHeight };
                m_sceneEnv.RenderSize = RenderSizeInfo{ float(kWidth), float(kHeight), 1.0f, 1.0f };

                const TextureDesc desc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, kWidth, kHeight, 1, 1,
                                                            ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowRenderTarget);
                // Eight bytes per texel, four half floats. The zero fill matters: alpha stays 0
                // wherever the sky was not drawn, and the tests rely on that to tell drawn pixels
                // from untouched ones.
                m_pColor = MakeTextureWithData(desc, std::vector<uint8_t>(kWidth * kHeight * 8, 0));
                m_env->Textures[L"HDR11Color"] = m_pColor.get();

                m_pCube = MakeFaceColourCube();
                m_sceneEnv.LoadedTextures = { m_pCube.get() };
            }

            void TearDown() override
            {
                // The module goes first, while the target, scene and environment it was given
                // still exist. Workers are joined next, so no task is running when the blocks,
                // textures and scene are released.
                m_module.reset();
                m_sceneEnv.JoinWorkers();
                m_sceneEnv.ManagedBlocks.clear();
                // The camera component was built with a raw pointer to its entity, so it has to go
                // before the entity.
                m_camera.reset();
                m_cameraEntity.reset();
                m_pCube.reset();
                m_pColor.reset();
                SetSceneEnvironment(nullptr);
                m_scene.reset();
                m_registry.ShutdownAll();
                RenderModuleGpuTest::TearDown();
            }

            // Face i of the cube (Vulkan order +X, -X, +Y, -Y, +Z, -Z) holds FaceColour(i).
            static std::array<float, 3> FaceColour(int face) { return { face / 5.0f, 1.0f - face / 5.0f, 0.25f + face * 0.125f }; }

            // Builds a cube with one flat colour per face, so a sampled colour identifies the
            // face. Face 0 is (0, 1, 0.25) and face 5 is (1, 0, 0.875).
            static std::unique_ptr<Texture> MakeFaceColourCube()
            {
                TextureDesc desc      = TextureDesc::Tex2D(L"TestSkyCube", ResourceFormat::RGBA16_FLOAT, kFaceSize, kFaceSize, 6, 1,
                                                           ResourceFlags::None);
                // The descriptor starts as a 2D texture with six layers; changing the dimension
                // makes those layers the faces of a cube.
                desc.Dimension        = TextureResourceDimension::CubeMap;
                std::vector<uint8_t> bytes;
                for (int face = 0; face < 6; ++face)
                {
                    const std::array<float, 3> colour = FaceColour(face);
                    for (uint32_t i = 0; i < kFaceSize * kFaceSize; ++i)
                    {
                        for (float channel : { colour[0], colour[1], colour[2], 1.0f })
                        {
                            // Texels are stored face after face, each channel as a half float with
                            // its low byte first, giving 6 * 16 * 16 * 8 = 12288 bytes.
                            const uint16_t half = FloatToHalf(channel);
                            bytes.push_back(static_cast<uint8_t>(half & 0xFF));
                            bytes.push_back(static_cast<uint8_t>(half >> 8));
                        }
                    }
                }
                return MakeTextureWithData(desc, bytes);
            }

            // Places the camera at the origin looking at target. The old component is dropped
            // before its entity is replaced, and the environment's camera pointer is renewed at
            // the end because the former one no longer points to a live object.
            void MakeCamera(const Vec4& target, float yFov)
            {
                m_camera.reset();
                m_cameraEntity = std::make_unique<Entity>(L"TestCamera", nullptr);
                // A look-at matrix takes world space to view space, while an entity's transform
                // places it in the world, hence the inverse.
                m_cameraEntity->SetTransform(InverseMatrix(LookAtMatrix({ 0, 0, 0, 1 }, target, { 0, 1, 0, 0 })));
                m_cameraData.Type  = CameraType::Perspective;
                m_cameraData.Znear = 0.1f;
                m_cameraData.Zfar  = 100.0f;
                m_cameraData.YFov  = yFov;
                m_camera = std::make_unique<CameraComponent>(m_cameraEntity.get(), &m_cameraData, CameraComponentMgr::Get());
                m_env->Camera = m_camera.get();
            }

            // The world-space ray through a pixel centre, from the camera's placement and field
            // of view (not from its matrices).
            Dir PixelRay(uint32_t x, uint32_t y) const
            {
                // Half the vertical view extent at distance 1; the horizontal extent is this times
                // the aspect ratio, which MakeCamera does not assign.
                const double tanHalf = std::tan(m_cameraData.YFov * 0.5);
                // The half added to x and y aims at the pixel's centre. Pixel (30, 22) of 61 x 45
                // is the exact middle: 30.5 / 61 * 2 - 1 = 0 and 1 - 22.5 / 45 * 2 = 0. The
                // vertical term is flipped because row 0 is at the top.
                const double cx = ((x + 0.5) / kWidth * 2.0 - 1.0) * tanHalf * m_cameraData.Aspect;
                const double cy = (1.0 - (y + 0.5) / kHeight * 2.0) * tanHalf;
                const Mat4&  m  = m_cameraEntity->GetTransform();
                Dir          world;
                for (int i = 0; i < 3; ++i)
                {
                    // Mat4 is indexed by column, so this lambda picks component i out of a column.
                    // The third column is subtracted because the camera looks along its negative z
                    // axis.
                    const auto row = [&](int column) { return i == 0 ? m[column].x : i == 1 ? m[column].y : m[column].z; };
                    world[i] = row(0) * cx + row(1) * cy - row(2);
                }
                return Normalize(world);
            }

            void RunFrame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(0.0, pList); });
            }

            ComponentMgrRegistry             m_registry;
            std::unique_ptr<Scene>           m_scene;
            DeferredSceneEnvironment         m_sceneEnv;
            std::unique_ptr<Texture>         m_pColor;
            std::unique_ptr<Texture>         m_pCube;
            std::unique_ptr<Entity>          m_cameraEntity;
            CameraComponentData              m_cameraData;
            std::unique_ptr<CameraComponent> m_camera;
            // Declared last, so it is destroyed before the other members if TearDown has not
            // already released it.
            std::unique_ptr<SkyDomeRenderModule> m_module = std::make_unique<SkyDomeRenderModule>();
        };

        // Both depth conventions: the ray comes from the inverse view-projection alone.
        TEST_F(SkyDomeGpuTest, CubeMapModeShowsTheFaceEachPixelRayHits)
        {
            // While an upscaler runs the sky fills the render size, the top-left of the larger
            // display-size target; rays follow the render size.
            for (const uint32_t scale : { 1u, 2u })
            {
                SCOPED_TRACE(scale == 1 ? "display size" : "render size, half the display");
                // At scale 2 the target is 122 x 90 while the sky still covers 61 x 45. At scale 1
                // nothing lies outside the render size, so the final loop has no pixels to look
                // at.
                const uint32_t targetWidth = kWidth * scale, targetHeight = kHeight * scale;
                if (scale > 1)
                {
                    const TextureDesc desc = TextureDesc::Tex2D(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, targetWidth, targetHeight, 1, 1,
                                                                ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowRenderTarget);
                    // The module is released before the target it was set up with is replaced; a
                    // new one is made below for every depth convention.
                    m_module.reset();
                    m_pColor = MakeTextureWithData(desc, std::vector<uint8_t>(targetWidth * targetHeight * 8, 0));
                    m_env->Textures[L"HDR11Color"] = m_pColor.get();
                    m_sceneEnv.Resolution          = ResolutionInfo{ kWidth, kHeight, targetWidth, targetHeight };
                }
                for (bool inverted : { false, true })
                {
                    SCOPED_TRACE(inverted ? "inverted depth" : "regular depth");
                    // Set before the camera and module are built, so both start out under the
                    // convention being tested.
                    m_sceneEnv.Inverted = inverted;
                    MakeCamera({ 1.0f, 0.35f, -0.6f, 1.0f }, 1.6f);
                    m_module = std::make_unique<SkyDomeRenderModule>();
                    m_module->Init(json::object());
                    // Init only requests the sky map; the module has to stay unready until the
                    // completion has delivered the texture. Here the completion runs on the test's
                    // own thread.
                    EXPECT_FALSE(m_module->ModuleReady());
                    ASSERT_EQ(m_sceneEnv.RequestedTextures, std::vector<std::wstring>{ FrameworkConfig{}.SkyMap });
                    m_sceneEnv.PendingLoad(m_sceneEnv.LoadedTextures);
                    ASSERT_TRUE(m_module->ModuleReady());
                    // Cube map mode registers no settings section, whereas the procedural mode
                    // registers one.
                    EXPECT_TRUE(m_env->Sections.empty());
                    RunFrame();

                    const std::vector<float> texels  = ReadBackHalfTexels(m_pColor.get());
                    uint32_t                 checked = 0;
                    for (uint32_t y = 0; y < kHeight; ++y)
                    {
                        for (uint32_t x = 0; x < kWidth; ++x)
                        {
                            const Dir ray  = PixelRay(x, y);
                            // Picks the component with the largest magnitude, the same rule a cube
                            // map lookup uses to choose a face.
                            int       axis = 0;
                            for (int i = 1; i < 3; ++i)
                                axis = std::abs(ray[i]) > std::abs(ray[axis]) ? i : axis;
                            // The larger of the other two components relative to the main one: 0
                            // at the face's centre, 1 on its edge. For a ray along (0.5, 0.2,
                            // -0.8) the axis is 2 and minor is 0.625, below the limit of 0.875, so
                            // the pixel is checked.
                            double minor = 0.0;
                            for (int i = 0; i < 3; ++i)
                                minor = i != axis ? std::max(minor, std::abs(ray[i]) / std::abs(ray[axis])) : minor;
                            // Filtering blends faces within a texel of an edge.
                            if (minor > 1.0 - 2.0 / kFaceSize)
                                continue;
                            // Two faces per axis, the positive one first: axis 2 with a negative
                            // component gives 2 * 2 + 1 = 5, the -Z face.
                            const int                  face   = axis * 2 + (ray[axis] < 0.0 ? 1 : 0);
                            const std::array<float, 3> colour = FaceColour(face);
                            // Rows are as long as the target, not the rendered area, so the stride
                            // is targetWidth even though x stays below kWidth.
                            const float*               texel  = &texels[(y * targetWidth + x) * 4];
                            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y << " face " << face);
                            for (int c = 0; c < 3; ++c)
                                ASSERT_NEAR(texel[c], colour[c], 2e-3);
                            ++checked;
                        }
                    }
                    // Guards against a view in which the edge rule skips nearly everything and the
                    // loop passes without comparing much: more than 1372 of the 2745 pixels must
                    // have been compared.
                    EXPECT_GT(checked, kWidth * kHeight / 2);
                    // Beyond the render size the target keeps its contents.
                    for (uint32_t y = 0; y < targetHeight; ++y)
                        for (uint32_t x = y < kHeight ? kWidth : 0; x < targetWidth; ++x)
                            ASSERT_EQ(texels[(y * targetWidth + x) * 4 + 3], 0.0f) << "pixel " << x << "," << y;
                }
            }
        }

        TEST_F(SkyDomeGpuTest, ProceduralSkyMatchesTheScatteringModel)
        {
            // The hour comes from the scene and the minute from the options; together they must
            // give the 16:40 used for the expected sun direction.
            m_scene->GetSkyHour() = 16;
            // Towards the afternoon sun, horizon in view: sky, sun disk and ground all show.
            const Vec4 sun = ComputeSunDirection(16, 40);
            // Lowering the target's height to 0.8 of the sun's tilts the view below the sun, which
            // brings the horizon into the picture.
            MakeCamera({ sun.x, sun.y * 0.8f, sun.z, 1.0f }, 1.2f);
            const json options = { { "Procedural", true }, { "Minute", 40 }, { "Rayleigh", 2.5 }, { "Turbidity", 6.0 },
                                   { "Mie", 0.004 }, { "Luminance", 2.0 }, { "MieDir", 0.7 } };
            m_module->Init(options);
            // The completion leads to a posted task, so the workers have to finish before the
            // module can be expected to be ready.
            m_sceneEnv.PendingLoad(m_sceneEnv.LoadedTextures);
            m_sceneEnv.JoinWorkers();
            ASSERT_TRUE(m_module->ModuleReady());
            RunFrame();

            // Must repeat the option values above in the order Rayleigh, Turbidity, Mie,
            // Luminance, G; MieDir is the G of the model.
            const SkySettings        settings{ 2.5, 6.0, 0.004, 2.0, 0.7 };
            const Dir                sunDir = Normalize({ sun.x, sun.y, sun.z });
            const std::vector<float> texels = ReadBackHalfTexels(m_pColor.get());
            uint32_t                 diskPixels = 0;
            for (uint32_t y = 0; y < kHeight; ++y)
            {
                for (uint32_t x = 0; x < kWidth; ++x)
                {
                    const Dir    ray   = PixelRay(x, y);
                    // Rounding can push the dot product of two unit vectors slightly past 1, where
                    // acos returns NaN; the clamp prevents that.
                    const double angle = std::acos(std::clamp(Dot(ray, sunDir), -1.0, 1.0));
                    // Counted before the soft edge is skipped, so pixels between 0.018 and 0.02
                    // rad still prove that the disk is in view.
                    diskPixels += angle < 0.02 ? 1 : 0;
                    // The disk's soft edge changes fast with the angle: float rounding there is
                    // not a fault.
                    if (angle > 0.018 && angle < 0.027)
                        continue;
                    const std::array<double, 3> expected = ReferenceSky(ray, sunDir, settings);
                    const float*                texel    = &texels[(y * kWidth + x) * 4];
                    SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
                    // An absolute part for dark pixels plus one percent for bright ones: an
                    // expected 0.5 may differ by 0.007.
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(texel[c], expected[c], 2e-3 + 1e-2 * expected[c]);
                    ASSERT_EQ(texel[3], 1.0f);
                }
            }
            EXPECT_GT(diskPixels, 0u) << "the camera should see the sun";
        }

        TEST_F(SkyDomeGpuTest, OptionOfTheWrongTypeIsRefusedByName)
        {
            MakeCamera({ 0.0f, 0.0f, -1.0f, 1.0f }, 1.0f);
            // Each entry has a single key with a value of the wrong type: text for a flag, a
            // fraction for a whole hour, text for a number. One key per entry lets begin().key()
            // below name the option at fault.
            const json kOptions[] = { { { "Procedural", "yes" } }, { { "Hour", 7.5 } }, { { "Luminance", "bright" } } };
            for (const json& options : kOptions)
            {
                SCOPED_TRACE(options.dump());
                SkyDomeRenderModule module;
                EXPECT_THROW(module.Init(options), int);
                // Flushed before reading so that the message written just before the throw is in
                // the list.
                Log::Flush();
                std::vector<std::pair<LogLevel, std::wstring>> messages;
                Log::GetMessages(messages, static_cast<uint32_t>(LogLevel::Fatal));
                ASSERT_FALSE(messages.empty());
                const std::string  key  = options.begin().key();
                // Looks at the newest message only, as earlier rounds may have left theirs.
                // Widening the key character by character works because option names are plain
                // ASCII.
                EXPECT_NE(messages.back().second.find(std::wstring(key.begin(), key.end())), std::wstring::npos);
            }
        }

        // The diffuse map's load may finish at any time, even after the start-up tasks were
        // posted: the sun is still created, exactly once, and the module turns ready. Once the
        // sun's content is unloaded the module no longer writes to it.
        TEST_F(SkyDomeGpuTest, SunIsCreatedOnceWhenTheLoadEndsLateAndLetGoWhenUnloaded)
        {
            MakeCamera({ 0.0f, 0.2f, -1.0f, 1.0f }, 1.0f);
            m_scene->GetSkyHour() = 8;
            m_module->Init(json{ { "Procedural", true }, { "Luminance", 4.0 } });
            EXPECT_FALSE(m_module->ModuleReady());
            // The settings section and the content listener are in place after Init, before any
            // texture has arrived.
            ASSERT_EQ(m_env->Sections.size(), 1u);
            EXPECT_EQ(m_env->Sections[0].SectionName, "Procedural SkyDome");
            ASSERT_EQ(m_env->Listeners.size(), 1u);

            // The load ends on a worker well after start-up.
            std::thread loader([&] { m_sceneEnv.PendingLoad(m_sceneEnv.LoadedTextures); });
            // The loader has to end first: its completion is what posts the task that JoinWorkers
            // then waits for.
            loader.join();
            m_sceneEnv.JoinWorkers();

            // Creating the sun must go through one posted task and leave nothing in the start-up
            // list, which may already have been run by the time a load ends.
            EXPECT_TRUE(m_env->Config.StartupTasks.empty());
            EXPECT_EQ(m_sceneEnv.PostedTasks, 1);
            ASSERT_EQ(m_sceneEnv.ManagedNames, std::vector<std::wstring>{ L"ProceduralSkydomeLightEntity" });
            ASSERT_TRUE(m_module->ModuleReady());
            EXPECT_EQ(m_scene->GetIBLTexture(IBLTexture::Diffuse), m_pCube.get());

            // Plain pointers into a block owned by the environment; they are valid only until
            // ManagedBlocks is cleared below.
            ContentBlock*   pBlock = m_sceneEnv.ManagedBlocks[0].get();
            Entity*         pSun   = pBlock->EntityDataBlocks[0]->pEntity.get();
            LightComponent* pLight = m_module->GetSunLight();
            ASSERT_NE(pLight, nullptr);
            EXPECT_EQ(pLight, pBlock->EntityDataBlocks[0]->Components[0].get());
            EXPECT_EQ(pSun->GetName(), L"SkyDome ProceduralSunlight");

            RunFrame();
            // Hour 8 comes from the scene and no minute was given, so 8:00 is expected; the
            // intensity of 4 is the Luminance option.
            test::ExpectMatrixNear(pSun->GetTransform(), ComputeSunTransform(ComputeSunDirection(8, 0)), 1e-5f);
            EXPECT_EQ(pLight->GetData().Intensity, 4.0f);
            EXPECT_EQ(pLight->GetData().ShadowResolution, 1024u);

            // A second completion (none is expected) must not make a second sun.
            m_sceneEnv.PendingLoad(m_sceneEnv.LoadedTextures);
            m_sceneEnv.JoinWorkers();
            EXPECT_EQ(m_sceneEnv.ManagedNames.size(), 1u);

            // Plays the part of the content system: listeners hear of the unload while the block
            // still exists, and only then is it destroyed. The module must have dropped its light
            // pointer by the end of that call.
            for (ContentListener* pListener : m_env->Listeners)
                pListener->OnContentUnloaded(pBlock);
            m_sceneEnv.ManagedBlocks.clear();
            EXPECT_EQ(m_module->GetSunLight(), nullptr);
            // A different hour means a different sun placement, so the next frame would have
            // something new to write if the sun were still held.
            m_scene->GetSkyHour() = 10;
            RunFrame(); // would write through the freed sun without the unload watch

            // Destroying the module has to remove its listener, or the list would keep a dangling
            // pointer.
            m_module.reset();
            EXPECT_TRUE(m_env->Listeners.empty());
        }
    } // namespace
} // namespace vessra

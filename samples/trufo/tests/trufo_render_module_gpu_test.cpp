// The ambient-occlusion module on the device (validation on): every preset over a few frames, the
// display pass, resizes while disabled, and the targets it cannot do without.

#include "trufo_render_module.h"

#include "render_module_gpu_helpers.h"

#include "scene/camera_component.h"
#include "scene/component_mgr_registry.h"
#include "scene/entity.h"
#include "scene/tests/scene_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Render and display size are the same at the start. The resize test relies on this width
        // still being reported after a resize that arrived while the module was disabled.
        constexpr uint32_t kWidth  = 128;
        constexpr uint32_t kHeight = 72;

        // Supplies by hand what the module looks up in the environment: four named textures, a
        // resolution and an active camera. The environment holds raw pointers to objects owned
        // here, so these must stay alive while the module can use them.
        class TrufoRenderModuleTest : public RenderModuleGpuTest
        {
        protected:
            void SetUp() override
            {
                RenderModuleGpuTest::SetUp();
                // The manager has to be registered before the camera is built below, because
                // CameraComponentMgr::Get() is passed to its constructor.
                m_registry.Register<CameraComponentMgr>();
                m_env->Resolution = ResolutionInfo{ kWidth, kHeight, kWidth, kHeight };

                // The bytes argument must be the texel size of the format, or the data would not
                // fit the texture: RGBA16_FLOAT takes 128 * 72 * 8 = 73728 bytes. The fill value
                // is repeated for each byte, not for each channel.
                const auto make = [&](const wchar_t* name, ResourceFormat format, uint32_t bytes, ResourceFlags flags, uint8_t fill) {
                    const TextureDesc desc = TextureDesc::Tex2D(name, format, kWidth, kHeight, 1, 1, flags);
                    m_textures.push_back(MakeTextureWithData(desc, std::vector<uint8_t>(size_t(kWidth) * kHeight * bytes, fill)));
                    m_env->Textures[name] = m_textures.back().get();
                };
                make(L"HDR11Color", ResourceFormat::RGBA16_FLOAT, 8, ResourceFlags::AllowRenderTarget, 0);
                make(L"GBufferAoRoughnessMetallicRT", ResourceFormat::RGBA8_UNORM, 4, ResourceFlags::AllowUnorderedAccess, 0x80);
                make(L"DepthTarget", ResourceFormat::R32_FLOAT, 4, ResourceFlags::None, 0);
                // Two bytes of 0x38 make the half float 0x3838, about 0.527. The module's
                // unpacking, times 2 minus 1, turns that into about 0.055 per component, so the
                // normals are not zero.
                make(L"GBufferNormalTarget", ResourceFormat::RGBA16_FLOAT, 8, ResourceFlags::None, 0x38);

                m_cameraEntity     = std::make_unique<Entity>(L"TestCamera", nullptr);
                m_cameraData.Type  = CameraType::Perspective;
                m_cameraData.Znear = 0.1f;
                m_cameraData.Zfar  = 100.0f;
                m_cameraData.YFov  = 0.8f;
                m_camera = std::make_unique<CameraComponent>(m_cameraEntity.get(), &m_cameraData, CameraComponentMgr::Get());
                m_env->Camera = m_camera.get();
            }

            void TearDown() override
            {
                // The module goes first, since its destructor still uses the environment and the
                // device. The camera goes before the entity it was built with, and the base class
                // comes last.
                m_module.reset();
                m_camera.reset();
                m_cameraEntity.reset();
                m_textures.clear();
                m_registry.ShutdownAll();
                RenderModuleGpuTest::TearDown();
            }

            void MakeModule()
            {
                // Sections left by an earlier module would break the count of one that
                // EveryPresetRuns asserts.
                m_env->Sections.clear();
                m_module = std::make_unique<TRUFORenderModule>();
                m_module->Init(json());
                ASSERT_TRUE(m_module->ModuleReady());
            }

            void RunFrame()
            {
                RunOnGraphicsQueue([&](CommandList* pList) { m_module->Execute(1.0 / 60.0, pList); });
            }

            ComponentMgrRegistry               m_registry;
            std::vector<std::unique_ptr<Texture>> m_textures;
            std::unique_ptr<Entity>            m_cameraEntity;
            CameraComponentData                m_cameraData;
            std::unique_ptr<CameraComponent>   m_camera;
            std::unique_ptr<TRUFORenderModule> m_module;
        };

        // Every preset for three frames, feeding lighting and then drawn on the colour target.
        TEST_F(TrufoRenderModuleTest, EveryPresetRuns)
        {
            MakeModule();
            m_module->EnableModule(true);
            ASSERT_EQ(m_env->Sections.size(), 1u);
            EXPECT_EQ(m_env->Sections[0].SectionName, "LUM TRUFO");
            // Seventeen includes the "Adaptive Quality Limit" slider, which BuildUI adds only when
            // the quality is the highest, as it is in preset 0. Starting from another quality
            // would give sixteen.
            EXPECT_EQ(m_env->Sections[0].SectionElements.size(), 17u);
            // With true the module only writes its occlusion target; with false it also records
            // the display pass. Together that makes 2 * 10 * 3 = 60 frames.
            for (bool feedLighting : { true, false })
            {
                m_module->SetFeedLighting(feedLighting);
                for (int32_t preset = 0; preset < kTrufoPresetCount; ++preset)
                {
                    SCOPED_TRACE("preset " + std::to_string(preset));
                    m_module->Controls().preset = preset;
                    // Setting the index alone changes no settings. This call, which the combo
                    // would make, copies the row.
                    m_module->Controls().OnPresetSelected();
                    for (int frame = 0; frame < 3; ++frame)
                        RunFrame();
                }
            }
            GetDevice()->FlushAllCommandQueues();
        }

        // A resize while disabled leaves the contexts alone; enabling catches up with it.
        TEST_F(TrufoRenderModuleTest, ResizeWhileDisabledIsCaughtUpOnEnabling)
        {
            MakeModule();
            m_module->EnableModule(true);
            m_module->EnableModule(false);
            // The environment is changed as well as the argument below, because EnableModule later
            // reads the size from the environment.
            m_env->Resolution = ResolutionInfo{ 96, 54, 96, 54 };
            m_module->OnResize(m_env->Resolution);
            EXPECT_EQ(m_module->ContextWidth(), kWidth);
            // The recorded 128 x 72 differs from 96 x 54, so enabling recreates the contexts.
            m_module->EnableModule(true);
            EXPECT_EQ(m_module->ContextWidth(), 96u);
            EXPECT_EQ(m_module->ContextHeight(), 54u);
            RunFrame();

            // Resizes while enabled follow at once.
            m_env->Resolution = ResolutionInfo{ 64, 36, 64, 36 };
            m_module->OnResize(m_env->Resolution);
            EXPECT_EQ(m_module->ContextWidth(), 64u);
            RunFrame();
            GetDevice()->FlushAllCommandQueues();
        }

        // A configuration without a target the module reads or writes stops at start-up.
        TEST_F(TrufoRenderModuleTest, MissingTargetStopsInit)
        {
            for (const wchar_t* name : { L"GBufferAoRoughnessMetallicRT", L"HDR11Color", L"DepthTarget", L"GBufferNormalTarget" })
            {
                SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
                Texture* pTexture = m_env->Textures[name];
                // One target is missing per turn; it is put back at the end, so a throw can only
                // come from the name in the trace.
                m_env->Textures.erase(name);
                m_module = std::make_unique<TRUFORenderModule>();
                EXPECT_ANY_THROW(m_module->Init(json()));
                // Also exercises the destructor on a module whose Init stopped before any context
                // or UI section existed.
                m_module.reset();
                m_env->Textures[name] = pTexture;
            }
        }
    }
}

// The module on this device, which has no variable-rate shading: a notice in the UI, the device's
// variable-shading state written as "off", and nothing created, listened to or recorded, also
// across resizes, with the validation layer watching.
#include "render_module_gpu_helpers.h"

#include "vrs_render_module.h"

#include "render/command_list.h"
#include "render/device.h"

#include <gtest/gtest.h>

#include <memory>

namespace vessra
{
    namespace
    {
        using VrsModuleGpuTest = RenderModuleGpuTest;
    } // namespace

    TEST_F(VrsModuleGpuTest, WithoutVariableShadingOnlyANoticeIsShown)
    {
        Device* pDevice = GetDevice();
        ASSERT_FALSE(pDevice->HasFeature(DeviceFeature::VRSTier1) || pDevice->HasFeature(DeviceFeature::VRSTier2))
            << "this test covers devices without variable-rate shading";

        m_env->MotionVectorGeneration = "VRSRenderModule";
        m_env->Resolution             = { 64, 32, 64, 32 };
        // Values a previous user left: the module overwrites all of them.
        pDevice->GetVariableShadingRateInfo().Mode = VariableShadingMode::Image;
        pDevice->SetShadingRateImageTileSize(8, 8);

        auto module = std::make_unique<VRSRenderModule>();
        module->Init(json::object());
        EXPECT_TRUE(module->ModuleReady());
        EXPECT_EQ(module->GetControls().Mode(), VariableShadingMode::None);

        ASSERT_EQ(m_env->Sections.size(), 1u);
        const UISection& section = m_env->Sections[0];
        EXPECT_EQ(section.SectionName, "Variable Shading");
        EXPECT_EQ(section.SectionType, UISectionType::Sample);
        ASSERT_EQ(section.SectionElements.size(), 1u);
        EXPECT_EQ(section.SectionElements[0].Type, UIElementType::Text);
        EXPECT_EQ(section.SectionElements[0].Label, "GPU does not support VRS!");

        const VariableShadingRateInfo& info = pDevice->GetVariableShadingRateInfo();
        EXPECT_EQ(info.Mode, VariableShadingMode::None);
        EXPECT_EQ(info.ShadingRateImage, nullptr);
        EXPECT_EQ(info.Combiners[0], ShadingRateCombiner::Passthrough);
        EXPECT_EQ(info.Combiners[1], ShadingRateCombiner::Passthrough);
        EXPECT_EQ(pDevice->GetShadingRateImageTileWidth(), 0u);
        EXPECT_EQ(pDevice->GetShadingRateImageTileHeight(), 0u);
        // Not even for the motion vectors the configuration asks of it.
        EXPECT_TRUE(m_env->Listeners.empty());

        // Resizes while enabled and disabled create nothing; frames record nothing.
        for (const bool enabled : { true, false, true })
        {
            module->EnableModule(enabled);
            m_env->Resolution = { 48, 40, 48, 40 };
            module->OnResize(m_env->Resolution);
            EXPECT_FALSE(module->GetControls().ContextCreated());
            RunOnGraphicsQueue([&](CommandList* pList) { module->Execute(0.0, pList); });
        }

        module.reset();
        EXPECT_EQ(m_env->UnregisteredSections, (std::vector<std::string>{ "Variable Shading" }));
    }

} // namespace vessra

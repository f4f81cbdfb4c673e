/*
 * Pins down the tone mapping decisions that need no GPU: how many thread groups cover a target,
 * which display modes record the pass, and which formats map to a shader qualifier. The free
 * functions are called directly with literal inputs. The module itself is constructed but not
 * initialised, so its starting state can be read without any render target.
 */
#include "rendermodules/tonemapping_render_module.h"

#include <gtest/gtest.h>

#include <string>

namespace vessra
{
    TEST(ToneMappingRenderModuleTest, DispatchCoversTheTargetIn8x8Groups)
    {
        struct Case
        {
            uint32_t Width, Height, X, Y;
        };
        // Partial groups round up, so edge texels are not left unwritten: 1921 wide gives (1921 +
        // 7) / 8 = 241, while 1920 divides evenly into 240. A single texel still needs one whole
        // group.
        const Case cases[] = {
            { 1920, 1080, 240, 135 }, { 1921, 1080, 241, 135 }, { 1, 1, 1, 1 }, { 8, 9, 1, 2 }, { 2560, 1441, 320, 181 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
            const DispatchSize size = GetToneMappingDispatchSize(c.Width, c.Height);
            EXPECT_EQ(size.X, c.X);
            EXPECT_EQ(size.Y, c.Y);
            EXPECT_EQ(size.Z, 1u);
        }
    }

    TEST(ToneMappingRenderModuleTest, OnlyTheScRGBModesSkipThePass)
    {
        EXPECT_TRUE(ToneMappingRecordsPass(DisplayMode::DISPLAYMODE_LDR));
        EXPECT_TRUE(ToneMappingRecordsPass(DisplayMode::DISPLAYMODE_HDR10_2084));
        EXPECT_TRUE(ToneMappingRecordsPass(DisplayMode::DISPLAYMODE_SWHDR_2084));
        EXPECT_FALSE(ToneMappingRecordsPass(DisplayMode::DISPLAYMODE_HDR10_SCRGB));
        EXPECT_FALSE(ToneMappingRecordsPass(DisplayMode::DISPLAYMODE_SWHDR_SCRGB));
    }

    TEST(ToneMappingRenderModuleTest, TargetFormatsTheShaderCanWrite)
    {
        EXPECT_STREQ(GetToneMappingTargetFormatQualifier(ResourceFormat::RGBA16_FLOAT), L"format_rgba16f");
        EXPECT_STREQ(GetToneMappingTargetFormatQualifier(ResourceFormat::RG11B10_FLOAT), L"format_r11fg11fb10f");
        EXPECT_STREQ(GetToneMappingTargetFormatQualifier(ResourceFormat::RGB10A2_UNORM), L"format_rgb10a2");
        // sRGB and depth images cannot be storage images.
        EXPECT_EQ(GetToneMappingTargetFormatQualifier(ResourceFormat::RGBA8_SRGB), nullptr);
        EXPECT_EQ(GetToneMappingTargetFormatQualifier(ResourceFormat::D32_FLOAT), nullptr);
    }

    TEST(ToneMappingRenderModuleTest, StartsWithExposureOneAndTheFirstOperator)
    {
        // Init is not called here, so the module is enabled but not ready, and its exposure is the
        // member's default rather than the scene's value.
        ToneMappingRenderModule module;
        EXPECT_EQ(module.GetName(), L"ToneMappingRenderModule");
        EXPECT_FALSE(module.ModuleReady());
        EXPECT_TRUE(module.ModuleEnabled());
        EXPECT_FLOAT_EQ(module.GetConstants().Exposure, 1.0f);
        EXPECT_EQ(module.GetConstants().ToneMapper, 0);
        EXPECT_STREQ(kToneMapperNames[0], "Orvane Tonemapper");
        EXPECT_STREQ(kToneMapperNames[5], "No Tonemapper");
    }

} // namespace vessra

/*
 * Checks the decisions behind a swap chain as plain functions, with no window or device. Lists and
 * limits that a driver would report are written by hand and passed in, and the chosen display
 * mode, surface format, present mode, image count, colour matrix or HDR metadata is compared with
 * fixed values. The last test covers turning captured pixels into RGBA bytes. The tests share no
 * state and can run in any order.
 */
#include "render/swap_chain.h"
#include "render/vk/swap_chain_vk.h"

#include <gtest/gtest.h>

namespace vessra
{
    // The first argument lists what the display offers, the second is the mode asked for. A mode
    // that is missing ends up as LDR unless a listed mode can stand in for it.
    TEST(SwapChainChoice, DisplayModeFallsBackToWhatTheDisplayOffers)
    {
        using enum DisplayMode;
        const std::vector<DisplayMode> ldrOnly = { DISPLAYMODE_LDR };
        EXPECT_EQ(SwapChain::ResolveDisplayMode(ldrOnly, DISPLAYMODE_SWHDR_SCRGB), DISPLAYMODE_LDR);
        EXPECT_EQ(SwapChain::ResolveDisplayMode(ldrOnly, DISPLAYMODE_LDR), DISPLAYMODE_LDR);
        const std::vector<DisplayMode> withScrgb = { DISPLAYMODE_LDR, DISPLAYMODE_HDR10_SCRGB };
        // No fall-back from PQ to scRGB.
        EXPECT_EQ(SwapChain::ResolveDisplayMode(withScrgb, DISPLAYMODE_HDR10_2084), DISPLAYMODE_LDR);
        // Software scRGB isn't listed, but hardware scRGB is, so that is chosen before LDR.
        EXPECT_EQ(SwapChain::ResolveDisplayMode(withScrgb, DISPLAYMODE_SWHDR_SCRGB), DISPLAYMODE_HDR10_SCRGB);
        // Even an empty list gives LDR, so a caller gets a usable mode in any case.
        EXPECT_EQ(SwapChain::ResolveDisplayMode({}, DISPLAYMODE_HDR10_2084), DISPLAYMODE_LDR);
    }

    TEST(SwapChainChoice, SurfaceFormatsMapToDisplayModes)
    {
        const std::vector<VkSurfaceFormatKHR> formats = {
            { VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR },
            { VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR },
            { VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT },
            { VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT },
            { VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR },
        };
        const auto modes = MapSurfaceFormatsToDisplayModes(formats);
        // Five formats give three entries: the first maps to no mode, and the two 8-bit SRGB
        // formats share LDR.
        ASSERT_EQ(modes.size(), 3u);
        // A later format for the same mode wins.
        EXPECT_EQ(modes.at(DisplayMode::DISPLAYMODE_LDR).format, VK_FORMAT_R8G8B8A8_SRGB);
        EXPECT_EQ(modes.at(DisplayMode::DISPLAYMODE_HDR10_2084).format, VK_FORMAT_A2B10G10R10_UNORM_PACK32);
        // The UNORM format alone proves that it is skipped, not merely overwritten by the SRGB
        // format after it in the list above.
        EXPECT_TRUE(MapSurfaceFormatsToDisplayModes({ { VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR } }).empty());
    }

    // The first argument of ChoosePresentMode is the vsync setting. FIFO is the one mode Vulkan
    // requires of a surface, which makes it the last resort for both settings.
    TEST(SwapChainChoice, PresentModesAndImageCounts)
    {
        const std::vector<VkPresentModeKHR> all  = { VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR };
        const std::vector<VkPresentModeKHR> fifo = { VK_PRESENT_MODE_FIFO_KHR };
        EXPECT_EQ(ChoosePresentMode(true, all), VK_PRESENT_MODE_MAILBOX_KHR);
        EXPECT_EQ(ChoosePresentMode(false, all), VK_PRESENT_MODE_IMMEDIATE_KHR);
        EXPECT_EQ(ChoosePresentMode(true, fifo), VK_PRESENT_MODE_FIFO_KHR);
        EXPECT_EQ(ChoosePresentMode(false, fifo), VK_PRESENT_MODE_FIFO_KHR);

        VkSurfaceCapabilitiesKHR caps = {};
        caps.minImageCount            = 3;
        caps.maxImageCount            = 0; // no upper limit
        // Two images are wanted, but the surface needs at least 3, so the count is raised.
        EXPECT_EQ(ChooseImageCount(2, caps), 3u);
        // A maximum of 0 means unlimited in Vulkan. Clamping to it as a number would give 0 images
        // instead of 4.
        EXPECT_EQ(ChooseImageCount(4, caps), 4u);
        caps.maxImageCount = 3;
        EXPECT_EQ(ChooseImageCount(4, caps), 3u);
    }

    TEST(SwapChainChoice, GamutConversion)
    {
        float identity[4][4];
        // The same gamut on both sides must give the identity, apart from float rounding.
        ComputeGamutConversionMatrix(ColorGamut::Rec709, ColorGamut::Rec709, identity);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(identity[r][c], r == c ? 1.0f : 0.0f, 1e-5f);

        // The stored vectors are the columns of the 709 -> 2020 matrix.
        const float expected[3][3] = { { 0.6274f, 0.3293f, 0.0433f }, { 0.0691f, 0.9195f, 0.0114f }, { 0.0164f, 0.0880f, 0.8956f } };
        // Each expected row sums to 1, for example 0.6274 + 0.3293 + 0.0433, so white stays white
        // after the conversion.
        float       toRec2020[4][4];
        // The indices are swapped in the comparison because the result is stored by columns:
        // toRec2020[0] should be about { 0.6274, 0.0691, 0.0164 }.
        ComputeGamutConversionMatrix(ColorGamut::Rec709, ColorGamut::Rec2020, toRec2020);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(toRec2020[c][r], expected[r][c], 2e-3f) << r << "," << c;
    }

    // LDR carries the Rec. 709 red primary (x = 0.64) and PQ the Rec. 2020 one (x = 0.708).
    TEST(SwapChainChoice, HdrMetadataByMode)
    {
        const HDRMetadata ldr = SwapChain::MakeHDRMetadata(DisplayMode::DISPLAYMODE_LDR, {});
        EXPECT_FLOAT_EQ(ldr.RedPrimary[0], 0.64f);
        EXPECT_FLOAT_EQ(ldr.MaxLuminance, 100.0f);
        EXPECT_FLOAT_EQ(ldr.MaxContentLightLevel, 2000.0f);
        const HDRMetadata pq = SwapChain::MakeHDRMetadata(DisplayMode::DISPLAYMODE_HDR10_2084, {});
        EXPECT_FLOAT_EQ(pq.RedPrimary[0], 0.708f);
        EXPECT_FLOAT_EQ(pq.MaxLuminance, 500.0f);
        HDRMetadata display;
        display.MaxLuminance      = 1234.0f;
        // The software mode takes the display's peak of 1234 over the default of 500, while the
        // frame-average level is still 500.
        const HDRMetadata software = SwapChain::MakeHDRMetadata(DisplayMode::DISPLAYMODE_SWHDR_2084, display);
        EXPECT_FLOAT_EQ(software.MaxLuminance, 1234.0f);
        EXPECT_FLOAT_EQ(software.MaxFrameAverageLightLevel, 500.0f);
    }

    TEST(SwapChainChoice, SoftwareHdrNeverSendsZeroPrimaries)
    {
        // This red differs from both fallback reds, (0.708, 0.292) and (0.64, 0.33), so the last
        // case can tell kept values from defaults.
        HDRMetadata reported;
        reported.RedPrimary[0] = 0.68f, reported.RedPrimary[1] = 0.32f;
        reported.GreenPrimary[0] = 0.265f, reported.GreenPrimary[1] = 0.69f;
        reported.BluePrimary[0] = 0.15f, reported.BluePrimary[1] = 0.06f;
        reported.WhitePoint[0] = 0.3127f, reported.WhitePoint[1] = 0.329f;
        reported.MinLuminance = 0.05f;
        reported.MaxLuminance = 800.0f;

        struct Case
        {
            const char* Name;
            DisplayMode Mode;
            HDRMetadata Display;
            float       Red[2];
            float       MaxLuminance;
        };
        // With nothing reported, PQ falls back to the Rec. 2020 primaries and scRGB to Rec. 709,
        // both with a peak of 500.
        const Case cases[] = {
            { "PQ, nothing reported", DisplayMode::DISPLAYMODE_SWHDR_2084, {}, { 0.708f, 0.292f }, 500.0f },
            { "scRGB, nothing reported", DisplayMode::DISPLAYMODE_SWHDR_SCRGB, {}, { 0.64f, 0.33f }, 500.0f },
            { "PQ, display values kept", DisplayMode::DISPLAYMODE_SWHDR_2084, reported, { 0.68f, 0.32f }, 800.0f },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            const HDRMetadata sent = SwapChain::MakeHDRMetadata(c.Mode, c.Display);
            EXPECT_FLOAT_EQ(sent.RedPrimary[0], c.Red[0]);
            EXPECT_FLOAT_EQ(sent.RedPrimary[1], c.Red[1]);
            EXPECT_FLOAT_EQ(sent.MaxLuminance, c.MaxLuminance);
            // The minimum has no fallback: it is passed on as the display reported it, even in the
            // two cases that report nothing.
            EXPECT_FLOAT_EQ(sent.MinLuminance, c.Display.MinLuminance);
            for (float value : { sent.GreenPrimary[0], sent.GreenPrimary[1], sent.BluePrimary[0], sent.BluePrimary[1],
                                 sent.WhitePoint[0], sent.WhitePoint[1] })
                EXPECT_GT(value, 0.0f);
        }
    }

    TEST(SwapChainChoice, ScreenshotPixelsComeOutRgba)
    {
        // Two BGRA pixels per row, rows padded to 12 bytes.
        const uint8_t bgra[] = { 0, 0, 255, 255, 255, 0, 0, 255, 0xEE, 0xEE, 0xEE, 0xEE, //
                                 0, 255, 0, 255, 10, 20, 30, 40, 0xEE, 0xEE, 0xEE, 0xEE };
        std::vector<uint8_t> rgba;
        // Each row holds 2 * 4 = 8 bytes of pixels and 4 of padding. The 0xEE bytes must not turn
        // up in the result, which is tightly packed.
        ASSERT_TRUE(ConvertToRGBA8(bgra, 2, 2, 12, VK_FORMAT_B8G8R8A8_SRGB, rgba));
        // Red and blue change places and alpha stays: the last pixel 10, 20, 30, 40 becomes 30,
        // 20, 10, 40.
        const std::vector<uint8_t> expected = { 255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 30, 20, 10, 40 };
        EXPECT_EQ(rgba, expected);
        // The vector still holds 16 bytes from the call above, and exactly 4 are expected now, so
        // the output is replaced and not appended to. An RGBA source keeps its byte order.
        ASSERT_TRUE(ConvertToRGBA8(bgra, 1, 1, 12, VK_FORMAT_R8G8B8A8_UNORM, rgba));
        EXPECT_EQ(rgba, (std::vector<uint8_t>{ 0, 0, 255, 255 }));
        EXPECT_FALSE(ConvertToRGBA8(bgra, 1, 1, 12, VK_FORMAT_R16G16B16A16_SFLOAT, rgba));
    }

} // namespace vessra

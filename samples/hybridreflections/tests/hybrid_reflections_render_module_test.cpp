// The Hybrid reflections module's rules that need no device: sizes, the mask the debug controls
// make, the history roles per frame and the specular IBL switch around the lighting.
#include "hybrid_reflections_render_module.h"

#include <gtest/gtest.h>

#include <string>

namespace vessra
{
    namespace
    {
        // The scale is applied first and the floor of 128 after it: 200 at 0.5 gives 100, which is
        // raised to 128, while 1920 at 0.5 stays 960. The 129 case shows that sizes just above the
        // floor pass unchanged instead of being rounded up to some multiple.
        TEST(HybridReflectionsSizes, ReflectionSizeHasAFloorOf128)
        {
            struct Case
            {
                uint32_t Render;
                float    Scale;
                uint32_t Expected;
            };
            const Case cases[] = { { 100, 1.0f, 128 }, { 80, 1.0f, 128 }, { 1920, 1.0f, 1920 }, { 1080, 1.0f, 1080 },
                                   { 1920, 0.5f, 960 }, { 200, 0.5f, 128 }, { 129, 1.0f, 129 } };
            for (const Case& c : cases)
                EXPECT_EQ(ReflectionExtent(c.Render, c.Scale), c.Expected) << c.Render << " x " << c.Scale;
        }

        // The larger side decides the count, which is floor(log2(side)) + 1. 1920 lies between
        // 1024 and 2048, so it gives 10 + 1 = 11, while 2048 gives 12. 64 x 32 matches 64 x 64
        // because the shorter side does not matter.
        TEST(HybridReflectionsSizes, DepthHierarchyHasTheWholeMipChain)
        {
            struct Case
            {
                uint32_t Width, Height, Mips;
            };
            // Powers of two need the extra 1 x 1 level.
            const Case cases[] = { { 1024, 768, 11 }, { 2048, 1152, 12 }, { 1920, 1080, 11 }, { 1280, 720, 11 },
                                   { 64, 64, 7 },     { 64, 32, 7 },      { 1, 1, 1 },        { 2, 1, 2 },   { 100, 80, 7 } };
            for (const Case& c : cases)
                EXPECT_EQ(DepthHierarchyMipCount(c.Width, c.Height), c.Mips) << c.Width << " x " << c.Height;
        }

        TEST(HybridReflectionsMask, DebugControlsSetOnlyTheirBits)
        {
            // These starting bits overlap none of the debug bits used below, so each expectation
            // can also check that they survive every call.
            constexpr uint32_t kInit = 0x10007u;
            // On with the default option, then off clears every debug bit whatever the option.
            EXPECT_EQ(MaskForDebugTarget(kInit, true, 0), kInit | 0x2000u | 0x8000000u);
            for (uint32_t option = 0; option < 3; ++option)
            {
                // Switching on sets 0x2000 plus one bit that depends on the option; switching off
                // with the same option has to return exactly kInit.
                const uint32_t shown = MaskForDebugTarget(kInit, true, option);
                EXPECT_EQ(MaskForDebugTarget(shown, false, option), kInit) << option;
            }
            struct Case
            {
                uint32_t Option, Bit;
            };
            const Case options[] = { { 0, 0x8000000u }, { 1, 0x8000u }, { 2, 0x10000000u } };
            uint32_t   mask      = MaskForDebugTarget(kInit, true, 0);
            for (const Case& c : options)
            {
                // The mask is carried from one round to the next, so a new option must also clear
                // the previous one's bit. Going from option 0 to 1 drops 0x8000000 and adds
                // 0x8000, while 0x2000 stays set.
                mask = MaskForVisualizer(mask, c.Option);
                EXPECT_EQ(mask, kInit | 0x2000u | c.Bit) << c.Option;
            }
            // Off keeps nothing of the option; on again brings the remembered option's bit back.
            mask = MaskForDebugTarget(mask, false, 2);
            // The mask holds no trace of the option after switching off, so the caller has to pass
            // it again.
            EXPECT_EQ(MaskForDebugTarget(mask, true, 2), kInit | 0x2000u | 0x10000000u);
        }

        TEST(HybridReflectionsFrame, HistoryRolesAlternateWithTheFrame)
        {
            // On an even frame the A names end in 1 and the B names in 0; an odd frame swaps them.
            // All three resource pairs must swap together. The wstring wrappers compare the text,
            // not the pointers.
            const KrfParityNames even = ParityNames(0);
            EXPECT_EQ(std::wstring(even.RadianceA), L"KRF_Radiance1");
            EXPECT_EQ(std::wstring(even.RadianceB), L"KRF_Radiance0");
            EXPECT_EQ(std::wstring(even.VarianceA), L"KRF_Variance1");
            EXPECT_EQ(std::wstring(even.VarianceB), L"KRF_Variance0");
            EXPECT_EQ(std::wstring(even.HitCounterA), L"KRF_HitCounter1");
            EXPECT_EQ(std::wstring(even.HitCounterB), L"KRF_HitCounter0");
            const KrfParityNames odd = ParityNames(7);
            EXPECT_EQ(std::wstring(odd.RadianceA), L"KRF_Radiance0");
            EXPECT_EQ(std::wstring(odd.RadianceB), L"KRF_Radiance1");
            EXPECT_EQ(std::wstring(odd.VarianceA), L"KRF_Variance0");
            EXPECT_EQ(std::wstring(odd.VarianceB), L"KRF_Variance1");
            EXPECT_EQ(std::wstring(odd.HitCounterA), L"KRF_HitCounter0");
            EXPECT_EQ(std::wstring(odd.HitCounterB), L"KRF_HitCounter1");
        }

        TEST(HybridReflectionsLighting, SpecularIBLIsZeroOnlyBetweenTheCallbacks)
        {
            float            sceneFactor = 0.8f;
            // With true, the switch must keep the factor it replaces, since AfterLighting has to
            // bring back exactly 0.8. BeforeLighting therefore comes first.
            SpecularIBLSwitch zeroing(true);
            zeroing.BeforeLighting(sceneFactor);
            EXPECT_EQ(sceneFactor, 0.0f);
            zeroing.AfterLighting(sceneFactor);
            EXPECT_EQ(sceneFactor, 0.8f);

            // With false, both calls must leave the factor alone. This half starts from the 0.8
            // restored above.
            SpecularIBLSwitch keeping(false);
            keeping.BeforeLighting(sceneFactor);
            EXPECT_EQ(sceneFactor, 0.8f);
            keeping.AfterLighting(sceneFactor);
            EXPECT_EQ(sceneFactor, 0.8f);
        }
    } // namespace
} // namespace vessra

// The "Variable Shading" controls driven as the UI does, on a fake device that reports shading
// rates: what each callback changes, and that the effect context exists exactly when the
// controls say it does.
#include "vrs_controls.h"

#include "lum_vrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessra
{
    namespace
    {
        // Tier 2 with every rate and combiner and 16-pixel tiles.
        VRSFeatureInfo Tier2Info()
        {
            VRSFeatureInfo info;
            const ShadingRate rates[] = { ShadingRate::ShadingRate_1X1, ShadingRate::ShadingRate_1X2, ShadingRate::ShadingRate_2X1,
                                          ShadingRate::ShadingRate_2X2, ShadingRate::ShadingRate_2X4, ShadingRate::ShadingRate_4X2,
                                          ShadingRate::ShadingRate_4X4 };
            for (const ShadingRate rate : rates)
                info.ShadingRates[info.NumShadingRates++] = rate;
            info.AdditionalShadingRatesSupported = true;
            info.Combiners                       = 0x3F;
            info.MinTileSize[0] = info.MinTileSize[1] = 16;
            info.MaxTileSize[0] = info.MaxTileSize[1] = 16;
            return info;
        }

        // Records what the controls do to the context; creation fails while Fail is set.
        struct FakeContext
        {
            bool                  Live = false;
            bool                  Fail = false;
            int                   Flushes = 0;
            std::vector<uint32_t> CreatedFlags;
            std::vector<uint32_t> CreatedTiles;

            VrsContextHooks Hooks()
            {
                VrsContextHooks hooks;
                hooks.FlushGpu      = [this] { ++Flushes; };
                hooks.CreateContext = [this](uint32_t flags, uint32_t tile) {
                    // A second live context on one-context scratch is what the backend refuses.
                    EXPECT_FALSE(Live) << "a context is created while one is live";
                    CreatedFlags.push_back(flags);
                    CreatedTiles.push_back(tile);
                    Live = !Fail;
                    return Live;
                };
                hooks.DestroyContext = [this] {
                    EXPECT_TRUE(Live) << "a context is destroyed that does not exist";
                    Live = false;
                };
                return hooks;
            }
        };

        int32_t RateIndex(const VrsControls& controls, const std::string& name)
        {
            for (size_t i = 0; i < controls.RateNames().size(); ++i)
                if (controls.RateNames()[i] == name)
                    return static_cast<int32_t>(i);
            ADD_FAILURE() << "no rate " << name;
            return 0;
        }
    } // namespace

    TEST(VrsControlsTest, ModeNamesAndCombinersFollowTheDevice)
    {
        EXPECT_EQ(VrsControls::ModeFromFeatures(false, false), VariableShadingMode::None);
        EXPECT_EQ(VrsControls::ModeFromFeatures(true, false), VariableShadingMode::Draw);
        EXPECT_EQ(VrsControls::ModeFromFeatures(true, true), VariableShadingMode::Image);

        FakeContext fake;
        VrsControls controls(VariableShadingMode::Image, Tier2Info(), fake.Hooks());
        EXPECT_EQ(controls.RateNames(), (std::vector<std::string>{ "1x1", "1x2", "2x1", "2x2", "2x4", "4x2", "4x4" }));
        EXPECT_EQ(controls.CombinerNames(), (std::vector<std::string>{ "Passthrough", "Override", "Min", "Max", "Sum", "Mul" }));

        // Only the combiners whose bits the device reports, in combo order.
        VRSFeatureInfo some = Tier2Info();
        some.Combiners      = static_cast<uint32_t>(ShadingRateCombiner::Passthrough) | static_cast<uint32_t>(ShadingRateCombiner::Max);
        VrsControls fewer(VariableShadingMode::Image, some, fake.Hooks());
        EXPECT_EQ(fewer.CombinerNames(), (std::vector<std::string>{ "Passthrough", "Max" }));
        ASSERT_EQ(fewer.SupportedCombiners().size(), 2u);
        EXPECT_EQ(fewer.SupportedCombiners()[1], ShadingRateCombiner::Max);
    }

    // The sequence a user clicks through on a tier-2 device.
    TEST(VrsControlsTest, CallbacksDriveModesCombinerOverlayAndContext)
    {
        FakeContext fake;
        VrsControls controls(VariableShadingMode::Image, Tier2Info(), fake.Hooks());
        EXPECT_EQ(controls.ShadingRateInfo(nullptr).Mode, VariableShadingMode::None);
        EXPECT_FALSE(controls.ContextCreated());

        // Enable: per-draw mode, context created with the tile size.
        controls.EnableVariableShading = true;
        controls.OnEnableChanged();
        EXPECT_TRUE(controls.PerDrawEnabled);
        EXPECT_EQ(controls.ShadingRateInfo(nullptr).Mode, VariableShadingMode::Draw);
        EXPECT_EQ(controls.ShadingRateInfo(nullptr).BaseShadingRate, ShadingRate::ShadingRate_1X1);
        ASSERT_TRUE(controls.ContextCreated());
        EXPECT_EQ(fake.CreatedFlags, (std::vector<uint32_t>{ 0u }));
        EXPECT_EQ(fake.CreatedTiles, (std::vector<uint32_t>{ 16u }));
        EXPECT_FALSE(controls.GeneratesImage()); // the first combiner generates nothing

        // Image: mode Image with the second combiner.
        controls.ShadingRateImageEnabled = true;
        controls.OnImageChanged();
        EXPECT_TRUE(controls.ImageControlsEnabled);
        EXPECT_EQ(controls.CombinerIndex, 1);
        const VariableShadingRateInfo imageInfo = controls.ShadingRateInfo(nullptr);
        EXPECT_EQ(imageInfo.Mode, VariableShadingMode::Image);
        EXPECT_EQ(imageInfo.Combiners[0], ShadingRateCombiner::Passthrough);
        EXPECT_EQ(imageInfo.Combiners[1], ShadingRateCombiner::Override);
        EXPECT_TRUE(controls.GeneratesImage());
        EXPECT_TRUE(controls.CopiesHistory());

        // Overlay on, then the combiner back to the first entry clears it and stops the work.
        controls.ShowOverlay = true;
        controls.OnOverlayChanged();
        EXPECT_TRUE(controls.DrawsOverlay());
        controls.CombinerIndex = 0;
        controls.OnCombinerChanged();
        EXPECT_FALSE(controls.ShowOverlay);
        EXPECT_FALSE(controls.GeneratesImage());
        EXPECT_FALSE(controls.CopiesHistory());
        EXPECT_FALSE(controls.DrawsOverlay());

        // 4x4 recreates the context with coarse rates allowed; 2x2 keeps it; 1x1 recreates it plain.
        const int flushesBefore     = fake.Flushes;
        controls.PerDrawRateIndex = RateIndex(controls, "4x4");
        controls.OnRateChanged();
        EXPECT_TRUE(controls.AdditionalRatesSelected());
        EXPECT_EQ(controls.ShadingRateInfo(nullptr).BaseShadingRate, ShadingRate::ShadingRate_4X4);
        controls.PerDrawRateIndex = RateIndex(controls, "2x4");
        controls.OnRateChanged();
        controls.PerDrawRateIndex = RateIndex(controls, "1x1");
        controls.OnRateChanged();
        EXPECT_EQ(fake.CreatedFlags, (std::vector<uint32_t>{ 0u, LUM_VRS_ALLOW_ADDITIONAL_SHADING_RATES, 0u }));
        EXPECT_EQ(fake.Flushes, flushesBefore + 2);
        EXPECT_TRUE(controls.ContextCreated());

        // A resize recreates it once more.
        controls.RecreateContext();
        EXPECT_EQ(fake.CreatedFlags.size(), 4u);
        EXPECT_TRUE(controls.ContextCreated() && fake.Live);

        // Untick: every control reset, mode None, context gone after a flush.
        controls.PerDrawRateIndex = RateIndex(controls, "4x4");
        controls.OnRateChanged();
        controls.ShadingRateImageEnabled = true;
        controls.OnImageChanged();
        controls.ShowOverlay = true;
        const int flushesBeforeUntick = fake.Flushes;
        controls.EnableVariableShading = false;
        controls.OnEnableChanged();
        EXPECT_FALSE(controls.ShadingRateImageEnabled || controls.ImageControlsEnabled || controls.ShowOverlay || controls.PerDrawEnabled);
        EXPECT_EQ(controls.PerDrawRateIndex, 0);
        EXPECT_EQ(controls.CombinerIndex, 0);
        EXPECT_EQ(controls.ShadingRateInfo(nullptr).Mode, VariableShadingMode::None);
        EXPECT_GT(fake.Flushes, flushesBeforeUntick);
        EXPECT_FALSE(controls.ContextCreated());
        EXPECT_FALSE(fake.Live);

        // Enabled again at 1x1: a plain context, not one left over from the 4x4 choice.
        controls.EnableVariableShading = true;
        controls.OnEnableChanged();
        EXPECT_EQ(fake.CreatedFlags.back(), 0u);
    }

    // Every path that creates a context sets the flag from its result: a failed creation is never
    // dispatched, and the next enable tries again rather than stacking a second context.
    TEST(VrsControlsTest, ContextFlagFollowsEveryCreationAndDestruction)
    {
        FakeContext fake;
        VrsControls controls(VariableShadingMode::Image, Tier2Info(), fake.Hooks());
        const auto  agree = [&](const char* step) { EXPECT_EQ(controls.ContextCreated(), fake.Live) << step; };

        // A resize while variable shading is off still creates one.
        controls.RecreateContext();
        agree("resize");
        controls.EnableVariableShading = true;
        controls.OnEnableChanged(); // must not create a second one
        agree("enable after resize");
        EXPECT_EQ(fake.CreatedFlags.size(), 1u);

        controls.PerDrawRateIndex = RateIndex(controls, "4x4");
        controls.OnRateChanged();
        agree("rate");

        fake.Fail                 = true;
        controls.PerDrawRateIndex = RateIndex(controls, "1x1");
        controls.OnRateChanged();
        agree("failed recreation");
        controls.ShadingRateImageEnabled = true;
        controls.OnImageChanged();
        EXPECT_FALSE(controls.GeneratesImage()); // nothing to dispatch

        fake.Fail                      = false;
        controls.EnableVariableShading = false;
        controls.OnEnableChanged();
        agree("disable");
        controls.EnableVariableShading = true;
        controls.OnEnableChanged();
        agree("enable");
        EXPECT_TRUE(controls.ContextCreated());
    }

    // A tier-1 device shades per draw: no tile size, so no context (and no image) is ever made;
    // a device without variable shading offers nothing.
    TEST(VrsControlsTest, TierOneAndNoneCreateNoContext)
    {
        FakeContext    fake;
        VRSFeatureInfo tier1 = Tier2Info();
        tier1.MinTileSize[0] = tier1.MinTileSize[1] = tier1.MaxTileSize[0] = tier1.MaxTileSize[1] = 0;
        VrsControls draw(VariableShadingMode::Draw, tier1, fake.Hooks());
        draw.EnableVariableShading = true;
        draw.OnEnableChanged();
        draw.PerDrawRateIndex = RateIndex(draw, "4x4");
        draw.OnRateChanged();
        draw.RecreateContext();
        EXPECT_EQ(draw.ShadingRateInfo(nullptr).Mode, VariableShadingMode::Draw);
        EXPECT_EQ(draw.ShadingRateInfo(nullptr).BaseShadingRate, ShadingRate::ShadingRate_4X4);
        EXPECT_TRUE(fake.CreatedFlags.empty());
        EXPECT_FALSE(draw.ContextCreated());

        VrsControls none(VariableShadingMode::None, VRSFeatureInfo{}, fake.Hooks());
        EXPECT_TRUE(none.RateNames().empty());
        EXPECT_TRUE(none.CombinerNames().empty());
        none.RecreateContext();
        const VariableShadingRateInfo info = none.ShadingRateInfo(nullptr);
        EXPECT_EQ(info.Mode, VariableShadingMode::None);
        EXPECT_EQ(info.Combiners[1], ShadingRateCombiner::Passthrough);
        EXPECT_TRUE(fake.CreatedFlags.empty());
    }

} // namespace vessra

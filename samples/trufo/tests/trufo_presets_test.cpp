// The sample's controls without a window: the preset list and its combo, the change detection
// that turns the combo to "Custom", and the two switches of the sample's own section over frames.

#include "trufo_presets.h"

#include <gtest/gtest.h>

namespace
{
    using vessra::kTrufoCustomPreset;
    using vessra::TrufoControls;
    using vessra::TrufoOutputSwitch;
    using vessra::TrufoPresetNames;
    using vessra::TrufoPresets;

    TEST(TrufoPresets, RowsHoldTheListedValues)
    {
        struct Row
        {
            const char* name;
            bool        downsampled;
            int         quality;
            uint32_t    blur;
            float       sigmaSquared, similarity;
        };
        const Row rows[] = {
            { "Native - Adaptive Quality", false, 4, 2, 5, 0.1f },     { "Native - High Quality", false, 3, 2, 5, 0.1f },
            { "Native - Medium Quality", false, 2, 2, 5, 0.1f },       { "Native - Low Quality", false, 1, 6, 5, 0.1f },
            { "Native - Lowest Quality", false, 0, 6, 5, 0.1f },       { "Downsampled - Adaptive Quality", true, 4, 2, 5, 0.1f },
            { "Downsampled - High Quality", true, 3, 2, 5, 0.1f },     { "Downsampled - Medium Quality", true, 2, 3, 5, 0.2f },
            { "Downsampled - Low Quality", true, 1, 6, 8, 0.8f },      { "Downsampled - Lowest Quality", true, 0, 6, 8, 0.8f },
        };
        ASSERT_EQ(TrufoPresetNames().size(), 11u);
        EXPECT_EQ(TrufoPresetNames().back(), "Custom");
        for (size_t i = 0; i < std::size(rows); ++i)
        {
            SCOPED_TRACE(rows[i].name);
            const auto& p = TrufoPresets()[i];
            EXPECT_EQ(TrufoPresetNames()[i], rows[i].name);
            EXPECT_EQ(p.useDownsampledSsao, rows[i].downsampled);
            EXPECT_EQ(p.settings.qualityLevel, rows[i].quality);
            EXPECT_EQ(p.settings.blurPassCount, rows[i].blur);
            EXPECT_EQ(p.settings.bilateralSigmaSquared, rows[i].sigmaSquared);
            EXPECT_EQ(p.settings.bilateralSimilarityDistanceSigma, rows[i].similarity);
            EXPECT_EQ(p.settings.radius, 1.2f);
            EXPECT_EQ(p.settings.fadeOutTo, 40.0f);
            EXPECT_FALSE(p.settings.generateNormals);
        }
    }

    TEST(TrufoPresets, ComboAndChangeDetection)
    {
        TrufoControls controls;
        controls.preset = 8; // "Downsampled - Low Quality"
        controls.OnPresetSelected();
        EXPECT_TRUE(controls.useDownsampledSsao);
        EXPECT_EQ(controls.settings.qualityLevel, LUM_TRUFO_QUALITY_LOW);
        EXPECT_EQ(controls.settings.blurPassCount, 6u);
        EXPECT_EQ(controls.settings.bilateralSigmaSquared, 8.0f);
        controls.OnValueChanged(); // nothing moved
        EXPECT_EQ(controls.preset, 8);

        controls.settings.radius = 2.0f;
        controls.OnValueChanged();
        EXPECT_EQ(controls.preset, kTrufoCustomPreset);
        controls.OnPresetSelected(); // "Custom" keeps the values
        EXPECT_EQ(controls.settings.radius, 2.0f);
        EXPECT_TRUE(controls.useDownsampledSsao);

        // Ticking "Use Downsampled SSAO" on a native preset.
        controls.preset = 1;
        controls.OnPresetSelected();
        EXPECT_FALSE(controls.useDownsampledSsao);
        controls.useDownsampledSsao = true;
        controls.OnValueChanged();
        EXPECT_EQ(controls.preset, kTrufoCustomPreset);

        // The settings' own normal flag counts, even while it still holds the previous choice.
        controls.preset = 0;
        controls.OnPresetSelected();
        controls.settings.generateNormals = true;
        controls.OnValueChanged();
        EXPECT_EQ(controls.preset, kTrufoCustomPreset);
    }

    // Frame by frame: what each switch turns on or off, and when nothing happens.
    TEST(TrufoOutputSwitch, SequenceOverFrames)
    {
        TrufoOutputSwitch s;
        // First frame: direct output, the effect on, its box locked.
        auto changes = s.Update();
        EXPECT_TRUE(changes.outputChanged);
        EXPECT_TRUE(changes.useChanged);
        EXPECT_TRUE(s.appliedOutputDirectly);
        EXPECT_TRUE(s.appliedUseTrufo);
        EXPECT_FALSE(s.useTrufoEnabled);
        EXPECT_FALSE(s.Update().any);

        // Untick direct output: lighting back, the box unlocked, the effect stays on.
        s.outputDirectly = false;
        changes          = s.Update();
        EXPECT_TRUE(changes.outputChanged);
        EXPECT_FALSE(changes.useChanged);
        EXPECT_TRUE(s.useTrufoEnabled);
        EXPECT_TRUE(s.appliedUseTrufo);

        // Untick "Use TRUFO": the module goes off.
        s.useTrufo = false;
        changes    = s.Update();
        EXPECT_FALSE(changes.outputChanged);
        EXPECT_TRUE(changes.useChanged);
        EXPECT_FALSE(s.appliedUseTrufo);

        // Re-tick direct output: lighting goes off and the effect comes back in the same frame.
        s.outputDirectly = true;
        changes          = s.Update();
        EXPECT_TRUE(changes.outputChanged);
        EXPECT_TRUE(changes.useChanged);
        EXPECT_TRUE(s.appliedUseTrufo);
        EXPECT_FALSE(s.useTrufoEnabled);
        EXPECT_FALSE(s.Update().any);
    }
}

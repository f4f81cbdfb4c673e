/*
 * Holds the preset table and the logic behind the sample's controls, without touching the device.
 * Choosing a preset copies its row into the live settings; a later edit is compared with that same
 * row and moves the combo to "Custom" if they differ. Rows and names are matched by index alone,
 * so they must be added or reordered together. The output switch is independent of the presets: it
 * compares the check boxes with the state last applied and reports what has to be switched.
 */
#include "trufo_presets.h"

#include <cstring>

namespace vessra
{
    namespace
    {
        // Takes only the values that vary between presets; the others are shared. Starting from
        // zero also gives the reserved fields a defined value, which OnValueChanged compares.
        TrufoPreset Row(bool downsampled, LumTrufoQuality quality, uint32_t blur, float sigmaSquared, float similarity)
        {
            TrufoPreset preset                 = {};
            preset.useDownsampledSsao          = downsampled;
            LumTrufoSettings& s                = preset.settings;
            s.radius                           = 1.2f;
            s.shadowMultiplier                 = 1.0f;
            s.shadowPower                      = 1.5f;
            s.shadowClamp                      = 0.98f;
            s.horizonAngleThreshold            = 0.06f;
            s.fadeOutFrom                      = 20.0f;
            s.fadeOutTo                        = 40.0f;
            s.qualityLevel                     = quality;
            s.adaptiveQualityLimit             = 0.75f;
            s.blurPassCount                    = blur;
            s.sharpness                        = 0.98f;
            s.detailShadowStrength             = 0.5f;
            s.generateNormals                  = false;
            s.bilateralSigmaSquared            = sigmaSquared;
            s.bilateralSimilarityDistanceSigma = similarity;
            return preset;
        }
    } // namespace

    const std::array<TrufoPreset, kTrufoPresetCount>& TrufoPresets()
    {
        // Rows 0 to 4 are native and 5 to 9 downsampled, each from highest to lowest quality.
        // Index 7, for example, is downsampled medium with 3 blur passes and a similarity of 0.2.
        static const std::array<TrufoPreset, kTrufoPresetCount> presets = {
            Row(false, LUM_TRUFO_QUALITY_HIGHEST, 2, 5.0f, 0.1f), Row(false, LUM_TRUFO_QUALITY_HIGH, 2, 5.0f, 0.1f),
            Row(false, LUM_TRUFO_QUALITY_MEDIUM, 2, 5.0f, 0.1f),  Row(false, LUM_TRUFO_QUALITY_LOW, 6, 5.0f, 0.1f),
            Row(false, LUM_TRUFO_QUALITY_LOWEST, 6, 5.0f, 0.1f),  Row(true, LUM_TRUFO_QUALITY_HIGHEST, 2, 5.0f, 0.1f),
            Row(true, LUM_TRUFO_QUALITY_HIGH, 2, 5.0f, 0.1f),     Row(true, LUM_TRUFO_QUALITY_MEDIUM, 3, 5.0f, 0.2f),
            Row(true, LUM_TRUFO_QUALITY_LOW, 6, 8.0f, 0.8f),      Row(true, LUM_TRUFO_QUALITY_LOWEST, 6, 8.0f, 0.8f),
        };
        return presets;
    }

    const std::vector<std::string>& TrufoPresetNames()
    {
        // "Custom" sits at index 10, equal to kTrufoCustomPreset and one past the last row. The
        // list is static because the combo is given its address.
        static const std::vector<std::string> names = {
            "Native - Adaptive Quality",      "Native - High Quality",      "Native - Medium Quality",
            "Native - Low Quality",           "Native - Lowest Quality",    "Downsampled - Adaptive Quality",
            "Downsampled - High Quality",     "Downsampled - Medium Quality", "Downsampled - Low Quality",
            "Downsampled - Lowest Quality",   "Custom",
        };
        return names;
    }

    void TrufoControls::OnPresetSelected()
    {
        // "Custom" ends here and keeps the current values; the check also keeps the index inside
        // the table.
        if (preset < 0 || preset >= kTrufoPresetCount)
            return;
        settings           = TrufoPresets()[preset].settings;
        useDownsampledSsao = TrufoPresets()[preset].useDownsampledSsao;
    }

    void TrufoControls::OnValueChanged()
    {
        // Once on "Custom" the combo stays there, even if the values are edited back to match a
        // row.
        if (preset < 0 || preset >= kTrufoPresetCount)
            return;
        // Field by field, so that padding takes no part.
        const LumTrufoSettings& row = TrufoPresets()[preset].settings;
        const LumTrufoSettings& s   = settings;
        // Exact float comparison works because untouched fields are plain copies of the row.
        // Moving the radius of preset 0 from 1.2 to 1.3 is enough to end at index 10. A new
        // settings field must be added here too, or edits to it go unnoticed.
        const bool same = s.radius == row.radius && s.shadowMultiplier == row.shadowMultiplier && s.shadowPower == row.shadowPower &&
                          s.shadowClamp == row.shadowClamp && s.horizonAngleThreshold == row.horizonAngleThreshold &&
                          s.fadeOutFrom == row.fadeOutFrom && s.fadeOutTo == row.fadeOutTo && s.qualityLevel == row.qualityLevel &&
                          s.adaptiveQualityLimit == row.adaptiveQualityLimit && s.blurPassCount == row.blurPassCount &&
                          s.sharpness == row.sharpness && s.reserved0 == row.reserved0 && s.reserved1 == row.reserved1 &&
                          s.detailShadowStrength == row.detailShadowStrength && s.generateNormals == row.generateNormals &&
                          s.bilateralSigmaSquared == row.bilateralSigmaSquared &&
                          s.bilateralSimilarityDistanceSigma == row.bilateralSimilarityDistanceSigma;
        if (!same || useDownsampledSsao != TrufoPresets()[preset].useDownsampledSsao)
            preset = kTrufoCustomPreset;
    }

    TrufoOutputSwitch::Changes TrufoOutputSwitch::Update()
    {
        Changes changes;
        // With the default members both flags are true on the first call, so the initial state is
        // applied like any other change.
        changes.outputChanged = outputDirectly != appliedOutputDirectly;
        changes.useChanged    = useTrufo != appliedUseTrufo;
        // Needs no update further down: useTrufo is altered there only if outputChanged, and then
        // this is already true.
        changes.any           = changes.outputChanged || changes.useChanged;
        if (changes.outputChanged)
        {
            appliedOutputDirectly = outputDirectly;
            // Direct output needs the effect: it is switched on, and its box locked.
            useTrufo        = true;
            // Leaving direct output unlocks the box but keeps the effect on.
            useTrufoEnabled = !outputDirectly;
        }
        // Compared again after the step above: re-ticking direct output after unticking "Use TRUFO"
        // turns the effect back on in the same frame instead of leaving a frame with neither.
        if (useTrufo != appliedUseTrufo)
        {
            changes.useChanged = true;
            appliedUseTrufo    = useTrufo;
        }
        return changes;
    }

} // namespace vessra

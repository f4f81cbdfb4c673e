#pragma once

#include "lum_trufo.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vessra
{
    struct TrufoPreset
    {
        bool             useDownsampledSsao;
        LumTrufoSettings settings;
    };

    inline constexpr int32_t kTrufoPresetCount = 10;
    inline constexpr int32_t kTrufoCustomPreset = 10;

    const std::array<TrufoPreset, kTrufoPresetCount>& TrufoPresets();
    // The ten preset names and "Custom".
    const std::vector<std::string>& TrufoPresetNames();

    // The controls' state: the preset index, the settings the UI edits in place and the context
    // choice.
    struct TrufoControls
    {
        int32_t          preset             = 0;
        LumTrufoSettings settings           = {};
        bool             useDownsampledSsao = false;

        // The combo: a preset copies its row; "Custom" keeps the current values.
        void OnPresetSelected();
        // Any other control: values that differ from the current preset's row turn the combo to "Custom".
        void OnValueChanged();
    };

    // Which modules run, from the two check boxes of the sample's section ("Output TRUFO Directly",
    // "Use TRUFO"); the sample applies the module switches this returns once per frame.
    struct TrufoOutputSwitch
    {
        bool appliedOutputDirectly = false;
        bool appliedUseTrufo       = false;
        bool outputDirectly        = true;
        bool useTrufo              = true;
        bool useTrufoEnabled       = true;

        struct Changes
        {
            bool any           = false;
            bool outputChanged = false; // lighting and tone mapping take !outputDirectly, and so does feedLighting
            bool useChanged    = false; // the module takes useTrufo
        };
        Changes Update();
    };

} // namespace vessra

#pragma once

#include "render/command_list.h"
#include "render/device.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vessra
{
    class Texture;

    // What the controls do to the effect context; the module binds them to the effect and the
    // device, tests to fakes.
    struct VrsContextHooks
    {
        std::function<void()>                                    FlushGpu;
        std::function<bool(uint32_t flags, uint32_t tileSize)>   CreateContext; // true when it was created
        std::function<void()>                                    DestroyContext;
    };

    // The state of the "Variable Shading" controls and what their callbacks change, apart from
    // the UI and the GPU. The effect context (and the resources it writes) exist only in mode
    // Image: a device without a shading-rate image has no tile size to size them with.
    class VrsControls
    {
    public:
        // The mode a device's features give: Image with tier 2, Draw with tier 1 only, else None.
        static VariableShadingMode ModeFromFeatures(bool tier1, bool tier2);
        // "1x1" .. "4x4", indexed by log2(height) + 3 * log2(width).
        static const std::vector<std::string>& RateNameTable();
        // log2 of a rate's width and height in pixels.
        static uint32_t Log2Width(ShadingRate rate);
        static uint32_t Log2Height(ShadingRate rate);

        VrsControls(VariableShadingMode mode, const VRSFeatureInfo& info, VrsContextHooks hooks);

        // Bound to the UI; the UI writes a value, then calls the matching callback.
        bool    EnableVariableShading   = false;
        int32_t PerDrawRateIndex        = 0;
        int32_t CombinerIndex           = 0;
        bool    ShadingRateImageEnabled = false;
        float   VarianceCutoff          = 0.015f;
        float   MotionFactor            = 0.01f;
        bool    PerDrawEnabled          = false; // enable condition of the rate combo and the image box
        bool    ImageControlsEnabled    = false; // enable condition of the combiner, sliders and overlay box
        bool    ShowOverlay             = false;

        void OnEnableChanged();
        void OnRateChanged();
        void OnImageChanged();
        void OnCombinerChanged();
        void OnOverlayChanged();
        // After a resize: the context again for the new size (mode Image only).
        void RecreateContext();

        // The device's variable-shading state for these controls.
        VariableShadingRateInfo ShadingRateInfo(const Texture* pShadingRateImage) const;

        // Per frame: the image is generated, the colour copied for the next frame, the overlay drawn.
        bool GeneratesImage() const { return EnableVariableShading && CombinerIndex != 0 && m_contextCreated; }
        bool CopiesHistory() const { return ShadingRateImageEnabled && CombinerIndex != 0; }
        bool DrawsOverlay() const { return ShowOverlay && CombinerIndex != 0; }

        VariableShadingMode                     Mode() const { return m_mode; }
        const VRSFeatureInfo&                   FeatureInfo() const { return m_info; }
        uint32_t                                ContextFlags() const { return m_flags; }
        bool                                    ContextCreated() const { return m_contextCreated; }
        bool                                    AdditionalRatesSelected() const { return m_additionalRatesSelected; }
        const std::vector<ShadingRateCombiner>& SupportedCombiners() const { return m_supportedCombiners; }
        // Combo entries: the supported rates' names, the supported combiners' names.
        const std::vector<std::string>&         RateNames() const { return m_rateNames; }
        const std::vector<std::string>&         CombinerNames() const { return m_combinerNames; }

    private:
        void UpdateContext(bool enable);
        void CreateContext();
        void DestroyContext();

        VariableShadingMode              m_mode;
        VRSFeatureInfo                   m_info;
        VrsContextHooks                  m_hooks;
        std::vector<ShadingRateCombiner> m_supportedCombiners;
        std::vector<std::string>         m_rateNames;
        std::vector<std::string>         m_combinerNames;
        uint32_t                         m_flags                   = 0;
        bool                             m_additionalRatesSelected = false;
        bool                             m_contextCreated          = false;
    };

} // namespace vessra

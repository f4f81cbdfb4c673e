/*
 * Turns the values the UI writes into the device's shading state and into the lifetime of one
 * effect context. The constructor filters the device's rates and combiners into combo lists, and
 * the combo indices select from them. The callbacks then bring dependent controls into line, and
 * those for enabling and for the rate may also create or destroy the context through the hooks.
 * m_additionalRatesSelected carries the rate choice into the next creation, so it has to be set
 * before the context is made. ShadingRateInfo only reads this state.
 */
#include "vrs_controls.h"

#include "lum_vrs.h"

#include <array>
#include <bit>

namespace vessra
{
    namespace
    {
        struct CombinerName
        {
            ShadingRateCombiner Combiner;
            const char*         Name;
        };

        // Table order is combo order. Passthrough has to stay first, because CombinerIndex 0
        // counts as "no image work" and clears the overlay.
        constexpr std::array<CombinerName, 6> kCombiners = { {
            { ShadingRateCombiner::Passthrough, "Passthrough" },
            { ShadingRateCombiner::Override, "Override" },
            { ShadingRateCombiner::Min, "Min" },
            { ShadingRateCombiner::Max, "Max" },
            { ShadingRateCombiner::Sum, "Sum" },
            { ShadingRateCombiner::Mul, "Mul" },
        } };
    } // namespace

    VariableShadingMode VrsControls::ModeFromFeatures(bool tier1, bool tier2)
    {
        return tier2 ? VariableShadingMode::Image : tier1 ? VariableShadingMode::Draw : VariableShadingMode::None;
    }

    const std::vector<std::string>& VrsControls::RateNameTable()
    {
        static const std::vector<std::string> kNames = { "1x1", "1x2", "1x4", "2x1", "2x2", "2x4", "4x1", "4x2", "4x4" };
        return kNames;
    }

    // Width one-hot in bits 3..5, height in bits 0..2.
    uint32_t VrsControls::Log2Width(ShadingRate rate)
    {
        // A zero field is caught below because countr_zero(0) would give 32 and push the name
        // lookup out of range.
        const uint32_t oneHot = (static_cast<uint32_t>(rate) >> 3) & 7u;
        return oneHot == 0 ? 0u : static_cast<uint32_t>(std::countr_zero(oneHot));
    }

    uint32_t VrsControls::Log2Height(ShadingRate rate)
    {
        const uint32_t oneHot = static_cast<uint32_t>(rate) & 7u;
        return oneHot == 0 ? 0u : static_cast<uint32_t>(std::countr_zero(oneHot));
    }

    VrsControls::VrsControls(VariableShadingMode mode, const VRSFeatureInfo& info, VrsContextHooks hooks)
        : m_mode(mode)
        , m_info(info)
        , m_hooks(std::move(hooks))
    {
        if (m_mode == VariableShadingMode::None)
            return;
        // Names are pushed in the device's order, so a combo index is also an index into
        // m_info.ShadingRates.
        for (uint32_t i = 0; i < m_info.NumShadingRates && i < kMaxShadingRates; ++i)
        {
            const ShadingRate rate = m_info.ShadingRates[i];
            // For 2x4 the logs are width 1 and height 2, so the index is 2 + 3 * 1 = 5, "2x4".
            m_rateNames.push_back(RateNameTable()[Log2Height(rate) + 3 * Log2Width(rate)]);
        }
        for (const CombinerName& entry : kCombiners)
        {
            if ((m_info.Combiners & static_cast<uint32_t>(entry.Combiner)) != 0)
            {
                // Both lists grow together, so CombinerIndex picks the same entry in each. With
                // only Passthrough and Max reported, index 1 is Max.
                m_supportedCombiners.push_back(entry.Combiner);
                m_combinerNames.push_back(entry.Name);
            }
        }
    }

    void VrsControls::OnEnableChanged()
    {
        if (!EnableVariableShading)
        {
            ShadingRateImageEnabled = false;
            PerDrawRateIndex        = 0;
            CombinerIndex           = 0;
            ImageControlsEnabled    = false;
            ShowOverlay             = false;
            PerDrawEnabled          = false;
            // The rate went back to the first (1x1): a later context needs no coarse rates.
            m_additionalRatesSelected = false;
        }
        else
        {
            PerDrawEnabled = true;
        }
        UpdateContext(EnableVariableShading);
    }

    void VrsControls::OnRateChanged()
    {
        bool additional = false;
        if (PerDrawRateIndex >= 0 && static_cast<uint32_t>(PerDrawRateIndex) < m_info.NumShadingRates &&
            static_cast<uint32_t>(PerDrawRateIndex) < kMaxShadingRates)
        {
            const ShadingRate rate = m_info.ShadingRates[PerDrawRateIndex];
            // The logs add up to 2 for 2x2 and 1x4, which count as normal, and to 3 for 2x4 or 4
            // for 4x4, which need the additional-rates flag.
            additional             = Log2Width(rate) + Log2Height(rate) > 2;
        }
        // Going from 4x4 to 2x4 leaves the flag as it is, so the flush and recreation are skipped.
        if (additional == m_additionalRatesSelected)
            return;
        m_additionalRatesSelected = additional;
        RecreateContext();
    }

    void VrsControls::OnImageChanged()
    {
        ImageControlsEnabled = ShadingRateImageEnabled;
        if (!ShadingRateImageEnabled)
            ShowOverlay = false;
        // Index 1 is the second supported combiner, Override when all are reported. A nonzero
        // index is what lets GeneratesImage return true.
        CombinerIndex = ShadingRateImageEnabled ? 1 : 0;
    }

    void VrsControls::OnCombinerChanged()
    {
        if (CombinerIndex == 0)
            ShowOverlay = false;
    }

    void VrsControls::OnOverlayChanged()
    {
        if (!ShadingRateImageEnabled)
            ShowOverlay = false;
    }

    // Does not look at EnableVariableShading, so a resize while shading is off still leaves a live
    // context.
    void VrsControls::RecreateContext()
    {
        if (m_mode != VariableShadingMode::Image)
            return;
        if (m_hooks.FlushGpu)
            m_hooks.FlushGpu();
        // Must follow the flush, so the GPU is done with the old context before it goes.
        DestroyContext();
        CreateContext();
    }

    void VrsControls::UpdateContext(bool enable)
    {
        if (enable)
        {
            // A resize may already have made the context, and a second must not be stacked on it.
            // After a failed creation the flag is false, so enabling tries again.
            if (!m_contextCreated && m_mode == VariableShadingMode::Image)
                CreateContext();
            return;
        }
        if (m_hooks.FlushGpu)
            m_hooks.FlushGpu();
        DestroyContext();
    }

    void VrsControls::CreateContext()
    {
        m_flags          = m_additionalRatesSelected ? static_cast<uint32_t>(LUM_VRS_ALLOW_ADDITIONAL_SHADING_RATES) : 0u;
        // The flag takes the hook's result; a missing hook or a failure leaves it false and
        // nothing is dispatched.
        m_contextCreated = m_hooks.CreateContext && m_hooks.CreateContext(m_flags, m_info.MaxTileSize[0]);
    }

    void VrsControls::DestroyContext()
    {
        // Does nothing without a live context, so it may be called repeatedly. Callers flush
        // first.
        if (m_contextCreated && m_hooks.DestroyContext)
            m_hooks.DestroyContext();
        m_contextCreated = false;
    }

    VariableShadingRateInfo VrsControls::ShadingRateInfo(const Texture* pShadingRateImage) const
    {
        VariableShadingRateInfo info;
        // The image box outranks the enable box, so both ticked gives Image.
        info.Mode = ShadingRateImageEnabled ? VariableShadingMode::Image
                    : EnableVariableShading ? VariableShadingMode::Draw
                                            : VariableShadingMode::None;
        const uint32_t rateIndex = PerDrawRateIndex >= 0 ? static_cast<uint32_t>(PerDrawRateIndex) : 0u;
        info.BaseShadingRate     = rateIndex < kMaxShadingRates ? m_info.ShadingRates[rateIndex] : m_info.ShadingRates[0];
        info.ShadingRateImage    = pShadingRateImage;
        info.Combiners[0]        = ShadingRateCombiner::Passthrough;
        // An index outside the supported list, which is empty in mode None, falls back to
        // Passthrough.
        info.Combiners[1]        = CombinerIndex >= 0 && static_cast<size_t>(CombinerIndex) < m_supportedCombiners.size()
                                       ? m_supportedCombiners[CombinerIndex]
                                       : ShadingRateCombiner::Passthrough;
        return info;
    }

} // namespace vessra

/*
 * Turns a device's CheckFeatureSupport answers into the framework's capability values in separate
 * steps. ReadDX12Features does the querying and keeps a success flag beside each answer;
 * DecideDX12Capabilities then works from that plain data without touching the device, and
 * WarnMissingRequestedFeatures compares the outcome with the configuration. A failed query is not
 * an error here: its flag makes the deciding step skip that answer, so the defaults in
 * DX12Capabilities stand.
 */
#include "feature_report_dx12.h"

#include "render/device.h"

#include "core/assert.h"
#include "core/log.h"

namespace vessra
{
    namespace
    {
        // The highest model the framework maps (6.7).
        constexpr D3D_SHADER_MODEL kHighestKnownShaderModel = static_cast<D3D_SHADER_MODEL>(0x67);

        // Ray-tracing tiers 1.0 and 1.1; the headers name neither.
        constexpr uint32_t kRaytracingTier1_0 = 10;
        constexpr uint32_t kRaytracingTier1_1 = 11;
        // Both wave sizes can be asked for from this model on.
        constexpr D3D_SHADER_MODEL kWaveSizeShaderModel = static_cast<D3D_SHADER_MODEL>(0x66);

        // T must be the structure that belongs to the feature value, because its size is passed
        // along and a mismatch makes the call fail.
        template <typename T>
        bool Query(ID3D12Device* pDevice, D3D12_FEATURE feature, T& data)
        {
            return SUCCEEDED(pDevice->CheckFeatureSupport(feature, &data, sizeof(data)));
        }
    } // namespace

    // Works on the raw number, whose high hex digit is the major and low digit the minor version,
    // so 0x65 becomes SM6_5.
    ShaderModel DxToVessraShaderModel(D3D_SHADER_MODEL model)
    {
        switch (static_cast<uint32_t>(model))
        {
        case 0x51: return ShaderModel::SM5_1;
        case 0x60: return ShaderModel::SM6_0;
        case 0x61: return ShaderModel::SM6_1;
        case 0x62: return ShaderModel::SM6_2;
        case 0x63: return ShaderModel::SM6_3;
        case 0x64: return ShaderModel::SM6_4;
        case 0x65: return ShaderModel::SM6_5;
        case 0x66: return ShaderModel::SM6_6;
        case 0x67: return ShaderModel::SM6_7;
        default:
            LogError(L"device_dx12::DxToVessraShaderModel: Unsupported ShaderModel detected. Please add it.");
            return ShaderModel::SM5_1;
        }
    }

    DX12FeatureReads ReadDX12Features(ID3D12Device* pDevice)
    {
        DX12FeatureReads reads;
        reads.OptionsRead  = Query(pDevice, D3D12_FEATURE_D3D12_OPTIONS, reads.Options);
        reads.Options1Read = Query(pDevice, D3D12_FEATURE_D3D12_OPTIONS1, reads.Options1);
        reads.Options5Read = Query(pDevice, D3D12_FEATURE_D3D12_OPTIONS5, reads.Options5);
        // In and out: the model passed in is the upper limit of the answer. After a failed call
        // the field can still hold that limit, so ShaderModel counts only when ShaderModelRead is
        // true.
        D3D12_FEATURE_DATA_SHADER_MODEL shaderModel = { kHighestKnownShaderModel };
        reads.ShaderModelRead = Query(pDevice, D3D12_FEATURE_SHADER_MODEL, shaderModel);
        reads.ShaderModel     = shaderModel.HighestShaderModel;
        return reads;
    }

    DX12Capabilities DecideDX12Capabilities(const DX12FeatureReads& reads)
    {
        DX12Capabilities caps;
        if (reads.OptionsRead && (reads.Options.MinPrecisionSupport & D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT) != 0)
            caps.Features |= static_cast<uint32_t>(DeviceFeature::FP16);
        if (reads.Options5Read)
        {
            // The tiers are cumulative: 11 sets both bits, 10 sets RT_1_0 alone, and 0 sets
            // neither.
            const uint32_t tier = static_cast<uint32_t>(reads.Options5.RaytracingTier);
            if (tier >= kRaytracingTier1_0)
                caps.Features |= static_cast<uint32_t>(DeviceFeature::RT_1_0);
            if (tier >= kRaytracingTier1_1)
                caps.Features |= static_cast<uint32_t>(DeviceFeature::RT_1_1);
        }
        if (reads.ShaderModelRead)
        {
            caps.Model = DxToVessraShaderModel(reads.ShaderModel);
            // An unknown model such as 0x68 was mapped to SM5_1 although its number exceeds 0x66;
            // the first test keeps WaveSize off then. 0x66 passes both tests, 0x65 fails the
            // second.
            if (caps.Model != ShaderModel::SM5_1 && static_cast<uint32_t>(reads.ShaderModel) >= static_cast<uint32_t>(kWaveSizeShaderModel))
                caps.Features |= static_cast<uint32_t>(DeviceFeature::WaveSize);
        }
        if (reads.Options1Read)
        {
            // Without wave operations the lane range means nothing (vkd3d answers 0..0): code
            // dividing by lanes must never see 0.
            if (reads.Options1.WaveOps && reads.Options1.WaveLaneCountMin > 0 &&
                reads.Options1.WaveLaneCountMax >= reads.Options1.WaveLaneCountMin)
            {
                // Both bounds are replaced together, so a reported 4..64 is taken whole, while
                // 0..0 leaves 32..32.
                caps.MinWaveLanes = reads.Options1.WaveLaneCountMin;
                caps.MaxWaveLanes = reads.Options1.WaveLaneCountMax;
            }
            else
                Log::Write(LogLevel::Info, L"The device reports no wave operations: wave lane counts stay at %u.", caps.MinWaveLanes);
        }
        return caps;
    }

    void WarnMissingRequestedFeatures(const FrameworkConfig& config, const DX12Capabilities& caps)
    {
        const auto has = [&](DeviceFeature feature) { return (caps.Features & static_cast<uint32_t>(feature)) != 0; };
        // Each condition reads as "not requested, or present", so a feature the configuration did
        // not ask for never warns.
        Assert(AssertLevel::Warning, !config.FP16 || has(DeviceFeature::FP16), L"FP16 support requested but unsupported on this device.");
        Assert(AssertLevel::Warning, !config.VRSTier1 || has(DeviceFeature::VRSTier1), L"VRS Tier1 support requested but unsupported on this device.");
        Assert(AssertLevel::Warning, !config.VRSTier2 || has(DeviceFeature::VRSTier2), L"VRS Tier2 support requested but unsupported on this device.");
        Assert(AssertLevel::Warning, !config.RT_1_0 || has(DeviceFeature::RT_1_0), L"DXR 1.0 support requested but unsupported on this device.");
        Assert(AssertLevel::Warning, !config.RT_1_1 || has(DeviceFeature::RT_1_1), L"DXR 1.1 support requested but unsupported on this device.");
        // Relies on the ShaderModel enumerators rising with the version.
        Assert(AssertLevel::Warning, static_cast<uint32_t>(config.MinShaderModel) <= static_cast<uint32_t>(caps.Model),
               L"This device does not support the minimum requested ShaderModel.");
    }

} // namespace vessra

#pragma once

// The device's capabilities as the Device base reports them: feature bits, shader model and wave
// lanes, read with CheckFeatureSupport.

#include "core/framework_config.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <cstdint>

namespace vessra
{
    // What the queries answered; a failed query leaves its Read flag false.
    struct DX12FeatureReads
    {
        bool                              OptionsRead     = false;
        D3D12_FEATURE_DATA_D3D12_OPTIONS  Options         = {};
        bool                              Options1Read    = false;
        D3D12_FEATURE_DATA_D3D12_OPTIONS1 Options1        = {};
        bool                              Options5Read    = false;
        D3D12_FEATURE_DATA_D3D12_OPTIONS5 Options5        = {};
        bool                              ShaderModelRead = false;
        D3D_SHADER_MODEL                  ShaderModel     = D3D_SHADER_MODEL_5_1;
    };

    struct DX12Capabilities
    {
        uint32_t    Features     = 0; // DeviceFeature bits
        ShaderModel Model        = ShaderModel::SM6_2;
        uint32_t    MinWaveLanes = 32;
        uint32_t    MaxWaveLanes = 32;
    };

    // Asks the device; the shader-model query starts at the highest model the framework knows.
    DX12FeatureReads ReadDX12Features(ID3D12Device* pDevice);

    // The Device base's fields from the answers. Fields whose query failed keep the base's
    // defaults; a device without wave operations reports no lane range (0..0 here) and keeps 32.
    DX12Capabilities DecideDX12Capabilities(const DX12FeatureReads& reads);

    // The runtime's shader model as the framework's; unknown models log an error and give SM5_1.
    ShaderModel DxToVessraShaderModel(D3D_SHADER_MODEL model);

    // Start-up warnings for features the configuration asks for and the device lacks.
    void WarnMissingRequestedFeatures(const FrameworkConfig& config, const DX12Capabilities& caps);

} // namespace vessra

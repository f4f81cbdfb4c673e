#pragma once

#include "render/pipeline_desc.h"
#include "render/root_signature.h"
#include "render/shader_compiler.h"
#include "scene/mesh.h"

#include <cstdint>
#include <memory>

namespace vessra
{
    class ParameterSet;
    class RenderModuleEnvironment;

    // The pipeline layout every pass that draws loaded meshes with their materials shares.

    // transformVS.hlsl's MainVS and pixelShader's MainPS (SM6.0, both with defines), drawing triangles.
    void AddMaterialStages(PipelineDesc& desc, const DefineList& defines, const wchar_t* pixelShader);

    // One vertex stream per bit of attributeMask, in stream order, with the surface's formats.
    void AddMaterialInputLayout(PipelineDesc& desc, uint32_t attributeMask, const Surface& surface);

    // b0 scene, b1 instance (both stages), b2 texture indices, the material texture table at t0
    // and its samplers at s0 (pixel stage). The signature checks the table sizes against the
    // device's limits and names them.
    std::unique_ptr<RootSignature> CreateMaterialRootSignature(const wchar_t* name, uint32_t textureSlotLimit, uint32_t samplerLimit);

    // Points b0..b2 at the environment's per-frame constant buffer with their block sizes.
    void SetMaterialConstantBuffers(ParameterSet& parameters, const RenderModuleEnvironment& env);

} // namespace vessra

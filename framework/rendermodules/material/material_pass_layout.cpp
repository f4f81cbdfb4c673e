/*
 * Builds the parts of a pipeline that material passes have in common: shader stages, input layout,
 * root signature and constant-buffer bindings. The defines and the attribute mask given to the
 * first two should come from the same AddMaterialDefines result, so that the vertex shader's
 * inputs match the layout. The register numbers in CreateMaterialRootSignature and
 * SetMaterialConstantBuffers must be changed together.
 */
#include "material_pass_layout.h"

#include "material_defines.h"

#include "rendermodules/render_module_environment.h"

#include "render/parameter_set.h"
#include "scene/scene_information.h"

#include <vector>

namespace vessra
{
    void AddMaterialStages(PipelineDesc& desc, const DefineList& defines, const wchar_t* pixelShader)
    {
        ShaderBuildDesc vertexShader;
        vertexShader.shader     = L"transformVS.hlsl";
        vertexShader.entryPoint = L"MainVS";
        vertexShader.stage      = ShaderStage::Vertex;
        vertexShader.model      = ShaderModel::SM6_0;
        vertexShader.defines    = defines;
        desc.AddShaderDesc(vertexShader);

        // Starts as a copy of the vertex stage so that both compile with the same defines and
        // shader model; otherwise their interface could disagree.
        ShaderBuildDesc pixelStage = vertexShader;
        pixelStage.shader          = pixelShader;
        pixelStage.entryPoint      = L"MainPS";
        pixelStage.stage           = ShaderStage::Pixel;
        desc.AddShaderDesc(pixelStage);

        desc.AddPrimitiveTopology(PrimitiveTopologyType::Triangle);
    }

    void AddMaterialInputLayout(PipelineDesc& desc, uint32_t attributeMask, const Surface& surface)
    {
        std::vector<InputLayoutDesc> layout;
        for (uint32_t stream = 0; stream < kVertexAttributeCount; ++stream)
        {
            if ((attributeMask & (1u << stream)) == 0)
                continue;
            // layout.size() numbers the kept streams without gaps: mask bits 0, 2 and 5 become 0,
            // 1 and 2.
            layout.push_back({ static_cast<VertexAttributeType>(stream), surface.VertexBuffers[stream].Format,
                               static_cast<uint32_t>(layout.size()), 0 });
        }
        desc.AddInputLayout(layout);
    }

    std::unique_ptr<RootSignature> CreateMaterialRootSignature(const wchar_t* name, uint32_t textureSlotLimit, uint32_t samplerLimit)
    {
        RootSignatureDesc signatureDesc;
        signatureDesc.AddConstantBufferView(0, ShaderBindStage::Vertex | ShaderBindStage::Pixel, 1);
        signatureDesc.AddConstantBufferView(1, ShaderBindStage::Vertex | ShaderBindStage::Pixel, 1);
        signatureDesc.AddConstantBufferView(2, ShaderBindStage::Pixel, 1);
        // The table sizes need to cover the cache's limits, because with a fallback WriteBindings
        // writes registers right up to them.
        signatureDesc.AddTextureSRVSet(0, ShaderBindStage::Pixel, textureSlotLimit);
        signatureDesc.AddDynamicSamplerSet(0, ShaderBindStage::Pixel, samplerLimit);
        return RootSignature::CreateRootSignature(name, signatureDesc);
    }

    void SetMaterialConstantBuffers(ParameterSet& parameters, const RenderModuleEnvironment& env)
    {
        // All three blocks point at one buffer resource and differ only in size and register.
        parameters.SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(SceneInformation), 0);
        parameters.SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(InstanceInformation), 1);
        parameters.SetRootConstantBufferResource(env.GetConstantBufferResource(), sizeof(TextureIndices), 2);
    }

} // namespace vessra

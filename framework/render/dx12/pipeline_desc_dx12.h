#pragma once

#include "render/pipeline_desc.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <array>
#include <cstdint>

namespace vessra
{
    // The Direct3D 12 state of a pipeline description: both pipeline-state descriptions, filled
    // by the Add functions; shaders are attached when the pipeline is built.
    struct PipelineDescInternal
    {
        PipelineDescInternal();

        D3D12_GRAPHICS_PIPELINE_STATE_DESC Graphics = {};
        D3D12_COMPUTE_PIPELINE_STATE_DESC  Compute  = {};
        uint32_t                                                  InputElementCount = 0;
        std::array<D3D12_INPUT_ELEMENT_DESC, kMaxVertexAttributes> InputElements    = {};
        RootSignature*                                            pRootSignature    = nullptr; // not owned
    };

    D3D12_BLEND          GetDX12Blend(Blend blend);
    D3D12_BLEND_OP       GetDX12BlendOp(BlendOp op);
    D3D12_STENCIL_OP     GetDX12StencilOp(StencilOp op);
    // Depth and stencil comparisons, mirrored (less <-> greater) when invertedDepth is set.
    D3D12_COMPARISON_FUNC GetDX12DepthComparisonFunc(ComparisonFunc func, bool invertedDepth);
    D3D12_PRIMITIVE_TOPOLOGY_TYPE GetDX12TopologyType(PrimitiveTopologyType type);

    // The semantic a vertex attribute is matched with in vertex shaders ("TEXCOORD" 1 for Texcoord1).
    struct VertexSemantic
    {
        const char* Name  = "";
        uint32_t    Index = 0;
    };
    VertexSemantic GetVertexSemantic(VertexAttributeType type); // critical past the table

} // namespace vessra

/*
 * Holds the fixed-function part of a pipeline description in Vulkan's own structs and declares the
 * translations from engine enums to Vulkan values. Graphics pipeline creation points its create
 * info straight into this struct, so it has to stay alive and unchanged until that call returns;
 * compute creation reads only the root signature.
 */
#pragma once

#include "render/pipeline_desc.h"

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>

namespace vessra
{
    // The Vulkan fixed-function state of a pipeline description.
    struct PipelineDescInternal
    {
        PipelineDescInternal();

        // Only the first VertexBindingCount and VertexAttributeCount entries reach Vulkan.
        std::array<VkVertexInputBindingDescription, kMaxVertexBindings>     VertexBindings   = {};
        std::array<VkVertexInputAttributeDescription, kMaxVertexAttributes> VertexAttributes = {};
        uint32_t       VertexBindingCount   = 0;
        uint32_t       VertexAttributeCount = 0;
        RootSignature* pRootSignature       = nullptr; // not owned

        // These four have no initialiser here, so the constructor has to fill them, sType
        // included, before a pipeline uses them.
        VkPipelineRasterizationStateCreateInfo RasterizationState;
        VkPipelineMultisampleStateCreateInfo   MultisampleState;
        VkPipelineInputAssemblyStateCreateInfo InputAssemblyState;
        VkPipelineDepthStencilStateCreateInfo  DepthStencilState;

        VkFormat                                                        DepthFormat = VK_FORMAT_UNDEFINED;
        // One count covers both arrays below: with 2, entries 0 and 1 of each are used.
        uint32_t                                                        ColorAttachmentCount = 0;
        std::array<VkFormat, kMaxRenderTargets>                         ColorFormats = {};
        std::array<VkPipelineColorBlendAttachmentState, kMaxRenderTargets> BlendAttachments = {};
    };

    VkBlendFactor GetVKBlendFactor(Blend blend);
    VkBlendOp     GetVKBlendOp(BlendOp op);
    VkStencilOp   GetVKStencilOp(StencilOp op);
    // Depth and stencil comparisons, mirrored when invertedDepth is set.
    VkCompareOp   GetVKCompareOp(ComparisonFunc func, bool invertedDepth);
    VkPrimitiveTopology GetVKTopologyClass(PrimitiveTopologyType type);
    // Blending off, factors and operations 0, all four channels written.
    VkPipelineColorBlendAttachmentState DefaultBlendAttachment();

} // namespace vessra

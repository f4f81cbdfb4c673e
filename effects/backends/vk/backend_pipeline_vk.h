#pragma once

// Pipeline callbacks of the Vulkan effects backend and the surface-format tables.

#include "lum_interface.h"

#include <vulkan/vulkan.h>

namespace lumora
{
    constexpr uint32_t kDescriptorSetsPerPipeline = 4;
    // Static samplers are bound at this binding plus their position in the pipeline description.
    constexpr uint32_t kStaticSamplerBindingBase = 1000;

    // Referenced by LumPipelineState::rootSignature.
    struct BackendPipelineVK
    {
        VkSampler samplers[LUM_MAX_SAMPLERS];
        VkDescriptorSetLayout descriptorSetLayout;
        VkDescriptorSet descriptorSets[kDescriptorSetsPerPipeline];
        uint32_t currentDescriptorSet; // rotated by each dispatch
        VkPipelineLayout pipelineLayout;
    };
    static_assert(sizeof(BackendPipelineVK) <= 184, "must fit the scratch formula's per-pipeline budget");

    VkFormat GetVKFormatFromSurfaceFormat(LumSurfaceFormat format);
    VkFormat GetVKUAVFormatFromSurfaceFormat(LumSurfaceFormat format);

    LumErrorCode CreatePipelineVK(LumInterface* backendInterface, LumEffect effect, uint32_t pass,
                                  uint32_t permutationOptions, const LumPipelineDescription* pipelineDescription,
                                  uint32_t effectContextId, LumPipelineState* outPipeline);
    LumErrorCode DestroyPipelineVK(LumInterface* backendInterface, LumPipelineState* pipeline,
                                   uint32_t effectContextId);

} // namespace lumora

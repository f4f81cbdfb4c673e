#pragma once

#include "render/root_signature.h"
#include "render/sampler.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace vessra
{
    // One register range of a description, already in Vulkan terms.
    struct BindingSet
    {
        BindingType        Type          = BindingType::TextureSRV;
        uint32_t           FirstRegister = 0;
        uint32_t           BindingIndex  = 0; // FirstRegister + the type's shift
        uint32_t           Count         = 0;
        VkShaderStageFlags Stages        = 0;
    };

    struct PushConstantEntry
    {
        uint32_t           Register       = 0;
        uint32_t           Num32BitValues = 0;
        VkShaderStageFlags Stages         = 0;
    };

    // The backend record of a RootSignatureDesc; each list in the order of the calls that filled it.
    struct RootSignatureDescInternal
    {
        std::vector<BindingSet>        BindingSets;
        std::vector<BindingSet>        StaticSamplerSets;
        std::vector<SamplerDesc>       StaticSamplers;
        std::vector<PushConstantEntry> PushConstants; // nothing adds these yet
    };

    VkDescriptorType   GetVKDescriptorType(BindingType type); // critical for types without one
    VkShaderStageFlags GetVKShaderStages(ShaderBindStage stages);

    // The device's descriptor limits a root signature must fit (per stage and per set).
    struct DescriptorLimits
    {
        uint32_t PerStageSamplers               = 0;
        uint32_t PerStageUniformBuffers         = 0;
        uint32_t PerStageStorageBuffers         = 0;
        uint32_t PerStageSampledImages          = 0;
        uint32_t PerStageStorageImages          = 0;
        uint32_t PerStageAccelerationStructures = 0;
        uint32_t PerStageResources              = 0;
        uint32_t SetSamplers                    = 0;
        uint32_t SetUniformBuffers              = 0;
        uint32_t SetUniformBuffersDynamic       = 0;
        uint32_t SetStorageBuffers              = 0;
        uint32_t SetSampledImages               = 0;
        uint32_t SetStorageImages               = 0;
        uint32_t SetAccelerationStructures      = 0;
    };

    DescriptorLimits GetDescriptorLimits(const VkPhysicalDeviceLimits& limits, uint32_t perStageAccelerationStructures,
                                         uint32_t setAccelerationStructures);

    // Ends the program with a message naming the signature, the limit and both numbers when the
    // layout would exceed one. Pure apart from the message.
    void CheckDescriptorLimits(const wchar_t* name, const RootSignatureDescInternal& bindings, const DescriptorLimits& limits);

    // Pool sizes for copies descriptor sets: one entry per descriptor type, in first-seen order;
    // immutable samplers count as samplers. Pure.
    std::vector<VkDescriptorPoolSize> ComputeDescriptorPoolSizes(const std::vector<BindingDesc>& bindings,
                                                                 uint32_t immutableSamplerCount, uint32_t copies);

    class RootSignatureInternal final : public RootSignature
    {
    public:
        explicit RootSignatureInternal(const wchar_t* name);
        ~RootSignatureInternal() override;

        RootSignatureInternal*       GetImpl() override { return this; }
        const RootSignatureInternal* GetImpl() const override { return this; }
        void                         Build(const RootSignatureDesc& desc) override;

        // A pool for copies descriptor sets of this layout; critical on failure.
        VkDescriptorPool CreateDescriptorPool(uint32_t copies) const;
        // Position of register among the push-constant registers; critical when absent.
        uint32_t         GetPushConstantIndex(uint32_t shaderRegister) const;
        void             DestroyImmutableSamplers();

        VkDescriptorSetLayout                   GetDescriptorSetLayout() const { return m_descriptorSetLayout; }
        const std::vector<VkPushConstantRange>& GetPushConstantRanges() const { return m_pushConstantRanges; }
        const std::vector<uint32_t>&            GetPushConstantRegisters() const { return m_pushConstantRegisters; }
        uint32_t GetImmutableSamplerCount() const { return static_cast<uint32_t>(m_immutableSamplers.size()); }

    private:
        std::vector<VkSampler>           m_immutableSamplers;
        std::vector<uint32_t>            m_pushConstantRegisters;
        std::vector<VkPushConstantRange> m_pushConstantRanges;
        VkDescriptorSetLayout            m_descriptorSetLayout = VK_NULL_HANDLE;
    };

    // A pipeline layout of the root signature's set layout (set 0) and push-constant ranges;
    // critical on failure. The caller destroys it.
    VkPipelineLayout CreatePipelineLayout(const RootSignature* pRootSignature);

} // namespace vessra

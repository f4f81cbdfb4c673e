#pragma once

#include "render/sampler.h"

#include <vulkan/vulkan.h>

namespace vessra
{
    // The one conversion of a sampler description, shared by samplers, immutable samplers and
    // the device's default sampler. Anisotropy is clamped to at least 1 (0 is invalid usage)
    // and to the device limit when one is given (0: no limit known). Pure.
    VkSamplerCreateInfo MakeSamplerCreateInfo(const SamplerDesc& desc, float maxDeviceAnisotropy = 0.0f);

    // A Vulkan sampler of desc on the device; critical "Unable to create the sampler" on failure.
    VkSampler CreateVKSampler(const SamplerDesc& desc, const wchar_t* name);

    VkCompareOp GetVKSamplerCompareOp(ComparisonFunc func);

    class SamplerInternal final : public Sampler
    {
    public:
        SamplerInternal(const wchar_t* name, const SamplerDesc& desc);
        ~SamplerInternal() override;

        SamplerInternal*       GetImpl() override { return this; }
        const SamplerInternal* GetImpl() const override { return this; }

        VkSampler VKSampler() const { return m_sampler; }

    private:
        VkSampler m_sampler = VK_NULL_HANDLE;
    };

} // namespace vessra

/*
 * Translates the engine's sampler descriptions into Vulkan samplers. MakeSamplerCreateInfo does
 * the mapping without touching the device, and CreateVKSampler adds the device's anisotropy limit
 * and creates the handle. SamplerInternal owns one such handle for its lifetime, while other
 * callers of CreateVKSampler must destroy theirs. Unknown filters, address modes and comparisons
 * fall back to fixed values instead of failing, but a failed creation is critical.
 */
#include "sampler_vk.h"

#include "device_vk.h"
#include "vk_init.h"

#include "core/assert.h"
#include "core/framework.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // Comparison forms are the plain filters + this.
        constexpr uint32_t kComparisonFilterOffset = 10;
        // Ten plain filters, 0-9, and their comparison forms, 10-19.
        constexpr uint32_t kLastFilterValue        = 19;
        // The lowest valid maximum anisotropy when anisotropy is on.
        constexpr float kMinAnisotropy = 1.0f;

        // The minification filter comes first, so { N, L, MN } is nearest when minifying and
        // linear when magnifying.
        struct FilterModes
        {
            VkFilter            Min;
            VkFilter            Mag;
            VkSamplerMipmapMode Mip;
        };

        constexpr VkFilter            N  = VK_FILTER_NEAREST;
        constexpr VkFilter            L  = VK_FILTER_LINEAR;
        constexpr VkSamplerMipmapMode MN = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        constexpr VkSamplerMipmapMode ML = VK_SAMPLER_MIPMAP_MODE_LINEAR;

        // Indexed by the plain filter value (0-9); entry 4 has no meaning.
        constexpr FilterModes kFilterModes[kComparisonFilterOffset] = {
            { N, N, MN }, { N, N, ML }, { N, L, MN }, { N, L, ML }, { N, N, MN },
            { L, N, MN }, { L, N, ML }, { L, L, MN }, { L, L, ML }, { L, L, ML },
        };
        constexpr uint32_t kMeaninglessFilter = 4;

        VkSamplerAddressMode GetVKAddressMode(AddressMode mode)
        {
            switch (mode)
            {
            case AddressMode::Wrap:       return VK_SAMPLER_ADDRESS_MODE_REPEAT;
            case AddressMode::Mirror:     return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
            case AddressMode::Clamp:      return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            case AddressMode::Border:     return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
            // Vulkan accepts this mode only where the samplerMirrorClampToEdge feature or its
            // extension is enabled.
            case AddressMode::MirrorOnce: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
            }
            return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        }
    } // namespace

    VkCompareOp GetVKSamplerCompareOp(ComparisonFunc func)
    {
        switch (func)
        {
        case ComparisonFunc::Never:        return VK_COMPARE_OP_NEVER;
        case ComparisonFunc::Less:         return VK_COMPARE_OP_LESS;
        case ComparisonFunc::Equal:        return VK_COMPARE_OP_EQUAL;
        case ComparisonFunc::LessEqual:    return VK_COMPARE_OP_LESS_OR_EQUAL;
        case ComparisonFunc::Greater:      return VK_COMPARE_OP_GREATER;
        case ComparisonFunc::NotEqual:     return VK_COMPARE_OP_NOT_EQUAL;
        case ComparisonFunc::GreaterEqual: return VK_COMPARE_OP_GREATER_OR_EQUAL;
        case ComparisonFunc::Always:       return VK_COMPARE_OP_ALWAYS;
        }
        return VK_COMPARE_OP_NEVER;
    }

    // Splits the filter number into a table index and a comparison flag: 17 gives index 7 (linear
    // min and mag, nearest mip) with comparison on. 4, 14 and values above 19 have no meaning;
    // they log a warning and become a plain point filter.
    VkSamplerCreateInfo MakeSamplerCreateInfo(const SamplerDesc& desc, float maxDeviceAnisotropy)
    {
        const uint32_t filter = static_cast<uint32_t>(desc.Filter);
        uint32_t       plain  = filter % kComparisonFilterOffset;
        if (filter > kLastFilterValue || plain == kMeaninglessFilter)
        {
            LogWarning(L"Unknown sampler filter func requested. Returning min mag mip nearest");
            plain = static_cast<uint32_t>(FilterFunc::MinMagMipPoint);
        }
        // Tests the original filter number again because plain may have been replaced above.
        // Filter 14 thus ends up as point filtering with comparison off, although it lies in the
        // comparison range.
        const bool comparison = filter >= kComparisonFilterOffset && filter <= kLastFilterValue &&
                                filter % kComparisonFilterOffset != kMeaninglessFilter;

        auto info = VkInit<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
        info.minFilter     = kFilterModes[plain].Min;
        info.magFilter     = kFilterModes[plain].Mag;
        info.mipmapMode    = kFilterModes[plain].Mip;
        info.addressModeU  = GetVKAddressMode(desc.AddressU);
        info.addressModeV  = GetVKAddressMode(desc.AddressV);
        info.addressModeW  = GetVKAddressMode(desc.AddressW);
        info.mipLodBias    = 0.0f;
        info.anisotropyEnable = desc.Filter == FilterFunc::Anisotropic ? VK_TRUE : VK_FALSE;
        // Written for every filter; 0 would be invalid with anisotropy on.
        info.maxAnisotropy = std::max(kMinAnisotropy, static_cast<float>(desc.MaxAnisotropy));
        // Applied after the lower bound: a request of 0 becomes 1, and 16 on a device that allows
        // 8 becomes 8. A device maximum of 0 or less skips the cap.
        if (maxDeviceAnisotropy > 0.0f)
            info.maxAnisotropy = std::min(info.maxAnisotropy, maxDeviceAnisotropy);
        info.compareEnable = comparison ? VK_TRUE : VK_FALSE;
        // Filled in for plain filters as well; Vulkan ignores it while compareEnable is off.
        info.compareOp     = GetVKSamplerCompareOp(desc.Comparison);
        info.minLod        = desc.MinLOD;
        info.maxLod        = desc.MaxLOD;
        // Matters only where an address mode is Border.
        info.borderColor   = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
        info.unnormalizedCoordinates = VK_FALSE;
        return info;
    }

    // Shared by SamplerInternal and by root signatures for their immutable samplers. The caller
    // owns the handle, and a null name just leaves the sampler unnamed.
    VkSampler CreateVKSampler(const SamplerDesc& desc, const wchar_t* name)
    {
        DeviceInternal* pDevice = GetDevice()->GetImpl();
        const VkSamplerCreateInfo info = MakeSamplerCreateInfo(desc, pDevice->GetProperties().limits.maxSamplerAnisotropy);

        VkSampler      sampler = VK_NULL_HANDLE;
        const VkResult result  = vkCreateSampler(pDevice->VKDevice(), &info, nullptr, &sampler);
        if (result != VK_SUCCESS || sampler == VK_NULL_HANDLE)
            CriticalError(L"Unable to create the sampler");
        if (name)
            pDevice->SetResourceName(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<uint64_t>(sampler), name);
        return sampler;
    }

    std::unique_ptr<Sampler> Sampler::CreateSampler(const wchar_t* name, const SamplerDesc& desc)
    {
        return std::make_unique<SamplerInternal>(name, desc);
    }

    SamplerInternal::SamplerInternal(const wchar_t* name, const SamplerDesc& desc)
        : Sampler(name, desc)
        , m_sampler(CreateVKSampler(desc, name))
    {
    }

    // The handle needs no null check, because CreateVKSampler treats a null sampler as a critical
    // error. The device must still exist at this point.
    SamplerInternal::~SamplerInternal()
    {
        vkDestroySampler(GetDevice()->GetImpl()->VKDevice(), m_sampler, nullptr);
    }

} // namespace vessra

/*
 * Turns an effect's shader blob and pipeline description into a Vulkan compute pipeline, tears it
 * down again, and maps surface formats to Vulkan formats. Creation takes a record from the
 * context's share of the pipeline array and fills it in dependency order: samplers, set layout,
 * descriptor sets, pipeline layout. The pipeline itself goes into the caller's state, whose
 * rootSignature points back to the record. Destruction follows that pointer and releases whatever
 * handles are not null, so it handles half-built pipelines as well as finished ones. Both need the
 * shared backend state to be set up with a device first.
 */
#include "backend_pipeline_vk.h"

#include "backend_context_vk.h"

#include "lum_pipeline_bindings.h"
#include "lum_shader_blob.h"

#include <iterator>

namespace lumora
{
    namespace
    {
        // Two formats per surface format, because a view for sampling and a view for shader writes
        // can need different ones. The sRGB row is the case in point: it samples as sRGB but
        // stores as UNORM, since storage images generally cannot use sRGB formats.
        struct FormatRow
        {
            VkFormat sampled;
            VkFormat storage;
        };

        // Indexed by LumSurfaceFormat. The four-channel 32-bit unsigned format has its Vulkan twin.
        constexpr FormatRow kFormatTable[] = {
            { VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED },                             // UNKNOWN
            { VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT },         // R32G32B32A32_TYPELESS
            { VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_UINT },             // R32G32B32A32_UINT
            { VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT },         // R32G32B32A32_FLOAT
            { VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT },         // R16G16B16A16_FLOAT
            { VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_SFLOAT },                     // R32G32_FLOAT
            { VK_FORMAT_R8_UINT, VK_FORMAT_R8_UINT },                                 // R8_UINT
            { VK_FORMAT_R32_UINT, VK_FORMAT_R32_UINT },                               // R32_UINT
            { VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM },                   // R8G8B8A8_TYPELESS
            { VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM },                   // R8G8B8A8_UNORM
            { VK_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_SNORM },                   // R8G8B8A8_SNORM
            { VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_R8G8B8A8_UNORM },                    // R8G8B8A8_SRGB
            { VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_FORMAT_B10G11R11_UFLOAT_PACK32 }, // R11G11B10_FLOAT
            { VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_SFLOAT },                     // R16G16_FLOAT
            { VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16_UINT },                         // R16G16_UINT
            { VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16_SFLOAT },                           // R16_FLOAT
            { VK_FORMAT_R16_UINT, VK_FORMAT_R16_UINT },                               // R16_UINT
            { VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UNORM },                             // R16_UNORM
            { VK_FORMAT_R16_SNORM, VK_FORMAT_R16_SNORM },                             // R16_SNORM
            { VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM },                               // R8_UNORM
            { VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM },                           // R8G8_UNORM
            { VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32_SFLOAT },                           // R32_FLOAT
        };
        // Catches a row missing or added when the enum grows, but not two rows swapped: the order
        // must still be kept by hand to match LumSurfaceFormat.
        static_assert(std::size(kFormatTable) == LUM_SURFACE_FORMAT_COUNT);

        // Covers magnification and minification only; the mip part of the filter is decided where
        // the sampler is created. MINMAGLINEARMIP_POINT therefore gives VK_FILTER_LINEAR here and
        // nearest mip selection there.
        VkFilter MagMinFilter(LumFilterType filter)
        {
            return filter == LUM_FILTER_TYPE_MINMAGMIP_LINEAR || filter == LUM_FILTER_TYPE_MINMAGLINEARMIP_POINT
                       ? VK_FILTER_LINEAR
                       : VK_FILTER_NEAREST;
        }

        // Wrapping has no case of its own: it and any value not listed end up as REPEAT.
        VkSamplerAddressMode AddressMode(LumAddressMode mode)
        {
            switch (mode)
            {
            case LUM_ADDRESS_MODE_MIRROR:
                return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
            case LUM_ADDRESS_MODE_CLAMP:
                return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            case LUM_ADDRESS_MODE_BORDER:
                return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
            case LUM_ADDRESS_MODE_MIRROR_ONCE:
                return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
            default:
                return VK_SAMPLER_ADDRESS_MODE_REPEAT;
            }
        }

        // Asks the driver by chaining the Vulkan 1.2 feature record behind the general one; the
        // driver fills both in a single call. The function takes a physical device, so it is
        // called directly and not through the context's table of device-level functions.
        bool SupportsPartiallyBound(VkPhysicalDevice physicalDevice)
        {
            VkPhysicalDeviceVulkan12Features features12 =
                VkInit<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
            VkPhysicalDeviceFeatures2 features =
                VkInit<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &features12);
            vkGetPhysicalDeviceFeatures2(physicalDevice, &features);
            return features12.descriptorBindingPartiallyBound == VK_TRUE;
        }

    } // namespace

    // Gives the format for sampled access. The range check keeps a value at or past
    // LUM_SURFACE_FORMAT_COUNT from reading beyond the table; such a value yields
    // VK_FORMAT_UNDEFINED, as UNKNOWN does.
    VkFormat GetVKFormatFromSurfaceFormat(LumSurfaceFormat format)
    {
        return format < LUM_SURFACE_FORMAT_COUNT ? kFormatTable[format].sampled : VK_FORMAT_UNDEFINED;
    }

    // Gives the format for storage access, with the same range rule. It differs from the sampled
    // one only for R8G8B8A8_SRGB, so a shader writing to such a surface must do the sRGB encoding
    // itself.
    VkFormat GetVKUAVFormatFromSurfaceFormat(LumSurfaceFormat format)
    {
        return format < LUM_SURFACE_FORMAT_COUNT ? kFormatTable[format].storage : VK_FORMAT_UNDEFINED;
    }

    // Builds the pipeline in numbered steps, each using handles from the ones before. Errors found
    // before step 2 leave outPipeline untouched and use up no record. A later error returns with
    // outPipeline partly filled and undoes nothing itself, so the caller has to pass that state to
    // DestroyPipelineVK to release the samplers and layouts already made.
    LumErrorCode CreatePipelineVK(LumInterface* backendInterface, LumEffect effect, uint32_t pass,
                                  uint32_t permutationOptions, const LumPipelineDescription* pipelineDescription,
                                  uint32_t effectContextId, LumPipelineState* outPipeline)
    {
        if (backendInterface == nullptr || pipelineDescription == nullptr || outPipeline == nullptr ||
            backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        // The order matters: the context id is compared with maxContexts before it indexes slots.
        if (context->device == VK_NULL_HANDLE || effectContextId >= context->maxContexts ||
            !context->slots[effectContextId].inUse)
            return LUM_ERROR_INVALID_ARGUMENT;
        // A null sampler array is accepted only with a count of zero. The upper limit protects
        // both record.samplers and the sampler share of the bindings array.
        if (pipelineDescription->samplerCount > LUM_MAX_SAMPLERS ||
            (pipelineDescription->samplerCount != 0 && pipelineDescription->samplers == nullptr))
            return LUM_ERROR_INVALID_ARGUMENT;

        // 1. The blob; an effect or pass without tables makes no Vulkan object.
        LumShaderBlob blob = {};
        if (SelectShaderBlob(effect, pass, permutationOptions, &blob) != LUM_OK || blob.data == nullptr ||
            blob.size == 0)
            return LUM_ERROR_BACKEND_API_ERROR;
        // Checked before a record is taken, so a blob that is turned down costs the context
        // nothing.
        if (!FitsJobRecords(blob))
            return LUM_ERROR_BACKEND_API_ERROR;

        // 2. The context's next pipeline record.
        EffectContextSlotVK& slot = context->slots[effectContextId];
        // Context c may use records below (c + 1) * 50, so context 2 stops at index 149 and the
        // next request fails instead of running into context 3's records.
        if (slot.nextPipelineIndex >= (effectContextId + 1) * kPipelinesPerContext)
            return LUM_ERROR_OUT_OF_RANGE;
        // The index moves on even if a later step fails, and DestroyPipelineVK does not move it
        // back, so each attempt that gets this far consumes one of the context's 50 records.
        BackendPipelineVK& record = context->pipelines[slot.nextPipelineIndex++];
        // Clearing the record makes every handle null, which is how DestroyPipelineVK tells what
        // was really created.
        record                    = {};
        *outPipeline              = {};
        // Set at once, so that a failure below leaves what it made where DestroyPipelineVK finds it.
        outPipeline->rootSignature = &record;

        // 3. Static samplers.
        const uint32_t samplerCount = static_cast<uint32_t>(pipelineDescription->samplerCount);
        for (uint32_t j = 0; j < samplerCount; ++j)
        {
            const LumSamplerDescription& sampler = pipelineDescription->samplers[j];
            VkSamplerCreateInfo info             = VkInit<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
            info.magFilter                       = MagMinFilter(sampler.filter);
            info.minFilter                       = MagMinFilter(sampler.filter);
            // Mips are blended only for the fully linear filter; every other filter picks the
            // nearest mip.
            info.mipmapMode   = sampler.filter == LUM_FILTER_TYPE_MINMAGMIP_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                                   : VK_SAMPLER_MIPMAP_MODE_NEAREST;
            info.addressModeU = AddressMode(sampler.addressModeU);
            info.addressModeV = AddressMode(sampler.addressModeV);
            info.addressModeW = AddressMode(sampler.addressModeW);
            // 1000 is Vulkan's value for no upper clamp, so the whole mip chain stays reachable.
            info.maxLod       = 1000.0f;
            info.borderColor  = VK_BORDER_COLOR_INT_TRANSPARENT_BLACK;
            // Each sampler goes straight into the record, so if the third one fails, the first two
            // can still be found and destroyed.
            if (context->vk.vkCreateSampler(context->device, &info, nullptr, &record.samplers[j]) != VK_SUCCESS)
                return LUM_ERROR_BACKEND_API_ERROR;
        }

        // 4. One set layout: samplers, sampled textures, read-only buffers, storage textures,
        // read-write buffers, constant buffers.
        VkDescriptorSetLayoutBinding bindings[LUM_MAX_SAMPLERS + 4 * LUM_MAX_BINDINGS + LUM_MAX_CONSTANT_BUFFERS];
        uint32_t bindingCount = 0;
        // Appends one compute-stage binding and advances the count. It does no bounds check: the
        // array has room for LUM_MAX_SAMPLERS samplers, LUM_MAX_BINDINGS for each of the four
        // resource kinds and LUM_MAX_CONSTANT_BUFFERS constant buffers, and the loops below must
        // stay within that.
        auto addBinding = [&](uint32_t number, VkDescriptorType type, uint32_t count, const VkSampler* immutable) {
            VkDescriptorSetLayoutBinding& binding = bindings[bindingCount++];
            binding                               = {};
            binding.binding                       = number;
            binding.descriptorType                = type;
            binding.descriptorCount               = count;
            binding.stageFlags                    = VK_SHADER_STAGE_COMPUTE_BIT;
            binding.pImmutableSamplers            = immutable;
        };
        // A blob without a count array has one descriptor at each binding; with one, entry i gives
        // the array size of binding i.
        auto countOf = [](const uint32_t* counts, uint32_t i) { return counts != nullptr ? counts[i] : 1u; };
        // Samplers are baked into the layout as immutable, so they never have to be written into a
        // descriptor set. The third one, j = 2, sits at binding 1002, and the shader must declare
        // it there.
        for (uint32_t j = 0; j < samplerCount; ++j)
            addBinding(kStaticSamplerBindingBase + j, VK_DESCRIPTOR_TYPE_SAMPLER, 1, &record.samplers[j]);
        for (uint32_t i = 0; i < blob.srvTextureCount; ++i)
            addBinding(blob.boundSRVTextures[i], VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                       countOf(blob.boundSRVTextureCounts, i), nullptr);
        for (uint32_t i = 0; i < blob.srvBufferCount; ++i)
            addBinding(blob.boundSRVBuffers[i], VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                       countOf(blob.boundSRVBufferCounts, i), nullptr);
        for (uint32_t i = 0; i < blob.uavTextureCount; ++i)
            addBinding(blob.boundUAVTextures[i], VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                       countOf(blob.boundUAVTextureCounts, i), nullptr);
        for (uint32_t i = 0; i < blob.uavBufferCount; ++i)
            addBinding(blob.boundUAVBuffers[i], VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                       countOf(blob.boundUAVBufferCounts, i), nullptr);
        for (uint32_t i = 0; i < blob.cbvCount; ++i)
            addBinding(blob.boundConstantBuffers[i], VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, nullptr);

        // 5. Unset entries (index 0: a null registration) are left unwritten; partially bound
        // bindings make that valid where the device allows it.
        VkDescriptorBindingFlags bindingFlags[std::size(bindings)];
        const bool partiallyBound = SupportsPartiallyBound(context->physicalDevice);
        for (uint32_t i = 0; i < bindingCount; ++i)
            bindingFlags[i] = partiallyBound ? VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT : 0;
        VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo = VkInit<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
        flagsInfo.bindingCount  = bindingCount;
        flagsInfo.pBindingFlags = bindingFlags;
        VkDescriptorSetLayoutCreateInfo layoutInfo =
            VkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        // The flags are chained only when supported; otherwise the layout is created as if the
        // flags record did not exist.
        layoutInfo.pNext        = partiallyBound ? &flagsInfo : nullptr;
        layoutInfo.bindingCount = bindingCount;
        layoutInfo.pBindings    = bindings;
        if (context->vk.vkCreateDescriptorSetLayout(context->device, &layoutInfo, nullptr,
                                                    &record.descriptorSetLayout) != VK_SUCCESS)
            return LUM_ERROR_BACKEND_API_ERROR;
        record.currentDescriptorSet = 0;

        // 6. Four sets, used in turn by consecutive dispatches.
        VkDescriptorSetLayout layouts[kDescriptorSetsPerPipeline];
        // Vulkan wants one layout per allocated set, so the same handle is repeated four times.
        for (VkDescriptorSetLayout& layout : layouts)
            layout = record.descriptorSetLayout;
        VkDescriptorSetAllocateInfo allocInfo =
            VkInit<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        allocInfo.descriptorPool     = context->descriptorPool;
        allocInfo.descriptorSetCount = kDescriptorSetsPerPipeline;
        allocInfo.pSetLayouts        = layouts;
        // The sets come from the pool shared by all pipelines. A context's 50 pipelines with 4
        // sets each account for the 200 of kDescriptorSetsPerContext.
        if (context->vk.vkAllocateDescriptorSets(context->device, &allocInfo, record.descriptorSets) != VK_SUCCESS)
            return LUM_ERROR_BACKEND_API_ERROR;

        // 7. The pipeline layout: the one set, no push constants.
        VkPipelineLayoutCreateInfo pipelineLayoutInfo =
            VkInit<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
        pipelineLayoutInfo.setLayoutCount = 1;
        pipelineLayoutInfo.pSetLayouts    = &record.descriptorSetLayout;
        if (context->vk.vkCreatePipelineLayout(context->device, &pipelineLayoutInfo, nullptr, &record.pipelineLayout) !=
            VK_SUCCESS)
            return LUM_ERROR_BACKEND_API_ERROR;

        // 8. The state mirrors the reflection; resource identifiers are the effect's to fill.
        outPipeline->cmdSignature    = pipelineDescription->indirectWorkload != 0 ? 3 * sizeof(uint32_t) : 0;
        outPipeline->srvTextureCount = blob.srvTextureCount;
        outPipeline->srvBufferCount  = blob.srvBufferCount;
        outPipeline->uavTextureCount = blob.uavTextureCount;
        outPipeline->uavBufferCount  = blob.uavBufferCount;
        outPipeline->constCount      = blob.cbvCount;
        FillBindings(blob.srvTextureCount, blob.boundSRVTextureNames, blob.boundSRVTextures, blob.boundSRVTextureCounts,
                     outPipeline->srvTextureBindings);
        FillBindings(blob.srvBufferCount, blob.boundSRVBufferNames, blob.boundSRVBuffers, blob.boundSRVBufferCounts,
                     outPipeline->srvBufferBindings);
        FillBindings(blob.uavTextureCount, blob.boundUAVTextureNames, blob.boundUAVTextures, blob.boundUAVTextureCounts,
                     outPipeline->uavTextureBindings);
        FillBindings(blob.uavBufferCount, blob.boundUAVBufferNames, blob.boundUAVBuffers, blob.boundUAVBufferCounts,
                     outPipeline->uavBufferBindings);
        // Constant buffers pass no count array, matching the single descriptor each was given in
        // the layout.
        FillBindings(blob.cbvCount, blob.boundConstantBufferNames, blob.boundConstantBuffers, nullptr,
                     outPipeline->constantBufferBindings);

        // 9-12. Shader module and pipeline; wave64 only where the device can run 64 lanes.
        LumDeviceCapabilities capabilities = {};
        // The results of this call and the next are not checked. Both outputs start out zero or
        // false, so if nothing is written to them, the driver chooses the subgroup size.
        backendInterface->fpGetDeviceCapabilities(backendInterface, &capabilities);
        bool wave64 = false;
        IsWave64Requested(effect, permutationOptions, &wave64);

        VkShaderModuleCreateInfo moduleInfo =
            VkInit<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        moduleInfo.codeSize   = blob.size;
        // Vulkan takes the size in bytes but the code as 32-bit words, so the blob must be aligned
        // to four bytes and its size a multiple of four.
        moduleInfo.pCode      = reinterpret_cast<const uint32_t*>(blob.data);
        VkShaderModule module = VK_NULL_HANDLE;
        if (context->vk.vkCreateShaderModule(context->device, &moduleInfo, nullptr, &module) != VK_SUCCESS)
            return LUM_ERROR_BACKEND_API_ERROR;

        VkPipelineShaderStageRequiredSubgroupSizeCreateInfo subgroupSize =
            VkInit<VkPipelineShaderStageRequiredSubgroupSizeCreateInfo>(
                VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO);
        subgroupSize.requiredSubgroupSize = 64;
        VkComputePipelineCreateInfo pipelineInfo =
            VkInit<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
        pipelineInfo.stage =
            VkInit<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        pipelineInfo.stage.stage  = VK_SHADER_STAGE_COMPUTE_BIT;
        pipelineInfo.stage.module = module;
        pipelineInfo.stage.pName  = "main";
        // A size is forced only where the driver has a choice, from 32 to 64 lanes. A device
        // reporting 64 for both gets no request, and one that tops out at 32 keeps its own size
        // even if the permutation asked for wave64.
        if (wave64 && capabilities.waveLaneCountMin == 32 && capabilities.waveLaneCountMax == 64)
            pipelineInfo.stage.pNext = &subgroupSize;
        pipelineInfo.layout = record.pipelineLayout;
        VkPipeline pipeline = VK_NULL_HANDLE;
        const VkResult result =
            context->vk.vkCreateComputePipelines(context->device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline);
        // The module is needed only while the pipeline is being created. Destroying it before the
        // result is looked at covers the failure path too.
        context->vk.vkDestroyShaderModule(context->device, module, nullptr);
        if (result != VK_SUCCESS)
            return LUM_ERROR_BACKEND_API_ERROR;
        // Set last, so a non-null pipeline means that every step succeeded.
        outPipeline->pipeline = pipeline;
        return LUM_OK;
    }

    // Releases a pipeline from its state alone: the context id is ignored because rootSignature
    // already leads to the record. The GPU must have finished with the pipeline before this is
    // called. Handles are set to null as they go, so a second call on the same state destroys
    // nothing twice.
    LumErrorCode DestroyPipelineVK(LumInterface* backendInterface, LumPipelineState* pipeline, uint32_t)
    {
        if (pipeline == nullptr)
            return LUM_OK;
        if (backendInterface == nullptr || backendInterface->scratchBuffer == nullptr)
            return LUM_ERROR_INVALID_POINTER;
        BackendContextVK* context = GetBackendContextVK(backendInterface);
        if (context->device == VK_NULL_HANDLE)
            return LUM_ERROR_NULL_DEVICE;
        if (pipeline->pipeline != nullptr)
            context->vk.vkDestroyPipeline(context->device, static_cast<VkPipeline>(pipeline->pipeline), nullptr);
        pipeline->pipeline     = nullptr;
        pipeline->cmdSignature = 0;

        auto* record = static_cast<BackendPipelineVK*>(pipeline->rootSignature);
        // Follows the pointer only if it lies inside the shared pipeline array, 50 records per
        // context; with two contexts that is records 0 to 99. A null or foreign pointer skips the
        // record and still returns LUM_OK.
        if (record != nullptr && record >= context->pipelines &&
            record < context->pipelines + kPipelinesPerContext * context->maxContexts)
        {
            if (record->pipelineLayout != VK_NULL_HANDLE)
                context->vk.vkDestroyPipelineLayout(context->device, record->pipelineLayout, nullptr);
            record->pipelineLayout = VK_NULL_HANDLE;
            // The sets go back to the pool only with the pool itself.
            for (VkDescriptorSet& set : record->descriptorSets)
                set = VK_NULL_HANDLE;
            if (record->descriptorSetLayout != VK_NULL_HANDLE)
                context->vk.vkDestroyDescriptorSetLayout(context->device, record->descriptorSetLayout, nullptr);
            record->descriptorSetLayout = VK_NULL_HANDLE;
            // Samplers go after the set layout because the layout holds them as immutable
            // samplers, and Vulkan requires them to outlive its use. All slots are walked, since
            // the record keeps no count and unused ones are null.
            for (VkSampler& sampler : record->samplers)
            {
                if (sampler != VK_NULL_HANDLE)
                    context->vk.vkDestroySampler(context->device, sampler, nullptr);
                sampler = VK_NULL_HANDLE;
            }
        }
        return LUM_OK;
    }

} // namespace lumora

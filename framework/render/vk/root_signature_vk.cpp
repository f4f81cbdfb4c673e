/*
 * Turns register ranges into a Vulkan descriptor set layout and creates the descriptor pools and
 * pipeline layouts that match it. The Add methods of the description give each range its binding
 * number and stage flags, refuse overlaps at once and append it to the backend record. Build reads
 * that record in one pass: it checks device support and limits, creates the static samplers,
 * groups the bindings by type and creates the layout. CreateDescriptorPool and
 * CreatePipelineLayout work from what Build stored, so they come after it. Failures go to
 * CriticalError instead of being returned to the caller.
 */
#include "root_signature_vk.h"

#include "device_vk.h"
#include "vk_init.h"
#include "sampler_vk.h"

#include "core/assert.h"
#include "core/framework.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // Looked up on each use and not stored, so the global device must still exist when a root
        // signature is destroyed.
        DeviceInternal* DeviceImpl() { return GetDevice()->GetImpl(); }

        // Treats both ranges as half-open, so neighbours do not collide. Registers 0-3 (first 0,
        // count 4) against 3-4 (first 3, count 2) gives 0 < 5 and 3 < 4, an overlap; against a
        // range starting at 4 the second test is 4 < 4, so there is none.
        bool RangesOverlap(uint32_t firstA, uint32_t countA, uint32_t firstB, uint32_t countB)
        {
            return firstA < firstB + countB && firstB < firstA + countA;
        }

        // Sets of one register class share one numbering, so an overlap there gives two Vulkan
        // bindings the same number whatever their types.
        void CheckOverlap(const RootSignatureDescInternal& record, BindingType type, uint32_t bindingIndex, uint32_t count)
        {
            // bindingIndex is the shifted number, as is the BindingIndex of the stored sets, so
            // both sides of the comparison are in Vulkan numbering. The number in the error
            // message is therefore the binding index and not the shader register.
            const RegisterClass registerClass = GetRegisterClass(type);
            auto overlaps = [&](const BindingSet& set) {
                return GetRegisterClass(set.Type) == registerClass &&
                       RangesOverlap(set.BindingIndex, set.Count, bindingIndex, count);
            };
            // Both lists end up in the same set layout, so a dynamic sampler may not reuse the
            // register of a static one, nor the other way round.
            if (std::any_of(record.BindingSets.begin(), record.BindingSets.end(), overlaps) ||
                std::any_of(record.StaticSamplerSets.begin(), record.StaticSamplerSets.end(), overlaps))
                CriticalError(L"There is already a binding at index %d.", static_cast<int>(bindingIndex));
        }

        // Keeps the shader register beside the shifted binding number: the register goes on into
        // the API-neutral descriptions, the shifted number into the Vulkan layout. With a shift of
        // 100, for example, register 2 would become binding 102.
        BindingSet MakeBindingSet(BindingType type, uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
        {
            return { type, firstRegister, firstRegister + GetBindingShift(type), count, GetVKShaderStages(stages) };
        }

        // Common path of every Add method except AddSamplerSet, which also has sampler
        // descriptions to store. The overlap check has to run before the push, or the new set
        // would be found to overlap itself.
        void AddSet(RootSignatureDesc& desc, BindingType type, uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
        {
            const BindingSet set = MakeBindingSet(type, firstRegister, stages, count);
            CheckOverlap(*desc.m_pSignatureBindings, type, set.BindingIndex, count);
            desc.m_pSignatureBindings->BindingSets.push_back(set);
            desc.UpdatePipelineType(stages);
        }

        // [SECTION] Limits

        struct StageCounts
        {
            uint32_t Samplers = 0, UniformBuffers = 0, StorageBuffers = 0, SampledImages = 0, StorageImages = 0,
                     AccelerationStructures = 0, UniformBuffersDynamic = 0;
        };

        // Adds one binding to the running totals. A dynamic uniform buffer goes into two of them,
        // because it is held against the general uniform buffer limits as well as the separate
        // dynamic limit: a binding of 2 raises both UniformBuffers and UniformBuffersDynamic by 2.
        // Types without a counter are ignored.
        void CountDescriptors(StageCounts& counts, VkDescriptorType type, uint32_t count)
        {
            switch (type)
            {
            case VK_DESCRIPTOR_TYPE_SAMPLER:                    counts.Samplers += count; break;
            case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:              counts.SampledImages += count; break;
            case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:              counts.StorageImages += count; break;
            case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:             counts.StorageBuffers += count; break;
            case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:             counts.UniformBuffers += count; break;
            case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
                counts.UniformBuffers += count;
                counts.UniformBuffersDynamic += count;
                break;
            case VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR: counts.AccelerationStructures += count; break;
            default: break;
            }
        }

        // A need equal to the limit still fits; only one above it is refused.
        void CheckLimit(const wchar_t* name, const wchar_t* scope, uint32_t needed, uint32_t limit, const wchar_t* limitName)
        {
            if (needed > limit)
                CriticalError(L"Root signature %ls needs %u %ls; the device allows %u (%ls).", name, needed, scope, limit, limitName);
        }

        // Every layout binding with its descriptor type, count and stages.
        void ForEachBinding(const RootSignatureDescInternal& record, auto&& visit)
        {
            for (const BindingSet& set : record.BindingSets)
                visit(GetVKDescriptorType(set.Type), set.Count, set.Stages);
            for (const BindingSet& set : record.StaticSamplerSets)
                visit(VK_DESCRIPTOR_TYPE_SAMPLER, set.Count, set.Stages);
        }

        // The same three stages GetVKShaderStages can produce. A stage added there has to be added
        // here too, or its per-stage limits go unchecked.
        constexpr VkShaderStageFlagBits kCheckedStages[] = { VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
                                                             VK_SHADER_STAGE_COMPUTE_BIT };
    } // namespace

    // [SECTION] Description

    RootSignatureDesc::RootSignatureDesc()
        : m_pSignatureBindings(std::make_unique<RootSignatureDescInternal>())
    {
    }

    // Defined here, where RootSignatureDescInternal is a complete type, as the unique_ptr to it
    // needs for deletion.
    RootSignatureDesc::~RootSignatureDesc() = default;

    void RootSignatureDesc::AddTextureSRVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddSet(*this, BindingType::TextureSRV, firstRegister, stages, count);
    }

    void RootSignatureDesc::AddTextureUAVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddSet(*this, BindingType::TextureUAV, firstRegister, stages, count);
    }

    void RootSignatureDesc::AddBufferSRVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddSet(*this, BindingType::BufferSRV, firstRegister, stages, count);
    }

    void RootSignatureDesc::AddBufferUAVSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddSet(*this, BindingType::BufferUAV, firstRegister, stages, count);
    }

    void RootSignatureDesc::AddRTAccelerationStructureSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddSet(*this, BindingType::AccelStruct, firstRegister, stages, count);
    }

    void RootSignatureDesc::AddDynamicSamplerSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddSet(*this, BindingType::Sampler, firstRegister, stages, count);
    }

    // Recorded as RootConstant, not CBV, so these buffers become dynamic uniform buffers: their
    // offsets are supplied when the set is bound, and they count against the dynamic limit of the
    // set.
    void RootSignatureDesc::AddConstantBufferView(uint32_t firstRegister, ShaderBindStage stages, uint32_t count)
    {
        AddSet(*this, BindingType::RootConstant, firstRegister, stages, count);
    }

    // Records the range in StaticSamplerSets and appends its descriptions to the flat
    // StaticSamplers list. Nothing stores where a set's samplers begin; Build finds that by adding
    // up the counts, so both lists must grow together and in the same order.
    void RootSignatureDesc::AddSamplerSet(uint32_t firstRegister, ShaderBindStage stages, uint32_t count, const SamplerDesc* samplers)
    {
        // A null pointer is accepted with a count of 0, since the insert below then copies an
        // empty range.
        if (count > 0 && samplers == nullptr)
            CriticalError(L"A static sampler set of %u samplers at register s%u was given no sampler descriptions.", count, firstRegister);

        const BindingSet set = MakeBindingSet(BindingType::Sampler, firstRegister, stages, count);
        CheckOverlap(*m_pSignatureBindings, BindingType::Sampler, set.BindingIndex, count);
        m_pSignatureBindings->StaticSamplerSets.push_back(set);
        m_pSignatureBindings->StaticSamplers.insert(m_pSignatureBindings->StaticSamplers.end(), samplers, samplers + count);
        UpdatePipelineType(stages);
    }

    // [SECTION] Conversions

    VkDescriptorType GetVKDescriptorType(BindingType type)
    {
        // Read-only and writable buffers share the storage buffer type, so their counts add up
        // under one limit and in one pool entry. Textures differ: an SRV is a sampled image, a UAV
        // a storage image.
        switch (type)
        {
        case BindingType::TextureSRV:   return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        case BindingType::TextureUAV:   return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        case BindingType::BufferSRV:    return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        case BindingType::BufferUAV:    return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        case BindingType::AccelStruct:  return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
        case BindingType::CBV:          return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        case BindingType::Sampler:      return VK_DESCRIPTOR_TYPE_SAMPLER;
        case BindingType::RootConstant: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
        default:                        break;
        }
        // No return follows, so this relies on CriticalError not coming back.
        CriticalError(L"Unsupported binding type");
    }

    // Translates flag by flag, so a combined value such as Vertex and Pixel yields both Vulkan
    // bits. Stages other than these three add nothing, and with none of them the result is 0.
    VkShaderStageFlags GetVKShaderStages(ShaderBindStage stages)
    {
        VkShaderStageFlags flags = 0;
        if (HasStage(stages, ShaderBindStage::Vertex))
            flags |= VK_SHADER_STAGE_VERTEX_BIT;
        if (HasStage(stages, ShaderBindStage::Pixel))
            flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
        if (HasStage(stages, ShaderBindStage::Compute))
            flags |= VK_SHADER_STAGE_COMPUTE_BIT;
        return flags;
    }

    // Gathers the limits into a plain struct so that CheckDescriptorLimits needs no device. The
    // acceleration structure limits come in separately because VkPhysicalDeviceLimits has no
    // fields for them; they belong to an extension structure that Build queries.
    DescriptorLimits GetDescriptorLimits(const VkPhysicalDeviceLimits& limits, uint32_t perStageAccelerationStructures,
                                         uint32_t setAccelerationStructures)
    {
        DescriptorLimits result;
        result.PerStageSamplers               = limits.maxPerStageDescriptorSamplers;
        result.PerStageUniformBuffers         = limits.maxPerStageDescriptorUniformBuffers;
        result.PerStageStorageBuffers         = limits.maxPerStageDescriptorStorageBuffers;
        result.PerStageSampledImages          = limits.maxPerStageDescriptorSampledImages;
        result.PerStageStorageImages          = limits.maxPerStageDescriptorStorageImages;
        result.PerStageAccelerationStructures = perStageAccelerationStructures;
        result.PerStageResources              = limits.maxPerStageResources;
        result.SetSamplers                    = limits.maxDescriptorSetSamplers;
        result.SetUniformBuffers              = limits.maxDescriptorSetUniformBuffers;
        result.SetUniformBuffersDynamic       = limits.maxDescriptorSetUniformBuffersDynamic;
        result.SetStorageBuffers              = limits.maxDescriptorSetStorageBuffers;
        result.SetSampledImages               = limits.maxDescriptorSetSampledImages;
        result.SetStorageImages               = limits.maxDescriptorSetStorageImages;
        result.SetAccelerationStructures      = setAccelerationStructures;
        return result;
    }

    // Counts the bindings once for each checked stage and once more for the whole set. A range of
    // 4 textures visible to vertex and pixel shaders adds 4 to each of those two stages, but only
    // 4, not 8, to the set total. The first limit exceeded is the one reported.
    void CheckDescriptorLimits(const wchar_t* name, const RootSignatureDescInternal& bindings, const DescriptorLimits& limits)
    {
        for (VkShaderStageFlagBits stage : kCheckedStages)
        {
            StageCounts counts;
            ForEachBinding(bindings, [&](VkDescriptorType type, uint32_t count, VkShaderStageFlags stages) {
                if (stages & stage)
                    CountDescriptors(counts, type, count);
            });
            const wchar_t* scope = L"descriptors in one stage";
            CheckLimit(name, scope, counts.Samplers, limits.PerStageSamplers, L"maxPerStageDescriptorSamplers");
            CheckLimit(name, scope, counts.UniformBuffers, limits.PerStageUniformBuffers, L"maxPerStageDescriptorUniformBuffers");
            CheckLimit(name, scope, counts.StorageBuffers, limits.PerStageStorageBuffers, L"maxPerStageDescriptorStorageBuffers");
            CheckLimit(name, scope, counts.SampledImages, limits.PerStageSampledImages, L"maxPerStageDescriptorSampledImages");
            CheckLimit(name, scope, counts.StorageImages, limits.PerStageStorageImages, L"maxPerStageDescriptorStorageImages");
            CheckLimit(name, scope, counts.AccelerationStructures, limits.PerStageAccelerationStructures,
                       L"maxPerStageDescriptorAccelerationStructures");
            // The combined limit can fail although each separate one holds: 100 sampled images and
            // 50 storage buffers need 150 resources in the stage. Samplers are not part of this
            // sum.
            CheckLimit(name, scope, counts.UniformBuffers + counts.StorageBuffers + counts.SampledImages + counts.StorageImages,
                       limits.PerStageResources, L"maxPerStageResources");
        }

        StageCounts counts;
        // Stage flags are ignored here, so a binding counts once however many stages see it, and
        // even when its flags are 0.
        ForEachBinding(bindings, [&](VkDescriptorType type, uint32_t count, VkShaderStageFlags) { CountDescriptors(counts, type, count); });
        const wchar_t* scope = L"descriptors in its set";
        CheckLimit(name, scope, counts.Samplers, limits.SetSamplers, L"maxDescriptorSetSamplers");
        CheckLimit(name, scope, counts.UniformBuffers, limits.SetUniformBuffers, L"maxDescriptorSetUniformBuffers");
        CheckLimit(name, scope, counts.UniformBuffersDynamic, limits.SetUniformBuffersDynamic, L"maxDescriptorSetUniformBuffersDynamic");
        CheckLimit(name, scope, counts.StorageBuffers, limits.SetStorageBuffers, L"maxDescriptorSetStorageBuffers");
        CheckLimit(name, scope, counts.SampledImages, limits.SetSampledImages, L"maxDescriptorSetSampledImages");
        CheckLimit(name, scope, counts.StorageImages, limits.SetStorageImages, L"maxDescriptorSetStorageImages");
        CheckLimit(name, scope, counts.AccelerationStructures, limits.SetAccelerationStructures, L"maxDescriptorSetAccelerationStructures");
    }

    // Multiplies each binding by the number of sets and merges equal types. With 3 copies, a
    // BufferSRV range of 2 and a BufferUAV range of 1 give 6 + 3 = 9 storage buffers in a single
    // entry.
    std::vector<VkDescriptorPoolSize> ComputeDescriptorPoolSizes(const std::vector<BindingDesc>& bindings,
                                                                 uint32_t immutableSamplerCount, uint32_t copies)
    {
        std::vector<VkDescriptorPoolSize> sizes;
        auto add = [&sizes](VkDescriptorType type, uint32_t amount) {
            for (VkDescriptorPoolSize& size : sizes)
            {
                if (size.type == type)
                {
                    size.descriptorCount += amount;
                    return;
                }
            }
            sizes.push_back({ type, amount });
        };
        for (const BindingDesc& binding : bindings)
            add(GetVKDescriptorType(binding.Type), copies * binding.Count);
        // The binding descriptions Build stores leave out static samplers, so their number arrives
        // separately. Immutable samplers still take descriptors from the pool, and they join the
        // entry of the dynamic samplers if there is one.
        if (immutableSamplerCount > 0)
            add(VK_DESCRIPTOR_TYPE_SAMPLER, copies * immutableSamplerCount);
        return sizes;
    }

    // [SECTION] Root signature

    std::unique_ptr<RootSignature> RootSignature::CreateRootSignature(const wchar_t* name, const RootSignatureDesc& desc)
    {
        // The constructor only passes on the name; the Vulkan objects appear in Build, so the
        // signature is complete only after the next call.
        auto pRootSignature = std::make_unique<RootSignatureInternal>(name);
        pRootSignature->Build(desc);
        return pRootSignature;
    }

    RootSignatureInternal::RootSignatureInternal(const wchar_t* name)
        : RootSignature(name)
    {
    }

    RootSignatureInternal::~RootSignatureInternal()
    {
        DestroyImmutableSamplers();
        if (m_descriptorSetLayout != VK_NULL_HANDLE)
            vkDestroyDescriptorSetLayout(DeviceImpl()->VKDevice(), m_descriptorSetLayout, nullptr);
    }

    // Can run again on the same object: the samplers, push-constant lists and set layout of an
    // earlier run are released or cleared before they are replaced. Pools and pipeline layouts
    // made from the earlier layout are not tracked here and remain the business of their owners.
    void RootSignatureInternal::Build(const RootSignatureDesc& desc)
    {
        const RootSignatureDescInternal& record = *desc.m_pSignatureBindings;
        DeviceInternal*                  pDevice = DeviceImpl();
        m_pipelineType                           = desc.m_pipelineType;

        // Refuse what the device cannot hold, before Vulkan sees it.
        bool hasAccelerationStructures = false;
        for (const BindingSet& set : record.BindingSets)
            hasAccelerationStructures = hasAccelerationStructures || set.Type == BindingType::AccelStruct;
        // Refused by the presence of such a set, whatever its count. This runs before the limit
        // check, so that a device without the feature gets this message and not one about a limit.
        if (hasAccelerationStructures && !pDevice->HasAccelerationStructures())
            CriticalError(L"Root signature %ls binds acceleration structures, which this device does not support.", m_name.c_str());

        // Queried only where acceleration structures are supported. Otherwise the record holds
        // none by this point, their count is 0, and the limits passed on from here cannot be
        // exceeded.
        auto asProperties = VkInit<VkPhysicalDeviceAccelerationStructurePropertiesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR);
        if (pDevice->HasAccelerationStructures())
        {
            auto properties = VkInit<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &asProperties);
            vkGetPhysicalDeviceProperties2(pDevice->VKPhysicalDevice(), &properties);
        }
        CheckDescriptorLimits(m_name.c_str(), record,
                              GetDescriptorLimits(pDevice->GetProperties().limits,
                                                  asProperties.maxPerStageDescriptorAccelerationStructures,
                                                  asProperties.maxDescriptorSetAccelerationStructures));

        // Immutable samplers, in description order.
        DestroyImmutableSamplers();
        // The vector has to be complete before the layout bindings take pointers into it, since a
        // later push_back could move the array and leave them dangling.
        for (const SamplerDesc& samplerDesc : record.StaticSamplers)
            m_immutableSamplers.push_back(CreateVKSampler(samplerDesc, m_name.c_str()));

        // API-neutral binding descriptions, grouped by type.
        std::vector<BindingDesc> sets;
        for (const BindingSet& set : record.BindingSets)
            sets.push_back({ set.Type, set.FirstRegister, set.BindingIndex, set.Count });
        // Only the sets from BindingSets are grouped. Static samplers live in the layout itself
        // and need no descriptor writes, so they do not appear in the descriptions.
        GroupBindingDescs(sets, m_bindingDescriptions, m_bindingDescOffsets);

        // Layout bindings: binding sets in the order added, then the static sampler sets.
        std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
        for (const BindingSet& set : record.BindingSets)
            layoutBindings.push_back({ set.BindingIndex, GetVKDescriptorType(set.Type), set.Count, set.Stages, nullptr });
        // Index of the first sampler of the current static set. Sets of 2 and 3 samplers start at
        // 0 and 2, and the walk ends at 5, the size of m_immutableSamplers.
        size_t nextSampler = 0;
        for (const BindingSet& set : record.StaticSamplerSets)
        {
            layoutBindings.push_back({ set.BindingIndex, VK_DESCRIPTOR_TYPE_SAMPLER, set.Count, set.Stages,
                                       set.Count > 0 ? m_immutableSamplers.data() + nextSampler : nullptr });
            nextSampler += set.Count;
        }

        // Partially bound bindings only where the device offers them; otherwise every binding a
        // shader uses must be written before use.
        const std::vector<VkDescriptorBindingFlags> bindingFlags(layoutBindings.size(), VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT);
        // Vulkan expects one flag entry per layout binding, in the same order, which is why the
        // flag vector is sized from layoutBindings. The structure is chained in below only with
        // descriptor indexing and at least one binding.
        auto flagsInfo = VkInit<VkDescriptorSetLayoutBindingFlagsCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
        flagsInfo.bindingCount  = static_cast<uint32_t>(bindingFlags.size());
        flagsInfo.pBindingFlags = bindingFlags.data();

        auto layoutInfo = VkInit<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        layoutInfo.pNext        = pDevice->HasDescriptorIndexing() && !bindingFlags.empty() ? &flagsInfo : nullptr;
        layoutInfo.bindingCount = static_cast<uint32_t>(layoutBindings.size());
        layoutInfo.pBindings    = layoutBindings.data();

        // Push constants: every range starts at offset 0.
        m_pushConstantRegisters.clear();
        m_pushConstantRanges.clear();
        for (const PushConstantEntry& entry : record.PushConstants)
        {
            m_pushConstantRegisters.push_back(entry.Register);
            // Ranges are sized in bytes while entries count 32-bit values, so 4 values become 16
            // bytes. Register and range are pushed together, so an index into one list is valid in
            // the other; GetPushConstantIndex depends on that.
            m_pushConstantRanges.push_back({ entry.Stages, 0, entry.Num32BitValues * static_cast<uint32_t>(sizeof(uint32_t)) });
        }

        if (m_descriptorSetLayout != VK_NULL_HANDLE)
            vkDestroyDescriptorSetLayout(pDevice->VKDevice(), m_descriptorSetLayout, nullptr);
        // Cleared so that the destroyed handle cannot survive a failed creation: the check below
        // also tests for null, and the destructor would otherwise destroy the old layout a second
        // time.
        m_descriptorSetLayout = VK_NULL_HANDLE;
        const VkResult result = pDevice->GetDeviceCalls().CreateDescriptorSetLayout(layoutInfo, &m_descriptorSetLayout);
        if (result != VK_SUCCESS || m_descriptorSetLayout == VK_NULL_HANDLE)
            CriticalError(L"Failed to create the descriptor set layout of root signature %ls", m_name.c_str());
        pDevice->SetResourceName(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, reinterpret_cast<uint64_t>(m_descriptorSetLayout),
                                 m_name.c_str());
    }

    // Call after Build, which fills the binding descriptions and samplers the sizes come from. The
    // pool is not kept by the signature, so the caller has to destroy it.
    VkDescriptorPool RootSignatureInternal::CreateDescriptorPool(uint32_t copies) const
    {
        const std::vector<VkDescriptorPoolSize> sizes = ComputeDescriptorPoolSizes(m_bindingDescriptions, GetImmutableSamplerCount(), copies);

        auto poolInfo = VkInit<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        // Lets single sets be returned with vkFreeDescriptorSets; without the flag they could only
        // be released by resetting or destroying the whole pool.
        poolInfo.flags         = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        poolInfo.maxSets       = copies;
        poolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
        poolInfo.pPoolSizes    = sizes.data();

        VkDescriptorPool pool   = VK_NULL_HANDLE;
        const VkResult   result = vkCreateDescriptorPool(DeviceImpl()->VKDevice(), &poolInfo, nullptr, &pool);
        if (result != VK_SUCCESS || pool == VK_NULL_HANDLE)
            CriticalError(L"failed to create descriptor pool");
        return pool;
    }

    // Linear search that returns the first match. The result also indexes GetPushConstantRanges,
    // because Build fills both lists in step.
    uint32_t RootSignatureInternal::GetPushConstantIndex(uint32_t shaderRegister) const
    {
        for (size_t i = 0; i < m_pushConstantRegisters.size(); ++i)
        {
            if (m_pushConstantRegisters[i] == shaderRegister)
                return static_cast<uint32_t>(i);
        }
        CriticalError(L"Push constant register not found.");
    }

    // Clearing the list after destroying the handles makes a second call harmless, which matters
    // because both Build and the destructor call this.
    void RootSignatureInternal::DestroyImmutableSamplers()
    {
        for (VkSampler sampler : m_immutableSamplers)
            vkDestroySampler(DeviceImpl()->VKDevice(), sampler, nullptr);
        m_immutableSamplers.clear();
    }

    // Needs a signature that has been built, since it reads the set layout and ranges stored
    // there. The one set layout becomes set 0, and an empty range list simply gives a count of 0.
    VkPipelineLayout CreatePipelineLayout(const RootSignature* pRootSignature)
    {
        const RootSignatureInternal* pInternal = pRootSignature->GetImpl();
        // Held in a local because layoutInfo stores a pointer to it, which must stay valid until
        // the create call.
        const VkDescriptorSetLayout  setLayout = pInternal->GetDescriptorSetLayout();

        auto layoutInfo = VkInit<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
        layoutInfo.setLayoutCount         = 1;
        layoutInfo.pSetLayouts            = &setLayout;
        layoutInfo.pushConstantRangeCount = static_cast<uint32_t>(pInternal->GetPushConstantRanges().size());
        layoutInfo.pPushConstantRanges    = pInternal->GetPushConstantRanges().data();

        VkPipelineLayout layout = VK_NULL_HANDLE;
        const VkResult   result = DeviceImpl()->GetDeviceCalls().CreatePipelineLayout(layoutInfo, &layout);
        if (result != VK_SUCCESS || layout == VK_NULL_HANDLE)
            CriticalError(L"Failed to create pipeline layout! (root signature %ls)", pRootSignature->GetName().c_str());
        return layout;
    }

} // namespace vessra

/*
 * Turns the renderer's resource states into Vulkan access masks, image layouts and pipeline
 * stages, and records batches of barriers with them. ResourceBarrier is where it comes together:
 * it checks each transition against the state tracked on the resource, sorts the results into
 * buffer and image barriers, and updates the tracked state as it goes. Images leaving Present or
 * Undefined for a shader read state take two steps, so a separate list of first halves is recorded
 * before the rest. The mapping functions hold no state, so other code that needs a matching layout
 * or mask can call them on their own.
 */
#include "barrier_vk.h"
#include "device_calls_vk.h"
#include "vk_check.h"

#include "command_list_vk.h"
#include "gpu_resource_vk.h"
#include "resource_format_vk.h"

#include "core/assert.h"

#include <vector>

namespace vessra
{
    // The mask serves both sides of a barrier: as source it names the writes to make available, as
    // destination the accesses that must see them. There is no return after the switch, so the
    // function depends on CriticalError not coming back.
    VkAccessFlags GetVKAccessMask(ResourceState state)
    {
        switch (state)
        {
        // These states name no particular GPU access, so a barrier from or to them orders stages
        // and changes layout without flushing or invalidating a cache for that side.
        case ResourceState::Common:
        case ResourceState::Present:
        case ResourceState::Undefined:
            return VK_ACCESS_NONE;
        case ResourceState::VertexBufferResource:   return VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
        case ResourceState::ConstantBufferResource: return VK_ACCESS_UNIFORM_READ_BIT;
        case ResourceState::IndexBufferResource:    return VK_ACCESS_INDEX_READ_BIT;
        case ResourceState::RenderTargetResource:   return VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        // Storage access may read and write in one shader, so both bits are needed; with the write
        // bit alone a later read of the same resource would not be covered.
        case ResourceState::UnorderedAccess:        return VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        case ResourceState::DepthWrite:             return VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        case ResourceState::DepthRead:              return VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
        case ResourceState::NonPixelShaderResource:
        case ResourceState::PixelShaderResource:
        case ResourceState::ShaderResource:
            return VK_ACCESS_SHADER_READ_BIT;
        // Depth that is tested and sampled at once is read by two units, the attachment tests and
        // the shader, and each needs its own bit.
        case ResourceState::DepthShaderResource:    return VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
        case ResourceState::IndirectArgument:       return VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
        case ResourceState::CopyDest:               return VK_ACCESS_TRANSFER_WRITE_BIT;
        case ResourceState::CopySource:             return VK_ACCESS_TRANSFER_READ_BIT;
        case ResourceState::RTAccelerationStruct:   return VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR;
        case ResourceState::ShadingRateSource:      return VK_ACCESS_FRAGMENT_SHADING_RATE_ATTACHMENT_READ_BIT_KHR;
        default:
            CriticalError(L"Unsupported resource state for access mask.");
        }
    }

    // This overload knows the state alone, so it answers as if the image were a colour texture.
    // For images that may be depth targets use the overload that also takes format and usage;
    // ResourceBarrier does so throughout.
    VkImageLayout GetVKImageLayout(ResourceState state)
    {
        switch (state)
        {
        // Storage images have to be in the general layout in Vulkan, and Common shares it, so a
        // move between Common and UnorderedAccess changes no layout.
        case ResourceState::Common:
        case ResourceState::UnorderedAccess:
        case ResourceState::GenericRead:
            return VK_IMAGE_LAYOUT_GENERAL;
        case ResourceState::RenderTargetResource: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        case ResourceState::DepthWrite:           return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // DepthRead and DepthShaderResource also land here. The three-argument overload catches
        // them first for real depth targets, so this answer is left for images without depth
        // attachment usage.
        case ResourceState::DepthRead:
        case ResourceState::NonPixelShaderResource:
        case ResourceState::PixelShaderResource:
        case ResourceState::ShaderResource:
        case ResourceState::DepthShaderResource:
            return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        case ResourceState::CopyDest:             return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        case ResourceState::CopySource:           return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        case ResourceState::ShadingRateSource:    return VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR;
        case ResourceState::Present:              return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        case ResourceState::Undefined:            return VK_IMAGE_LAYOUT_UNDEFINED;
        default:
            CriticalError(L"Unsupported resource state for layout.");
        }
    }

    // Tells the three-argument layout overload when the depth read-only layout applies. DepthWrite
    // is left out because that layout forbids depth writes.
    bool IsReadOnlyDepthState(ResourceState state)
    {
        return state == ResourceState::DepthRead || state == ResourceState::NonPixelShaderResource ||
               state == ResourceState::PixelShaderResource || state == ResourceState::ShaderResource ||
               state == ResourceState::DepthShaderResource;
    }

    // All three conditions must hold for the depth read-only layout. A D32 image with depth
    // attachment usage in PixelShaderResource gets it, while the same format created for sampling
    // alone falls through to the plain mapping and gets the shader read-only layout.
    VkImageLayout GetVKImageLayout(ResourceState state, VkFormat format, VkImageUsageFlags usage)
    {
        // The depth read-only layout is only for images that can be a depth attachment.
        if ((GetImageAspectMask(format) & VK_IMAGE_ASPECT_DEPTH_BIT) && (usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) &&
            IsReadOnlyDepthState(state))
            return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
        return GetVKImageLayout(state);
    }

    // Goes through the same mapping as the barriers, so the layout written into a descriptor
    // agrees with the one a transition to ShaderResource leaves the image in. Changing one side
    // alone would make the two disagree.
    VkImageLayout GetShaderReadLayout(VkFormat format, VkImageUsageFlags usage)
    {
        return GetVKImageLayout(ResourceState::ShaderResource, format, usage);
    }

    // ResourceBarrier uses the result for both the source and the destination stages, so one mask
    // has to cover the work before the barrier as well as the work after it.
    VkPipelineStageFlags GetBarrierStageMask(QueueType queueType)
    {
        switch (queueType)
        {
        case QueueType::Graphics:
        case QueueType::Compute:
            return VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        case QueueType::Copy:
            return VK_PIPELINE_STAGE_TRANSFER_BIT;
        default:
            return VK_PIPELINE_STAGE_NONE;
        }
    }

    // The order of the tests matters when an image has several usages: one created with colour
    // attachment and storage usage leaves in the colour attachment layout, not the general one.
    // Both outputs are written on every path, including the one that returns false.
    bool GetIntermediateTransition(VkImageUsageFlags usage, VkAccessFlags& access, VkImageLayout& layout)
    {
        if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
        {
            access = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
            layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            return true;
        }
        if (usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)
        {
            access = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
            layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
            return true;
        }
        if (usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT)
        {
            access = VK_ACCESS_TRANSFER_WRITE_BIT;
            layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            return true;
        }
        if (usage & VK_IMAGE_USAGE_STORAGE_BIT)
        {
            access = VK_ACCESS_SHADER_WRITE_BIT;
            layout = VK_IMAGE_LAYOUT_GENERAL;
            return true;
        }
        // No writable usage: a plain layout change still makes a valid barrier.
        access = VK_ACCESS_NONE;
        layout = VK_IMAGE_LAYOUT_GENERAL;
        return false;
    }

    namespace
    {
        // Narrower than IsReadOnlyDepthState: DepthRead and DepthShaderResource are absent, so
        // going from Undefined to either of them takes the single-step path in ResourceBarrier.
        bool IsShaderReadState(ResourceState state)
        {
            return state == ResourceState::NonPixelShaderResource || state == ResourceState::PixelShaderResource ||
                   state == ResourceState::ShaderResource;
        }

        // Every sub-resource a barrier names must be in the state the caller says it is.
        void CheckTrackedState(const GPUResource* pResource, uint32_t subResource, ResourceState expected, const wchar_t* message)
        {
            // A single index is checked alone, so the other sub-resources may be in different
            // states at that moment.
            if (subResource != kAllSubResources)
            {
                if (pResource->GetCurrentResourceState(subResource) != expected)
                    CriticalError(message);
                return;
            }
            // Naming all sub-resources demands one common state. If three of four mips are in
            // CopyDest and the fourth is in ShaderResource, a barrier on the whole image with
            // source CopyDest is a critical error; such an image needs a barrier per sub-resource.
            for (uint32_t i = 0; i < pResource->GetSubresourceCount(); ++i)
            {
                if (pResource->GetCurrentResourceState(i) != expected)
                    CriticalError(message);
            }
        }

        // Layouts and masks come in ready made, because the two-step path passes intermediate
        // values that belong to no ResourceState.
        VkImageMemoryBarrier MakeImageBarrier(const GPUResourceInternal* pResource, uint32_t subResource, VkAccessFlags srcAccess,
                                              VkAccessFlags dstAccess, VkImageLayout oldLayout, VkImageLayout newLayout)
        {
            VkImageMemoryBarrier barrier = MakeVkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
            barrier.srcAccessMask        = srcAccess;
            barrier.dstAccessMask        = dstAccess;
            barrier.oldLayout            = oldLayout;
            barrier.newLayout            = newLayout;
            // Ignored on both sides means no queue family ownership changes hands here; the image
            // stays with the family that owns it.
            barrier.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
            barrier.image                = pResource->VKImage();
            // The resource fills in the aspect, mip and layer range, so the index in the barrier
            // and the index used for state tracking mean the same sub-resource.
            pResource->SetSubresourceRange(barrier.subresourceRange, subResource);
            return barrier;
        }

        // Buffers have no layout and are covered from offset 0 to their end, so the barrier's
        // SubResource plays no part in the range.
        VkBufferMemoryBarrier MakeBufferBarrier(const GPUResourceInternal* pResource, VkAccessFlags srcAccess, VkAccessFlags dstAccess)
        {
            VkBufferMemoryBarrier barrier = MakeVkStruct<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
            barrier.srcAccessMask         = srcAccess;
            barrier.dstAccessMask         = dstAccess;
            barrier.srcQueueFamilyIndex   = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex   = VK_QUEUE_FAMILY_IGNORED;
            barrier.buffer                = pResource->VKBuffer();
            barrier.offset                = 0;
            barrier.size                  = VK_WHOLE_SIZE;
            return barrier;
        }

        // Meant for the old layout of a barrier. A destination of Present must go through
        // GetVKImageLayout instead, since Vulkan does not allow a transition into the undefined
        // layout.
        VkImageLayout SourceLayout(ResourceState state, const VkImageCreateInfo& image)
        {
            // The presentation engine leaves the contents undefined.
            return state == ResourceState::Present ? VK_IMAGE_LAYOUT_UNDEFINED : GetVKImageLayout(state, image.format, image.usage);
        }
    } // namespace

    // Entries are handled in array order and the tracked state changes at once, while the Vulkan
    // calls come after the loop. The tracked state therefore follows the order of recording, not
    // of execution on the GPU, and lists must be submitted in the order they were recorded for it
    // to hold.
    void ResourceBarrier(CommandList* pCmdList, uint32_t barrierCount, const Barrier* pBarriers)
    {
        std::vector<VkBufferMemoryBarrier> bufferBarriers;
        std::vector<VkImageMemoryBarrier>  imageBarriers;
        // First halves of two-step transitions: recorded in their own call, so that they are
        // complete before the second halves of the same sub-resources.
        std::vector<VkImageMemoryBarrier> firstStepBarriers;

        for (uint32_t i = 0; i < barrierCount; ++i)
        {
            const Barrier& barrier = pBarriers[i];
            if (barrier.Type == BarrierType::Transition)
            {
                // Checked before anything is queued, because a wrong source state would give
                // Vulkan an old layout that the image is not in.
                CheckTrackedState(barrier.pResource, barrier.SubResource, barrier.SourceState,
                                  L"ResourceBarrier::Error : ResourceState and Barrier.SourceState do not match.");
                const GPUResourceInternal* pResource = barrier.pResource->GetImpl();
                // Format and usage are needed to pick depth layouts. A buffer gets an empty
                // struct, which its branch never reads.
                const VkImageCreateInfo image = pResource->IsImage() ? pResource->GetImageCreateInfo() : VkImageCreateInfo{};
                if (pResource->IsBuffer())
                {
                    bufferBarriers.push_back(
                        MakeBufferBarrier(pResource, GetVKAccessMask(barrier.SourceState), GetVKAccessMask(barrier.DestState)));
                }
                else if ((barrier.SourceState == ResourceState::Present || barrier.SourceState == ResourceState::Undefined) &&
                         IsShaderReadState(barrier.DestState))
                {
                    // Example: a colour target going from Undefined to PixelShaderResource. The
                    // first barrier goes from undefined to the colour attachment layout with
                    // access none to colour write; the second goes from there to the shader
                    // read-only layout with access colour write to shader read.
                    VkAccessFlags intermediateAccess = VK_ACCESS_NONE;
                    VkImageLayout intermediateLayout = VK_IMAGE_LAYOUT_GENERAL;
                    // A false result is only logged: the outputs then hold the general layout and
                    // no access, and both halves are still recorded with them.
                    if (!GetIntermediateTransition(pResource->GetImageCreateInfo().usage, intermediateAccess, intermediateLayout))
                        LogWarning(L"Unable to find an appropriate intermediate transition. Please support this case.");
                    // An undefined old layout lets the driver discard the pixels, so whatever the
                    // image held before this transition must be treated as lost.
                    firstStepBarriers.push_back(MakeImageBarrier(pResource, barrier.SubResource, VK_ACCESS_NONE, intermediateAccess,
                                                                 VK_IMAGE_LAYOUT_UNDEFINED, intermediateLayout));
                    // The source access and old layout repeat the destination of the first half
                    // exactly; if they differed, the second barrier would name a layout the image
                    // is not in.
                    imageBarriers.push_back(MakeImageBarrier(pResource, barrier.SubResource, intermediateAccess,
                                                             GetVKAccessMask(barrier.DestState), intermediateLayout,
                                                             GetVKImageLayout(barrier.DestState, image.format, image.usage)));
                }
                else
                {
                    // The common case in one step. CopyDest to ShaderResource on a colour texture
                    // becomes transfer write to shader read, and transfer destination to shader
                    // read-only layout. Contents survive unless the source is Present or
                    // Undefined, whose old layout is undefined.
                    imageBarriers.push_back(MakeImageBarrier(pResource, barrier.SubResource, GetVKAccessMask(barrier.SourceState),
                                                             GetVKAccessMask(barrier.DestState), SourceLayout(barrier.SourceState, image),
                                                             GetVKImageLayout(barrier.DestState, image.format, image.usage)));
                }
                // Done per entry, so a later entry in the same array for this sub-resource is
                // checked against the new state.
                barrier.pResource->SetCurrentResourceState(barrier.DestState, barrier.SubResource);
            }
            else if (barrier.Type == BarrierType::UAV)
            {
                // A UAV barrier orders accesses made in one state, so the tracked state is read
                // but not changed.
                const ResourceState tracked = barrier.pResource->GetCurrentResourceState(barrier.SubResource);
                if (tracked != ResourceState::UnorderedAccess && tracked != ResourceState::RTAccelerationStruct)
                    CriticalError(L"ResourceBarrier::Error : ResourceState isn't UnorderedAccess or RTAccelerationStruct.");
                const GPUResourceInternal* pResource = barrier.pResource->GetImpl();
                const VkImageCreateInfo image = pResource->IsImage() ? pResource->GetImageCreateInfo() : VkImageCreateInfo{};
                constexpr VkAccessFlags kShaderReadWrite = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
                // With UnorderedAccess as both source and destination state the two layouts are
                // general, so the image barrier is a pure memory dependency.
                if (pResource->IsImage())
                    imageBarriers.push_back(MakeImageBarrier(pResource, barrier.SubResource, GetVKAccessMask(barrier.SourceState),
                                                             kShaderReadWrite, SourceLayout(barrier.SourceState, image),
                                                             GetVKImageLayout(barrier.DestState, image.format, image.usage)));
                else
                    bufferBarriers.push_back(MakeBufferBarrier(pResource, GetVKAccessMask(barrier.SourceState), kShaderReadWrite));
            }
            else
            {
                // The entry is dropped after the log, and the remaining entries are still
                // recorded.
                LogError(L"Unsupported barrier");
            }
        }

        // The list's own queue type decides the stages, so the same Barrier array may be recorded
        // with different stages on a copy list and a graphics list.
        const VkPipelineStageFlags stages        = GetBarrierStageMask(pCmdList->GetQueueType());
        VkCommandBuffer            commandBuffer = pCmdList->GetImpl()->VKCmdBuffer();
        DeviceCalls&               calls         = pCmdList->GetImpl()->Calls();
        // Barriers inside one call have no order among themselves, so both halves in one call
        // would be two unordered transitions of the same image. Calls with nothing in them are
        // skipped.
        if (!firstStepBarriers.empty())
            calls.PipelineBarrier(commandBuffer, stages, stages, 0, nullptr, static_cast<uint32_t>(firstStepBarriers.size()),
                                  firstStepBarriers.data());
        if (!bufferBarriers.empty() || !imageBarriers.empty())
            calls.PipelineBarrier(commandBuffer, stages, stages, static_cast<uint32_t>(bufferBarriers.size()), bufferBarriers.data(),
                                  static_cast<uint32_t>(imageBarriers.size()), imageBarriers.data());
    }

} // namespace vessra

/*
 * Passes each call straight to Vulkan or to the memory allocator, filling in the device handle,
 * the allocator or the fixed arguments that callers do not choose. Creation methods hand the
 * VkResult back unchecked, so the caller decides what a failure means. DeviceQueue::Submit in the
 * device code sends its work through QueueSubmit here, which lets a subclass observe or refuse it.
 */
#include "device_calls_vk.h"

#include "device_vk.h"

namespace vessra
{
    void DeviceCalls::PipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
                                          uint32_t bufferBarrierCount, const VkBufferMemoryBarrier* pBufferBarriers,
                                          uint32_t imageBarrierCount, const VkImageMemoryBarrier* pImageBarriers)
    {
        vkCmdPipelineBarrier(cmd, srcStages, dstStages, 0, 0, nullptr, bufferBarrierCount, pBufferBarriers, imageBarrierCount,
                             pImageBarriers);
    }

    void DeviceCalls::BeginRendering(VkCommandBuffer cmd, const VkRenderingInfo& info)
    {
        // Dynamic rendering is called through the pointer fetched at device creation, so
        // FetchEntryPoints must have run before the first rendering scope.
        m_pDevice->m_vkCmdBeginRenderingKHR(cmd, &info);
    }

    void DeviceCalls::CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, VkImage image, VkImageLayout layout,
                                            const VkBufferImageCopy& region)
    {
        vkCmdCopyBufferToImage(cmd, buffer, image, layout, 1, &region);
    }

    void DeviceCalls::CopyImageToBuffer(VkCommandBuffer cmd, VkImage image, VkImageLayout layout, VkBuffer buffer,
                                            const VkBufferImageCopy& region)
    {
        vkCmdCopyImageToBuffer(cmd, image, layout, buffer, 1, &region);
    }

    void DeviceCalls::DrawIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount, uint32_t stride)
    {
        vkCmdDrawIndirect(cmd, buffer, offset, drawCount, stride);
    }

    void DeviceCalls::DrawIndexedIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount,
                                              uint32_t stride)
    {
        vkCmdDrawIndexedIndirect(cmd, buffer, offset, drawCount, stride);
    }

    void DeviceCalls::DispatchIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset)
    {
        vkCmdDispatchIndirect(cmd, buffer, offset);
    }

    void DeviceCalls::UpdateBuffer(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size, const void* pData)
    {
        // vkCmdUpdateBuffer takes offset and size in multiples of 4 and at most 65536 bytes, and
        // must be recorded outside a rendering scope. The data is copied into the command buffer
        // while recording, so pData may go away afterwards.
        vkCmdUpdateBuffer(cmd, buffer, offset, size, pData);
    }

    bool DeviceCalls::AttachesShadingRateImages() const
    {
        // Tier 2 is the bit that stands for attachment and primitive shading rates together; tier
        // 1 alone gives false.
        return m_pDevice->HasFeature(DeviceFeature::VRSTier2);
    }

    VkResult DeviceCalls::QueueSubmit(VkQueue queue, const VkSubmitInfo& submitInfo)
    {
        // One batch and no fence: the caller follows completion through the timeline semaphore it
        // signals in submitInfo.
        return vkQueueSubmit(queue, 1, &submitInfo, VK_NULL_HANDLE);
    }

    VkResult DeviceCalls::CreateDescriptorSetLayout(const VkDescriptorSetLayoutCreateInfo& info, VkDescriptorSetLayout* pLayout)
    {
        return vkCreateDescriptorSetLayout(m_pDevice->VKDevice(), &info, nullptr, pLayout);
    }

    VkResult DeviceCalls::CreatePipelineLayout(const VkPipelineLayoutCreateInfo& info, VkPipelineLayout* pLayout)
    {
        return vkCreatePipelineLayout(m_pDevice->VKDevice(), &info, nullptr, pLayout);
    }

    VkResult DeviceCalls::CreateShaderModule(const VkShaderModuleCreateInfo& info, VkShaderModule* pModule)
    {
        return vkCreateShaderModule(m_pDevice->VKDevice(), &info, nullptr, pModule);
    }

    VkResult DeviceCalls::CreateGraphicsPipeline(const VkGraphicsPipelineCreateInfo& info, VkPipeline* pPipeline)
    {
        // No pipeline cache is used, so each call compiles from scratch. One pipeline is made per
        // call, which makes the result belong to that pipeline alone.
        return vkCreateGraphicsPipelines(m_pDevice->VKDevice(), VK_NULL_HANDLE, 1, &info, nullptr, pPipeline);
    }

    VkResult DeviceCalls::CreateComputePipeline(const VkComputePipelineCreateInfo& info, VkPipeline* pPipeline)
    {
        return vkCreateComputePipelines(m_pDevice->VKDevice(), VK_NULL_HANDLE, 1, &info, nullptr, pPipeline);
    }

    VkResult DeviceCalls::MapMemory(QmbAllocation allocation, void** ppData)
    {
        // Mapping goes through the allocator that owns the allocation, not through vkMapMemory,
        // because several allocations can share one VkDeviceMemory. Each successful map needs a
        // matching qmbUnmapMemory.
        return qmbMapMemory(m_pDevice->GetAllocator(), allocation, ppData);
    }

} // namespace vessra

/*
 * Turns each recording method into one direct Vulkan call on the command buffer it is given, and
 * submission into one vkQueueSubmit. Nothing is kept between calls apart from the device pointer,
 * so order and synchronization stay with the caller. A subclass that overrides these virtual
 * methods sees the same arguments the driver would get.
 */
#include "command_recorder_vk.h"

#include "device_vk.h"

namespace vessra
{
    void CommandRecorder::PipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
                                          uint32_t bufferBarrierCount, const VkBufferMemoryBarrier* pBufferBarriers,
                                          uint32_t imageBarrierCount, const VkImageMemoryBarrier* pImageBarriers)
    {
        // No dependency flags and no global memory barriers are passed, so a caller has to express
        // its dependency through the buffer and image barriers or the stage masks alone.
        vkCmdPipelineBarrier(cmd, srcStages, dstStages, 0, 0, nullptr, bufferBarrierCount, pBufferBarriers, imageBarrierCount,
                             pImageBarriers);
    }

    void CommandRecorder::BeginRendering(VkCommandBuffer cmd, const VkRenderingInfo& info)
    {
        // Goes through the pointer the device fetched for VK_KHR_dynamic_rendering, so the device
        // must have run FetchEntryPoints first.
        m_pDevice->m_vkCmdBeginRenderingKHR(cmd, &info);
    }

    void CommandRecorder::CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, VkImage image, VkImageLayout layout,
                                            const VkBufferImageCopy& region)
    {
        vkCmdCopyBufferToImage(cmd, buffer, image, layout, 1, &region);
    }

    void CommandRecorder::CopyImageToBuffer(VkCommandBuffer cmd, VkImage image, VkImageLayout layout, VkBuffer buffer,
                                            const VkBufferImageCopy& region)
    {
        vkCmdCopyImageToBuffer(cmd, image, layout, buffer, 1, &region);
    }

    void CommandRecorder::DrawIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount, uint32_t stride)
    {
        vkCmdDrawIndirect(cmd, buffer, offset, drawCount, stride);
    }

    void CommandRecorder::DrawIndexedIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount,
                                              uint32_t stride)
    {
        vkCmdDrawIndexedIndirect(cmd, buffer, offset, drawCount, stride);
    }

    void CommandRecorder::DispatchIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset)
    {
        vkCmdDispatchIndirect(cmd, buffer, offset);
    }

    bool CommandRecorder::AttachesShadingRateImages() const
    {
        return m_pDevice->HasFeature(DeviceFeature::VRSTier2);
    }

    VkResult CommandRecorder::QueueSubmit(VkQueue queue, const VkSubmitInfo& submitInfo)
    {
        // No fence is attached: completion has to be tracked through the semaphores in submitInfo.
        return vkQueueSubmit(queue, 1, &submitInfo, VK_NULL_HANDLE);
    }

} // namespace vessra

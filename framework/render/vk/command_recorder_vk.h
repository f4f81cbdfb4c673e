#pragma once

#include <vulkan/vulkan.h>

namespace vessra
{
    class DeviceInternal;

    // The commands and submissions whose arguments decide correctness on a real driver but not on
    // a software one (layouts, stages, offsets, attachments). The graphics layer records them
    // through its device's recorder; the default one records straight into the command buffer, and
    // a test may install one that also keeps what was recorded.
    class CommandRecorder
    {
    public:
        explicit CommandRecorder(const DeviceInternal* pDevice)
            : m_pDevice(pDevice)
        {
        }
        virtual ~CommandRecorder() = default;

        CommandRecorder(const CommandRecorder&)            = delete;
        CommandRecorder& operator=(const CommandRecorder&) = delete;

        virtual void PipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
                                     uint32_t bufferBarrierCount, const VkBufferMemoryBarrier* pBufferBarriers,
                                     uint32_t imageBarrierCount, const VkImageMemoryBarrier* pImageBarriers);
        virtual void BeginRendering(VkCommandBuffer cmd, const VkRenderingInfo& info);
        virtual void CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, VkImage image, VkImageLayout layout,
                                       const VkBufferImageCopy& region);
        virtual void CopyImageToBuffer(VkCommandBuffer cmd, VkImage image, VkImageLayout layout, VkBuffer buffer,
                                       const VkBufferImageCopy& region);
        virtual void DrawIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount, uint32_t stride);
        virtual void DrawIndexedIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount,
                                         uint32_t stride);
        virtual void DispatchIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset);
        virtual VkResult QueueSubmit(VkQueue queue, const VkSubmitInfo& submitInfo);

        // Whether rendering scopes may carry a shading-rate image: the device's tier-2 shading-rate bit.
        virtual bool AttachesShadingRateImages() const;

    protected:
        const DeviceInternal* GetDevice() const { return m_pDevice; }

    private:
        const DeviceInternal* m_pDevice = nullptr;
    };

} // namespace vessra

#pragma once

#include <vulkan/vulkan.h>

#include "vkmemalloc/qmb.h"

namespace vessra
{
    class DeviceInternal;

    // The Vulkan calls whose arguments or results decide correctness on a real driver but not on a
    // software one: commands and submissions (layouts, stages, offsets, attachments) and the
    // creations and mappings that can fail. The graphics layer makes them through its device's
    // calls; the default ones go straight to Vulkan, and a test may install its own that also keep
    // what was recorded or refuse a creation.
    class DeviceCalls
    {
    public:
        explicit DeviceCalls(const DeviceInternal* pDevice)
            : m_pDevice(pDevice)
        {
        }
        virtual ~DeviceCalls() = default;

        DeviceCalls(const DeviceCalls&)            = delete;
        DeviceCalls& operator=(const DeviceCalls&) = delete;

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
        virtual void UpdateBuffer(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size, const void* pData);
        virtual VkResult QueueSubmit(VkQueue queue, const VkSubmitInfo& submitInfo);

        // Whether rendering scopes may carry a shading-rate image: the device's tier-2 shading-rate bit.
        virtual bool AttachesShadingRateImages() const;

        virtual VkResult CreateDescriptorSetLayout(const VkDescriptorSetLayoutCreateInfo& info, VkDescriptorSetLayout* pLayout);
        virtual VkResult CreatePipelineLayout(const VkPipelineLayoutCreateInfo& info, VkPipelineLayout* pLayout);
        virtual VkResult CreateShaderModule(const VkShaderModuleCreateInfo& info, VkShaderModule* pModule);
        virtual VkResult CreateGraphicsPipeline(const VkGraphicsPipelineCreateInfo& info, VkPipeline* pPipeline);
        virtual VkResult CreateComputePipeline(const VkComputePipelineCreateInfo& info, VkPipeline* pPipeline);
        virtual VkResult MapMemory(QmbAllocation allocation, void** ppData);

    private:
        const DeviceInternal* m_pDevice = nullptr;
    };

} // namespace vessra

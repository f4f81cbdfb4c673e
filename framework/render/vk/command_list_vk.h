#pragma once

#include "render/command_list.h"

#include <vulkan/vulkan.h>

namespace vessra
{
    class DeviceInternal;

    // A primary command buffer, begun for one-time submission, on a pooled command pool.
    class CommandListInternal final : public CommandList
    {
    public:
        // Allocates the buffer from pool and begins recording; the list hands the pool back to
        // the device when deleted.
        CommandListInternal(DeviceInternal* pDevice, VkCommandPool pool, QueueType queueType, const wchar_t* name);
        ~CommandListInternal() override;

        CommandListInternal*       GetImpl() override { return this; }
        const CommandListInternal* GetImpl() const override { return this; }

        VkCommandBuffer VKCmdBuffer() const { return m_commandBuffer; }
        VkCommandPool   VKCmdPool() const { return m_commandPool; }
        DeviceInternal* GetDevice() const { return m_pDevice; }

    private:
        DeviceInternal* m_pDevice       = nullptr;
        VkCommandBuffer m_commandBuffer = VK_NULL_HANDLE;
        VkCommandPool   m_commandPool   = VK_NULL_HANDLE;
    };

    // Argument translation of the recording functions, kept apart so it can be checked on the CPU.
    VkViewport   MakeFlippedViewport(float x, float y, float width, float height, float minDepth, float maxDepth);
    VkRect2D     MakeScissor(const Rect& rect);
    VkExtent2D   GetFragmentSize(ShadingRate rate);                    // critical for unknown rates
    VkFragmentShadingRateCombinerOpKHR GetVKShadingRateCombiner(ShadingRateCombiner combiner); // critical for unknown ones
    VkPrimitiveTopology GetVKPrimitiveTopology(PrimitiveTopology topology);

} // namespace vessra

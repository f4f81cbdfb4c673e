#pragma once

#include "render/command_list.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace vessra
{
    struct ResourceViewInfo;
    class DeviceCalls;
}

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
        DeviceCalls& Calls() const;

        // The queue value that marks this list's work complete; 0 until the list is submitted.
        // Shared, so that whoever bound something on the list can ask after the list is gone.
        using SubmissionValue = std::shared_ptr<const std::atomic<uint64_t>>;
        SubmissionValue GetSubmissionValue() const { return m_submission; }
        void            MarkSubmitted(uint64_t value) { m_submission->store(value, std::memory_order_release); }

    private:
        DeviceInternal* m_pDevice       = nullptr;
        VkCommandBuffer m_commandBuffer = VK_NULL_HANDLE;
        VkCommandPool   m_commandPool   = VK_NULL_HANDLE;
        std::shared_ptr<std::atomic<uint64_t>> m_submission = std::make_shared<std::atomic<uint64_t>>(0);
    };

    // BeginRaster on the views themselves (RasterView hands its view info here). A read-only
    // depth view is tested but neither written nor stored, so the pass may sample it too.
    void BeginRasterViews(CommandList* pCmdList, uint32_t numRenderTargets, const ResourceViewInfo* const* pRenderTargets,
                          const ResourceViewInfo* pDepthView, const VariableShadingRateInfo* pVrsInfo, bool readOnlyDepth = false);

    // The render area of a rendering scope: the smallest extent over every target. Pure.
    VkExtent2D GetRenderAreaExtent(uint32_t numRenderTargets, const ResourceViewInfo* const* pRenderTargets,
                                   const ResourceViewInfo* pDepthView);
    // Screen pixels per shading-rate texel: the render area over the shading-rate image's size, to
    // the next power of two, within the device's [minTexel, maxTexel] (a zero bound is not applied). Pure.
    VkExtent2D GetShadingRateTexelSize(VkExtent2D renderArea, VkExtent2D imageExtent, VkExtent2D minTexel, VkExtent2D maxTexel);
    // The viewport and scissor SetViewportScissorRect records. Pure.
    void MakeViewportScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height, float nearDist, float farDist,
                             VkViewport& viewport, VkRect2D& scissor);

    // Argument translation of the recording functions, kept apart so it can be checked on the CPU.
    VkViewport   MakeFlippedViewport(float x, float y, float width, float height, float minDepth, float maxDepth);
    VkRect2D     MakeScissor(const Rect& rect);
    VkExtent2D   GetFragmentSize(ShadingRate rate);                    // critical for unknown rates
    VkFragmentShadingRateCombinerOpKHR GetVKShadingRateCombiner(ShadingRateCombiner combiner); // critical for unknown ones
    VkPrimitiveTopology GetVKPrimitiveTopology(PrimitiveTopology topology);

} // namespace vessra

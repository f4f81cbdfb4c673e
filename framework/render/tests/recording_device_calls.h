/*
 * Sits between the graphics layer and the base DeviceCalls: command and submit overrides copy
 * their arguments into public vectors and then forward, while object creation and mapping are not
 * stored but either refused or forwarded. A test fills Refused and the other settings first, runs
 * the code under test, then inspects the vectors. The mutex covers only the pushes, so settings
 * and results should be touched only while no other thread is making calls. The constructor
 * installs the object and the destructor uninstalls it, so the device must live longer.
 */
#pragma once

// Device calls that keep what the graphics layer records (barriers, rendering scopes, copies,
// indirect commands, submissions) and still record it, so the device runs as usual; creations of
// the object types in Refused fail, as a driver out of memory would. Installed on the device for
// its lifetime.

#include "render/device.h"
#include "render/vk/device_vk.h"

#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace vessra
{
    class RecordingDeviceCalls final : public DeviceCalls
    {
    public:
        // One entry per call, with the arrays copied because the caller's memory may be gone when
        // the test looks. Pointers inside the barrier structs are not followed.
        struct PipelineBarrierCall
        {
            VkPipelineStageFlags               SrcStages = 0;
            VkPipelineStageFlags               DstStages = 0;
            std::vector<VkBufferMemoryBarrier> BufferBarriers;
            std::vector<VkImageMemoryBarrier>  ImageBarriers;
        };
        // A snapshot of VkRenderingInfo taken at the call. It holds values and handles but no
        // pointers into the caller's structs, so it can be read at any later time.
        struct RenderingCall
        {
            uint32_t    ColorAttachmentCount = 0;
            bool        HasDepth             = false;
            bool        HasStencil           = false;
            VkExtent2D  RenderArea           = {};
            // One view per color attachment, with null views kept, so the index here matches the
            // attachment slot.
            std::vector<VkImageView> ColorViews;
            VkImageView DepthView            = VK_NULL_HANDLE;
            VkImageLayout       DepthLayout  = VK_IMAGE_LAYOUT_UNDEFINED;
            // MAX_ENUM is not a real store operation; it remains only when the scope had no depth
            // attachment, which keeps that case apart from the real values.
            VkAttachmentStoreOp DepthStoreOp = VK_ATTACHMENT_STORE_OP_MAX_ENUM;
            VkImageView ShadingRateView      = VK_NULL_HANDLE; // from a chained shading-rate attachment
            VkExtent2D  ShadingRateTexelSize = {};
        };
        // Used for both directions, with the direction given by the vector the entry is in. Only
        // the image side and the region are kept, not the buffer.
        struct CopyCall
        {
            VkImage           Image  = VK_NULL_HANDLE;
            VkImageLayout     Layout = VK_IMAGE_LAYOUT_UNDEFINED;
            VkBufferImageCopy Region = {};
        };
        struct IndirectCall
        {
            VkBuffer     Buffer = VK_NULL_HANDLE;
            VkDeviceSize Offset = 0;
        };
        // Holds the written data itself as 32-bit words, so tests can compare contents as well as
        // the target range.
        struct UpdateCall
        {
            VkBuffer              Buffer = VK_NULL_HANDLE;
            VkDeviceSize          Offset = 0;
            std::vector<uint32_t> Words;
        };

        explicit RecordingDeviceCalls(DeviceInternal* pDevice)
            : DeviceCalls(pDevice)
            , m_pDevice(pDevice)
        {
            m_pDevice->SetDeviceCalls(this);
        }
        // Uninstalls by passing null, not by restoring what was set before, so only one such
        // object should be installed on a device at a time.
        ~RecordingDeviceCalls() override { m_pDevice->SetDeviceCalls(nullptr); }

        void PipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
                             uint32_t bufferBarrierCount, const VkBufferMemoryBarrier* pBufferBarriers, uint32_t imageBarrierCount,
                             const VkImageMemoryBarrier* pImageBarriers) override
        {
            {
                // The lock covers the push alone and is released before forwarding, so threads
                // recording different command buffers do not wait for each other's Vulkan calls.
                std::lock_guard<std::mutex> lock(m_mutex);
                Barriers.push_back({ srcStages, dstStages,
                                     std::vector<VkBufferMemoryBarrier>(pBufferBarriers, pBufferBarriers + bufferBarrierCount),
                                     std::vector<VkImageMemoryBarrier>(pImageBarriers, pImageBarriers + imageBarrierCount) });
            }
            DeviceCalls::PipelineBarrier(cmd, srcStages, dstStages, bufferBarrierCount, pBufferBarriers, imageBarrierCount,
                                             pImageBarriers);
        }

        void BeginRendering(VkCommandBuffer cmd, const VkRenderingInfo& info) override
        {
            RenderingCall call;
            call.ColorAttachmentCount = info.colorAttachmentCount;
            // A non-null pointer counts as an attachment, even if the view inside it is null;
            // DepthView below shows which view was given.
            call.HasDepth             = info.pDepthAttachment != nullptr;
            call.HasStencil           = info.pStencilAttachment != nullptr;
            // Only the extent is kept; the offset of the render area is dropped.
            call.RenderArea           = info.renderArea.extent;
            for (uint32_t i = 0; i < info.colorAttachmentCount; ++i)
                call.ColorViews.push_back(info.pColorAttachments[i].imageView);
            // The depth pointer is optional in Vulkan, so it is read only when present. Without it
            // the three fields keep their defaults.
            if (info.pDepthAttachment)
            {
                call.DepthView    = info.pDepthAttachment->imageView;
                call.DepthLayout  = info.pDepthAttachment->imageLayout;
                call.DepthStoreOp = info.pDepthAttachment->storeOp;
            }
            // Walks the extension chain by the sType and pNext header the chained structs share,
            // and casts only after the type matches. Other structs in the chain are passed over.
            for (auto* pNext = static_cast<const VkBaseInStructure*>(info.pNext); pNext; pNext = pNext->pNext)
            {
                if (pNext->sType == VK_STRUCTURE_TYPE_RENDERING_FRAGMENT_SHADING_RATE_ATTACHMENT_INFO_KHR)
                {
                    const auto* pRate         = reinterpret_cast<const VkRenderingFragmentShadingRateAttachmentInfoKHR*>(pNext);
                    call.ShadingRateView      = pRate->imageView;
                    call.ShadingRateTexelSize = pRate->shadingRateAttachmentTexelSize;
                }
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                Renderings.push_back(call);
            }
            // A shading-rate attachment only reaches a device that can take it.
            if (call.ShadingRateView == VK_NULL_HANDLE || DeviceCalls::AttachesShadingRateImages())
                DeviceCalls::BeginRendering(cmd, info);
            else
            {
                // Works on a shallow copy, since the argument is const, and removes the complete
                // chain, so any other chained struct is dropped too. The entry stored above keeps
                // the shading-rate view. This path is taken when ShadingRateImages is forced on
                // but the base class reports no support.
                VkRenderingInfo plain = info;
                plain.pNext           = nullptr;
                DeviceCalls::BeginRendering(cmd, plain);
            }
        }

        void CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, VkImage image, VkImageLayout layout,
                               const VkBufferImageCopy& region) override
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                BufferToImageCopies.push_back({ image, layout, region });
            }
            DeviceCalls::CopyBufferToImage(cmd, buffer, image, layout, region);
        }

        void CopyImageToBuffer(VkCommandBuffer cmd, VkImage image, VkImageLayout layout, VkBuffer buffer,
                               const VkBufferImageCopy& region) override
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ImageToBufferCopies.push_back({ image, layout, region });
            }
            DeviceCalls::CopyImageToBuffer(cmd, image, layout, buffer, region);
        }

        void DrawIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount, uint32_t stride) override
        {
            // The entry is made before the forwarding check, so switching forwarding off changes
            // what reaches the base class but not what is stored. The draw count and stride are
            // not kept.
            Keep(buffer, offset);
            if (ForwardIndirectCommands)
                DeviceCalls::DrawIndirect(cmd, buffer, offset, drawCount, stride);
        }
        void DrawIndexedIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount,
                                 uint32_t stride) override
        {
            Keep(buffer, offset);
            if (ForwardIndirectCommands)
                DeviceCalls::DrawIndexedIndirect(cmd, buffer, offset, drawCount, stride);
        }
        void DispatchIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset) override
        {
            Keep(buffer, offset);
            if (ForwardIndirectCommands)
                DeviceCalls::DispatchIndirect(cmd, buffer, offset);
        }

        void UpdateBuffer(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size, const void* pData) override
        {
            {
                const auto*                 pWords = static_cast<const uint32_t*>(pData);
                std::lock_guard<std::mutex> lock(m_mutex);
                // size is in bytes and Vulkan requires a multiple of 4 for buffer updates, so the
                // division is exact: 16 bytes give 4 words. The words are copied because pData
                // need only be valid during the call.
                BufferUpdates.push_back({ buffer, offset, std::vector<uint32_t>(pWords, pWords + size / sizeof(uint32_t)) });
            }
            DeviceCalls::UpdateBuffer(cmd, buffer, offset, size, pData);
        }

        VkResult QueueSubmit(VkQueue queue, const VkSubmitInfo& submitInfo) override
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Builds the inner vector from a pointer range with one mask per wait semaphore.
                // No wait semaphores means an empty vector, so submission n stays at index n.
                SubmitWaitStages.emplace_back(submitInfo.pWaitDstStageMask,
                                              submitInfo.pWaitDstStageMask + submitInfo.waitSemaphoreCount);
            }
            return DeviceCalls::QueueSubmit(queue, submitInfo);
        }

        bool AttachesShadingRateImages() const override
        {
            // Lets a test force either answer; if it is left empty, the base class decides.
            return ShadingRateImages.value_or(DeviceCalls::AttachesShadingRateImages());
        }

        VkResult CreateDescriptorSetLayout(const VkDescriptorSetLayoutCreateInfo& info, VkDescriptorSetLayout* pLayout) override
        {
            // A refused creation returns before the base class is called, so no object is made and
            // *pLayout is not written. The caller has to act on the result and not on the handle.
            // The creation overrides below work the same way.
            return Refuses(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT) ? kRefusal : DeviceCalls::CreateDescriptorSetLayout(info, pLayout);
        }
        VkResult CreatePipelineLayout(const VkPipelineLayoutCreateInfo& info, VkPipelineLayout* pLayout) override
        {
            return Refuses(VK_OBJECT_TYPE_PIPELINE_LAYOUT) ? kRefusal : DeviceCalls::CreatePipelineLayout(info, pLayout);
        }
        VkResult CreateShaderModule(const VkShaderModuleCreateInfo& info, VkShaderModule* pModule) override
        {
            return Refuses(VK_OBJECT_TYPE_SHADER_MODULE) ? kRefusal : DeviceCalls::CreateShaderModule(info, pModule);
        }
        VkResult CreateGraphicsPipeline(const VkGraphicsPipelineCreateInfo& info, VkPipeline* pPipeline) override
        {
            // Graphics and compute pipelines share one Vulkan object type, so refusing
            // VK_OBJECT_TYPE_PIPELINE makes both kinds fail.
            return Refuses(VK_OBJECT_TYPE_PIPELINE) ? kRefusal : DeviceCalls::CreateGraphicsPipeline(info, pPipeline);
        }
        VkResult CreateComputePipeline(const VkComputePipelineCreateInfo& info, VkPipeline* pPipeline) override
        {
            return Refuses(VK_OBJECT_TYPE_PIPELINE) ? kRefusal : DeviceCalls::CreateComputePipeline(info, pPipeline);
        }
        VkResult MapMemory(QmbAllocation allocation, void** ppData) override
        {
            // Mapping has its own Vulkan error code, so it returns that instead of kRefusal.
            // Refusing device memory affects this call only, not allocation, and *ppData is not
            // written.
            return Refuses(VK_OBJECT_TYPE_DEVICE_MEMORY) ? VK_ERROR_MEMORY_MAP_FAILED : DeviceCalls::MapMemory(allocation, ppData);
        }

        // Image barriers on one image, in recording order.
        std::vector<VkImageMemoryBarrier> ImageBarriersOn(VkImage image) const
        {
            // Returns copies, so the result stays usable if Barriers is cleared between test
            // phases. No lock is taken here.
            std::vector<VkImageMemoryBarrier> found;
            for (const PipelineBarrierCall& call : Barriers)
                for (const VkImageMemoryBarrier& barrier : call.ImageBarriers)
                    if (barrier.image == image)
                        found.push_back(barrier);
            return found;
        }

        // What was recorded; read once the recording threads are done.
        std::vector<PipelineBarrierCall>              Barriers;
        std::vector<RenderingCall>                    Renderings;
        std::vector<CopyCall>                         BufferToImageCopies;
        std::vector<CopyCall>                         ImageToBufferCopies;
        // Indirect draws, indexed draws and dispatches mixed in one sequence, in the order they
        // were stored.
        std::vector<IndirectCall>                     IndirectCommands;
        std::vector<UpdateCall>                       BufferUpdates;
        // First index: submission. Second index: wait semaphore within that submission.
        std::vector<std::vector<VkPipelineStageFlags>> SubmitWaitStages;
        // Object types whose creation fails (VK_OBJECT_TYPE_DEVICE_MEMORY: mapping).
        std::set<VkObjectType> Refused;
        // Off to only keep indirect commands (a test without a pipeline or rendering scope).
        bool ForwardIndirectCommands = true;
        // Set to record as a device with (or without) shading-rate images would.
        std::optional<bool> ShadingRateImages;

    private:
        // A result vkCreate* calls may really return, so callers go through their ordinary error
        // path.
        static constexpr VkResult kRefusal = VK_ERROR_OUT_OF_DEVICE_MEMORY;

        // An empty set refuses nothing. The set is read without the mutex, so change it only while
        // no other thread is creating or mapping.
        bool Refuses(VkObjectType type) const { return Refused.contains(type); }

        // Locks on its own, so it must be called without m_mutex held; the indirect overrides do
        // so and forward after it returns.
        void Keep(VkBuffer buffer, VkDeviceSize offset)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            IndirectCommands.push_back({ buffer, offset });
        }

        // Borrowed, and used again in the destructor, so it must still be valid then.
        DeviceInternal* m_pDevice = nullptr;
        // Serialises pushes into all the result vectors, which share this one lock.
        std::mutex      m_mutex;
    };

} // namespace vessra

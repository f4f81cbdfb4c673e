/*
 * Overrides the recorder's calls so that each one stores its arguments in a public vector and then
 * passes them to the base class. Two things can differ from plain forwarding: indirect commands
 * can be held back, and a shading-rate attachment is stripped when the base class says images
 * cannot be attached. One mutex guards the vectors while threads record; reading them takes no
 * lock, so tests read after recording has ended. The constructor installs the object on the device
 * and the destructor removes it, so the device must outlive it.
 */
#pragma once

// A command recorder that keeps what the graphics layer records (barriers, rendering scopes,
// copies, indirect commands, submissions) and still records it, so the device runs as usual.
// Installed on the device for its lifetime.

#include "render/device.h"
#include "render/vk/device_vk.h"

#include <mutex>
#include <optional>
#include <vector>

namespace vessra
{
    class RecordingCommandRecorder final : public CommandRecorder
    {
    public:
        // The barriers are copied by value because the caller's arrays need only last for the
        // call. Any pNext pointers inside them are copied as pointers, so do not follow them
        // later.
        struct PipelineBarrierCall
        {
            VkPipelineStageFlags               SrcStages = 0;
            VkPipelineStageFlags               DstStages = 0;
            std::vector<VkBufferMemoryBarrier> BufferBarriers;
            std::vector<VkImageMemoryBarrier>  ImageBarriers;
        };
        // Attachment facts from one BeginRendering call. ShadingRateView stays null when no
        // shading-rate struct was chained.
        struct RenderingCall
        {
            uint32_t    ColorAttachmentCount = 0;
            bool        HasDepth             = false;
            VkImageView ShadingRateView      = VK_NULL_HANDLE; // from a chained shading-rate attachment
            VkExtent2D  ShadingRateTexelSize = {};
        };
        // Serves both copy directions; the vector that holds the entry tells which one it was. The
        // buffer handle is not kept.
        struct CopyCall
        {
            VkImage           Image  = VK_NULL_HANDLE;
            VkImageLayout     Layout = VK_IMAGE_LAYOUT_UNDEFINED;
            VkBufferImageCopy Region = {};
        };
        // Draws, indexed draws and dispatches all land in the same list as this type, so an entry
        // does not say which kind it was.
        struct IndirectCall
        {
            VkBuffer     Buffer = VK_NULL_HANDLE;
            VkDeviceSize Offset = 0;
        };

        explicit RecordingCommandRecorder(DeviceInternal* pDevice)
            : CommandRecorder(pDevice)
            , m_pDevice(pDevice)
        {
            m_pDevice->SetCommandRecorder(this);
        }
        // Passes null and does not put back an earlier recorder, so recorders on one device cannot
        // be nested.
        ~RecordingCommandRecorder() override { m_pDevice->SetCommandRecorder(nullptr); }

        void PipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
                             uint32_t bufferBarrierCount, const VkBufferMemoryBarrier* pBufferBarriers, uint32_t imageBarrierCount,
                             const VkImageMemoryBarrier* pImageBarriers) override
        {
            {
                // The inner scope releases the lock before the call is forwarded, so threads wait
                // on each other only for the push. With several threads, the entries follow the
                // order in which the lock was taken, and the command buffer is not stored.
                std::lock_guard<std::mutex> lock(m_mutex);
                // A count of zero gives an empty vector, even with a null array pointer.
                Barriers.push_back({ srcStages, dstStages,
                                     std::vector<VkBufferMemoryBarrier>(pBufferBarriers, pBufferBarriers + bufferBarrierCount),
                                     std::vector<VkImageMemoryBarrier>(pImageBarriers, pImageBarriers + imageBarrierCount) });
            }
            CommandRecorder::PipelineBarrier(cmd, srcStages, dstStages, bufferBarrierCount, pBufferBarriers, imageBarrierCount,
                                             pImageBarriers);
        }

        void BeginRendering(VkCommandBuffer cmd, const VkRenderingInfo& info) override
        {
            RenderingCall call;
            call.ColorAttachmentCount = info.colorAttachmentCount;
            call.HasDepth             = info.pDepthAttachment != nullptr;
            // Vulkan extension structs form a linked list whose members all start with sType and
            // pNext, so the list can be walked without knowing each type. The cast below is valid
            // only after the sType check.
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
            if (call.ShadingRateView == VK_NULL_HANDLE || CommandRecorder::AttachesShadingRateImages())
                CommandRecorder::BeginRendering(cmd, info);
            else
            {
                // The parameter is const, so a shallow copy is changed. This drops the whole
                // chain, not just the shading-rate struct. The stored call still has the view, so
                // a test can check for the attachment on a device without support. The condition
                // asks the base class directly, which keeps a forced ShadingRateImages from
                // deciding what is forwarded.
                VkRenderingInfo plain = info;
                plain.pNext           = nullptr;
                CommandRecorder::BeginRendering(cmd, plain);
            }
        }

        void CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, VkImage image, VkImageLayout layout,
                               const VkBufferImageCopy& region) override
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                BufferToImageCopies.push_back({ image, layout, region });
            }
            CommandRecorder::CopyBufferToImage(cmd, buffer, image, layout, region);
        }

        void CopyImageToBuffer(VkCommandBuffer cmd, VkImage image, VkImageLayout layout, VkBuffer buffer,
                               const VkBufferImageCopy& region) override
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ImageToBufferCopies.push_back({ image, layout, region });
            }
            CommandRecorder::CopyImageToBuffer(cmd, image, layout, buffer, region);
        }

        void DrawIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount, uint32_t stride) override
        {
            // Stored even when forwarding is off, so a test sees the buffer and offset in both
            // modes.
            Keep(buffer, offset);
            if (ForwardIndirectCommands)
                CommandRecorder::DrawIndirect(cmd, buffer, offset, drawCount, stride);
        }
        void DrawIndexedIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, uint32_t drawCount,
                                 uint32_t stride) override
        {
            Keep(buffer, offset);
            if (ForwardIndirectCommands)
                CommandRecorder::DrawIndexedIndirect(cmd, buffer, offset, drawCount, stride);
        }
        void DispatchIndirect(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset) override
        {
            Keep(buffer, offset);
            if (ForwardIndirectCommands)
                CommandRecorder::DispatchIndirect(cmd, buffer, offset);
        }

        VkResult QueueSubmit(VkQueue queue, const VkSubmitInfo& submitInfo) override
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Vulkan pairs one stage mask with each wait semaphore, so entry i belongs to wait
                // semaphore i. A submission without waits adds an empty vector, which keeps the
                // outer index equal to the submission's position.
                SubmitWaitStages.emplace_back(submitInfo.pWaitDstStageMask,
                                              submitInfo.pWaitDstStageMask + submitInfo.waitSemaphoreCount);
            }
            return CommandRecorder::QueueSubmit(queue, submitInfo);
        }

        bool AttachesShadingRateImages() const override
        {
            // An empty optional falls back to the base class's answer; a set one wins, whether
            // true or false.
            return ShadingRateImages.value_or(CommandRecorder::AttachesShadingRateImages());
        }

        // Image barriers on one image, in recording order.
        std::vector<VkImageMemoryBarrier> ImageBarriersOn(VkImage image) const
        {
            // Goes through the calls in stored order and then through each call's array. It takes
            // no lock, so it must not run while another thread records.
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
        std::vector<IndirectCall>                     IndirectCommands;
        // The outer index is the submission, the inner one the wait semaphore.
        std::vector<std::vector<VkPipelineStageFlags>> SubmitWaitStages;
        // Off to only keep indirect commands (a test without a pipeline or rendering scope).
        bool ForwardIndirectCommands = true;
        // Set to record as a device with (or without) shading-rate images would.
        std::optional<bool> ShadingRateImages;

    private:
        // Shared by the three indirect overrides. It takes the lock itself, so a caller must not
        // already hold it: std::mutex is not recursive.
        void Keep(VkBuffer buffer, VkDeviceSize offset)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            IndirectCommands.push_back({ buffer, offset });
        }

        // Not owned; kept so the destructor can uninstall this object.
        DeviceInternal* m_pDevice = nullptr;
        // Guards pushes to the vectors above, but not the two settings, which should be set before
        // recording threads start.
        std::mutex      m_mutex;
    };

} // namespace vessra

/*
 * Records GPU work into Vulkan command buffers behind the framework's CommandList interface.
 * Constructing a CommandListInternal allocates its buffer from a pool and begins recording, so the
 * list takes commands at once; the free functions fetch that buffer through GetImpl, translate
 * framework arguments to Vulkan ones and record, until CloseCmdList ends the recording. Draws,
 * dispatches and copies record no barriers, so the caller must already have put the resources in
 * the right state. The clears record their own barriers and leave the image in the layout they
 * found it in. Shading rate and primitive topology use device entry points that may be absent, in
 * which case the call is logged and skipped.
 */
#include "command_list_vk.h"
#include "vk_check.h"

#include "barrier_vk.h"
#include "device_vk.h"
#include "gpu_resource_vk.h"
#include "resource_format_vk.h"
#include "resource_view_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/buffer.h"
#include "render/buffer_word_runs.h"
#include "render/raster_view.h"
#include "render/texture.h"

#include <algorithm>
#include <mutex>

namespace vessra
{
    // Takes over the pool even when allocation fails: m_commandPool is set first, so the
    // destructor still returns it to the device. Failures are only logged, so a caller that needs
    // to know must test VKCmdBuffer() for VK_NULL_HANDLE.
    CommandListInternal::CommandListInternal(DeviceInternal* pDevice, VkCommandPool pool, QueueType queueType, const wchar_t* name)
        : CommandList(queueType)
        , m_pDevice(pDevice)
        , m_commandPool(pool)
    {
        VkCommandBufferAllocateInfo allocInfo = MakeVkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocInfo.commandPool                 = pool;
        allocInfo.level                       = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocInfo.commandBufferCount          = 1;
        if (vkAllocateCommandBuffers(pDevice->VKDevice(), &allocInfo, &m_commandBuffer) != VK_SUCCESS)
        {
            LogError(L"Failed to allocate a command buffer");
            m_commandBuffer = VK_NULL_HANDLE;
            return;
        }
        // The debug name is attached to the handle, so this has to follow the allocation; a null
        // name leaves the buffer unnamed.
        if (name)
            pDevice->SetResourceName(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<uint64_t>(m_commandBuffer), name);

        VkCommandBufferBeginInfo beginInfo = MakeVkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        // One-time submission means that the recording may be submitted once only; submitting
        // again needs a fresh recording.
        beginInfo.flags                    = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        if (vkBeginCommandBuffer(m_commandBuffer, &beginInfo) != VK_SUCCESS)
            LogError(L"Failed to begin recording into a command buffer");
    }

    // The GPU must have finished with the buffer by now, because Vulkan forbids freeing a command
    // buffer that is still pending.
    CommandListInternal::~CommandListInternal()
    {
        // The buffer is freed before the pool goes back to the device, since the pool must still
        // belong to this list while one of its buffers is being freed. A null buffer, left by a
        // failed allocation, skips only this step.
        if (m_commandBuffer != VK_NULL_HANDLE && m_commandPool != VK_NULL_HANDLE)
            vkFreeCommandBuffers(m_pDevice->VKDevice(), m_commandPool, 1, &m_commandBuffer);
        if (m_commandPool != VK_NULL_HANDLE)
            m_pDevice->ReleaseCommandPool(this);
    }

    // Image barriers, word updates and buffer-to-image copies go through this device-owned object;
    // the other core commands here call the vkCmd functions directly.
    DeviceCalls& CommandListInternal::Calls() const
    {
        return m_pDevice->GetDeviceCalls();
    }

    //////////////////////////////////////////////////////////////////////////
    // Argument translation

    VkViewport MakeFlippedViewport(float x, float y, float width, float height, float minDepth, float maxDepth)
    {
        // Negative height flips y so that clip space matches the other graphics interface.
        return VkViewport{ x, y + height, width, -height, minDepth, maxDepth };
    }

    // Turns edges into offset and extent: Left 10, Top 20, Right 110, Bottom 70 gives offset (10,
    // 20) and extent 100 x 50. The subtraction is unsigned, so Right must not be less than Left,
    // nor Bottom less than Top, or the extent wraps to a huge value.
    VkRect2D MakeScissor(const Rect& rect)
    {
        return VkRect2D{ { static_cast<int32_t>(rect.Left), static_cast<int32_t>(rect.Top) },
                         { rect.Right - rect.Left, rect.Bottom - rect.Top } };
    }

    // Derives both rectangles from the same four numbers, so they cover the same pixels although
    // the viewport is stored flipped and the scissor is not.
    void MakeViewportScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height, float nearDist, float farDist,
                             VkViewport& viewport, VkRect2D& scissor)
    {
        // For left 0, top 0, width 1920, height 1080 the viewport becomes y = 1080 with height
        // -1080, while the scissor below stays at offset (0, 0) with extent 1920 x 1080.
        viewport = MakeFlippedViewport(static_cast<float>(left), static_cast<float>(top), static_cast<float>(width),
                                       static_cast<float>(height), nearDist, farDist);
        // The scissor covers the viewport's own rectangle.
        scissor = MakeScissor(Rect{ left, top, left + width, top + height });
    }

    // The first digit of a rate is the width in pixels and the second the height, so
    // ShadingRate_2X4 shades one fragment per block 2 wide and 4 high.
    VkExtent2D GetFragmentSize(ShadingRate rate)
    {
        switch (rate)
        {
        case ShadingRate::ShadingRate_1X1: return { 1, 1 };
        case ShadingRate::ShadingRate_1X2: return { 1, 2 };
        case ShadingRate::ShadingRate_2X1: return { 2, 1 };
        case ShadingRate::ShadingRate_2X2: return { 2, 2 };
        case ShadingRate::ShadingRate_2X4: return { 2, 4 };
        case ShadingRate::ShadingRate_4X2: return { 4, 2 };
        case ShadingRate::ShadingRate_4X4: return { 4, 4 };
        default: CriticalError(L"Unknown shading rate.");
        }
    }

    // A combiner merges two rates, and the order matters for the first two cases: KEEP retains the
    // rate that came in, REPLACE takes the newly supplied one.
    VkFragmentShadingRateCombinerOpKHR GetVKShadingRateCombiner(ShadingRateCombiner combiner)
    {
        switch (combiner)
        {
        case ShadingRateCombiner::Passthrough: return VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR;
        case ShadingRateCombiner::Override:    return VK_FRAGMENT_SHADING_RATE_COMBINER_OP_REPLACE_KHR;
        case ShadingRateCombiner::Min:         return VK_FRAGMENT_SHADING_RATE_COMBINER_OP_MIN_KHR;
        case ShadingRateCombiner::Max:         return VK_FRAGMENT_SHADING_RATE_COMBINER_OP_MAX_KHR;
        case ShadingRateCombiner::Sum:         return VK_FRAGMENT_SHADING_RATE_COMBINER_OP_MUL_KHR;
        case ShadingRateCombiner::Mul:         return VK_FRAGMENT_SHADING_RATE_COMBINER_OP_MUL_KHR;
        default: CriticalError(L"Unknown shading rate combiner.");
        }
    }

    // A topology without a case here gives the MAX_ENUM value, which is not a topology Vulkan
    // accepts, so a new enumerator needs its own line. Unlike the shading-rate translations above,
    // this one raises no critical error.
    VkPrimitiveTopology GetVKPrimitiveTopology(PrimitiveTopology topology)
    {
        switch (topology)
        {
        case PrimitiveTopology::PointList:     return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        case PrimitiveTopology::LineList:      return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        case PrimitiveTopology::TriangleList:  return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        case PrimitiveTopology::TriangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        default:                               return VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
        }
    }

    namespace
    {
        VkCommandBuffer CmdBuffer(CommandList* pCmdList)
        {
            return pCmdList->GetImpl()->VKCmdBuffer();
        }

        // Dereferences the resource at once, so functions that accept a null resource have to test
        // for it before calling this, as WriteBufferImmediate does.
        const GPUResourceInternal* Internal(const GPUResource* pResource)
        {
            return pResource->GetImpl();
        }

        // Records exactly one image barrier, with no global memory or buffer barriers beside it.
        // It takes the layouts from the caller and does not go through ResourceBarrier, so callers
        // should put the image back in its earlier layout when they finish.
        void RecordImageBarrier(CommandList* pCmdList, VkPipelineStageFlags srcStages, VkPipelineStageFlags dstStages,
                                const VkImageMemoryBarrier& barrier)
        {
            pCmdList->GetImpl()->Calls().PipelineBarrier(CmdBuffer(pCmdList), srcStages, dstStages, 0, nullptr, 1, &barrier);
        }
    } // namespace

    //////////////////////////////////////////////////////////////////////////
    // Variable rate shading

    void SetShadingRate(CommandList* pCmdList, ShadingRate shadingRate, const ShadingRateCombiner* pCombiners,
                        const GPUResource* /*pShadingRateImage*/)
    {
        // Records only the base rate and the combiners; the image argument is not used. pCombiners
        // must point to two entries, because Vulkan applies the first between the pipeline and
        // primitive rates and the second between that result and the shading-rate attachment.
        const VkExtent2D fragmentSize = GetFragmentSize(shadingRate);
        const VkFragmentShadingRateCombinerOpKHR combiners[2] = { GetVKShadingRateCombiner(pCombiners[0]),
                                                                  GetVKShadingRateCombiner(pCombiners[1]) };
        DeviceInternal* pDevice = pCmdList->GetImpl()->GetDevice();
        // Devices without shading rates have no entry point; the VRS paths check the feature bits first.
        if (!pDevice->m_vkCmdSetFragmentShadingRateKHR)
        {
            LogError(L"Variable rate shading is not supported on this device; the shading rate is ignored.");
            return;
        }
        pDevice->m_vkCmdSetFragmentShadingRateKHR(CmdBuffer(pCmdList), &fragmentSize, combiners);
    }

    // Must be paired with EndVRSRendering on the same info, since each decides from Mode and
    // Combiners[1] whether the shading-rate image changes state. If the two saw different values,
    // the image would be left in, or moved from, the wrong state.
    void BeginVRSRendering(CommandList* pCmdList, const VariableShadingRateInfo* pVrsInfo)
    {
        if (pVrsInfo->Mode == VariableShadingMode::None)
            return;
        // The second combiner is the one that brings in the image's rate. With Passthrough the
        // image has no influence, so it needs no transition and only the base rate is set.
        if (pVrsInfo->Mode == VariableShadingMode::Image && pVrsInfo->Combiners[1] != ShadingRateCombiner::Passthrough)
        {
            // The image is expected in the ShaderResource state, and the transition is recorded
            // before any draw that reads rates from it.
            GPUResource* pResource = const_cast<Texture*>(pVrsInfo->ShadingRateImage)->GetResource();
            Barrier      barrier   = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::ShadingRateSource);
            ResourceBarrier(pCmdList, 1, &barrier);
            SetShadingRate(pCmdList, pVrsInfo->BaseShadingRate, pVrsInfo->Combiners, pResource);
            return;
        }
        SetShadingRate(pCmdList, pVrsInfo->BaseShadingRate, pVrsInfo->Combiners, nullptr);
    }

    void EndVRSRendering(CommandList* pCmdList, const VariableShadingRateInfo* pVrsInfo)
    {
        if (pVrsInfo->Mode == VariableShadingMode::None)
            return;
        // The same condition as in BeginVRSRendering, so the image returns to ShaderResource
        // exactly when it was taken out of it.
        if (pVrsInfo->Mode == VariableShadingMode::Image && pVrsInfo->Combiners[1] != ShadingRateCombiner::Passthrough)
        {
            GPUResource* pResource = const_cast<Texture*>(pVrsInfo->ShadingRateImage)->GetResource();
            Barrier      barrier   = Barrier::Transition(pResource, ResourceState::ShadingRateSource, ResourceState::ShaderResource);
            ResourceBarrier(pCmdList, 1, &barrier);
        }
        // The shading rate is command buffer state that outlives the pass. Resetting it to 1x1
        // with both combiners passing through keeps later draws from inheriting a coarse rate.
        const ShadingRateCombiner passthrough[2] = { ShadingRateCombiner::Passthrough, ShadingRateCombiner::Passthrough };
        SetShadingRate(pCmdList, ShadingRate::ShadingRate_1X1, passthrough, nullptr);
    }

    //////////////////////////////////////////////////////////////////////////
    // Work

    void Dispatch(CommandList* pCmdList, uint32_t numGroupX, uint32_t numGroupY, uint32_t numGroupZ)
    {
        // Vulkan itself accepts a zero count and does no work, but here it is a critical error, so
        // callers with a computed group count must skip the call when it comes to 0.
        if (numGroupX == 0 || numGroupY == 0 || numGroupZ == 0)
            CriticalError(L"One of the dispatch group sizes is 0. Please ensure at least 1 group per dispatch dimension.");
        vkCmdDispatch(CmdBuffer(pCmdList), numGroupX, numGroupY, numGroupZ);
    }

    void DrawInstanced(CommandList* pCmdList, uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertex,
                       uint32_t startInstance)
    {
        vkCmdDraw(CmdBuffer(pCmdList), vertexCountPerInstance, instanceCount, startVertex, startInstance);
    }

    // startIndex counts indices, not bytes, from the offset bound by SetIndexBuffer. baseVertex is
    // added to each index before the vertex is fetched and may be negative: index 5 with
    // baseVertex -2 reads vertex 3.
    void DrawIndexedInstanced(CommandList* pCmdList, uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex,
                              int32_t baseVertex, uint32_t startInstance)
    {
        vkCmdDrawIndexed(CmdBuffer(pCmdList), indexCountPerInstance, instanceCount, startIndex, baseVertex, startInstance);
    }

    // Expects the image in the colour attachment layout and returns it to that layout. It has to
    // be recorded outside a rendering scope, because vkCmdClearColorImage is not allowed inside
    // one.
    void ClearRenderTarget(CommandList* pCmdList, const ResourceViewInfo* pRendertargetView, const float clearColor[4])
    {
        VkImageSubresourceRange range = { VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS };

        VkImageMemoryBarrier barrier = MakeVkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        // Makes earlier attachment writes finish before the clear writes. The layout has to change
        // as well, since vkCmdClearColorImage does not accept the colour attachment layout.
        barrier.srcAccessMask        = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        barrier.dstAccessMask        = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.oldLayout            = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        barrier.newLayout            = VK_IMAGE_LAYOUT_GENERAL;
        barrier.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        barrier.image                = pRendertargetView->Image;
        barrier.subresourceRange     = range;
        RecordImageBarrier(pCmdList, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, barrier);

        VkClearColorValue       color      = { { clearColor[0], clearColor[1], clearColor[2], clearColor[3] } };
        // The clear writes mip 0 of layer 0, while the barriers around it cover all mips and
        // layers.
        VkImageSubresourceRange clearRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        vkCmdClearColorImage(CmdBuffer(pCmdList), pRendertargetView->Image, VK_IMAGE_LAYOUT_GENERAL, &color, 1, &clearRange);

        // Swapping both pairs turns the same structure into the way back: transfer write to
        // attachment write, general to colour attachment layout. Without it the image would stay
        // in the general layout and later passes would name the wrong one.
        std::swap(barrier.srcAccessMask, barrier.dstAccessMask);
        std::swap(barrier.oldLayout, barrier.newLayout);
        RecordImageBarrier(pCmdList, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, barrier);
    }

    void ClearRenderTarget(CommandList* pCmdList, const RasterView* pRenderTargetView, const float clearColor[4])
    {
        const ResourceViewInfo view = pRenderTargetView->GetResourceView();
        ClearRenderTarget(pCmdList, &view, clearColor);
    }

    // Unwraps the view and forwards to the overload below; the local copy has to live only until
    // that call returns.
    void ClearDepthStencil(CommandList* pCmdList, const RasterView* pDepthStencilView, uint8_t stencilValue)
    {
        const ResourceViewInfo view = pDepthStencilView->GetResourceView();
        ClearDepthStencil(pCmdList, &view, stencilValue);
    }

    void ClearDepthStencil(CommandList* pCmdList, const ResourceViewInfo* pDepthStencilView, uint8_t stencilValue)
    {
        // The depth convention is read from the configuration on the first clear and then kept for
        // the life of the process, so a later change to InvertedDepth has no effect here.
        // call_once makes the first read sound when several threads record at the same time.
        static std::once_flag s_invertedDepthOnce;
        static bool           s_invertedDepth = false;
        std::call_once(s_invertedDepthOnce, [] { s_invertedDepth = GetConfig()->InvertedDepth; });

        // The aspect follows from the view's format, so stencilValue matters only when that format
        // has a stencil part.
        const VkImageAspectFlags aspect = GetImageAspectMask(pDepthStencilView->Format);
        VkImageSubresourceRange  range  = { aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS };
        // Depth can be written in either the early or the late fragment tests, so both barriers
        // have to name both stages.
        constexpr VkPipelineStageFlags kDepthStages = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;

        VkImageMemoryBarrier barrier = MakeVkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcAccessMask        = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        barrier.dstAccessMask        = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.oldLayout            = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        barrier.newLayout            = VK_IMAGE_LAYOUT_GENERAL;
        barrier.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        barrier.image                = pDepthStencilView->Image;
        barrier.subresourceRange     = range;
        RecordImageBarrier(pCmdList, kDepthStages, VK_PIPELINE_STAGE_TRANSFER_BIT, barrier);

        constexpr float          kFarDepth         = 1.0f;
        constexpr float          kFarDepthInverted = 0.0f;
        // Clears to the farthest depth, so that the first geometry drawn passes the depth test:
        // 1.0 normally, 0.0 when depth is inverted and near surfaces hold the larger values.
        VkClearDepthStencilValue value             = { s_invertedDepth ? kFarDepthInverted : kFarDepth, stencilValue };
        VkImageSubresourceRange  clearRange        = { aspect, 0, 1, 0, 1 };
        vkCmdClearDepthStencilImage(CmdBuffer(pCmdList), pDepthStencilView->Image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &clearRange);

        // Turns the barrier round, as in ClearRenderTarget, so that the depth tests that follow
        // wait for the clear and find the image in its attachment layout again.
        std::swap(barrier.srcAccessMask, barrier.dstAccessMask);
        std::swap(barrier.oldLayout, barrier.newLayout);
        RecordImageBarrier(pCmdList, VK_PIPELINE_STAGE_TRANSFER_BIT, kDepthStages, barrier);
    }

    // Records nothing and ignores both arguments, so calling it has no effect on this backend.
    void SetAllResourceViewHeaps(CommandList* /*pCmdList*/, ResourceViewAllocator* /*pAllocator*/) {}

    // Clears the whole image, not just the part the view selects; pGpuView serves only to check
    // that the caller holds a texture UAV. The checks run before anything is recorded.
    void ClearUAVFloat(CommandList* pCmdList, const GPUResource* pResource, const ResourceViewInfo* pGpuView,
                       const ResourceViewInfo* /*pCpuView*/, const float clearColor[4])
    {
        if (!pResource || pResource->GetOwnerType() != OwnerType::Texture)
            CriticalError(L"ClearUAVFloat can only be called on textures");
        const GPUResourceInternal* pImage = Internal(pResource);
        const VkFormat             format = pImage->GetImageCreateInfo().format;
        // Stencil-only formats count too: they have no colour aspect to clear.
        if (IsDepthFormat(format) || HasStencil(format))
            CriticalError(L"Clear of depth/stencil texture UAV not supported");
        if (!pGpuView || pGpuView->Type != ResourceViewType::TextureUAV)
            CriticalError(L"Cannot call ClearUAVFloat on this type of resource or resource view");
        // The clear is recorded in the general layout, which only the unordered-access state has.
        for (uint32_t i = 0; i < pResource->GetSubresourceCount(); ++i)
        {
            // Each subresource is checked, because the barrier and the clear name the general
            // layout for all of them; one mip in another state would make that layout wrong.
            if (pResource->GetCurrentResourceState(i) != ResourceState::UnorderedAccess)
                CriticalError(L"ClearUAVFloat needs resource %ls in the UnorderedAccess state", pResource->GetName().c_str());
        }

        // Every mip and layer (a Direct3D 12 view clear reaches only the view's mip).
        VkImageSubresourceRange range = { GetImageAspectMask(format), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS };
        VkImageMemoryBarrier    barrier = MakeVkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.srcAccessMask           = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask           = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.oldLayout               = VK_IMAGE_LAYOUT_GENERAL;
        barrier.newLayout               = VK_IMAGE_LAYOUT_GENERAL;
        barrier.srcQueueFamilyIndex     = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex     = VK_QUEUE_FAMILY_IGNORED;
        barrier.image                   = pImage->VKImage();
        barrier.subresourceRange        = range;
        // Earlier shader access is done before the clear writes, and the clear is visible to later
        // shader access, as for a shader's own write to the view.
        RecordImageBarrier(pCmdList, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, barrier);

        VkClearColorValue value;
        std::copy(clearColor, clearColor + 4, value.float32);
        vkCmdClearColorImage(CmdBuffer(pCmdList), pImage->VKImage(), VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);

        // Only the access masks are swapped, as both layouts are already general. Shader reads and
        // writes in later commands then wait for the clear.
        std::swap(barrier.srcAccessMask, barrier.dstAccessMask);
        RecordImageBarrier(pCmdList, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, barrier);
    }

    // Offsets and size are in bytes. No barrier is recorded, so the source must already be
    // readable and the destination writable by transfers, and earlier writes to either must be
    // synchronised by the caller.
    void CopyBufferRegion(CommandList* pCmdList, const BufferCopyDesc* pCopyDesc)
    {
        VkBufferCopy region = { pCopyDesc->SrcOffset, pCopyDesc->DstOffset, pCopyDesc->Size };
        vkCmdCopyBuffer(CmdBuffer(pCmdList), Internal(pCopyDesc->pSource)->VKBuffer(), Internal(pCopyDesc->pDestination)->VKBuffer(),
                        1, &region);
    }

    // Writes values[i] at byte offsets[i]. All offsets are checked before the first update is
    // recorded, and neighbouring words are gathered into runs so that they share one command.
    void WriteBufferImmediate(CommandList* pCmdList, const GPUResource* pResource, uint32_t count, const uint32_t* offsets,
                              const uint32_t* values)
    {
        // vkCmdUpdateBuffer is a transfer command, which a rendering scope does not allow.
        if (pCmdList->IsInRaster())
            CriticalError(L"WriteBufferImmediate cannot be recorded between BeginRaster and EndRaster");
        if (pResource == nullptr || !Internal(pResource)->IsBuffer())
            CriticalError(L"WriteBufferImmediate can only write buffers");
        const VkDeviceSize size = Internal(pResource)->GetBufferCreateInfo().size;
        for (uint32_t i = 0; i < count; ++i)
        {
            // An offset must be a multiple of 4 and its whole word must fit: in a 16-byte buffer
            // 12 passes (12 + 4 = 16), while 16 fails (20 > 16) and 6 fails the alignment. The sum
            // is made in 64 bits, since 0xFFFFFFFC + 4 would wrap to 0 in 32 bits and pass.
            if (offsets[i] % sizeof(uint32_t) != 0 || VkDeviceSize(offsets[i]) + sizeof(uint32_t) > size)
                CriticalError(L"WriteBufferImmediate: offset %u does not hold a word of the %llu-byte buffer %ls", offsets[i],
                              static_cast<unsigned long long>(size), pResource->GetName().c_str());
        }
        // Each run takes WordCount consecutive entries from values, starting at FirstValue, and
        // writes them at Offset; a run of 3 words updates 12 bytes. The data is copied into the
        // command buffer while recording, so the caller's arrays need not outlive this call.
        for (const BufferWordRun& run : SplitBufferWordRuns(count, offsets))
            pCmdList->GetImpl()->Calls().UpdateBuffer(CmdBuffer(pCmdList), Internal(pResource)->VKBuffer(), run.Offset,
                                                      VkDeviceSize(run.WordCount) * sizeof(uint32_t), &values[run.FirstValue]);
    }

    // The destination must be an image in the transfer destination layout; the source may be an
    // image in the transfer source layout, or a buffer. Both paths touch mip 0 only and start at
    // the origin.
    void CopyTextureRegion(CommandList* pCmdList, const TextureCopyDesc* pCopyDesc)
    {
        const GPUResourceInternal* pSrc      = Internal(pCopyDesc->pSource);
        const GPUResourceInternal* pDst      = Internal(pCopyDesc->pDestination);
        const VkImageCreateInfo    dstInfo   = pDst->GetImageCreateInfo();
        if (pSrc->IsImage())
        {
            const VkImageCreateInfo srcInfo = pSrc->GetImageCreateInfo();
            VkImageCopy             region  = {};
            // The last three numbers are mip level, first layer and layer count, so an
            // image-to-image copy moves one layer, whereas the buffer path below fills all layers.
            region.srcSubresource           = { GetImageAspectMask(srcInfo.format), 0, 0, 1 };
            region.dstSubresource           = { GetImageAspectMask(dstInfo.format), 0, 0, 1 };
            // The smaller size on each axis keeps the copy inside both images: 256 x 256 into 128
            // x 64 copies the 128 x 64 corner at the origin. Where the destination is larger, the
            // rest of it is left untouched.
            region.extent                   = { std::min(srcInfo.extent.width, dstInfo.extent.width),
                                                std::min(srcInfo.extent.height, dstInfo.extent.height),
                                                std::min(srcInfo.extent.depth, dstInfo.extent.depth) };
            vkCmdCopyImage(CmdBuffer(pCmdList), pSrc->VKImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pDst->VKImage(),
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        }
        else
        {
            // Zero-initialising also sets the buffer offset, row length and image height to 0,
            // which Vulkan reads as data that starts at byte 0 and is tightly packed. A source
            // with padded rows would come out skewed.
            VkBufferImageCopy region = {};
            region.imageSubresource  = { GetImageAspectMask(dstInfo.format), 0, 0, dstInfo.arrayLayers };
            region.imageExtent       = dstInfo.extent;
            pCmdList->GetImpl()->Calls().CopyBufferToImage(CmdBuffer(pCmdList), pSrc->VKBuffer(), pDst->VKImage(),
                                                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, region);
        }
    }

    // Ends the recording that the constructor began. It must come after the last recorded command
    // and before submission; a failure is only logged.
    void CloseCmdList(CommandList* pCmdList)
    {
        if (vkEndCommandBuffer(CmdBuffer(pCmdList)) != VK_SUCCESS)
            LogError(L"Failed to end recording into a command buffer");
    }

    // Takes effect only for pipelines that declare the topology as dynamic state; others use the
    // topology they were created with.
    void SetPrimitiveTopology(CommandList* pCmdList, PrimitiveTopology topology)
    {
        DeviceInternal* pDevice = pCmdList->GetImpl()->GetDevice();
        if (!pDevice->m_vkCmdSetPrimitiveTopologyEXT)
        {
            LogError(L"Extended dynamic state is not supported on this device; the primitive topology cannot be set.");
            return;
        }
        pDevice->m_vkCmdSetPrimitiveTopologyEXT(CmdBuffer(pCmdList), GetVKPrimitiveTopology(topology));
    }

    void SetScissorRects(CommandList* pCmdList, uint32_t numRects, const Rect* pRectList)
    {
        // The count is cut to the size of the array below, so surplus rectangles are dropped after
        // an error is logged and the first kMaxScissorRects still apply.
        if (numRects > kMaxScissorRects)
        {
            LogError(L"Cannot set more than 8 scissors sets");
            numRects = kMaxScissorRects;
        }
        VkRect2D scissors[kMaxScissorRects];
        for (uint32_t i = 0; i < numRects; ++i)
            scissors[i] = MakeScissor(pRectList[i]);
        vkCmdSetScissor(CmdBuffer(pCmdList), 0, numRects, scissors);
    }

    // Sets viewport 0 only and leaves the scissor as it was; SetViewportScissorRect sets both
    // together.
    void SetViewport(CommandList* pCmdList, const Viewport* pViewport)
    {
        const VkViewport viewport = MakeFlippedViewport(pViewport->X, pViewport->Y, pViewport->Width, pViewport->Height,
                                                        pViewport->MinDepth, pViewport->MaxDepth);
        vkCmdSetViewport(CmdBuffer(pCmdList), 0, 1, &viewport);
    }

    void SetViewportScissorRect(CommandList* pCmdList, uint32_t left, uint32_t top, uint32_t width, uint32_t height, float nearDist,
                                float farDist)
    {
        VkViewport viewport = {};
        VkRect2D   scissor  = {};
        MakeViewportScissor(left, top, width, height, nearDist, farDist, viewport, scissor);
        vkCmdSetViewport(CmdBuffer(pCmdList), 0, 1, &viewport);
        vkCmdSetScissor(CmdBuffer(pCmdList), 0, 1, &scissor);
    }

    // Binds buffers and offsets only. vkCmdBindVertexBuffers carries no stride, so that comes from
    // the pipeline's vertex input.
    void SetVertexBuffers(CommandList* pCmdList, uint32_t startSlot, uint32_t numBuffers, const BufferAddressInfo* pVertexBufferView)
    {
        // Keeps the loop inside the two fixed arrays; views beyond kMaxVertexBuffers are not
        // bound. The cap applies to the count alone, so startSlot plus the count must still lie
        // within the device's binding limit.
        numBuffers = std::min(numBuffers, kMaxVertexBuffers);
        VkBuffer     buffers[kMaxVertexBuffers];
        VkDeviceSize offsets[kMaxVertexBuffers];
        for (uint32_t i = 0; i < numBuffers; ++i)
        {
            buffers[i] = Internal(pVertexBufferView[i].pResource)->VKBuffer();
            offsets[i] = pVertexBufferView[i].Offset;
        }
        vkCmdBindVertexBuffers(CmdBuffer(pCmdList), startSlot, numBuffers, buffers, offsets);
    }

    void SetIndexBuffer(CommandList* pCmdList, const BufferAddressInfo* pIndexBufferView)
    {
        // Any format other than Uint16 is bound as 32-bit indices. The offset passed below must be
        // a multiple of the index size, 2 or 4 bytes.
        const VkIndexType indexType = pIndexBufferView->IndexFormat == IndexType::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32;
        vkCmdBindIndexBuffer(CmdBuffer(pCmdList), Internal(pIndexBufferView->pResource)->VKBuffer(), pIndexBufferView->Offset, indexType);
    }

} // namespace vessra

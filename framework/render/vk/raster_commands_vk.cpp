/*
 * Records the start and end of dynamic rendering, pipeline binding and indirect commands.
 * BeginRasterViews turns resource views into Vulkan attachments, derives the render area from them
 * and optionally attaches a shading-rate image; EndRaster closes what it opened. The two share the
 * command list's in-raster flag, and the shading-rate setup and teardown lie outside the rendering
 * scope, before its begin and after its end. Binding and indirect commands translate engine types
 * and pass them to the command buffer.
 */
#include "command_list_vk.h"
#include "device_calls_vk.h"

#include "device_vk.h"
#include "gpu_resource_vk.h"
#include "pipeline_object_vk.h"
#include "resource_format_vk.h"
#include "resource_view_vk.h"
#include "vk_check.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/raster_view.h"
#include "render/texture.h"
#include "render/buffer.h"
#include "render/indirect_workload.h"

#include <algorithm>
#include <bit>

// Recording functions that work on views, pipelines and indirect workloads.
namespace vessra
{
    namespace
    {
        // Starting point of the render-area minimum: larger than any attachment.
        constexpr uint32_t kRenderAreaStart = 10000000;
    } // namespace

    // Takes the smallest width and the smallest height separately, since the area must fit inside
    // every attachment: 1920x1080 with 1280x2048 gives 1280x1080. With no view at all the huge
    // start value comes back, which is why BeginRasterViews rejects that case first.
    VkExtent2D GetRenderAreaExtent(uint32_t numRenderTargets, const ResourceViewInfo* const* pRenderTargets, const ResourceViewInfo* pDepthView)
    {
        VkExtent2D extent = { kRenderAreaStart, kRenderAreaStart };
        if (pDepthView)
            extent = { std::min(extent.width, pDepthView->Width), std::min(extent.height, pDepthView->Height) };
        // The first numRenderTargets pointers must not be null.
        for (uint32_t i = 0; i < numRenderTargets; ++i)
            extent = { std::min(extent.width, pRenderTargets[i]->Width), std::min(extent.height, pRenderTargets[i]->Height) };
        return extent;
    }

    // Finds how many pixels one texel of the shading-rate image covers, width and height on their
    // own. A limit of 0 means that the limit does not apply.
    VkExtent2D GetShadingRateTexelSize(VkExtent2D renderArea, VkExtent2D imageExtent, VkExtent2D minTexel, VkExtent2D maxTexel)
    {
        auto edge = [](uint32_t area, uint32_t image, uint32_t lowest, uint32_t highest) {
            // Rounds up so that the image reaches the far edge: 1081 pixels over 135 texels give
            // 9, where plain division would give 8 and cover only 1080. An empty image counts as
            // ratio 1 and avoids dividing by zero.
            const uint32_t ratio = image == 0 ? 1u : std::max((area + image - 1) / image, 1u);
            // Vulkan wants a power of two, so a ratio of 9 becomes 16 and a ratio of 8 stays 8.
            uint32_t       texel = std::bit_ceil(ratio);
            if (lowest != 0)
                texel = std::max(texel, lowest);
            // Applied last, so the upper limit wins if the two ever conflict.
            if (highest != 0)
                texel = std::min(texel, highest);
            return texel;
        };
        return { edge(renderArea.width, imageExtent.width, minTexel.width, maxTexel.width),
                 edge(renderArea.height, imageExtent.height, minTexel.height, maxTexel.height) };
    }

    void BeginRasterViews(CommandList* pCmdList, uint32_t numRenderTargets, const ResourceViewInfo* const* pRenderTargets,
                          const ResourceViewInfo* pDepthView, const VariableShadingRateInfo* pVrsInfo, bool readOnlyDepth)
    {
        // Only a warning; recording carries on and a second begin is issued.
        if (pCmdList->IsInRaster())
            LogWarning(L"Calling BeginRaster before previous EndRaster. Strangeness or crashes may occur.");
        // The excess is dropped before the loop below, which writes into an array of exactly
        // kMaxRenderTargets entries.
        if (numRenderTargets > kMaxRenderTargets)
        {
            LogWarning(L"Cannot set more than 8 render targets.");
            numRenderTargets = kMaxRenderTargets;
        }
        // Without any target there is no size to render at.
        if (numRenderTargets == 0 && !pDepthView)
        {
            LogError(L"BeginRaster needs at least one render target or a depth target; nothing is begun.");
            return;
        }

        // Has to come before rendering begins: it may change the shading-rate image's layout, and
        // such a barrier is not allowed inside dynamic rendering.
        if (pVrsInfo)
            BeginVRSRendering(pCmdList, pVrsInfo);

        // Left uninitialised beyond numRenderTargets; colorAttachmentCount keeps Vulkan from
        // reading further.
        VkRenderingAttachmentInfo colorAttachments[kMaxRenderTargets];
        for (uint32_t i = 0; i < numRenderTargets; ++i)
        {
            colorAttachments[i]             = MakeVkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
            colorAttachments[i].imageView   = pRenderTargets[i]->View;
            colorAttachments[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            // Existing contents are loaded and kept, so beginning a raster pass never clears a
            // target.
            colorAttachments[i].loadOp      = VK_ATTACHMENT_LOAD_OP_LOAD;
            colorAttachments[i].storeOp     = VK_ATTACHMENT_STORE_OP_STORE;
        }

        VkRenderingAttachmentInfo depthAttachment = MakeVkStruct<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
        const bool                stencil         = pDepthView && HasStencil(pDepthView->Format);
        if (pDepthView)
        {
            depthAttachment.imageView   = pDepthView->View;
            depthAttachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
            if (readOnlyDepth)
            {
                // The layout the barriers keep a read-only depth image in; nothing to store.
                depthAttachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
                depthAttachment.storeOp     = VK_ATTACHMENT_STORE_OP_NONE_KHR;
            }
            else
            {
                // The same attachment struct is reused for stencil below, so a format with stencil
                // needs the layout that covers both aspects.
                depthAttachment.imageLayout = stencil ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
                depthAttachment.storeOp     = VK_ATTACHMENT_STORE_OP_STORE;
            }
        }

        VkRenderingInfo renderingInfo      = MakeVkStruct<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
        renderingInfo.renderArea.extent    = GetRenderAreaExtent(numRenderTargets, pRenderTargets, pDepthView);
        renderingInfo.layerCount           = 1;
        renderingInfo.viewMask             = 0;
        renderingInfo.colorAttachmentCount = numRenderTargets;
        renderingInfo.pColorAttachments    = colorAttachments;
        renderingInfo.pDepthAttachment     = pDepthView ? &depthAttachment : nullptr;
        // Stays null for depth-only formats, to agree with the undefined stencil format such a
        // pipeline is created with.
        renderingInfo.pStencilAttachment   = stencil ? &depthAttachment : nullptr;

        DeviceCalls& calls = pCmdList->GetImpl()->Calls();
        VkRenderingFragmentShadingRateAttachmentInfoKHR shadingRateAttachment =
            MakeVkStruct<VkRenderingFragmentShadingRateAttachmentInfoKHR>(VK_STRUCTURE_TYPE_RENDERING_FRAGMENT_SHADING_RATE_ATTACHMENT_INFO_KHR);
        if (pVrsInfo && pVrsInfo->Mode == VariableShadingMode::Image)
        {
            // BeginVRSRendering moves the image into the attachment layout only when its combiner
            // reads it; attached in any other layout it would not match what the driver finds.
            const GPUResource* pRateResource = pVrsInfo->ShadingRateImage ? pVrsInfo->ShadingRateImage->GetResource() : nullptr;
            // The tracked state stands for the layout given to the attachment below; if it
            // differs, the image is left out and rendering starts without it.
            const bool inAttachmentState =
                pRateResource && pRateResource->GetCurrentResourceState() == ResourceState::ShadingRateSource;
            RasterViewAllocator* pRasterViews = GetRasterViewAllocator();
            if (!calls.AttachesShadingRateImages())
                LogWarning(L"This device cannot take a shading-rate image; the image is ignored.");
            else if (inAttachmentState && pRasterViews)
            {
                // The allocator returns the view for the whole image; the call asks for a 2D view
                // and passes -1 for the three remaining selectors.
                const RasterView* pRateView =
                    pRasterViews->RequestRasterView(pVrsInfo->ShadingRateImage, TextureDimension::Texture2D, -1, -1, -1);
                const ResourceViewInfo rateView = pRateView->GetResourceView();
                const VRSFeatureInfo&  vrs      = pCmdList->GetImpl()->GetDevice()->GetShadingRateAttachmentInfo();
                shadingRateAttachment.imageView   = rateView.View;
                shadingRateAttachment.imageLayout = VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR;
                // Uses the final render area, so it must come after GetRenderAreaExtent has filled
                // it in.
                shadingRateAttachment.shadingRateAttachmentTexelSize =
                    GetShadingRateTexelSize(renderingInfo.renderArea.extent, { rateView.Width, rateView.Height },
                                            { vrs.MinTileSize[0], vrs.MinTileSize[1] }, { vrs.MaxTileSize[0], vrs.MaxTileSize[1] });
                // Chained only once the attachment is complete; on all other paths rendering
                // begins without a shading-rate attachment.
                renderingInfo.pNext = &shadingRateAttachment;
            }
        }

        // Reads the attachment structs through pointers, so they are all locals of this function
        // that are still in scope here.
        calls.BeginRendering(pCmdList->GetImpl()->VKCmdBuffer(), renderingInfo);
        pCmdList->SetInRaster(true);
    }

    void EndRaster(CommandList* pCmdList, const VariableShadingRateInfo* pVrsInfo)
    {
        // BeginRasterViews can return without beginning anything, and Vulkan forbids an end
        // without a begin, so the flag decides.
        if (pCmdList->IsInRaster())
            pCmdList->GetImpl()->GetDevice()->m_vkCmdEndRenderingKHR(pCmdList->GetImpl()->VKCmdBuffer());
        // Rendering is closed before EndVRSRendering runs, mirroring the order at the start.
        pCmdList->SetInRaster(false);
        if (pVrsInfo)
            EndVRSRendering(pCmdList, pVrsInfo);
    }

    // Binds the pipeline and nothing else: viewport, scissor and its other dynamic states have to
    // be set on the command list separately.
    void SetPipelineState(CommandList* pCmdList, const PipelineObject* pPipeline)
    {
        VkPipelineBindPoint bindPoint = VK_PIPELINE_BIND_POINT_MAX_ENUM;
        switch (pPipeline->GetPipelineType())
        {
        case PipelineType::Graphics: bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS; break;
        case PipelineType::Compute:  bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE; break;
        default:
            LogError(L"Unknown pipeline type");
            return;
        }
        vkCmdBindPipeline(pCmdList->GetImpl()->VKCmdBuffer(), bindPoint, pPipeline->GetImpl()->GetPipeline());
    }

    // Records no barrier, so the argument buffer must already be readable as indirect arguments.
    void ExecuteIndirect(CommandList* pCmdList, const IndirectWorkload* pIndirectWorkload, const Buffer* pArgumentBuffer,
                         uint32_t maxCommandCount, uint32_t argumentOffset)
    {
        // The buffer may be a range inside a larger resource: with a range starting at 4096 and an
        // argumentOffset of 32, commands are read from byte 4128.
        const BufferAddressInfo info   = pArgumentBuffer->GetAddressInfo();
        const VkBuffer          buffer = info.pResource->GetImpl()->VKBuffer();
        // The argument offset counts from the start of the buffer's own range.
        const VkDeviceSize offset = info.Offset + argumentOffset;
        VkCommandBuffer    cmd    = pCmdList->GetImpl()->VKCmdBuffer();
        DeviceCalls&       calls  = pCmdList->GetImpl()->Calls();
        switch (pIndirectWorkload->GetCommandType())
        {
        // Draws pass maxCommandCount as the number of argument records, spaced by the workload's
        // stride.
        case IndirectCommandType::Draw:
            calls.DrawIndirect(cmd, buffer, offset, maxCommandCount, pIndirectWorkload->GetArgumentStride());
            break;
        case IndirectCommandType::DrawIndexed:
            calls.DrawIndexedIndirect(cmd, buffer, offset, maxCommandCount, pIndirectWorkload->GetArgumentStride());
            break;
        // One set of group counts is read at the offset; the count and the stride play no part
        // here.
        case IndirectCommandType::Dispatch:
            calls.DispatchIndirect(cmd, buffer, offset);
            break;
        default:
            LogWarning(L"Unsupported command type for indirect workload.");
            break;
        }
    }

} // namespace vessra

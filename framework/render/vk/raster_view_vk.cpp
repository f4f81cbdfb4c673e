/*
 * Turns raster views into the ResourceViewInfo records a Vulkan raster pass is begun with. A
 * RasterView that holds a view answers from its slot 0, and one that holds none stands for the
 * swap chain's current back buffer. BeginRaster collects the color and optional depth records and
 * passes them on to BeginRasterViews.
 */
#include "render/raster_view.h"

#include "barrier_vk.h"
#include "command_list_vk.h"
#include "resource_view_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/gpu_resource.h"
#include "render/swap_chain.h"
#include "render/texture.h"

#include <algorithm>

namespace vessra
{
    ResourceViewInfo RasterView::GetResourceView() const
    {
        if (m_pView)
            return m_pView->GetViewInfo(0);
        // Looked up on each call, because the back buffer index changes as frames are presented.
        const SwapChain* pSwapChain = GetSwapChain();
        if (pSwapChain == nullptr || pSwapChain->GetBackBufferRTV() == nullptr)
            CriticalError(L"The swap chain's render target was requested without a swap chain.");
        return pSwapChain->GetBackBufferRTV()->GetViewInfo(pSwapChain->GetBackBufferIndex());
    }

    // [SECTION] Recording

    void BeginRaster(CommandList* pCmdList, uint32_t numRasterViews, const RasterView* const* pRenderTargets,
                     const RasterView* pDepthView, const VariableShadingRateInfo* pVrsInfo)
    {
        // Views beyond kMaxRenderTargets are dropped here, which keeps the loop inside the fixed
        // arrays.
        const uint32_t          count = std::min(numRasterViews, kMaxRenderTargets);
        ResourceViewInfo        targets[kMaxRenderTargets];
        const ResourceViewInfo* pTargets[kMaxRenderTargets] = {};
        for (uint32_t i = 0; i < count; ++i)
        {
            targets[i]  = pRenderTargets[i]->GetResourceView();
            pTargets[i] = &targets[i];
        }
        ResourceViewInfo depth;
        if (pDepthView)
            depth = pDepthView->GetResourceView();
        if (numRasterViews > kMaxRenderTargets)
            LogWarning(L"Cannot set more than 8 render targets.");
        // A depth image the caller moved into a read-only state is attached read-only.
        bool readOnlyDepth = false;
        // A depth view without a texture has no state to query and stays writable.
        if (pDepthView && pDepthView->GetTexture() != nullptr)
            readOnlyDepth = IsReadOnlyDepthState(pDepthView->GetTexture()->GetResource()->GetCurrentResourceState());
        BeginRasterViews(pCmdList, count, pTargets, pDepthView ? &depth : nullptr, pVrsInfo, readOnlyDepth);
    }

} // namespace vessra

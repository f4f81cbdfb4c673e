/*
 * Resolves a raster view to its descriptor record: slot 0 of its own view if it has one, otherwise
 * the swap chain's render target for the current back buffer, looked up on each call.
 */
#include "render/raster_view.h"

#include "resource_view_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/swap_chain.h"

namespace vessra
{
    ResourceViewInfo RasterView::GetResourceView() const
    {
        if (m_pView)
            return m_pView->GetViewInfo(0);
        const SwapChain* pSwapChain = GetSwapChain();
        if (pSwapChain == nullptr || pSwapChain->GetBackBufferRTV() == nullptr)
            CriticalError(L"The swap chain's render target was requested without a swap chain.");
        return pSwapChain->GetBackBufferRTV()->GetViewInfo(pSwapChain->GetBackBufferIndex());
    }

} // namespace vessra

/*
 * Caches render-target and depth views per texture, so that a repeated request finds the view
 * built earlier. A request looks up the texture's entry, then a view with equal parameters, and on
 * a miss takes one slot from the resource view allocator and binds it as it constructs the view.
 * Resizing rebinds the cached views in place, so pointers already handed out stay valid. Entries
 * hold unowned texture pointers that the resize pass dereferences, so a texture's views must be
 * released before the texture goes away.
 */
#include "raster_view.h"

#include "gpu_resource.h"
#include "texture.h"

#include "core/assert.h"
#include "core/framework.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // The choice rests on the creation flags, not the format, and both slot allocation and
        // binding go through it, so the heap a slot comes from matches the type bound into it.
        ResourceViewType RasterViewType(const Texture* pTexture)
        {
            return HasFlag(pTexture->GetDesc().Flags, ResourceFlags::AllowDepthStencil) ? ResourceViewType::DSV : ResourceViewType::RTV;
        }
    } // namespace

    // [SECTION] Raster view

    RasterView::RasterView(const Texture* pTexture, TextureDimension dimension, int32_t mip, int32_t arraySize, int32_t firstSlice,
                           std::unique_ptr<ResourceView> pView)
        : m_pTexture(pTexture)
        , m_dimension(dimension)
        , m_mip(mip)
        , m_arraySize(arraySize)
        , m_firstSlice(firstSlice)
        , m_pView(std::move(pView))
    {
        // Swap-chain targets arrive without a slot, so there is nothing to bind for them.
        if (m_pView)
            Rebind();
    }

    RasterView::~RasterView() = default;

    void RasterView::Rebind()
    {
        // The resource and description are read from the texture on each call, which is how a
        // recreated image gets picked up. The last argument is slot 0, the one slot the view was
        // allocated with.
        m_pView->BindTextureResource(m_pTexture->GetResource(), m_pTexture->GetDesc(), RasterViewType(m_pTexture), m_dimension,
                                     m_mip, m_arraySize, m_firstSlice, 0);
    }

    // [SECTION] Allocator

    RasterViewAllocator::RasterViewAllocator()
    {
        // Without a framework there is nothing to register with, and OnResourceResized then has to
        // be called by hand.
        if (Framework* pFramework = GetFramework())
            pFramework->AddResourceResizedListener(this);
    }

    RasterViewAllocator::~RasterViewAllocator() = default;

    const RasterView* RasterViewAllocator::RequestRasterView(const Texture* pTexture, TextureDimension dimension, int32_t mip,
                                                             int32_t arraySize, int32_t firstSlice)
    {
        if (pTexture == nullptr)
            CriticalError(L"A raster view was requested for no texture.");

        // Held from the lookup to the insertion, so two threads asking for the same view cannot
        // both miss and build it twice. The slot allocation below takes the view allocator's own
        // lock while this one is held.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto entry = std::find_if(m_entries.begin(), m_entries.end(), [pTexture](const Entry& e) { return e.pTexture == pTexture; });
        if (entry != m_entries.end())
        {
            // The parameters of later swap-chain requests are ignored; the view keeps those of the
            // first.
            if (pTexture->IsSwapChain() && !entry->Views.empty())
                return entry->Views.front().get();
            for (const std::unique_ptr<RasterView>& view : entry->Views)
            {
                // The arguments are compared as passed, so a request with mip -1 and one with mip
                // 0 get two separate views and use two slots.
                if (view->GetDimension() == dimension && view->GetMip() == mip && view->GetArraySize() == arraySize &&
                    view->GetFirstSlice() == firstSlice)
                    return view.get();
            }
        }

        std::unique_ptr<ResourceView> pSlot;
        if (!pTexture->IsSwapChain())
        {
            ResourceViewAllocator* pAllocator = GetResourceViewAllocator();
            if (pAllocator == nullptr)
                CriticalError(L"Could not allocate a new RasterView, critical exception");
            pSlot = RasterViewType(pTexture) == ResourceViewType::DSV ? pAllocator->AllocateCPUDepthViews(1)
                                                                      : pAllocator->AllocateCPURenderViews(1);
            if (!pSlot)
                CriticalError(L"Could not allocate a new RasterView, critical exception");
        }
        auto pView = std::make_unique<RasterView>(pTexture, dimension, mip, arraySize, firstSlice, std::move(pSlot));

        if (entry == m_entries.end())
        {
            // Appending may reallocate the vector and invalidate the iterator, so it is fetched
            // again.
            m_entries.push_back({ pTexture, {} });
            entry = std::prev(m_entries.end());
        }
        // Views sit behind unique_ptr, so the returned address survives growth of either vector.
        entry->Views.push_back(std::move(pView));
        return entry->Views.back().get();
    }

    void RasterViewAllocator::OnResourceResized()
    {
        // The mutex is not recursive, so nothing reached from Rebind may call back into this
        // allocator.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Entry& entry : m_entries)
        {
            const GPUResource* pResource = entry.pTexture->GetResource();
            // Swap-chain views have no slot and Rebind would dereference null, so this skip is
            // required.
            if (entry.pTexture->IsSwapChain() || pResource == nullptr || !pResource->IsResizable())
                continue;
            for (std::unique_ptr<RasterView>& view : entry.Views)
                view->Rebind();
        }
    }

    void RasterViewAllocator::ReleaseTextureViews(const Texture* pTexture)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Destroys the views too, so pointers from RequestRasterView for this texture dangle
        // afterwards. A texture without an entry is a no-op.
        std::erase_if(m_entries, [pTexture](const Entry& entry) { return entry.pTexture == pTexture; });
    }

    size_t RasterViewAllocator::GetViewCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t count = 0;
        for (const Entry& entry : m_entries)
            count += entry.Views.size();
        return count;
    }

    void ReleaseRasterViews(const Texture* pTexture)
    {
        // Checked before the allocator is looked up, so textures destroyed after the framework has
        // gone return early.
        if (GetFramework() == nullptr)
            return;
        if (RasterViewAllocator* pAllocator = GetRasterViewAllocator())
            pAllocator->ReleaseTextureViews(pTexture);
    }

} // namespace vessra

#pragma once

#include "resource_view.h"

#include "core/resource_resized_listener.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vessra
{
    class Texture;
    struct ResourceViewInfo;

    // A render-target or depth view of one texture with fixed view parameters.
    class RasterView
    {
    public:
        RasterView(const Texture* pTexture, TextureDimension dimension, int32_t mip, int32_t arraySize, int32_t firstSlice,
                   std::unique_ptr<ResourceView> pView);
        ~RasterView();

        RasterView(const RasterView&)            = delete;
        RasterView& operator=(const RasterView&) = delete;

        // For a swap-chain target: the view of the current back buffer.
        ResourceViewInfo GetResourceView() const;

        const Texture*   GetTexture() const { return m_pTexture; }
        TextureDimension GetDimension() const { return m_dimension; }
        int32_t          GetMip() const { return m_mip; }
        int32_t          GetArraySize() const { return m_arraySize; }
        int32_t          GetFirstSlice() const { return m_firstSlice; }

        // Binds the view again to the texture's current image (after the image was recreated).
        void Rebind();

    private:
        const Texture*                m_pTexture = nullptr; // not owned
        TextureDimension              m_dimension;
        int32_t                       m_mip;
        int32_t                       m_arraySize;
        int32_t                       m_firstSlice;
        std::unique_ptr<ResourceView> m_pView; // one slot; null for a swap-chain target
    };

    // Makes each render-target and depth view once per distinct request and keeps it until the
    // texture is destroyed (see ReleaseRasterViews) or the allocator ends. Follows resizes from
    // its construction when a framework exists. Textures die on loader threads too, so every
    // call takes the allocator's lock.
    class RasterViewAllocator : public ResourceResizedListener
    {
    public:
        RasterViewAllocator();
        ~RasterViewAllocator() override;

        RasterViewAllocator(const RasterViewAllocator&)            = delete;
        RasterViewAllocator& operator=(const RasterViewAllocator&) = delete;

        // The same request returns the same view. A depth-capable texture gets a depth view, any
        // other a render-target view; a swap-chain target always its one view. -1 as in
        // ResourceView::BindTextureResource (a whole-chain request means mip 0 for attachments).
        const RasterView* RequestRasterView(const Texture* pTexture, TextureDimension dimension, int32_t mip = -1,
                                            int32_t arraySize = -1, int32_t firstSlice = -1);

        // Views of resizable textures follow their recreated images.
        void OnResourceResized() override;

        // Drops every view of the texture; called when the texture is destroyed, so no stale view
        // is handed to a later texture or rebound after a resize.
        void ReleaseTextureViews(const Texture* pTexture);

        size_t GetViewCount() const;

    private:
        struct Entry
        {
            const Texture*                           pTexture = nullptr;
            std::vector<std::unique_ptr<RasterView>> Views;
        };

        mutable std::mutex m_mutex;
        std::vector<Entry> m_entries; // in order of first request; guarded by m_mutex
    };

    // Forgets the raster views of a texture that is being destroyed; safe without a framework.
    void ReleaseRasterViews(const Texture* pTexture);

} // namespace vessra

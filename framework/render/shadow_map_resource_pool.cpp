/*
 * Hands out square regions of large depth textures, each texture being an atlas cut up by a
 * quadtree that lives in a flat vector of cells. GetNewShadowMap looks for the tightest free cell
 * across the atlases, adds an atlas when none fits, and has AllocateCell split the cell down to
 * the requested size. ReleaseShadowMap takes back the atlas and cell index from that result and
 * merges free siblings upwards. One mutex guards the atlas list and its cells, while the rectangle
 * conversions at the end work on their argument alone.
 */
#include "shadow_map_resource_pool.h"

#include "core/assert.h"
#include "core/wide_format.h"

#include <bit>
#include <cstddef>

namespace vessra
{
    namespace
    {
        // Children of cell i are kChildCount * i + 1 .. kChildCount * i + kChildCount.
        constexpr int32_t kChildCount = 4;
        // Clip space spans 2 where texture coordinates span 1.
        constexpr float kClipToUnit = 0.5f;
        constexpr float kInvAtlasSize = 1.0f / static_cast<float>(kShadowMapAtlasSize);

        // Cell 0 has children 1 to 4 and cell 2 has 9 to 12; ReleaseShadowMap inverts this with
        // (index - 1) / 4.
        int32_t FirstChild(int32_t cellIndex)
        {
            return kChildCount * cellIndex + 1;
        }

        bool CellExists(const std::vector<ShadowMapCell>& cells, int32_t cellIndex)
        {
            return cellIndex >= 0 && static_cast<size_t>(cellIndex) < cells.size();
        }
    } // namespace

    // Walks the tree below cellIndex and keeps the smallest free cell that is large enough. best
    // is both input and output: it starts at -1 and carries the winner from one subtree to the
    // next. Allocated cells end the descent.
    void ShadowMapAtlas::FindBestFit(uint32_t size, int32_t cellIndex, int32_t& best) const
    {
        if (!CellExists(Cells, cellIndex))
            return;
        const ShadowMapCell& cell = Cells[cellIndex];
        if (cell.State == ShadowMapCellState::Free)
        {
            // Taking the smallest fit spares large cells: with 1024 and 512 free, a request for
            // 512 takes the latter. On a tie the first one found stays.
            if (cell.Size >= size && (best < 0 || cell.Size < Cells[best].Size))
                best = cellIndex;
        }
        else if (cell.State == ShadowMapCellState::Subdivided)
        {
            for (int32_t child = 0; child < kChildCount; ++child)
                FindBestFit(size, FirstChild(cellIndex) + child, best);
        }
    }

    int32_t ShadowMapAtlas::AllocateCell(uint32_t size, int32_t cellIndex)
    {
        if (!CellExists(Cells, cellIndex))
            CriticalError(L"This cell index %d doesn't exist yet.", cellIndex);
        if (Cells[cellIndex].State != ShadowMapCellState::Free)
            CriticalError(L"The cell %d we are trying to allocate/subdivide isn't empty.", cellIndex);

        // Each pass halves the cell and goes on with its first child, so a request for 512 in a
        // cell of 2048 splits twice and ends in the top left corner.
        while (size < Cells[cellIndex].Size)
        {
            const int32_t first = FirstChild(cellIndex);
            // Growing for a later cell also adds default records in between: splitting cell 4
            // needs 21 entries, 5 to 16 among them. FindBestFit doesn't reach those, since it
            // descends through subdivided cells alone.
            if (Cells.size() < static_cast<size_t>(first + kChildCount))
                Cells.resize(static_cast<size_t>(first + kChildCount));

            // Read after the resize, which may move the records; a reference taken before it would
            // dangle.
            const ShadowMapCell parent = Cells[cellIndex];
            const uint32_t      h      = parent.Size / 2;
            const Rect&         r      = parent.CellRect;
            // The order is top left, top right, bottom left, bottom right. For a parent from 0,0
            // to 2048,2048, h is 1024 and the last child spans 1024,1024 to 2048,2048.
            Cells[first + 0] = { h, Rect{ r.Left, r.Top, r.Left + h, r.Top + h }, ShadowMapCellState::Free };
            Cells[first + 1] = { h, Rect{ r.Right - h, r.Top, r.Right, r.Top + h }, ShadowMapCellState::Free };
            Cells[first + 2] = { h, Rect{ r.Left, r.Bottom - h, r.Left + h, r.Bottom }, ShadowMapCellState::Free };
            Cells[first + 3] = { h, Rect{ r.Right - h, r.Bottom - h, r.Right, r.Bottom }, ShadowMapCellState::Free };
            Cells[cellIndex].State = ShadowMapCellState::Subdivided;
            // The other three children stay free for later requests.
            cellIndex              = first;
        }

        if (!CellExists(Cells, cellIndex))
            CriticalError(L"This cell index doesn't exist yet.");
        // Catches a request larger than the cell, for which the loop doesn't run, and a size that
        // halving steps over: 768 in a cell of 2048 stops at 512.
        if (Cells[cellIndex].Size != size)
            CriticalError(L"This cell size doesn't match the expected one.");
        if (Cells[cellIndex].State != ShadowMapCellState::Free)
            CriticalError(L"The cell %d we are trying to allocate isn't empty.", cellIndex);
        Cells[cellIndex].State = ShadowMapCellState::Allocated;
        return cellIndex;
    }

    ShadowMapResourcePool::ShadowMapResourcePool()
        : ShadowMapResourcePool([](const TextureDesc& desc) { return Texture::CreateTexture(&desc, ResourceState::ShaderResource); })
    {
    }

    ShadowMapResourcePool::ShadowMapResourcePool(AtlasTextureFactory factory)
        : m_textureFactory(std::move(factory))
    {
    }

    ShadowMapResourcePool::~ShadowMapResourcePool()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A throw from here would end the program at shutdown; rented cells only mean a light
        // was not shut down, which is worth a line in the log.
        for (const auto& pAtlas : m_atlases)
        {
            // Looking at the root is enough, because releasing the last rented cell merges all the
            // way up and makes it free again.
            if (pAtlas->Cells.empty() || pAtlas->Cells[0].State != ShadowMapCellState::Free)
            {
                LogError(L"All the cells haven't been freed.");
                break;
            }
        }
        for (const auto& pAtlas : m_atlases)
        {
            if (!pAtlas->pTexture)
                LogError(L"A shadow map atlas texture is null.");
        }
        // Destroys the textures, so pointers obtained from GetRenderTarget must not be used after
        // this.
        m_atlases.clear();
    }

    ShadowMapIndex ShadowMapResourcePool::GetNewShadowMap(uint32_t divisor)
    {
        // The divisor applies to the side, not the area: 4 gives a quarter of the side, a
        // sixteenth of the atlas. A divisor of 0, or one above the atlas size, gives size 0, which
        // the power-of-two test rejects.
        const uint32_t size = divisor != 0 ? kShadowMapAtlasSize / divisor : 0;
        if (!std::has_single_bit(size))
            CriticalError(L"Shadow map divisor %u doesn't give a power-of-two cell size of at most %u texels.", divisor,
                          kShadowMapAtlasSize);

        std::lock_guard<std::mutex> lock(m_mutex);
        ShadowMapIndex              result;
        for (size_t atlasIndex = 0; atlasIndex < m_atlases.size(); ++atlasIndex)
        {
            const ShadowMapAtlas& atlas     = *m_atlases[atlasIndex];
            const ShadowMapCell&  root      = atlas.Cells[0];
            int32_t               candidate = -1;
            // An allocated root matches neither branch, so the candidate stays at -1 and this
            // atlas is skipped.
            if (root.State == ShadowMapCellState::Free && root.Size >= size)
                candidate = 0;
            else if (root.State == ShadowMapCellState::Subdivided)
                for (int32_t child = 0; child < kChildCount; ++child)
                    atlas.FindBestFit(size, FirstChild(0) + child, candidate);
            if (candidate < 0)
                continue;

            const uint32_t candidateSize = atlas.Cells[candidate].Size;
            // The sign test must come first, as an AtlasIndex of -1 can't be used as an index.
            if (result.AtlasIndex < 0 || candidateSize < m_atlases[result.AtlasIndex]->Cells[result.CellIndex].Size)
            {
                result.AtlasIndex = static_cast<int32_t>(atlasIndex);
                result.CellIndex  = candidate;
                // Candidates are at least as large as the request, so nothing can beat an exact
                // fit.
                if (candidateSize == size)
                    break;
            }
        }

        // A new atlas can serve any valid request, since its root is as large as the largest
        // possible size.
        if (result.AtlasIndex < 0)
        {
            auto pAtlas = std::make_unique<ShadowMapAtlas>();
            pAtlas->Cells.push_back(
                { kShadowMapAtlasSize, Rect{ 0, 0, kShadowMapAtlasSize, kShadowMapAtlasSize }, ShadowMapCellState::Free });

            TextureDesc desc = TextureDesc::Tex2D(nullptr, ResourceFormat::D32_FLOAT, kShadowMapAtlasSize, kShadowMapAtlasSize, 1, 1,
                                                  ResourceFlags::AllowDepthStencil);
            // The count is taken before the atlas is added, so the number in the name equals its
            // index.
            desc.Name        = FormatWide(L"ShadowMapAtlas%2zd", static_cast<ptrdiff_t>(m_atlases.size()));
            // Runs with the mutex held, so a factory must not call back into this pool or it would
            // deadlock.
            pAtlas->pTexture = m_textureFactory(desc);

            // Added after the texture is made, so a factory that throws leaves the pool unchanged.
            m_atlases.push_back(std::move(pAtlas));
            result.AtlasIndex = static_cast<int32_t>(m_atlases.size() - 1);
            result.CellIndex  = 0;
        }

        ShadowMapAtlas& atlas = *m_atlases[result.AtlasIndex];
        if (result.CellIndex < 0)
            CriticalError(L"Failed to allocate cell.");
        // Splitting can move the result to a deeper cell, so the index is replaced before the
        // rectangle is read. This final index is the one to release.
        result.CellIndex = atlas.AllocateCell(size, result.CellIndex);
        result.CellRect  = atlas.Cells[result.CellIndex].CellRect;
        return result;
    }

    void ShadowMapResourcePool::ReleaseShadowMap(int32_t atlasIndex, int32_t cellIndex)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An index outside the atlas list is ignored, so the -1 of an index that was never filled
        // in may be passed. A bad cell index inside an existing atlas is critical.
        if (atlasIndex < 0 || static_cast<size_t>(atlasIndex) >= m_atlases.size())
            return;

        std::vector<ShadowMapCell>& cells = m_atlases[atlasIndex]->Cells;
        if (!CellExists(cells, cellIndex))
            CriticalError(L"This cell index %d doesn't exist.", cellIndex);
        // Catches a second release of the same cell, and one aimed at a cell that has been
        // subdivided.
        if (cells[cellIndex].State != ShadowMapCellState::Allocated)
            CriticalError(L"The cell %d we are trying to free isn't allocated.", cellIndex);
        cells[cellIndex].State = ShadowMapCellState::Free;

        // Merge upwards while all four siblings are free; the children keep their old records.
        while (cellIndex != 0)
        {
            // Cell 7 has parent (7 - 1) / 4 = 1, whose children are 5 to 8.
            const int32_t parent = (cellIndex - 1) / kChildCount;
            if (cells[parent].State != ShadowMapCellState::Subdivided)
                CriticalError(L"The cell %d isn't subdivided. We are trying to merge its children so it should be subdivided.", parent);
            // One sibling in use ends the merge, and the ancestors then stay subdivided as well.
            for (int32_t child = 0; child < kChildCount; ++child)
                if (cells[FirstChild(parent) + child].State != ShadowMapCellState::Free)
                    return;
            // The children's records are now out of reach, because searches don't descend into a
            // free cell, and the next split overwrites them.
            cells[parent].State = ShadowMapCellState::Free;
            cellIndex           = parent;
        }
    }

    // The pool keeps ownership of the texture. An index past the end, including a -1 converted to
    // unsigned, gives null.
    Texture* ShadowMapResourcePool::GetRenderTarget(uint32_t atlasIndex)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return atlasIndex < m_atlases.size() ? m_atlases[atlasIndex]->pTexture.get() : nullptr;
    }

    // Indices below this count are valid for GetRenderTarget; releasing shadow maps doesn't lower
    // it.
    uint32_t ShadowMapResourcePool::GetRenderTargetCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<uint32_t>(m_atlases.size());
    }

    Vec4 ShadowMapResourcePool::GetTransformation(const Rect& cellRect)
    {
        // Unsigned differences and sums first, negated only as floats.
        const float width  = static_cast<float>(cellRect.Right - cellRect.Left);
        const float height = static_cast<float>(cellRect.Bottom - cellRect.Top);
        const float sumX   = static_cast<float>(cellRect.Right + cellRect.Left);
        const float sumY   = static_cast<float>(cellRect.Bottom + cellRect.Top);
        // Holds scale x, scale y, offset x and offset y from clip space to atlas coordinates. The
        // top left quarter gives 0.25, -0.25, 0.25, 0.25, so x from -1 to 1 maps to 0 to 0.5.
        // Scale y is negative because clip space y points up and texture v points down: y = 1
        // lands on 0.
        return Vec4{ width * kClipToUnit * kInvAtlasSize, -(height * kClipToUnit * kInvAtlasSize), sumX * kClipToUnit * kInvAtlasSize,
                     sumY * kClipToUnit * kInvAtlasSize };
    }

    // Works in texels, unlike GetTransformation, which divides by the atlas size; both must be
    // given the same rectangle for lookups to match what was drawn.
    Viewport ShadowMapResourcePool::GetViewport(const Rect& cellRect)
    {
        Viewport viewport;
        viewport.X        = static_cast<float>(cellRect.Left);
        viewport.Y        = static_cast<float>(cellRect.Top);
        viewport.Width    = static_cast<float>(cellRect.Right - cellRect.Left);
        viewport.Height   = static_cast<float>(cellRect.Bottom - cellRect.Top);
        viewport.MinDepth = 0.0f;
        viewport.MaxDepth = 1.0f;
        return viewport;
    }

} // namespace vessra

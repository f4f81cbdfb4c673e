#pragma once

#include "command_list.h"
#include "texture.h"

#include "core/math/vector_math.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vessra
{
    // Side of every shadow-map atlas in texels; cells are this divided by a power of two.
    constexpr uint32_t kShadowMapAtlasSize = 2048;

    enum class ShadowMapCellState : uint32_t
    {
        Free       = 0,
        Allocated  = 1,
        Subdivided = 2,
    };

    // One square of an atlas quadtree (width = height = Size).
    struct ShadowMapCell
    {
        uint32_t           Size = 0;
        Rect               CellRect;
        ShadowMapCellState State = ShadowMapCellState::Free;
    };

    // A depth atlas cut into cells by a quadtree stored by index: cell 0 is the whole atlas, the
    // children of cell i are 4i+1 .. 4i+4 (top-left, top-right, bottom-left, bottom-right).
    struct ShadowMapAtlas
    {
        // Free cell of at least size texels with the smallest Size under cell i (depth first, the
        // first found among equals), into best (-1: none yet).
        void FindBestFit(uint32_t size, int32_t cellIndex, int32_t& best) const;
        // Splits cell i down its top-left children until a cell of size texels, allocates it and
        // returns its index. Inconsistent requests are critical.
        int32_t AllocateCell(uint32_t size, int32_t cellIndex);

        std::vector<ShadowMapCell> Cells;
        std::unique_ptr<Texture>   pTexture;
    };

    // A rented cell; both indices -1 for none.
    struct ShadowMapIndex
    {
        int32_t AtlasIndex = -1;
        int32_t CellIndex  = -1;
        Rect    CellRect;
    };

    // Shadow-casting lights rent square cells of shared 2048 x 2048 depth atlases. Requests,
    // releases and queries may come from any thread.
    class ShadowMapResourcePool
    {
    public:
        // Makes the depth texture of a new atlas from its description.
        using AtlasTextureFactory = std::function<std::unique_ptr<Texture>(const TextureDesc&)>;

        // Atlas textures through Texture::CreateTexture.
        ShadowMapResourcePool();
        // Atlas textures through factory (tests run the quadtree without a device this way).
        explicit ShadowMapResourcePool(AtlasTextureFactory factory);
        // Cells still rented at this point are logged, never fatal: this runs at shutdown.
        virtual ~ShadowMapResourcePool();

        ShadowMapResourcePool(const ShadowMapResourcePool&)            = delete;
        ShadowMapResourcePool& operator=(const ShadowMapResourcePool&) = delete;

        // A cell of 2048 / divisor texels (a power of two, else critical): the best fit of every
        // atlas, or a new atlas when none has room.
        ShadowMapIndex GetNewShadowMap(uint32_t divisor);
        // A negative or unknown atlas index does nothing; freeing a cell that is not rented is critical.
        void ReleaseShadowMap(int32_t atlasIndex, int32_t cellIndex);

        // Null beyond the list.
        Texture* GetRenderTarget(uint32_t atlasIndex);
        uint32_t GetRenderTargetCount();

        // Scale (x, y) and offset (z, w) from a light's clip-space xy into the cell's atlas
        // texture coordinates, y flipped.
        static Vec4     GetTransformation(const Rect& cellRect);
        static Viewport GetViewport(const Rect& cellRect);

    private:
        AtlasTextureFactory                          m_textureFactory;
        std::vector<std::unique_ptr<ShadowMapAtlas>> m_atlases; // the atlas index is the position
        std::mutex                                   m_mutex;
    };

} // namespace vessra

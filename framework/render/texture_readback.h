#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    class CommandList;
    class GPUResource;
    class Texture;

    // A lossless copy of mip 0, layer 0 of a texture into host memory: Record puts the copy on a
    // command list, and once the GPU has run that list (after a flush) Read gives the texels,
    // rows tightly packed, in the texture's format. Used to capture rendered frames exactly
    // (the screenshot is JPEG and shows the UI).
    class TextureReadback
    {
    public:
        // Sized for the texture's mip 0 as it is now; a resized texture needs a new readback.
        static std::unique_ptr<TextureReadback> Create(const Texture* pTexture);
        virtual ~TextureReadback() = default;

        TextureReadback(const TextureReadback&)            = delete;
        TextureReadback& operator=(const TextureReadback&) = delete;

        // Records the copy; the texture leaves and returns to its current tracked state.
        virtual void Record(CommandList* pCmdList, Texture* pTexture) = 0;
        virtual std::vector<uint8_t> Read() const                     = 0;

        uint32_t Width() const { return m_width; }
        uint32_t Height() const { return m_height; }

    protected:
        TextureReadback(uint32_t width, uint32_t height)
            : m_width(width)
            , m_height(height)
        {
        }

        uint32_t m_width  = 0;
        uint32_t m_height = 0;
    };

} // namespace vessra

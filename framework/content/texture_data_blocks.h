#pragma once

#include "dds_reader.h"
#include "render/texture.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vessra
{
    // Pixel data of a DDS file: every slice and mip as the file stores them, checked against the
    // header before anything is uploaded.
    class DDSTextureDataBlock : public TextureDataBlock
    {
    public:
        DDSTextureDataBlock()           = default;
        ~DDSTextureDataBlock() override = default;

        // Reads the header and exactly the pixel bytes it describes; false (with an error naming
        // the file) when the file is missing, unreadable, malformed or short.
        bool LoadTextureData(const wchar_t* path, float alphaThreshold, TextureDesc& desc) override;
        // The same from a file already in memory; name is only used in messages.
        bool LoadFromMemory(const wchar_t* name, const uint8_t* data, size_t size, TextureDesc& desc);

        // Rows outside the pixel data are never read: they come out zero, with an error.
        void CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount,
                             uint32_t srcOffset) override;

        const std::vector<uint8_t>& GetPixelData() const { return m_data; }

    private:
        bool Finish(const wchar_t* name, const DDSImageInfo& info, TextureDesc& desc);

        std::wstring         m_name;
        std::vector<uint8_t> m_data;
    };

    // A decoded image file (any format stb_image reads) as RGBA8, with its mip chain computed
    // while it uploads. Each CopyTextureData call hands out the current mip and replaces it by
    // the next.
    class WICTextureDataBlock : public TextureDataBlock
    {
    public:
        WICTextureDataBlock()           = default;
        ~WICTextureDataBlock() override = default;

        bool LoadTextureData(const wchar_t* path, float alphaThreshold, TextureDesc& desc) override;
        bool LoadFromMemory(const wchar_t* name, const uint8_t* data, size_t size, float alphaThreshold, TextureDesc& desc);

        // srcOffset is not used: the current mip always sits at the start of the pixels.
        void CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount,
                             uint32_t srcOffset) override;

        float GetAlphaCoverage() const { return m_alphaCoverage; }
        const std::vector<uint8_t>& GetPixels() const { return m_pixels; }

    private:
        std::wstring         m_name;
        std::vector<uint8_t> m_pixels; // the current mip, tightly packed RGBA8
        uint32_t             m_width          = 0;
        uint32_t             m_height         = 0;
        float                m_alphaCoverage  = 1.0f;
        float                m_alphaThreshold = 1.0f;
    };

    // Pixels the creator owns and keeps alive (generated textures). size bounds every copy.
    class MemTextureDataBlock : public TextureDataBlock
    {
    public:
        MemTextureDataBlock(const void* data, size_t size)
            : m_data(static_cast<const uint8_t*>(data))
            , m_size(size)
        {
        }
        ~MemTextureDataBlock() override = default;

        // Not supported: logs an error and returns false.
        bool LoadTextureData(const wchar_t* path, float alphaThreshold, TextureDesc& desc) override;
        void CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount,
                             uint32_t srcOffset) override;

    private:
        const uint8_t* m_data = nullptr;
        size_t         m_size = 0;
    };

    // Copies rowCount rows of srcRowPitch bytes from data + srcOffset to dst at dstRowPitch;
    // false (nothing read past size, the rows out of range zeroed) when the source is too short.
    bool CopyRowsChecked(const uint8_t* data, size_t size, void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch,
                         uint32_t rowCount, uint32_t srcOffset);

    // True when the path ends in exactly ".dds" or ".DDS" (other spellings go to the decoder).
    bool HasDDSExtension(const std::wstring& path);

} // namespace vessra

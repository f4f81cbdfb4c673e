/*
 * Turns image files, or bytes already in memory, into pixel data plus a TextureDesc, and later
 * copies rows of it to an upload destination. A block is loaded first and then asked through
 * CopyTextureData, which relies on CopyRowsChecked to keep reads inside the data. DDS and memory
 * blocks leave their data unchanged while copying and find a level by its source offset. Decoded
 * images hold one level at a time: each copy also builds the next mip, so the calls must follow
 * mip order.
 */
#include "texture_data_blocks.h"

#include "image_mips.h"

#include "core/assert.h"
#include "core/file_io.h"

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kRGBA8Channels = 4;
        constexpr float    kMaxAlpha      = 255.0f;
        // Image files beyond this are refused before they are read whole.
        constexpr int64_t  kMaxImageFileBytes = int64_t(512) << 20;
        // Decoded images share the limit of DDS textures.
        constexpr uint32_t kMaxImageDimension = kDDSMaxDimension;

        TextureResourceDimension ToTextureDimension(DDSDimension dimension)
        {
            switch (dimension)
            {
            case DDSDimension::Texture1D:
                return TextureResourceDimension::Texture1D;
            case DDSDimension::Texture3D:
                return TextureResourceDimension::Texture3D;
            case DDSDimension::CubeMap:
                return TextureResourceDimension::CubeMap;
            // Leaves the switch for the shared return below, which also gives a result for a value
            // outside the enumeration. Without a default label, compilers can warn when a new
            // dimension is not handled.
            case DDSDimension::Texture2D:
                break;
            }
            return TextureResourceDimension::Texture2D;
        }

        // stb allocates the pixels itself, so they must go back through its own free function and
        // not through delete.
        struct StbImageDeleter
        {
            void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
        };
    } // namespace

    // Each row is judged by itself: a row that does not fit in the source is zeroed and turns the
    // result false, while the others are still copied. The destination must have room for rowCount
    // rows of dstRowPitch bytes, and dstRowPitch must not be smaller than srcRowPitch. Padding
    // after a row is left as it was. Null data zeroes all rows.
    bool CopyRowsChecked(const uint8_t* data, size_t size, void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch,
                         uint32_t rowCount, uint32_t srcOffset)
    {
        auto* dst = static_cast<uint8_t*>(pDst);
        bool  ok  = true;
        for (uint32_t row = 0; row < rowCount; ++row)
        {
            // Computed in 64 bits because the product can exceed 32: row 65536 with a pitch of
            // 65536 would wrap to 0 and pass the check with the wrong data.
            const uint64_t begin = static_cast<uint64_t>(srcOffset) + static_cast<uint64_t>(row) * srcRowPitch;
            uint8_t*       out   = dst + static_cast<size_t>(row) * dstRowPitch;
            // With 40 bytes and a pitch of 16, rows 0 and 1 end at 16 and 32 and are copied. Row 2
            // would end at 48, so it is zeroed whole and not copied in part.
            if (data != nullptr && begin + srcRowPitch <= size)
            {
                std::memcpy(out, data + begin, srcRowPitch);
            }
            else
            {
                std::memset(out, 0, srcRowPitch);
                ok = false;
            }
        }
        return ok;
    }

    bool HasDDSExtension(const std::wstring& path)
    {
        constexpr size_t kExtensionLength = 4;
        // Has to come first: for a shorter path the unsigned subtraction below would wrap and
        // substr would throw.
        if (path.size() < kExtensionLength)
            return false;
        const std::wstring extension = path.substr(path.size() - kExtensionLength);
        // Matches all lower or all upper case; a mixed spelling such as ".Dds" returns false.
        return extension == L".dds" || extension == L".DDS";
    }

    // ---- DDS ----------------------------------------------------------------------------------

    bool DDSTextureDataBlock::LoadTextureData(const wchar_t* path, float /*alphaThreshold*/, TextureDesc& desc)
    {
        // Kept for the message in CopyTextureData, which gets no path of its own.
        m_name = path;
        const int64_t fileSize = QueryFileSize(path);
        if (fileSize < 0)
        {
            LogError(L"Could not get file size of %ls", path);
            return false;
        }

        // Legacy pixel data starts at 128 bytes: a small file must not be asked for the DX10
        // extension's 20 bytes as well.
        uint8_t      header[kDDSExtendedHeaderSize] = {};
        // A 140-byte file is asked for 140 bytes. Requesting the full extended header would come
        // back short and look like a read error.
        const size_t headerBytes = static_cast<size_t>(std::min<int64_t>(fileSize, kDDSExtendedHeaderSize));
        if (headerBytes < kDDSLegacyHeaderSize ||
            ReadFilePartial(path, reinterpret_cast<char*>(header), headerBytes, 0) != static_cast<int64_t>(headerBytes))
        {
            LogError(L"Error reading texture header data for file %ls", path);
            return false;
        }

        DDSImageInfo    info;
        const DDSResult result = ParseDDSHeader(header, headerBytes, info);
        if (result != DDSResult::Ok)
        {
            if (result == DDSResult::TruncatedHeader)
                LogError(L"Error reading texture header data for file %ls", path);
            else
                LogError(L"%ls: %ls", path, DDSResultMessage(result));
            return false;
        }
        // Compares with what is left after the header, which avoids a sum of offset and size that
        // could overflow. A 1000-byte file with its data at 128 has 872 bytes left, so a header
        // describing 900 is refused.
        if (static_cast<uint64_t>(fileSize) - info.DataOffset < info.DataSize)
        {
            LogError(L"%ls: %ls (%llu bytes described, %llu present)", path, DDSResultMessage(DDSResult::TruncatedData),
                     static_cast<unsigned long long>(info.DataSize),
                     static_cast<unsigned long long>(static_cast<uint64_t>(fileSize) - info.DataOffset));
            return false;
        }

        // Allocated only after the check above, so a header with a huge size cannot request more
        // memory than the file is long.
        m_data.resize(static_cast<size_t>(info.DataSize));
        if (ReadFilePartial(path, reinterpret_cast<char*>(m_data.data()), m_data.size(), info.DataOffset) !=
            static_cast<int64_t>(m_data.size()))
        {
            LogError(L"Error reading texture data for file %ls", path);
            // clear alone would keep the capacity. A failed block gives its memory back and holds
            // no half-read pixels.
            m_data.clear();
            m_data.shrink_to_fit();
            return false;
        }
        return Finish(path, info, desc);
    }

    bool DDSTextureDataBlock::LoadFromMemory(const wchar_t* name, const uint8_t* data, size_t size, TextureDesc& desc)
    {
        m_name = name;
        DDSImageInfo    info;
        const DDSResult result = ParseDDS(data, size, info);
        if (result != DDSResult::Ok)
        {
            LogError(L"%ls: %ls", name, DDSResultMessage(result));
            return false;
        }
        // ParseDDS was given the real size, so no separate length check follows here. The bytes
        // are copied, and the caller may release its buffer after the call.
        m_data.assign(data + info.DataOffset, data + info.DataOffset + info.DataSize);
        return Finish(name, info, desc);
    }

    bool DDSTextureDataBlock::Finish(const wchar_t* /*name*/, const DDSImageInfo& info, TextureDesc& desc)
    {
        // Exchanges bytes 0 and 2 of each texel, so 10, 20, 30, 255 becomes 30, 20, 10, 255. It
        // runs over the whole data and thus covers all mips and slices at once; an incomplete
        // texel at the end is left alone.
        if (info.SwapRedBlue)
        {
            for (size_t i = 0; i + kRGBA8Channels <= m_data.size(); i += kRGBA8Channels)
                std::swap(m_data[i], m_data[i + 2]);
        }
        // The description is written only once loading has succeeded, so after a failure the
        // caller's desc is unchanged.
        desc.Format           = info.Format;
        desc.Width            = info.Width;
        desc.Height           = info.Height;
        desc.Dimension        = ToTextureDimension(info.Dimension);
        desc.DepthOrArraySize = info.DepthOrArraySize;
        desc.MipCount         = info.MipCount;
        return true;
    }

    void DDSTextureDataBlock::CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount,
                                              uint32_t srcOffset)
    {
        // The offset selects the level or slice, and nothing in the block changes, so these can be
        // copied in any order and repeatedly.
        if (!CopyRowsChecked(m_data.data(), m_data.size(), pDst, dstRowPitch, srcRowPitch, rowCount, srcOffset))
            LogError(L"%ls: the upload asked for pixel rows beyond the file's data", m_name.c_str());
    }

    // ---- Decoded images -----------------------------------------------------------------------

    bool WICTextureDataBlock::LoadTextureData(const wchar_t* path, float alphaThreshold, TextureDesc& desc)
    {
        const int64_t fileSize = QueryFileSize(path);
        // Must be tested before the size is cast to size_t, where a negative value would become an
        // enormous allocation.
        if (fileSize < 0)
        {
            LogError(L"Could not get file size of %ls", path);
            return false;
        }
        if (fileSize > kMaxImageFileBytes)
        {
            LogError(L"%ls: the image file is larger than %lld bytes", path, static_cast<long long>(kMaxImageFileBytes));
            return false;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(fileSize));
        if (ReadFileAll(path, reinterpret_cast<char*>(bytes.data()), bytes.size()) != fileSize)
        {
            LogError(L"Error reading texture data for file %ls", path);
            return false;
        }
        return LoadFromMemory(path, bytes.data(), bytes.size(), alphaThreshold, desc);
    }

    bool WICTextureDataBlock::LoadFromMemory(const wchar_t* name, const uint8_t* data, size_t size, float alphaThreshold,
                                             TextureDesc& desc)
    {
        m_name = name;
        // stb takes the length as an int; a larger size would be mangled by the cast below.
        if (data == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX))
        {
            LogError(L"%ls: the image file is empty or too large", name);
            return false;
        }

        int width = 0, height = 0, channels = 0;
        // Asking for four channels makes stb expand grey and RGB images, with alpha 255 where the
        // file has none. The file's own channel count lands in channels and is not needed. The
        // unique_ptr frees the pixels on each return path.
        std::unique_ptr<stbi_uc, StbImageDeleter> pixels(
            stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, static_cast<int>(kRGBA8Channels)));
        if (!pixels)
        {
            const char* reason = stbi_failure_reason();
            LogError(L"%ls: the image could not be decoded (%s)", name, reason ? reason : "unknown reason");
            return false;
        }
        // The signs are tested first, because a negative side cast to unsigned would no longer be
        // recognisable as one.
        if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > kMaxImageDimension ||
            static_cast<uint32_t>(height) > kMaxImageDimension)
        {
            LogError(L"%ls: image size %d x %d is not supported", name, width, height);
            return false;
        }

        m_width  = static_cast<uint32_t>(width);
        m_height = static_cast<uint32_t>(height);
        // The cast makes the product a size_t from the first factor on, so it is not limited to 32
        // bits where size_t is wider.
        m_pixels.assign(pixels.get(), pixels.get() + static_cast<size_t>(m_width) * m_height * kRGBA8Channels);

        desc.Width            = m_width;
        desc.Height           = m_height;
        desc.Format           = ResourceFormat::RGBA8_UNORM;
        desc.Dimension        = TextureResourceDimension::Texture2D;
        desc.DepthOrArraySize = 1;
        // The full chain is announced although just mip 0 exists yet; CopyTextureData produces the
        // others one call at a time.
        desc.MipCount         = FullMipCount(m_width, m_height);

        m_alphaThreshold = alphaThreshold;
        // 1.0 doubles as the mark for "no correction": CopyTextureData adjusts alpha only below
        // it. An image that is covered completely needs none either.
        m_alphaCoverage  = 1.0f;
        if (alphaThreshold < 1.0f)
        {
            // A threshold of 0.5 becomes 127. CopyTextureData repeats this conversion, and the two
            // must agree or the mips would be matched against a different measure.
            const auto threshold = static_cast<int32_t>(alphaThreshold * kMaxAlpha);
            m_alphaCoverage      = AlphaCoverage(m_pixels.data(), m_width, m_height, 1.0f, threshold);
        }
        return true;
    }

    // Hands out the current level and then steps to the next, so the caller must call once per
    // mip, in order, with the row pitch and row count of that level. The offset is ignored because
    // m_pixels holds a single level. Going back to mip 0 takes a new load.
    void WICTextureDataBlock::CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount,
                                              uint32_t /*srcOffset*/)
    {
        if (!CopyRowsChecked(m_pixels.data(), m_pixels.size(), pDst, dstRowPitch, srcRowPitch, rowCount, 0))
            LogError(L"%ls: the upload asked for pixel rows beyond the decoded image", m_name.c_str());
        // Nothing was loaded, so there is no level to shrink; the rows asked for have already been
        // zeroed above.
        if (m_pixels.empty())
            return;

        std::vector<uint8_t> next = DownsampleRGBA8(m_pixels.data(), m_width, m_height);
        // The sizes change between the two calls on purpose: downsampling needs the old ones, the
        // coverage correction the new ones. A 5 x 3 image goes to 2 x 1 and then stays at 1 x 1.
        m_width  = std::max(m_width / 2, 1u);
        m_height = std::max(m_height / 2, 1u);
        if (m_alphaCoverage < 1.0f)
        {
            const auto threshold = static_cast<int32_t>(m_alphaThreshold * kMaxAlpha);
            // The target is the coverage of mip 0, not of the level just left, so deviations do
            // not pile up. The corrected alpha is what the following level is averaged from.
            PreserveAlphaCoverage(next, m_width, m_height, m_alphaCoverage, threshold);
        }
        m_pixels = std::move(next);
    }

    // ---- Memory -------------------------------------------------------------------------------

    bool MemTextureDataBlock::LoadTextureData(const wchar_t* /*path*/, float /*alphaThreshold*/, TextureDesc& /*desc*/)
    {
        // This block serves data that is already in memory, so a path has no meaning for it and
        // the call fails without touching desc.
        LogError(L"MemTextureDataBlock does not support calls to LoadTextureData.");
        return false;
    }

    void MemTextureDataBlock::CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount,
                                              uint32_t srcOffset)
    {
        // The source is read at the moment of the copy, so it has to stay valid until the last
        // upload call. A null pointer or a range past m_size gives zeroed rows and a logged error.
        if (!CopyRowsChecked(m_data, m_size, pDst, dstRowPitch, srcRowPitch, rowCount, srcOffset))
            LogError(L"MemTextureDataBlock: the upload asked for rows beyond the %llu bytes it holds",
                     static_cast<unsigned long long>(m_size));
    }

} // namespace vessra

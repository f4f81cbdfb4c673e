/*
 * Builds one-texel textures from a few bytes in memory by passing them through the normal texture
 * upload, then moves the result to the shader resource state. The upload and the transition are
 * both submitted within the call.
 */
#include "default_textures.h"

#include "core/framework.h"
#include "render/barrier.h"
#include "render/device.h"
#include "render/texture.h"

#include <cstring>
#include <utility>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kCubeFaceCount = 6;

        // Pixels of an upload held in memory.
        class BytesTextureData final : public TextureDataBlock
        {
        public:
            explicit BytesTextureData(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

            // There is nothing to load, as the bytes are given at construction; only
            // CopyTextureData is needed for an upload.
            bool LoadTextureData(const wchar_t*, float, TextureDesc&) override { return false; }

            void CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount, uint32_t srcOffset) override
            {
                for (uint32_t row = 0; row < rowCount; ++row)
                    std::memcpy(static_cast<uint8_t*>(pDst) + static_cast<size_t>(row) * dstRowPitch,
                                m_bytes.data() + srcOffset + static_cast<size_t>(row) * srcRowPitch, srcRowPitch);
            }

        private:
            std::vector<uint8_t> m_bytes;
        };
    } // namespace

    // The texel must hold at least as many bytes as one block of the format, because the upload
    // reads that many for each face.
    std::unique_ptr<Texture> MakeDefaultTexture(const wchar_t* name, ResourceFormat format, bool cube, const std::vector<uint8_t>& texel)
    {
        TextureDesc desc = TextureDesc::Tex2D(name, format, 1, 1, cube ? kCubeFaceCount : 1, 1, ResourceFlags::None);
        if (cube)
            desc.Dimension = TextureResourceDimension::CubeMap;
        std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&desc, ResourceState::CopyDest);
        std::vector<uint8_t>     bytes;
        // The upload reads the faces one after another, so the texel is repeated for each: a cube
        // with a 4-byte texel needs 24 bytes, read at offsets 0, 4 and so on up to 20.
        for (uint32_t slice = 0; slice < desc.DepthOrArraySize; ++slice)
            bytes.insert(bytes.end(), texel.begin(), texel.end());
        BytesTextureData data(std::move(bytes));
        pTexture->CopyData(&data);
        const Barrier toShaderResource = Barrier::Transition(pTexture->GetResource(), ResourceState::CopyDest, ResourceState::ShaderResource);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &toShaderResource);
        return pTexture;
    }

} // namespace vessra

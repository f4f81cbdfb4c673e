/*
 * Copies the first mip and slice of a texture into a CPU-readable buffer and returns its texels as
 * packed bytes. Create checks the format, and the constructor fixes the footprint and allocates
 * the buffer from the texture's size at that time. Record then adds the copy to a caller's command
 * list, and Read maps the buffer. The caller must submit that list and let the GPU finish it
 * between the two, since neither method executes or waits.
 */
#include "render/texture_readback.h"

#include "command_list_dx12.h"
#include "device_dx12.h"
#include "gpu_resource_dx12.h"
#include "texture_upload_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/barrier.h"
#include "render/texture.h"

#include <cstring>

namespace vessra
{
    namespace
    {
        // Mip 0, slice 0 laid out by the device's footprint (rows 256-byte aligned), packed on Read.
        class TextureReadbackInternal final : public TextureReadback
        {
        public:
            explicit TextureReadbackInternal(const Texture* pTexture)
                : TextureReadback(pTexture->GetDesc().Width, pTexture->GetDesc().Height)
            {
                DeviceInternal*     pDevice = GetDevice()->GetImpl();
                // This is a copy, so cutting it down to one mip and one slice leaves the texture's
                // own description unchanged.
                D3D12_RESOURCE_DESC desc    = pTexture->GetResource()->GetImpl()->GetDesc();
                desc.MipLevels              = 1;
                desc.DepthOrArraySize       = 1;
                m_footprints                = GetTextureFootprints(pDevice->GetDX12Device(), desc);
                // A read-back heap resource has to stay in the copy destination state, which is
                // why Record has no barrier for this buffer.
                m_pBuffer = std::make_unique<AllocatedResource>(pDevice->GetResourceCreator(), L"TextureReadback",
                                                                GetDX12BufferDesc(m_footprints.TotalSize, ResourceFlags::None),
                                                                D3D12_HEAP_TYPE_READBACK, ResourceState::CopyDest);
            }

            void Record(CommandList* pCmdList, Texture* pTexture) override
            {
                GPUResource*               pResource = pTexture->GetResource();
                const D3D12_RESOURCE_DESC& desc      = pResource->GetImpl()->GetDesc();
                // The footprint and buffer size date from construction, so a texture of another
                // size would not match them. After a resize a new readback is needed.
                Assert(AssertLevel::Critical, desc.Width == m_width && desc.Height == m_height,
                       L"TextureReadback: the texture was resized since the readback was created");
                const ResourceState state  = pResource->GetCurrentResourceState();
                const Barrier       toCopy = Barrier::Transition(pResource, state, ResourceState::CopySource);
                ResourceBarrier(pCmdList, 1, &toCopy);

                D3D12_TEXTURE_COPY_LOCATION source = {};
                source.pResource                   = pResource->GetImpl()->GetImmediateResource();
                source.Type                        = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
                source.SubresourceIndex            = 0;
                D3D12_TEXTURE_COPY_LOCATION destination = {};
                destination.pResource                   = m_pBuffer->Get();
                destination.Type                        = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
                // With one mip and one slice there is a single footprint. For 100 texels of 4
                // bytes, a row holds 400 bytes but takes 512 in the buffer.
                destination.PlacedFootprint             = m_footprints.Placed[0];
                pCmdList->GetImpl()->GetDX12CmdList()->CopyTextureRegion(&destination, 0, 0, 0, &source, nullptr);

                // Returns the texture to the state it had on entry, so commands recorded later in
                // the list can rely on it.
                const Barrier back = Barrier::Transition(pResource, ResourceState::CopySource, state);
                ResourceBarrier(pCmdList, 1, &back);
            }

            std::vector<uint8_t> Read() const override
            {
                void*             pData = nullptr;
                // The read range covers the whole buffer, which makes the GPU's writes visible to
                // the CPU.
                const D3D12_RANGE range = { 0, static_cast<SIZE_T>(m_footprints.TotalSize) };
                if (FAILED(m_pBuffer->Get()->Map(0, &range, &pData)) || !pData)
                    CriticalError(L"TextureReadback: the read-back buffer could not be mapped.");
                // The bytes are copied out before Unmap, after which pData is no longer valid.
                std::vector<uint8_t> bytes = PackTextureReadBack(m_footprints, static_cast<const uint8_t*>(pData));
                // An empty range tells the runtime that the CPU wrote nothing.
                const D3D12_RANGE nothingWritten = { 0, 0 };
                m_pBuffer->Get()->Unmap(0, &nothingWritten);
                return bytes;
            }

        private:
            TextureFootprints                  m_footprints;
            std::unique_ptr<AllocatedResource> m_pBuffer;
        };
    } // namespace

    std::unique_ptr<TextureReadback> TextureReadback::Create(const Texture* pTexture)
    {
        const TextureDesc& desc      = pTexture->GetDesc();
        // Block-compressed formats are forced to 0 because their block size describes a block of
        // texels, not one texel. The assertion below then rejects them together with depth
        // formats.
        const uint32_t     texelSize = IsBlockCompressed(desc.Format) ? 0 : GetBlockSize(desc.Format);
        Assert(AssertLevel::Critical, texelSize != 0 && !IsDepth(desc.Format),
               L"TextureReadback: texture %ls has a format that cannot be read back texel by texel", desc.Name.c_str());
        return std::make_unique<TextureReadbackInternal>(pTexture);
    }

} // namespace vessra

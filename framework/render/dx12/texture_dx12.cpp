/*
 * Creates, recreates and fills the Direct3D 12 resource behind a texture, and tells whether the
 * device can support a given description. Construction and recreation both derive the creation
 * description from m_textureDesc and then pass the new resource through SettleNewImage, so its
 * image has a defined layout before its first use. CopyData needs an existing resource: it lays
 * the data out in upload heap memory, records the copy on a list for the copy queue and executes
 * that list at once.
 */
#include "render/texture.h"

#include "command_list_dx12.h"
#include "device_dx12.h"
#include "gpu_resource_dx12.h"
#include "resource_format_dx12.h"
#include "texture_upload_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/barrier.h"
#include "render/command_list.h"
#include "render/upload_heap.h"

#include <utility>

// Texture has no backend class of its own: its Direct3D 12 work goes through its GPUResource.
namespace vessra
{
    namespace
    {
        // The runtime moves a new image out of its undefined layout at the first barrier, copy or
        // clear that names it, not at a first use through a view (a compute pass writing a UAV
        // created in UnorderedAccess would write an image in no layout). A round trip through
        // another state right after creation does it, as the Vulkan backend transitions a new
        // image into its initial state.
        void SettleNewImage(GPUResource* pResource)
        {
            const ResourceState state = pResource->GetCurrentResourceState();
            // With Undefined there is no state to come back to, so the image is left for a later
            // transition.
            if (state == ResourceState::Undefined)
                return;
            // A transition needs two different states. UnorderedAccess goes to CopySource and
            // back, while CopySource itself has to go through CopyDest.
            const ResourceState other    = state == ResourceState::CopySource ? ResourceState::CopyDest : ResourceState::CopySource;
            const Barrier       round[2] = { Barrier::Transition(pResource, state, other), Barrier::Transition(pResource, other, state) };
            std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"TransitionCmdList", QueueType::Graphics);
            // The barriers run in array order, so the image ends in the state it started from.
            ResourceBarrier(pList.get(), 2, round);
            CloseCmdList(pList.get());
            std::vector<CommandList*> lists = { pList.get() };
            GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
        }
    } // namespace

    Texture::Texture(const TextureDesc* pDesc, ResourceState initialState, TextureResizeFunction resizeFunction)
        : m_textureDesc(*pDesc)
        , m_resizeFunction(std::move(resizeFunction))
    {
        GPUResourceInitParams params;
        params.Desc     = GetDX12TextureCreateDesc(m_textureDesc);
        params.HeapType = D3D12_HEAP_TYPE_DEFAULT;
        params.Type     = GPUResourceType::Texture;
        // The last argument is true only if a resize function was given. It tests the member
        // because the parameter has already been moved from.
        m_pResource     = GPUResource::CreateGPUResource(m_textureDesc.Name.c_str(), this, initialState, &params,
                                                         static_cast<bool>(m_resizeFunction));
        // On failure the object still exists but m_pResource stays null. Returning here keeps
        // SettleNewImage from dereferencing it.
        if (!m_pResource)
        {
            LogError(L"Could not create GPU resource for texture %ls", m_textureDesc.Name.c_str());
            return;
        }
        SettleNewImage(m_pResource.get());
    }

    bool Texture::IsSupportedByDevice(const TextureDesc* pDesc)
    {
        // This comes first so that GetDXGIFormat is only asked about formats that have a DXGI
        // counterpart.
        if (!HasDXGIFormat(pDesc->Format) || pDesc->Format == ResourceFormat::Unknown)
            return false;

        D3D12_FEATURE_DATA_FORMAT_SUPPORT support = {};
        support.Format                            = GetDXGIFormat(pDesc->Format);
        if (FAILED(GetDevice()->GetImpl()->GetDX12Device()->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support,
                                                                                 sizeof(support))))
            return false;

        // These defaults are the 2D limits. A cube map replaces only the extent and keeps the 2D
        // layer limit.
        uint32_t maxExtent = D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION;
        uint32_t maxLayers = D3D12_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION;
        UINT     needed    = 0;
        switch (pDesc->Dimension)
        {
        case TextureResourceDimension::Texture1D:
            needed    = D3D12_FORMAT_SUPPORT1_TEXTURE1D;
            maxExtent = D3D12_REQ_TEXTURE1D_U_DIMENSION;
            maxLayers = D3D12_REQ_TEXTURE1D_ARRAY_AXIS_DIMENSION;
            break;
        case TextureResourceDimension::Texture2D:
            needed = D3D12_FORMAT_SUPPORT1_TEXTURE2D;
            break;
        case TextureResourceDimension::CubeMap:
            needed    = D3D12_FORMAT_SUPPORT1_TEXTURECUBE;
            maxExtent = D3D12_REQ_TEXTURECUBE_DIMENSION;
            break;
        case TextureResourceDimension::Texture3D:
            needed    = D3D12_FORMAT_SUPPORT1_TEXTURE3D;
            maxExtent = D3D12_REQ_TEXTURE3D_U_V_OR_W_DIMENSION;
            // For a volume DepthOrArraySize is the depth, so it shares the limit of the other two
            // axes.
            maxLayers = D3D12_REQ_TEXTURE3D_U_V_OR_W_DIMENSION;
            break;
        default:
            return false;
        }
        if (HasFlag(pDesc->Flags, ResourceFlags::AllowRenderTarget))
            needed |= D3D12_FORMAT_SUPPORT1_RENDER_TARGET;
        if (HasFlag(pDesc->Flags, ResourceFlags::AllowDepthStencil))
            needed |= D3D12_FORMAT_SUPPORT1_DEPTH_STENCIL;
        if (HasFlag(pDesc->Flags, ResourceFlags::AllowUnorderedAccess))
            needed |= D3D12_FORMAT_SUPPORT1_TYPED_UNORDERED_ACCESS_VIEW;
        // Every needed bit must be present: a 2D render target whose format reports TEXTURE2D but
        // not RENDER_TARGET is refused.
        if ((support.Support1 & needed) != needed)
            return false;
        return pDesc->Width <= maxExtent && pDesc->Height <= maxExtent && pDesc->DepthOrArraySize <= maxLayers;
    }

    void Texture::Recreate()
    {
        // The state is read before the resource is replaced, and the new one is created in it.
        // Subresource 0 stands for the whole texture.
        const ResourceState state = m_pResource->GetCurrentResourceState(0);
        // The description is rebuilt from m_textureDesc, so a new size must be stored there before
        // this call.
        m_pResource->GetImpl()->RecreateResource(GetDX12TextureCreateDesc(m_textureDesc), state);
        SettleNewImage(m_pResource.get());
    }

    void Texture::CopyData(TextureDataBlock* pTextureDataBlock)
    {
        DeviceInternal*         pDevice    = GetDevice()->GetImpl();
        GPUResourceInternal*    pResource  = m_pResource->GetImpl();
        const TextureFootprints footprints = GetTextureFootprints(pDevice->GetDX12Device(), pResource->GetDesc());

        UploadHeap*   pUploadHeap = GetUploadHeap();
        // Direct3D 12 requires a placed footprint to start at a multiple of 512 bytes in the
        // buffer, hence the alignment.
        TransferInfo* pTransfer   = pUploadHeap->BeginResourceTransfer(footprints.TotalSize, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT, 1);
        // A format without an upload stride is refused here, before anything is copied.
        if (!WriteTextureUpload(m_textureDesc.Format, footprints, *pTextureDataBlock, pTransfer->DataPtr(0)))
        {
            LogError(L"Cannot upload texture %ls: its format has no known block size.", m_textureDesc.Name.c_str());
            // The transfer is ended on this path too, so each begin has its matching end.
            pUploadHeap->EndResourceTransfer(pTransfer);
            return;
        }

        std::unique_ptr<CommandList> pCopyList = pDevice->CreateCommandList(L"ImmediateCopyCommandList", QueueType::Copy);
        // The copy takes an offset into the heap's buffer, not a CPU pointer: data 1024 bytes past
        // BasePtr gives offset 1024.
        RecordTextureUpload(pCopyList->GetImpl()->GetDX12CmdList(), pUploadHeap->GetResource()->GetImpl()->GetImmediateResource(),
                            static_cast<uint64_t>(pTransfer->DataPtr(0) - pUploadHeap->BasePtr()), pResource->GetImmediateResource(),
                            footprints);
        CloseCmdList(pCopyList.get());
        std::vector<CommandList*> copyLists = { pCopyList.get() };
        pDevice->ExecuteCommandListsImmediate(copyLists, QueueType::Copy);
        // The list and the upload memory are let go only after the execute call, because the copy
        // reads from that memory.
        pCopyList.reset();
        pUploadHeap->EndResourceTransfer(pTransfer);
    }

    TextureCopyDesc::TextureCopyDesc(const GPUResource* pSrc, const GPUResource* pDst)
        : pSource(pSrc)
        , pDestination(pDst)
    {
        // Only the destination is checked here. The null test comes first, so GetImpl is not
        // called on a null pointer.
        if (!pDst || !pDst->GetImpl()->IsTexture())
            CriticalError(L"Destination should be an image.");
    }

} // namespace vessra

// Command lists on Direct3D 12 and the neutral recording functions that need no pipeline.

#include "command_list_dx12.h"

#include "barrier_dx12.h"
#include "device_dx12.h"
#include "gpu_resource_dx12.h"
#include "indirect_workload_dx12.h"
#include "pipeline_object_dx12.h"
#include "resource_view_dx12.h"
#include "texture_upload_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "render/barrier.h"
#include "render/buffer.h"
#include "render/indirect_workload.h"
#include "render/pipeline_object.h"
#include "render/raster_view.h"
#include "render/texture.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vessra
{
    const wchar_t* GetCommandAllocatorName(QueueType queueType); // device_dx12.cpp

    // Takes an allocator from the queue's record and opens a list on it; a new Direct3D 12 list is
    // already recording. The allocator belongs to this object until the destructor hands it back,
    // and pDevice is kept as a plain pointer, so the device must outlive its lists.
    CommandListInternal::CommandListInternal(DeviceInternal* pDevice, QueueType queueType, const wchar_t* name)
        : CommandList(queueType)
        , m_pDevice(pDevice)
    {
        ID3D12Device* pDx12Device = pDevice->GetDX12Device();
        m_allocator = pDevice->GetQueueRecord(queueType).TakeAllocator(pDx12Device, GetCommandAllocatorName(queueType));
        if (FAILED(pDx12Device->CreateCommandList(0, GetDX12CommandListType(queueType), m_allocator.Get(), nullptr,
                                                  IID_ID3D12GraphicsCommandList, m_list.PutVoid())))
        {
            // Handed back by hand because the destructor does not run for an object whose
            // constructor never completes.
            pDevice->ReleaseCommandAllocator(queueType, std::move(m_allocator));
            CriticalError(L"Could not create D3D command list %ls.", name ? name : L"");
        }
        if (name)
            m_list->SetName(name);
        // The newer interface is optional; nothing here needs more than the base list.
        if (FAILED(m_list->QueryInterface(IID_ID3D12GraphicsCommandList1, m_list1.PutVoid())))
            m_list1.Reset();
        // Descriptor tables index the bound heaps: lists that bind tables start with the device's.
        if (queueType != QueueType::Copy)
            SetAllResourceViewHeaps(this);
    }

    // Both list interfaces are dropped before the allocator returns to the queue's record, so no
    // list of this object still refers to it when it is taken again. Nothing here waits for the
    // GPU.
    CommandListInternal::~CommandListInternal()
    {
        m_list1.Reset();
        m_list.Reset();
        if (m_allocator)
            m_pDevice->ReleaseCommandAllocator(m_queueType, std::move(m_allocator));
    }

    // [SECTION] Argument translation

    D3D12_PRIMITIVE_TOPOLOGY GetDX12PrimitiveTopology(PrimitiveTopology topology)
    {
        // TriangleList has no case of its own: it shares the default with values that are not
        // listed, which therefore draw as triangle lists.
        switch (topology)
        {
        case PrimitiveTopology::PointList:     return D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
        case PrimitiveTopology::LineList:      return D3D_PRIMITIVE_TOPOLOGY_LINELIST;
        case PrimitiveTopology::TriangleStrip: return D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
        default:                               return D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
        }
    }

    D3D12_RECT MakeDX12Rect(const Rect& rect)
    {
        return D3D12_RECT{ static_cast<LONG>(rect.Left), static_cast<LONG>(rect.Top), static_cast<LONG>(rect.Right),
                           static_cast<LONG>(rect.Bottom) };
    }

    void MakeDX12ViewportScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height, float nearDist, float farDist,
                                 D3D12_VIEWPORT& viewport, D3D12_RECT& scissor)
    {
        // With left 100, top 50, width 200 and height 100 the scissor runs from (100, 50) to (300,
        // 150), right and bottom edges excluded.
        viewport = { static_cast<float>(left), static_cast<float>(top), static_cast<float>(width), static_cast<float>(height),
                     nearDist, farDist };
        // The scissor covers the viewport's own rectangle, wherever it starts.
        scissor = MakeDX12Rect(Rect{ left, top, left + width, top + height });
    }

    namespace
    {
        ID3D12GraphicsCommandList* List(CommandList* pCmdList)
        {
            return pCmdList->GetImpl()->GetDX12CmdList();
        }

        // Every sub-resource a barrier names must be in the state the caller says it is.
        void CheckTrackedState(const GPUResource* pResource, uint32_t subResource, ResourceState expected)
        {
            constexpr const wchar_t* kMismatch = L"ResourceBarrier::Error : ResourceState and Barrier.SourceState do not match.";
            // A single index checks just that sub-resource. A barrier for all of them needs every
            // one in the same expected state, so after moving one mip on its own, a whole-resource
            // transition is refused until that mip has been brought back in line.
            if (subResource != kAllSubResources)
            {
                if (pResource->GetCurrentResourceState(subResource) != expected)
                    CriticalError(kMismatch);
                return;
            }
            for (uint32_t i = 0; i < pResource->GetSubresourceCount(); ++i)
            {
                if (pResource->GetCurrentResourceState(i) != expected)
                    CriticalError(kMismatch);
            }
        }

        D3D12_GPU_VIRTUAL_ADDRESS BufferAddress(const BufferAddressInfo& info)
        {
            // The offset is in bytes, and pResource must be set: it is followed without a test.
            return info.pResource->GetImpl()->GetGPUVirtualAddress() + info.Offset;
        }

        bool ReadInvertedDepthOnce()
        {
            // The setting is read at the first depth clear and kept for the rest of the process,
            // so changing it later has no effect here. call_once makes threads that record their
            // first clear together wait for the one that reads it. The configuration must exist by
            // then.
            static std::once_flag s_once;
            static bool           s_invertedDepth = false;
            std::call_once(s_once, [] { s_invertedDepth = GetConfig()->InvertedDepth; });
            return s_invertedDepth;
        }
    } // namespace

    // [SECTION] Barriers

    void ResourceBarrier(CommandList* pCmdList, uint32_t barrierCount, const Barrier* pBarriers)
    {
        // Native barriers are gathered and sent in one call, while the tracked states change
        // immediately, as each entry is handled. Tracking therefore follows the order of
        // recording, not of execution, and lists that touch the same resource have to be submitted
        // in the order they were recorded.
        std::vector<D3D12_RESOURCE_BARRIER> barriers;
        barriers.reserve(barrierCount);
        for (uint32_t i = 0; i < barrierCount; ++i)
        {
            const Barrier& barrier = pBarriers[i];
            if (barrier.Type == BarrierType::Transition)
            {
                // Checked against the state left by earlier entries of the same array, so Common
                // to CopyDest followed by CopyDest to ShaderResource on one resource is accepted
                // in that order and refused in the other.
                CheckTrackedState(barrier.pResource, barrier.SubResource, barrier.SourceState);
                const GPUResourceInternal* pResource = barrier.pResource->GetImpl();
                D3D12_RESOURCE_BARRIER     native    = {};
                native.Type                          = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
                native.Flags                         = D3D12_RESOURCE_BARRIER_FLAG_NONE;
                native.Transition.pResource          = pResource->GetImmediateResource();
                native.Transition.Subresource        = pResource->GetDX12Subresource(barrier.SubResource);
                // Vertex and constant buffer states share one native form, so a move between them
                // adds nothing to the batch but still updates the tracked state.
                native.Transition.StateBefore        = GetDX12ResourceState(barrier.SourceState);
                native.Transition.StateAfter         = GetDX12ResourceState(barrier.DestState);
                // Equal native states (two read states of one form) need no barrier.
                if (native.Transition.StateBefore != native.Transition.StateAfter)
                    barriers.push_back(native);
                // Only the sub-resources the barrier moved: the others keep their states on the GPU.
                barrier.pResource->SetCurrentResourceState(barrier.DestState, barrier.SubResource);
            }
            else if (barrier.Type == BarrierType::UAV)
            {
                // A UAV barrier makes earlier unordered accesses finish before later ones and
                // changes no state, so tracking is only read here.
                const ResourceState tracked = barrier.pResource->GetCurrentResourceState(barrier.SubResource);
                if (tracked != ResourceState::UnorderedAccess && tracked != ResourceState::RTAccelerationStruct)
                    CriticalError(L"ResourceBarrier::Error : ResourceState isn't UnorderedAccess or RTAccelerationStruct.");
                D3D12_RESOURCE_BARRIER native = {};
                native.Type                   = D3D12_RESOURCE_BARRIER_TYPE_UAV;
                native.UAV.pResource          = barrier.pResource->GetImpl()->GetImmediateResource();
                barriers.push_back(native);
            }
            else
                LogError(L"Aliasing barrier requested but not yet supported! Please implement!");
        }
        // The batch may be empty even when barriers were passed, as when all of them had equal
        // native states.
        if (!barriers.empty())
            List(pCmdList)->ResourceBarrier(static_cast<UINT>(barriers.size()), barriers.data());
    }

    // [SECTION] Raster scopes and variable shading

    void BeginRasterViews(CommandList* pCmdList, uint32_t numRenderTargets, const ResourceViewInfo* const* pRenderTargets,
                          const ResourceViewInfo* pDepthView, const VariableShadingRateInfo* pVrsInfo, bool /*readOnlyDepth*/)
    {
        // Nested use only produces a warning: the new targets still replace the previous ones.
        if (pCmdList->IsInRaster())
            LogWarning(L"Calling BeginRaster before previous EndRaster. Strangeness or crashes may occur.");
        // Clamped because the handle array below has exactly kMaxRenderTargets places. Targets
        // beyond that are dropped.
        if (numRenderTargets > kMaxRenderTargets)
        {
            LogWarning(L"Cannot set more than 8 render targets.");
            numRenderTargets = kMaxRenderTargets;
        }
        if (pVrsInfo)
            BeginVRSRendering(pCmdList, pVrsInfo);

        D3D12_CPU_DESCRIPTOR_HANDLE targets[kMaxRenderTargets] = {};
        for (uint32_t i = 0; i < numRenderTargets; ++i)
            targets[i] = pRenderTargets[i]->CpuHandle;
        // FALSE says the handles are separate rather than the start of one contiguous descriptor
        // range. The handles are read during this call, so the local array need not live longer.
        // Zero targets with a depth view gives a depth-only pass.
        List(pCmdList)->OMSetRenderTargets(numRenderTargets, targets, FALSE, pDepthView ? &pDepthView->CpuHandle : nullptr);
        pCmdList->SetInRaster(true);
    }

    void BeginRaster(CommandList* pCmdList, uint32_t numRasterViews, const RasterView* const* pRenderTargets,
                     const RasterView* pDepthView, const VariableShadingRateInfo* pVrsInfo)
    {
        if (numRasterViews > kMaxRenderTargets)
            LogWarning(L"Cannot set more than 8 render targets.");
        // Clamped here as well, since the local arrays are filled before BeginRasterViews applies
        // its own limit. That function then sees at most kMaxRenderTargets and does not warn a
        // second time.
        const uint32_t          count = std::min(numRasterViews, kMaxRenderTargets);
        // The views are copied into locals because BeginRasterViews wants an array of pointers;
        // pTargets points into this array, which stays alive until that call returns.
        ResourceViewInfo        targets[kMaxRenderTargets];
        const ResourceViewInfo* pTargets[kMaxRenderTargets] = {};
        for (uint32_t i = 0; i < count; ++i)
        {
            targets[i]  = pRenderTargets[i]->GetResourceView();
            pTargets[i] = &targets[i];
        }
        ResourceViewInfo depth;
        if (pDepthView)
            depth = pDepthView->GetResourceView();
        BeginRasterViews(pCmdList, count, pTargets, pDepthView ? &depth : nullptr, pVrsInfo);
    }

    // Clears the flag that BeginRasterViews tests and leaves the targets bound. The caller should
    // pass the same pVrsInfo as at the start, so that a shading rate requested there is also reset
    // here.
    void EndRaster(CommandList* pCmdList, const VariableShadingRateInfo* pVrsInfo)
    {
        pCmdList->SetInRaster(false);
        if (pVrsInfo)
            EndVRSRendering(pCmdList, pVrsInfo);
    }

    void SetShadingRate(CommandList* /*pCmdList*/, ShadingRate /*shadingRate*/, const ShadingRateCombiner* /*pCombiners*/,
                        const GPUResource* /*pShadingRateImage*/)
    {
        // This runtime has no list with shading rates; the VRS paths check the feature bits first.
        LogError(L"Variable rate shading is not supported on this device; the shading rate is ignored.");
    }

    void BeginVRSRendering(CommandList* pCmdList, const VariableShadingRateInfo* pVrsInfo)
    {
        // Returning early for None keeps ordinary passes away from SetShadingRate, which logs an
        // error on each call. EndVRSRendering does the same, so the two stay paired.
        if (pVrsInfo->Mode == VariableShadingMode::None)
            return;
        SetShadingRate(pCmdList, pVrsInfo->BaseShadingRate, pVrsInfo->Combiners, nullptr);
    }

    void EndVRSRendering(CommandList* pCmdList, const VariableShadingRateInfo* pVrsInfo)
    {
        if (pVrsInfo->Mode == VariableShadingMode::None)
            return;
        // One entry for each of the two combiner stages. Passthrough keeps the rate coming into a
        // stage, so together with 1x1 this asks for the default of one shade per pixel.
        const ShadingRateCombiner passthrough[2] = { ShadingRateCombiner::Passthrough, ShadingRateCombiner::Passthrough };
        SetShadingRate(pCmdList, ShadingRate::ShadingRate_1X1, passthrough, nullptr);
    }

    // [SECTION] Work

    void Dispatch(CommandList* pCmdList, uint32_t numGroupX, uint32_t numGroupY, uint32_t numGroupZ)
    {
        // An empty dispatch is treated as an error, not skipped. A caller that rounds up, such as
        // (count + 7) / 8, gets 0 groups for a count of 0 and must leave the call out.
        if (numGroupX == 0 || numGroupY == 0 || numGroupZ == 0)
            CriticalError(L"One of the dispatch group sizes is 0. Please ensure at least 1 group per dispatch dimension.");
        List(pCmdList)->Dispatch(numGroupX, numGroupY, numGroupZ);
    }

    void DrawInstanced(CommandList* pCmdList, uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertex,
                       uint32_t startInstance)
    {
        List(pCmdList)->DrawInstanced(vertexCountPerInstance, instanceCount, startVertex, startInstance);
    }

    void DrawIndexedInstanced(CommandList* pCmdList, uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex,
                              int32_t baseVertex, uint32_t startInstance)
    {
        // startIndex counts indices, not bytes. baseVertex is added to each index after it is read
        // and may be negative.
        List(pCmdList)->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndex, baseVertex, startInstance);
    }

    // [SECTION] Clears

    void ClearRenderTarget(CommandList* pCmdList, const ResourceViewInfo* pRendertargetView, const float clearColor[4])
    {
        // No rectangles means the whole view is cleared. AllocatedResource creates render targets
        // with an all-zero clear colour; other colours are allowed, but may miss the driver's fast
        // clear.
        List(pCmdList)->ClearRenderTargetView(pRendertargetView->CpuHandle, clearColor, 0, nullptr);
    }

    void ClearRenderTarget(CommandList* pCmdList, const RasterView* pRenderTargetView, const float clearColor[4])
    {
        const ResourceViewInfo view = pRenderTargetView->GetResourceView();
        ClearRenderTarget(pCmdList, &view, clearColor);
    }

    void ClearDepthStencil(CommandList* pCmdList, const ResourceViewInfo* pDepthStencilView, uint8_t stencilValue)
    {
        // These must agree with the depth AllocatedResource::Create gives as the clear value, 0
        // when inverted and 1 otherwise, or the fast clear is lost. Depth and stencil are cleared
        // together over the whole view.
        constexpr float kFarDepth         = 1.0f;
        constexpr float kFarDepthInverted = 0.0f;
        List(pCmdList)->ClearDepthStencilView(pDepthStencilView->CpuHandle, D3D12_CLEAR_FLAG_DEPTH | D3D12_CLEAR_FLAG_STENCIL,
                                              ReadInvertedDepthOnce() ? kFarDepthInverted : kFarDepth, stencilValue, 0, nullptr);
    }

    void ClearDepthStencil(CommandList* pCmdList, const RasterView* pDepthStencilView, uint8_t stencilValue)
    {
        const ResourceViewInfo view = pDepthStencilView->GetResourceView();
        ClearDepthStencil(pCmdList, &view, stencilValue);
    }

    void ClearUAVFloat(CommandList* pCmdList, const GPUResource* pResource, const ResourceViewInfo* pGpuView,
                       const ResourceViewInfo* pCpuView, const float clearColor[4])
    {
        if (!pResource || pResource->GetOwnerType() != OwnerType::Texture)
            CriticalError(L"ClearUAVFloat can only be called on textures");
        if (!pGpuView || pGpuView->Type != ResourceViewType::TextureUAV)
            CriticalError(L"Cannot call ClearUAVFloat on this type of resource or resource view");
        // All sub-resources are checked, even if the view covers a single mip, so a texture with
        // another mip in a read state is refused.
        for (uint32_t i = 0; i < pResource->GetSubresourceCount(); ++i)
        {
            if (pResource->GetCurrentResourceState(i) != ResourceState::UnorderedAccess)
                CriticalError(L"ClearUAVFloat needs resource %ls in the UnorderedAccess state", pResource->GetName().c_str());
        }
        // The native clear needs the view in a CPU-only heap too; the GPU view's own handle
        // serves when the caller has none.
        const D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle = pCpuView ? pCpuView->CpuHandle : pGpuView->CpuHandle;
        // The GPU handle must lie in the descriptor heap currently bound to the list, which is the
        // device's or the one last given to SetAllResourceViewHeaps.
        List(pCmdList)->ClearUnorderedAccessViewFloat(pGpuView->GpuHandle, cpuHandle, pResource->GetImpl()->GetImmediateResource(),
                                                      clearColor, 0, nullptr);
    }

    // [SECTION] Copies

    void CopyBufferRegion(CommandList* pCmdList, const BufferCopyDesc* pCopyDesc)
    {
        // Offsets and size are in bytes. Neither the states nor the bounds are checked here: the
        // caller transitions both buffers and keeps each range inside its buffer.
        List(pCmdList)->CopyBufferRegion(pCopyDesc->pDestination->GetImpl()->GetImmediateResource(), pCopyDesc->DstOffset,
                                         pCopyDesc->pSource->GetImpl()->GetImmediateResource(), pCopyDesc->SrcOffset, pCopyDesc->Size);
    }

    void CopyTextureRegion(CommandList* pCmdList, const TextureCopyDesc* pCopyDesc)
    {
        const GPUResourceInternal* pSource      = pCopyDesc->pSource->GetImpl();
        const GPUResourceInternal* pDestination = pCopyDesc->pDestination->GetImpl();
        // A buffer source means a full upload of the texture, and the layout is computed from the
        // destination's description. The data must have been written with that same layout, or
        // rows and mips land in the wrong place.
        if (pSource->IsBuffer())
        {
            // The buffer holds every sub-resource of the texture, laid out by its copyable footprints.
            const TextureFootprints footprints =
                GetTextureFootprints(pCmdList->GetImpl()->GetDevice()->GetDX12Device(), pDestination->GetDesc());
            RecordTextureUpload(List(pCmdList), pSource->GetImmediateResource(), 0, pDestination->GetImmediateResource(), footprints);
            return;
        }

        // Texture to texture: the first sub-resource, over the extent both share.
        const D3D12_RESOURCE_DESC& src = pSource->GetDesc();
        const D3D12_RESOURCE_DESC& dst = pDestination->GetDesc();
        D3D12_TEXTURE_COPY_LOCATION from = {};
        from.pResource                   = pSource->GetImmediateResource();
        from.Type                        = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        from.SubresourceIndex            = 0;
        D3D12_TEXTURE_COPY_LOCATION to   = {};
        to.pResource                     = pDestination->GetImmediateResource();
        to.Type                          = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        to.SubresourceIndex              = 0;
        // DepthOrArraySize is a depth for volumes only. For other textures it counts layers, and
        // since this path copies just sub-resource 0, they count as one slice deep.
        const auto depthOf = [](const D3D12_RESOURCE_DESC& d) {
            return d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? static_cast<UINT>(d.DepthOrArraySize) : 1u;
        };
        // Left, top and front stay 0, and the far edges are exclusive. From a 512 x 256 source to
        // a 256 x 256 destination the box is 256 x 256 x 1: the left half is copied, without
        // scaling. Taking the minimum keeps the box inside both textures.
        D3D12_BOX box = {};
        box.right     = static_cast<UINT>(std::min(src.Width, dst.Width));
        box.bottom    = std::min(src.Height, dst.Height);
        box.back      = std::min(depthOf(src), depthOf(dst));
        List(pCmdList)->CopyTextureRegion(&to, 0, 0, 0, &from, &box);
    }

    void CloseCmdList(CommandList* pCmdList)
    {
        CommandListInternal* pInternal = pCmdList->GetImpl();
        // A list that failed to close would be refused at submission with nothing to say why.
        if (FAILED(pInternal->GetDX12CmdList()->Close()))
            CriticalError(L"Could not close a command list: its recording was invalid.");
        // Set after the native close, so the wrapper does not report a list as closed while it is
        // still open.
        pInternal->MarkClosed();
    }

    // [SECTION] Pipeline state

    void SetAllResourceViewHeaps(CommandList* pCmdList, ResourceViewAllocator* pAllocator)
    {
        // The given allocator's heaps, else the framework's, else (no framework allocator yet) the device's.
        if (!pAllocator)
            pAllocator = GetResourceViewAllocator();
        // The cast relies on the framework's allocator being this backend's type. Binding through
        // the device's own heaps lets lists be created before that allocator exists.
        const DescriptorHeapSet& heaps = pAllocator ? static_cast<ResourceViewAllocatorInternal*>(pAllocator)->GetDescriptorHeaps()
                                                    : pCmdList->GetImpl()->GetDevice()->GetDescriptorHeaps();
        ID3D12DescriptorHeap* pHeaps[] = { heaps.GetDescriptorHeap(static_cast<uint32_t>(ResourceViewHeapType::GPUResourceView)),
                                           heaps.GetDescriptorHeap(static_cast<uint32_t>(ResourceViewHeapType::GPUSamplerView)) };
        // Direct3D 12 allows one view heap and one sampler heap at a time, and each call replaces
        // the earlier set, so both go in together. After a change of heaps, descriptor tables set
        // before it must be set again.
        List(pCmdList)->SetDescriptorHeaps(2, pHeaps);
    }

    void SetPipelineState(CommandList* pCmdList, const PipelineObject* pPipeline)
    {
        // The root signature is not part of this call; it has to be set separately and must match
        // the pipeline.
        List(pCmdList)->SetPipelineState(pPipeline->GetImpl()->GetPipelineState());
    }

    void ExecuteIndirect(CommandList* pCmdList, const IndirectWorkload* pIndirectWorkload, const Buffer* pArgumentBuffer,
                         uint32_t maxCommandCount, uint32_t argumentOffset)
    {
        // Every workload of this backend carries its command signature (creation without one is critical).
        const auto*             pWorkload = static_cast<const IndirectWorkloadInternal*>(pIndirectWorkload);
        // No count buffer is passed below, so exactly maxCommandCount commands are read and run,
        // and the buffer must hold that many. A BufferInternal reports an offset of 0, so an
        // argumentOffset of 32 reads from byte 32. The buffer has to be in the IndirectArgument
        // state.
        const BufferAddressInfo info      = pArgumentBuffer->GetAddressInfo();
        // The argument offset counts from the start of the buffer's own range.
        List(pCmdList)->ExecuteIndirect(pWorkload->GetCommandSignature(), maxCommandCount,
                                        info.pResource->GetImpl()->GetImmediateResource(), info.Offset + argumentOffset, nullptr, 0);
    }

    void SetPrimitiveTopology(CommandList* pCmdList, PrimitiveTopology topology)
    {
        // The topology must belong to the primitive type the bound pipeline was made for: a line
        // list cannot be drawn with a triangle pipeline.
        List(pCmdList)->IASetPrimitiveTopology(GetDX12PrimitiveTopology(topology));
    }

    void SetScissorRects(CommandList* pCmdList, uint32_t numRects, const Rect* pRectList)
    {
        // Rectangles past the limit are logged and dropped, keeping the first ones. The local
        // array is not initialised, which is fine because just the first numRects entries are
        // written and then read.
        if (numRects > kMaxScissorRects)
        {
            LogError(L"Cannot set more than 8 scissors sets");
            numRects = kMaxScissorRects;
        }
        D3D12_RECT rects[kMaxScissorRects];
        for (uint32_t i = 0; i < numRects; ++i)
            rects[i] = MakeDX12Rect(pRectList[i]);
        List(pCmdList)->RSSetScissorRects(numRects, rects);
    }

    void SetViewport(CommandList* pCmdList, const Viewport* pViewport)
    {
        // Not flipped: this interface's clip space is the convention the Vulkan backend flips to.
        const D3D12_VIEWPORT viewport = { pViewport->X, pViewport->Y, pViewport->Width, pViewport->Height, pViewport->MinDepth,
                                          pViewport->MaxDepth };
        // Replaces every viewport with this one and leaves the scissor alone. Direct3D 12 always
        // applies the scissor, so a caller that uses this function must set a matching rectangle
        // too.
        List(pCmdList)->RSSetViewports(1, &viewport);
    }

    void SetViewportScissorRect(CommandList* pCmdList, uint32_t left, uint32_t top, uint32_t width, uint32_t height, float nearDist,
                                float farDist)
    {
        D3D12_VIEWPORT viewport = {};
        D3D12_RECT     scissor  = {};
        MakeDX12ViewportScissor(left, top, width, height, nearDist, farDist, viewport, scissor);
        // The viewport and scissor are set as a pair, so a scissor left over from an earlier,
        // smaller area cannot clip this one.
        List(pCmdList)->RSSetViewports(1, &viewport);
        List(pCmdList)->RSSetScissorRects(1, &scissor);
    }

    void SetVertexBuffers(CommandList* pCmdList, uint32_t startSlot, uint32_t numBuffers, const BufferAddressInfo* pVertexBufferView)
    {
        // The limit concerns the count alone and protects the local array. The caller keeps
        // startSlot plus the count within the slots the interface has.
        if (numBuffers > kMaxVertexBuffers)
        {
            LogError(L"Cannot set more than %u vertex buffers", kMaxVertexBuffers);
            numBuffers = kMaxVertexBuffers;
        }
        D3D12_VERTEX_BUFFER_VIEW views[kMaxVertexBuffers] = {};
        for (uint32_t i = 0; i < numBuffers; ++i)
        {
            views[i].BufferLocation = BufferAddress(pVertexBufferView[i]);
            // Native views hold size and stride in 32 bits, so a vertex range has to stay below 4
            // GiB. The size also bounds fetching: reads past it return zero instead of touching
            // other memory.
            views[i].SizeInBytes    = static_cast<UINT>(pVertexBufferView[i].SizeInBytes);
            views[i].StrideInBytes  = static_cast<UINT>(pVertexBufferView[i].StrideInBytes);
        }
        List(pCmdList)->IASetVertexBuffers(startSlot, numBuffers, views);
    }

    void SetIndexBuffer(CommandList* pCmdList, const BufferAddressInfo* pIndexBufferView)
    {
        D3D12_INDEX_BUFFER_VIEW view = {};
        view.BufferLocation          = BufferAddress(*pIndexBufferView);
        view.SizeInBytes             = static_cast<UINT>(pIndexBufferView->SizeInBytes);
        // Anything other than Uint16 is read as 32-bit, so the index type must be right: 600 bytes
        // hold 300 indices in one format and 150 in the other.
        view.Format = pIndexBufferView->IndexFormat == IndexType::Uint16 ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_R32_UINT;
        List(pCmdList)->IASetIndexBuffer(&view);
    }

} // namespace vessra

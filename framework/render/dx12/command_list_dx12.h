#pragma once

// A Direct3D 12 graphics command list on an allocator of its queue's pool.

#include "render/command_list.h"

#include "com_ref_dx12.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace vessra
{
    class DeviceInternal;
    struct ResourceViewInfo;

    // What kind of root signature the list has bound last, so that parameter sets bind as
    // graphics or compute root arguments.
    enum class BoundRootSignatureKind : uint32_t
    {
        None     = 0,
        Graphics = 1,
        Compute  = 2,
    };

    class CommandListInternal final : public CommandList
    {
    public:
        // Takes an allocator from the queue's pool and opens the list on it; the allocator goes
        // back to the pool when the list is deleted (after its submission completed).
        CommandListInternal(DeviceInternal* pDevice, QueueType queueType, const wchar_t* name);
        ~CommandListInternal() override;

        CommandListInternal*       GetImpl() override { return this; }
        const CommandListInternal* GetImpl() const override { return this; }

        ID3D12GraphicsCommandList*  GetDX12CmdList() const { return m_list.Get(); }
        // Null when the runtime offers no ID3D12GraphicsCommandList1.
        ID3D12GraphicsCommandList1* GetDX12CmdList1() const { return m_list1.Get(); }
        DeviceInternal*             GetDevice() const { return m_pDevice; }

        // The root signature bound last through SetPipelineState or a parameter set.
        BoundRootSignatureKind GetBoundRootSignatureKind() const { return m_boundRootSignatureKind; }
        ID3D12RootSignature*   GetBoundRootSignature() const { return m_pBoundRootSignature; }
        void                   SetBoundRootSignature(BoundRootSignatureKind kind, ID3D12RootSignature* pRootSignature)
        {
            m_boundRootSignatureKind = kind;
            m_pBoundRootSignature    = pRootSignature;
        }

        // Whether the list was closed (CloseCmdList); only closed lists are submitted.
        bool IsClosed() const { return m_closed; }
        void MarkClosed() { m_closed = true; }

        // The queue value that marks this list's work complete; 0 until the list is submitted.
        // Shared, so that whoever bound something on the list can ask after the list is gone.
        using SubmissionValue = std::shared_ptr<const std::atomic<uint64_t>>;
        SubmissionValue GetSubmissionValue() const { return m_submission; }
        void            MarkSubmitted(uint64_t value) { m_submission->store(value, std::memory_order_release); }

    private:
        DeviceInternal*                     m_pDevice = nullptr;
        ComRef<ID3D12CommandAllocator>      m_allocator;
        ComRef<ID3D12GraphicsCommandList>   m_list;
        ComRef<ID3D12GraphicsCommandList1>  m_list1;
        BoundRootSignatureKind              m_boundRootSignatureKind = BoundRootSignatureKind::None;
        ID3D12RootSignature*                m_pBoundRootSignature    = nullptr;
        bool                                m_closed                 = false;
        std::shared_ptr<std::atomic<uint64_t>> m_submission = std::make_shared<std::atomic<uint64_t>>(0);
    };

    // BeginRaster on the views themselves (RasterView hands its view info here). A read-only
    // depth view is tested but not written, so the pass may sample it too.
    void BeginRasterViews(CommandList* pCmdList, uint32_t numRenderTargets, const ResourceViewInfo* const* pRenderTargets,
                          const ResourceViewInfo* pDepthView, const VariableShadingRateInfo* pVrsInfo, bool readOnlyDepth = false);

    // Argument translation of the recording functions, kept apart so it can be checked on the CPU.
    D3D12_PRIMITIVE_TOPOLOGY GetDX12PrimitiveTopology(PrimitiveTopology topology);
    D3D12_RECT               MakeDX12Rect(const Rect& rect);
    // The viewport SetViewportScissorRect records (not flipped) and a scissor over the same rectangle.
    void MakeDX12ViewportScissor(uint32_t left, uint32_t top, uint32_t width, uint32_t height, float nearDist, float farDist,
                                 D3D12_VIEWPORT& viewport, D3D12_RECT& scissor);

} // namespace vessra

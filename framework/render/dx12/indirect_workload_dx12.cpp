/*
 * Maps a command type to its Direct3D 12 argument kind and record size, and builds a command
 * signature from both. The stride lookup runs first, as an argument to the base constructor, so an
 * unsupported type is reported before the device is asked for anything. The device passed in is
 * used during construction only.
 */
#include "indirect_workload_dx12.h"

#include "check_hresult_dx12.h"
#include "device_dx12.h"

#include "core/assert.h"
#include "core/framework.h"

namespace vessra
{
    D3D12_INDIRECT_ARGUMENT_TYPE GetDX12IndirectArgumentType(IndirectCommandType commandType)
    {
        switch (commandType)
        {
        case IndirectCommandType::Draw:        return D3D12_INDIRECT_ARGUMENT_TYPE_DRAW;
        case IndirectCommandType::DrawIndexed: return D3D12_INDIRECT_ARGUMENT_TYPE_DRAW_INDEXED;
        case IndirectCommandType::Dispatch:    return D3D12_INDIRECT_ARGUMENT_TYPE_DISPATCH;
        }
        CriticalError(L"Unsupported command type for indirect workload. (%u)", static_cast<uint32_t>(commandType));
    }

    uint32_t GetDX12IndirectArgumentStride(IndirectCommandType commandType)
    {
        // The sizes are those of the records the GPU reads from the argument buffer: 16 bytes for
        // a draw, 20 for an indexed draw, 12 for a dispatch.
        switch (commandType)
        {
        case IndirectCommandType::Draw:        return sizeof(D3D12_DRAW_ARGUMENTS);
        case IndirectCommandType::DrawIndexed: return sizeof(D3D12_DRAW_INDEXED_ARGUMENTS);
        case IndirectCommandType::Dispatch:    return sizeof(D3D12_DISPATCH_ARGUMENTS);
        }
        CriticalError(L"Unsupported command type for indirect workload. (%u)", static_cast<uint32_t>(commandType));
    }

    std::unique_ptr<IndirectWorkload> IndirectWorkload::CreateIndirectWorkload(const IndirectCommandType& commandType)
    {
        return std::make_unique<IndirectWorkloadInternal>(GetDevice()->GetImpl()->GetDX12Device(), commandType);
    }

    IndirectWorkloadInternal::IndirectWorkloadInternal(ID3D12Device* pDevice, IndirectCommandType commandType)
        : IndirectWorkload(commandType, GetDX12IndirectArgumentStride(commandType))
    {
        // A local is enough: the description only points at it while CreateCommandSignature runs.
        D3D12_INDIRECT_ARGUMENT_DESC argument = {};
        argument.Type                         = GetDX12IndirectArgumentType(commandType);

        D3D12_COMMAND_SIGNATURE_DESC desc = {};
        desc.ByteStride                   = m_argumentStride;
        desc.NumArgumentDescs             = 1;
        desc.pArgumentDescs               = &argument;
        desc.NodeMask                     = 0;
        // The root signature may be null because the single argument is a draw or dispatch and
        // changes no root arguments.
        CheckHResult(pDevice->CreateCommandSignature(&desc, nullptr, IID_ID3D12CommandSignature, m_commandSignature.PutVoid()));
    }

} // namespace vessra

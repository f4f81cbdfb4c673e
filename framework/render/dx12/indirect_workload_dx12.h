#pragma once

#include "com_ref_dx12.h"

#include "render/indirect_workload.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <cstdint>

namespace vessra
{
    // Argument kind and bytes per record of a command type; critical for a type outside the table
    // (a workload without a command signature would be dereferenced when executed).
    D3D12_INDIRECT_ARGUMENT_TYPE GetDX12IndirectArgumentType(IndirectCommandType commandType);
    uint32_t                     GetDX12IndirectArgumentStride(IndirectCommandType commandType);

    class IndirectWorkloadInternal final : public IndirectWorkload
    {
    public:
        // Creates the command signature on pDevice; a refused one is critical.
        IndirectWorkloadInternal(ID3D12Device* pDevice, IndirectCommandType commandType);

        ID3D12CommandSignature* GetCommandSignature() const { return m_commandSignature.Get(); }

    private:
        ComRef<ID3D12CommandSignature> m_commandSignature;
    };

} // namespace vessra

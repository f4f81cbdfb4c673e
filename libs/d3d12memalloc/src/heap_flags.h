#pragma once
// vkd3d 1.2's D3D12_HEAP_FLAGS enumeration ends at 0xC0, so a flag beyond it such as
// CREATE_NOT_ZEROED (0x1000) is no valid value of that type: heap flags are kept as UINT and copied
// into the API records bit for bit.
#include <vkd3d_windows.h>

#include <vkd3d_d3d12.h>

#include <cstring>

namespace D3D12Qa {

static_assert(sizeof(D3D12_HEAP_FLAGS) == sizeof(UINT));

inline void SetHeapFlags(D3D12_HEAP_DESC& desc, UINT flags)
{
    std::memcpy(&desc.Flags, &flags, sizeof(flags));
}

inline UINT HeapFlagsOf(const D3D12_HEAP_DESC& desc)
{
    UINT flags = 0;
    std::memcpy(&flags, &desc.Flags, sizeof(flags));
    return flags;
}

} // namespace D3D12Qa

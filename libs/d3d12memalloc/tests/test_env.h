#pragma once
// A fake device, adapter and counting host memory, and the allocator made over them.
#include "allocator_state.h"
#include "fake_d3d12.h"

#include <gtest/gtest.h>

namespace D3D12Qa::test {

struct TestEnv {
    FakeDevice device;
    FakeAdapter adapter;
    CountingCallbacks counting;
    // Members initialise in declaration order, so counting must stay declared above this line,
    // which calls into it.
    AllocationCallbacks callbacks = counting.Callbacks();

    AllocatorDesc Desc(UINT flags = ALLOCATOR_FLAG_NONE, UINT64 blockSize = 0)
    {
        return AllocatorDesc{flags, &device, blockSize, &callbacks, &adapter};
    }
};

inline D3D12_RESOURCE_DESC BufferDesc(UINT64 width)
{
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = width;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    return desc;
}

inline D3D12_RESOURCE_DESC TextureDesc(UINT width, UINT height, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM,
                                       D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE, UINT samples = 1)
{
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = width;
    desc.Height = height;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = format;
    desc.SampleDesc.Count = samples;
    desc.Flags = flags;
    return desc;
}

inline AllocationDesc AllocDesc(D3D12_HEAP_TYPE heapType, UINT flags = ALLOCATION_FLAG_NONE)
{
    return AllocationDesc{flags, heapType, 0, nullptr, nullptr};
}

} // namespace D3D12Qa::test

#pragma once
// The adapter of a Direct3D 12 device that runs over Vulkan: its description and memory budget
// come from the Vulkan physical device, standing in for the adapter Linux does not have.
#include "d3d12memalloc/dxgi_adapter.h"

#include <vulkan/vulkan.h>

namespace D3D12Qa {

// S_OK with a new adapter (reference count 1) for a device created by vkd3d.
HRESULT CreateVulkanBudgetAdapter(ID3D12Device* device, IDXGIAdapter3** adapter);
// The same for a Vulkan physical device, before any device exists on it.
HRESULT CreateVulkanBudgetAdapter(VkPhysicalDevice physicalDevice, IDXGIAdapter3** adapter);
// The physical device of an adapter made here; VK_NULL_HANDLE for any other adapter.
VkPhysicalDevice GetVulkanPhysicalDevice(IDXGIAdapter* adapter);

} // namespace D3D12Qa

/*
 * Presents a Vulkan physical device as an IDXGIAdapter3, so that code written against DXGI can
 * read a description and a memory budget from it. Both creation functions end in the same object:
 * the one taking a device asks vkd3d for the physical device and calls the other. The object keeps
 * that handle and a flag settled at construction, and asks Vulkan again on each description or
 * budget query. A private interface id lets GetVulkanPhysicalDevice recognise adapters made here
 * and read the handle back. Lifetime follows COM reference counting, and the creator holds the
 * first reference.
 */
#include "d3d12memalloc/vulkan_budget_adapter.h"

#include <vkd3d.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace D3D12Qa {

namespace {

// Answers QueryInterface on our own adapters only, with the adapter object itself (no reference).
constexpr GUID kVulkanBudgetAdapterId = {0x5d1c6a2e, 0x8f04, 0x4b7e, {0x9a, 0x31, 0x6c, 0x2d, 0x0e, 0x47, 0xb1, 0x93}};

class VulkanBudgetAdapter final : public IDXGIAdapter3 {
public:
    explicit VulkanBudgetAdapter(VkPhysicalDevice physicalDevice) : m_physicalDevice(physicalDevice)
    {
        // The usual Vulkan two-call pattern: the first call yields the count, the second fills the
        // array. Entries are zero-initialised, so any the second call leaves unfilled have an
        // empty name and match nothing.
        uint32_t count = 0;
        vkEnumerateDeviceExtensionProperties(m_physicalDevice, nullptr, &count, nullptr);
        std::vector<VkExtensionProperties> extensions(count);
        vkEnumerateDeviceExtensionProperties(m_physicalDevice, nullptr, &count, extensions.data());
        // Settled once here, because QueryVideoMemoryInfo may chain the budget structure only when
        // the device offers the extension.
        m_hasBudget = std::any_of(extensions.begin(), extensions.end(), [](const VkExtensionProperties& e) {
            return std::strcmp(e.extensionName, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME) == 0;
        });
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        // An interface id missing from this list gets E_NOINTERFACE, even one for an interface
        // between IDXGIAdapter and IDXGIAdapter3.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDXGIObject) ||
            IsEqualGUID(riid, IID_IDXGIAdapter) || IsEqualGUID(riid, IID_IDXGIAdapter3)) {
            AddRef();
            *object = static_cast<IDXGIAdapter3*>(this);
            return S_OK;
        }
        // No AddRef here, so whoever asks with this id must not call Release on the result. The
        // pointer stored is the concrete class, which GetVulkanPhysicalDevice casts back to.
        if (IsEqualGUID(riid, kVulkanBudgetAdapterId)) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    VkPhysicalDevice PhysicalDevice() const { return m_physicalDevice; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refCount; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The decrement is atomic and its result is kept in a local, so a single caller sees zero
        // and the return below does not touch the deleted object.
        const ULONG count = --m_refCount;
        if (count == 0) {
            // The temporary owner deletes the adapter at the end of this scope.
            std::unique_ptr<VulkanBudgetAdapter> owner(this);
        }
        return count;
    }

    // Calls with nothing behind them report E_NOTIMPL rather than success, so a caller cannot
    // mistake an untouched output for an answer.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override
    {
        if (parent != nullptr) {
            *parent = nullptr;
        }
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IUnknown** output) override
    {
        if (output != nullptr) {
            *output = nullptr;
        }
        return E_NOTIMPL;
    }

    // Device-local heaps count as dedicated video memory, the others as shared system memory.
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override
    {
        if (desc == nullptr) {
            return E_INVALIDARG;
        }
        *desc = {};
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(m_physicalDevice, &properties);
        // Stops one short of the array's end; the last element stays zero from the reset above and
        // terminates a name that had to be cut.
        for (size_t i = 0; i + 1 < std::size(desc->Description) && properties.deviceName[i] != '\0'; ++i) {
            // Widened through unsigned char so that a byte above 127 is not sign-extended: 0xE9
            // becomes 0x00E9, not 0xFFE9.
            desc->Description[i] = static_cast<unsigned char>(properties.deviceName[i]);
        }
        desc->VendorId = properties.vendorID;
        desc->DeviceId = properties.deviceID;
        VkPhysicalDeviceMemoryProperties memory{};
        vkGetPhysicalDeviceMemoryProperties(m_physicalDevice, &memory);
        // Sums heaps by kind: local heaps of 8 GiB and 256 MiB with a 16 GiB host heap give 8448
        // MiB dedicated and 16 GiB shared.
        for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
            const VkMemoryHeap& heap = memory.memoryHeaps[i];
            ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0 ? desc->DedicatedVideoMemory
                                                                 : desc->SharedSystemMemory) += heap.size;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, int64_t*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc1(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc2(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE, DWORD*) override
    {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE UnregisterHardwareContentProtectionTeardownStatus(DWORD) override {}

    // The local group sums the device-local heaps, the non-local group the others.
    HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT nodeIndex, DXGI_MEMORY_SEGMENT_GROUP group,
                                                   DXGI_QUERY_VIDEO_MEMORY_INFO* info) override
    {
        // One physical device is one node, so index 0 is the sole valid one.
        if (info == nullptr || nodeIndex != 0 ||
            (group != DXGI_MEMORY_SEGMENT_GROUP_LOCAL && group != DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL)) {
            return E_INVALIDARG;
        }
        // Without the extension Vulkan would not fill the budget structure, and the zeros left in
        // it would read as an exhausted budget.
        if (!m_hasBudget) {
            return E_NOTIMPL;
        }
        VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
        budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
        VkPhysicalDeviceMemoryProperties2 memory{};
        memory.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
        // The budget arrays are filled through this chain, in the same call that returns the
        // heaps, so index i means the same heap in both.
        memory.pNext = &budget;
        vkGetPhysicalDeviceMemoryProperties2(m_physicalDevice, &memory);
        *info = {};
        const bool wantLocal = group == DXGI_MEMORY_SEGMENT_GROUP_LOCAL;
        for (uint32_t i = 0; i < memory.memoryProperties.memoryHeapCount; ++i) {
            const bool local = (memory.memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
            // A heap belongs to exactly one group, so the local and non-local answers never count
            // the same heap twice.
            if (local == wantLocal) {
                info->Budget += budget.heapBudget[i];
                info->CurrentUsage += budget.heapUsage[i];
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetVideoMemoryReservation(UINT, DXGI_MEMORY_SEGMENT_GROUP, UINT64) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE, DWORD*) override
    {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE UnregisterVideoMemoryBudgetChangeNotification(DWORD) override {}

private:
    // Starts at one: the reference that CreateVulkanBudgetAdapter hands to its caller.
    std::atomic<ULONG> m_refCount{1};
    VkPhysicalDevice m_physicalDevice;
    bool m_hasBudget = false;
};

} // namespace

HRESULT CreateVulkanBudgetAdapter(ID3D12Device* device, IDXGIAdapter3** adapter)
{
    if (device == nullptr || adapter == nullptr) {
        return E_INVALIDARG;
    }
    const VkPhysicalDevice physicalDevice = vkd3d_get_vk_physical_device(device);
    if (physicalDevice == VK_NULL_HANDLE) {
        return E_FAIL;
    }
    return CreateVulkanBudgetAdapter(physicalDevice, adapter);
}

HRESULT CreateVulkanBudgetAdapter(VkPhysicalDevice physicalDevice, IDXGIAdapter3** adapter)
{
    // A failure returns before *adapter is written, so callers must test the result before using
    // the pointer.
    if (physicalDevice == VK_NULL_HANDLE || adapter == nullptr) {
        return E_INVALIDARG;
    }
    *adapter = std::make_unique<VulkanBudgetAdapter>(physicalDevice).release();
    return S_OK;
}

VkPhysicalDevice GetVulkanPhysicalDevice(IDXGIAdapter* adapter)
{
    void* object = nullptr;
    // A foreign adapter does not know the private id and fails the query, which keeps the cast
    // below to objects of this class.
    if (adapter == nullptr || FAILED(adapter->QueryInterface(kVulkanBudgetAdapterId, &object))) {
        return VK_NULL_HANDLE;
    }
    return static_cast<VulkanBudgetAdapter*>(object)->PhysicalDevice();
}

} // namespace D3D12Qa

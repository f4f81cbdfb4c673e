/*
 * Lists the physical devices of a Vulkan instance as DXGI adapters. CreateDXGIFactoryForVkInstance
 * takes a snapshot of the devices and hands it to a reference-counted factory, which keeps it in
 * two orders: as the instance gave it, and sorted by device type. Both enumeration calls pick one
 * of these lists and pass it to MakeAdapter, which builds a new budget adapter on each request.
 * Devices that appear after creation are therefore not listed.
 */
#include "dxgi/dxgi_factory.h"

#include "d3d12memalloc/vulkan_budget_adapter.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

// A lower rank is listed earlier. Device types not named here, such as
// VK_PHYSICAL_DEVICE_TYPE_OTHER, come last.
uint32_t PerformanceRank(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 3;
    default: return 4;
    }
}

class VulkanFactory final : public IDXGIFactory6 {
public:
    explicit VulkanFactory(std::vector<VkPhysicalDevice> devices) : m_devices(std::move(devices))
    {
        // Copied from the member, since the constructor's argument has already been moved from.
        m_byPerformance = m_devices;
        // The sort is stable, so devices of equal rank keep the instance's order: integrated,
        // discrete A, discrete B becomes discrete A, discrete B, integrated.
        std::stable_sort(m_byPerformance.begin(), m_byPerformance.end(), [](VkPhysicalDevice a, VkPhysicalDevice b) {
            VkPhysicalDeviceProperties pa{};
            VkPhysicalDeviceProperties pb{};
            vkGetPhysicalDeviceProperties(a, &pa);
            vkGetPhysicalDeviceProperties(b, &pb);
            return PerformanceRank(pa.deviceType) < PerformanceRank(pb.deviceType);
        });
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDXGIObject) ||
            IsEqualGUID(riid, IID_IDXGIFactory) || IsEqualGUID(riid, IID_IDXGIFactory6)) {
            AddRef();
            *object = static_cast<IDXGIFactory6*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refCount; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG count = --m_refCount;
        if (count == 0) {
            // Deletes the factory at the end of this scope. Adapters already handed out have their
            // own count and live on.
            std::unique_ptr<VulkanFactory> owner(this);
        }
        return count;
    }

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

    HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** adapter) override
    {
        // The id matches the pointer type of the parameter, so the untyped write in MakeAdapter
        // stores the interface the caller expects.
        return MakeAdapter(m_devices, index, IID_IDXGIAdapter, reinterpret_cast<void**>(adapter));
    }

    HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                                         void** adapter) override
    {
        if (preference == DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE) {
            return MakeAdapter(m_byPerformance, index, riid, adapter);
        }
        // Minimum power gets no sorting of its own and shares the instance's order with the
        // unspecified preference.
        if (preference == DXGI_GPU_PREFERENCE_UNSPECIFIED || preference == DXGI_GPU_PREFERENCE_MINIMUM_POWER) {
            return MakeAdapter(m_devices, index, riid, adapter);
        }
        if (adapter != nullptr) {
            *adapter = nullptr;
        }
        return E_INVALIDARG;
    }

private:
    // Callers walk the indices upward until DXGI_ERROR_NOT_FOUND. Asking twice for one index gives
    // two separate adapter objects for the same physical device.
    static HRESULT MakeAdapter(const std::vector<VkPhysicalDevice>& devices, UINT index, REFIID riid, void** adapter)
    {
        if (adapter == nullptr) {
            return E_INVALIDARG;
        }
        *adapter = nullptr;
        if (index >= devices.size()) {
            return DXGI_ERROR_NOT_FOUND;
        }
        IDXGIAdapter3* created = nullptr;
        const HRESULT hr = D3D12Qa::CreateVulkanBudgetAdapter(devices[index], &created);
        if (FAILED(hr)) {
            return hr;
        }
        // The new adapter holds one reference; a successful query makes it two and the Release
        // below leaves the caller's one. If riid is refused, that Release drops the count to zero
        // and frees the adapter, and the query has set *adapter to null.
        const HRESULT query = created->QueryInterface(riid, adapter);
        created->Release();
        return query;
    }

    std::atomic<ULONG> m_refCount{1};
    std::vector<VkPhysicalDevice> m_devices;
    std::vector<VkPhysicalDevice> m_byPerformance;
};

} // namespace

HRESULT CreateDXGIFactoryForVkInstance(VkInstance instance, UINT /*flags*/, REFIID riid, void** factory)
{
    if (factory == nullptr) {
        return E_INVALIDARG;
    }
    *factory = nullptr;
    if (instance == VK_NULL_HANDLE) {
        return E_INVALIDARG;
    }
    uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS) {
        return E_FAIL;
    }
    std::vector<VkPhysicalDevice> devices(count);
    // A device added between the two calls makes this one return VK_INCOMPLETE, which is reported
    // as E_FAIL.
    if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) != VK_SUCCESS) {
        return E_FAIL;
    }
    // The second call may report fewer devices than the first; trimming keeps null handles out of
    // the lists.
    devices.resize(count);
    auto created = std::make_unique<VulkanFactory>(std::move(devices));
    const HRESULT hr = created->QueryInterface(riid, factory);
    // Gives up the creation reference. After a successful query the caller's reference remains;
    // after a refused riid this frees the factory.
    created.release()->Release();
    return hr;
}

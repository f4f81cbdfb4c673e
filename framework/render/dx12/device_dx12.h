#pragma once

// The Direct3D 12 device on vkd3d: adapter, device at the highest feature level offered, three
// queues with their fences and allocator pools, the descriptor heaps and the memory allocator.

#include "render/device.h"

#include "com_ref_dx12.h"
#include "descriptor_heap_set_dx12.h"
#include "feature_report_dx12.h"
#include "queue_record_dx12.h"
#include "vkd3d_instance_dx12.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include "d3d12memalloc/d3d12qa.h"
#include "dxgi/dxgi_factory.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vessra
{
    class CommandListInternal;
    struct ResourceCreator;

    // Names and bounds of the BackBufferCount setting the device accepts (as on Vulkan).
    constexpr uint32_t kMinBackBufferCount = 1;
    constexpr uint32_t kMaxBackBufferCount = 4; // the per-frame rings have four slots at most

    class DeviceInternal final : public Device
    {
    public:
        DeviceInternal();
        ~DeviceInternal() override;

        void     GetFeatureInfo(DeviceFeature feature, void* pInfo) override;
        void     FlushQueue(QueueType queueType) override;
        uint64_t QueryPerformanceFrequency(QueueType queueType) override;
        std::unique_ptr<CommandList> CreateCommandList(const wchar_t* name, QueueType queueType) override;
        uint64_t PresentSwapChain(SwapChain* pSwapChain) override;
        void     WaitOnQueue(uint64_t waitValue, QueueType queueType) const override;
        uint64_t ExecuteCommandLists(std::vector<CommandList*>& cmdLists, QueueType queueType,
                                     bool isFrameEnd = false) override;
        void     ExecuteCommandListsImmediate(std::vector<CommandList*>& cmdLists, QueueType queueType) override;
        void     ExecuteResourceTransitionImmediate(uint32_t barrierCount, const Barrier* pBarriers) override;
        void     ExecuteTextureResourceCopyImmediate(uint32_t resourceCopyCount, const TextureCopyDesc* pCopyDescs) override;

        DeviceInternal*       GetImpl() override { return this; }
        const DeviceInternal* GetImpl() const override { return this; }

        ID3D12Device*        GetDX12Device() const { return m_device.Get(); }
        D3D12Qa::Allocator*  GetD3D12Allocator() const { return m_pAllocator; }
        ID3D12CommandQueue*  GetDX12Queue(QueueType queueType) const { return Queue(queueType).GetQueue(); }
        QueueRecord&         GetQueueRecord(QueueType queueType) { return Queue(queueType); }
        DescriptorHeapSet&   GetDescriptorHeaps() { return *m_pDescriptorHeaps; }
        const DX12FeatureReads& GetFeatureReads() const { return m_featureReads; }
        D3D_FEATURE_LEVEL    GetFeatureLevel() const { return m_featureLevel; }
        // Where new resources come from: the allocator, and whether depth clears to 0.
        ResourceCreator      GetResourceCreator() const;

        IDXGIFactory6*   GetDXGIFactory() const { return m_factory.Get(); }
        IDXGIAdapter3*   GetAdapter() const { return m_adapter.Get(); }
        vkd3d_instance*  GetVkd3dInstance() const { return m_pInstance->Get(); }
        VkInstance       GetVkInstance() const { return m_pInstance->GetVkInstance(); }
        VkPhysicalDevice GetVkPhysicalDevice() const { return m_physicalDevice; }
        VkDevice         GetVkDevice() const;
        // The window's surface on vkd3d's instance; null without a window (tests, tools).
        VkSurfaceKHR     GetSurface() const { return m_surface; }

        // The last value signalled on the queue's fence (also the value a new wait would need).
        uint64_t GetLatestSemaphoreValue(QueueType queueType) const { return Queue(queueType).GetLatestValue(); }
        // The highest value the queue's fence was seen to reach.
        uint64_t GetCompletedValue(QueueType queueType) { return Queue(queueType).GetCompletedValue(); }
        uint32_t GetBackBufferCount() const { return m_backBufferCount; }
        bool     HasAccelerationStructures() const { return false; }

        // Hands a finished list's allocator back to its queue's pool.
        void ReleaseCommandAllocator(QueueType queueType, ComRef<ID3D12CommandAllocator> allocator);

    private:
        void CreateDeviceObjects(const FrameworkConfig& config);
        void FillInformationStrings();
        // A failed StablePowerState request: logged, the key turned off and the device re-created.
        void RetryWithoutStablePower(FrameworkConfig& config);

        QueueRecord&       Queue(QueueType queueType);
        const QueueRecord& Queue(QueueType queueType) const;

        std::unique_ptr<Vkd3dInstance>     m_pInstance;
        ComRef<IDXGIFactory6>              m_factory;
        ComRef<IDXGIAdapter3>              m_adapter;
        VkPhysicalDevice                   m_physicalDevice = VK_NULL_HANDLE;
        VkSurfaceKHR                       m_surface        = VK_NULL_HANDLE;
        ComRef<ID3D12Device>               m_device;
        D3D_FEATURE_LEVEL                  m_featureLevel = D3D_FEATURE_LEVEL_11_0;
        DX12FeatureReads                   m_featureReads;
        std::array<QueueRecord, kQueueTypeCount> m_queues;
        std::unique_ptr<DescriptorHeapSet> m_pDescriptorHeaps;
        D3D12Qa::Allocator*                m_pAllocator = nullptr; // one reference
        uint32_t                           m_backBufferCount = 0;
        bool                               m_invertedDepth   = false;
    };

    // The per-queue names of the command queues and their lists' types.
    D3D12_COMMAND_LIST_TYPE GetDX12CommandListType(QueueType queueType);

} // namespace vessra

// The Direct3D 12 device on vkd3d: adapter choice, device creation at the highest feature level
// offered, feature report, queues, allocator and submission.

#include "device_dx12.h"

#include "allocated_resource_dx12.h"
#include "check_hresult_dx12.h"
#include "command_list_dx12.h"
#include "gpu_services_dx12.h"
#include "swap_chain_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/platform/vulkan_surface.h"
#include "render/barrier.h"
#include "render/swap_chain.h"
#include "render/texture.h"

#include "d3d12memalloc/vulkan_budget_adapter.h"

#include <string>

// The loader of the Windows runtime reads these; here they are plain data the program carries.
extern "C"
{
    // A const at namespace scope has internal linkage in C++; these declarations give both symbols
    // external linkage and unmangled names, so they can be found from outside.
    extern const uint32_t    D3D12SDKVersion;
    extern const char* const D3D12SDKPath;
}
const uint32_t    D3D12SDKVersion = 608; // the runtime version the program was built against
const char* const D3D12SDKPath    = ".\\D3D12\\";

namespace vessra
{
    namespace
    {
        // Both name tables are indexed by the numeric value of QueueType: graphics, compute, copy.
        constexpr const wchar_t* kQueueNames[kQueueTypeCount]     = { L"VessraGraphicsQueue", L"VessraComputeQueue", L"VessraCopyQueue" };
        constexpr const wchar_t* kAllocatorNames[kQueueTypeCount] = { L"VessraGraphicsAllocator", L"VessraComputeAllocator",
                                                                      L"VessraCopyAllocator" };
        // Used for the version text shown to users; it repeats the value of D3D12SDKVersion, so
        // the two change together.
        constexpr uint32_t kSDKVersion = 608;

        // Every shading rate a device with variable shading offers, and the larger ones.
        constexpr ShadingRate kBasicShadingRates[]      = { ShadingRate::ShadingRate_1X1, ShadingRate::ShadingRate_1X2,
                                                            ShadingRate::ShadingRate_2X1, ShadingRate::ShadingRate_2X2 };
        constexpr ShadingRate kAdditionalShadingRates[] = { ShadingRate::ShadingRate_2X4, ShadingRate::ShadingRate_4X2,
                                                            ShadingRate::ShadingRate_4X4 };
        constexpr uint32_t    kCombinersUpToSum         = 31; // Passthrough, Override, Min, Max, Sum

        // Presenting: the swap chain, and back buffers whose sRGB render-target views are made on
        // UNORM images (vkd3d's instance is Vulkan 1.0, so these come as extensions).
        const std::vector<const char*> kPresentDeviceExtensions = { VK_KHR_SWAPCHAIN_EXTENSION_NAME,
                                                                    VK_KHR_SWAPCHAIN_MUTABLE_FORMAT_EXTENSION_NAME,
                                                                    VK_KHR_IMAGE_FORMAT_LIST_EXTENSION_NAME,
                                                                    VK_KHR_MAINTENANCE2_EXTENSION_NAME };

        // Copies the description one 16-bit unit at a time, because wchar_t is wider than that on
        // Linux and the array cannot be taken as a wide string. The loop ends at the terminator or
        // at the end of the array, whichever comes first.
        std::wstring AdapterName(IDXGIAdapter3* pAdapter)
        {
            DXGI_ADAPTER_DESC desc = {};
            if (FAILED(pAdapter->GetDesc(&desc)))
                return L"Unknown adapter";
            std::wstring name;
            for (UINT16 unit : desc.Description)
            {
                if (unit == 0)
                    break;
                name.push_back(static_cast<wchar_t>(unit));
            }
            return name;
        }
    } // namespace

    // Maps the engine's queue type to the list type used both for creating the queues and for
    // checking the type in CreateCommandList.
    D3D12_COMMAND_LIST_TYPE GetDX12CommandListType(QueueType queueType)
    {
        switch (queueType)
        {
        case QueueType::Graphics: return D3D12_COMMAND_LIST_TYPE_DIRECT;
        case QueueType::Compute:  return D3D12_COMMAND_LIST_TYPE_COMPUTE;
        case QueueType::Copy:     return D3D12_COMMAND_LIST_TYPE_COPY;
        default:                  CriticalError(L"Cannot call CreateCommandList for unknown queue type");
        }
    }

    std::unique_ptr<Device> Device::CreateDevice()
    {
        return std::make_unique<DeviceInternal>();
    }

    // Builds the device from the bottom up: Vulkan instance, DXGI factory, adapter, optional
    // window surface, device, memory allocator, feature report, queues and descriptor heaps. Each
    // step uses results of earlier ones, so the order matters. A failure in a required step is
    // critical; a refused stable power state instead leads to a second device without it.
    DeviceInternal::DeviceInternal()
    {
        FrameworkConfig* pConfig = GetConfig();
        m_backBufferCount        = pConfig->BackBufferCount;
        // The per-frame rings (dynamic buffers, profiler slots, parameter-set copies) have at most
        // four slots, and zero frames in flight cannot run.
        if (m_backBufferCount < kMinBackBufferCount || m_backBufferCount > kMaxBackBufferCount)
            CriticalError(L"Presentation.BackBufferCount must be between %u and %u (it is %u).", kMinBackBufferCount,
                          kMaxBackBufferCount, m_backBufferCount);
        m_invertedDepth = pConfig->InvertedDepth;

        // This runtime has no debug interface: validation is the Vulkan layer on vkd3d's instance.
        const bool validation = pConfig->CpuValidationLayerEnabled || pConfig->GpuValidationLayerEnabled;
        // Either validation flag, CPU or GPU, turns on the same Vulkan layer, so the two settings
        // have the same effect here.
        if (validation)
            LogWarning(L"The Direct3D 12 debug layer is not available here: validating through the Vulkan validation layer instead.");
        m_pInstance = std::make_unique<Vkd3dInstance>(validation, GetSurfaceInstanceExtensions());

        CheckHResult(CreateDXGIFactoryForVkInstance(m_pInstance->GetVkInstance(), validation ? DXGI_CREATE_FACTORY_DEBUG : 0u,
                                                    IID_IDXGIFactory6, m_factory.PutVoid()));
        // Index 0 under the high-performance preference is the first adapter in that ranking; no
        // other adapter is tried.
        CheckHResult(m_factory->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, IID_IDXGIAdapter3,
                                                           m_adapter.PutVoid()));
        // The Vulkan physical device behind the chosen adapter, kept so that the device is created
        // on the same GPU that DXGI selected.
        m_physicalDevice = D3D12Qa::GetVulkanPhysicalDevice(m_adapter.Get());

        // Without a window (tests, tools) there is no surface and nothing to present.
        if (!GetSurfaceInstanceExtensions().empty())
        {
            // The surface has to exist before CreateDeviceObjects, which looks at m_surface to
            // decide whether the device needs the presentation extensions.
            if (CreateWindowSurface(GetVkInstance(), &m_surface) != VK_SUCCESS || m_surface == VK_NULL_HANDLE)
                CriticalError(L"Unable to create the window surface");
        }

        CreateDeviceObjects(*pConfig);
        // Done before anything else is created from m_device, because a refusal replaces the
        // device, and an allocator, queue or heap made earlier would still belong to the old one.
        if (pConfig->StablePowerState && FAILED(m_device->SetStablePowerState(TRUE)))
            RetryWithoutStablePower(*pConfig);

        D3D12Qa::AllocatorDesc allocatorDesc = {};
        allocatorDesc.Flags                  = D3D12Qa::ALLOCATOR_FLAG_NONE;
        allocatorDesc.pDevice                = m_device.Get();
        allocatorDesc.PreferredBlockSize     = 0;
        allocatorDesc.pAllocationCallbacks   = nullptr;
        allocatorDesc.pAdapter               = m_adapter.Get();
        // Tests the pointer as well as the result, since later resource creation goes through
        // m_pAllocator.
        if (FAILED(D3D12Qa::CreateAllocator(&allocatorDesc, &m_pAllocator)) || !m_pAllocator)
            CriticalError(L"Could not allocator D3D12QaHeaps. Terminating application");

        // The raw answers of the device are kept in m_featureReads, and the capabilities are
        // decided from them in a separate step, so the decision depends on those reads and not on
        // further device queries made here.
        m_featureReads                = ReadDX12Features(m_device.Get());
        const DX12Capabilities caps   = DecideDX12Capabilities(m_featureReads);
        m_supportedFeatures           = caps.Features;
        m_maxSupportedShaderModel     = caps.Model;
        m_minWaveLaneCount            = caps.MinWaveLanes;
        m_maxWaveLaneCount            = caps.MaxWaveLanes;
        // Compares what the configuration asked for with what was decided, so it has to follow the
        // capability decision.
        WarnMissingRequestedFeatures(*pConfig, caps);

        // The loop index doubles as the QueueType value, which is what lets Queue() find a record
        // by casting the type back to an index.
        for (uint32_t i = 0; i < kQueueTypeCount; ++i)
            m_queues[i].Init(m_device.Get(), GetDX12CommandListType(static_cast<QueueType>(i)), kQueueNames[i]);

        // The order must match ResourceViewHeapType, since DescriptorHeapSet reads entry i as the
        // capacity of heap type i.
        const uint32_t capacity[kResourceViewHeapTypeCount] = { pConfig->GPUResourceViewCount, pConfig->CPUResourceViewCount,
                                                                pConfig->CPURenderViewCount, pConfig->CPUDepthViewCount,
                                                                pConfig->GPUSamplerViewCount };
        m_pDescriptorHeaps = std::make_unique<DescriptorHeapSet>(m_device.Get(), capacity);
    }

    // Fills in the descriptive strings and creates m_device from the adapter, physical device and
    // surface already stored. It can run twice during construction, the second time from
    // RetryWithoutStablePower, so it overwrites its members instead of adding to them.
    void DeviceInternal::CreateDeviceObjects(const FrameworkConfig& config)
    {
        m_deviceName        = AdapterName(m_adapter.Get());
        m_graphicsAPIShort  = L"DX12";
        m_graphicsAPIPretty = L"DirectX 12 AgilitySDK";
        // Gives v.608, so the full API string reads DirectX 12 AgilitySDK v.608.
        m_graphicsAPIVersion = L"v." + std::to_wstring(kSDKVersion);
        m_graphicsAPI       = m_graphicsAPIPretty + L" " + m_graphicsAPIVersion;

        // The maker's services create the device with their extensions where they exist.
        DXGI_ADAPTER_DESC adapterDesc = {};
        // The adapter is queried only when the setting is on, and the services are started only on
        // an adapter of the matching vendor.
        if (config.KIVEnabled && SUCCEEDED(m_adapter->GetDesc(&adapterDesc)) && adapterDesc.VendorId == kGpuServicesVendorId)
        {
            // A failure is only logged, because the device is created by the same call below
            // either way.
            if (InitializeGpuServices() != GpuServicesResult::Ok)
                LogWarning(L"The GPU services library is not available: creating the device directly.");
        }

        static const std::vector<const char*> kNoExtensions;
        // Presentation extensions are requested only when a surface exists, so a windowless run
        // does not depend on the GPU offering them. Both candidates are named vectors that live
        // on, so no temporary copy is made.
        m_device = m_pInstance->CreateDevice(m_physicalDevice, D3D_FEATURE_LEVEL_12_0, &m_featureLevel,
                                             m_surface != VK_NULL_HANDLE ? kPresentDeviceExtensions : kNoExtensions);
        m_driverVersion = L"Enable KIV for Driver Version";
        // Must precede SetName, which would otherwise be called through a null pointer.
        if (!m_device)
            CriticalError(L"Could not create device.");
        m_device->SetName(L"VessraDevice");
    }

    // Replaces the device after SetStablePowerState has failed. It may be called only while
    // nothing else has been created from m_device, as in the constructor.
    void DeviceInternal::RetryWithoutStablePower(FrameworkConfig& config)
    {
        LogError(L"Error: ID3D12Device::SetStablePowerState(true) failed:");
        // The reason is read from the failed device, so this has to come before the Reset below.
        LogError(L"%ls", GetHResultMessage(m_device->GetDeviceRemovedReason()).c_str());
        // config is the shared framework configuration, so code that reads the setting later sees
        // it switched off as well.
        config.StablePowerState = false;
        // Drops this object's reference to the old device before a second one is created on the
        // same adapter.
        m_device.Reset();
        CreateDeviceObjects(config);
    }

    // Tears down in dependency order: wait for the GPU, release command lists, then their
    // allocators, then the descriptor heaps, memory allocator, queues, device and surface.
    DeviceInternal::~DeviceInternal()
    {
        if (m_queues[0].GetQueue())
        {
            // The GPU may still be running submitted lists, and an allocator must not be freed
            // while its commands execute.
            FlushAllCommandQueues();
            // Before the allocators go: end-of-frame tasks may still hold lists of this device.
            ReleaseAllFrameCommandLists();
            // Deleting the frame's list gives its allocator back to the queue's pool, so it has to
            // happen before the pools are cleared.
            m_pFrameCmdList.reset();
            for (QueueRecord& queue : m_queues)
                queue.ClearAllocators();
        }
        m_pDescriptorHeaps.reset();
        // The memory allocator was created on m_device and goes before this object drops its
        // device reference.
        if (m_pAllocator)
            m_pAllocator->Release();
        // Live objects are reported through the platform's DXGI debug interface, which this one lacks.
        if (const FrameworkConfig* pConfig = GetConfig(); pConfig && pConfig->DevelopmentMode)
            Log::Write(LogLevel::Info, L"No live-object report: this platform has no DXGI debug interface.");
        for (QueueRecord& queue : m_queues)
            queue.Release();
        m_device.Reset();
        // Needs the Vulkan instance, which is still alive here because m_pInstance is a member and
        // members are destroyed after this body.
        if (m_surface != VK_NULL_HANDLE)
            vkDestroySurfaceKHR(GetVkInstance(), m_surface, nullptr);
        // The queues, device, adapter and instance go in reverse order of declaration.
    }

    // The single range-checked way to a queue record; the other methods that take a queue type and
    // touch its queue go through it.
    QueueRecord& DeviceInternal::Queue(QueueType queueType)
    {
        const uint32_t index = static_cast<uint32_t>(queueType);
        if (index >= kQueueTypeCount)
            CriticalError(L"Trying to access a null queue. We be crashing now!");
        return m_queues[index];
    }

    const QueueRecord& DeviceInternal::Queue(QueueType queueType) const
    {
        // Reuses the check of the non-const overload, which changes nothing itself; the result is
        // handed back as const.
        return const_cast<DeviceInternal*>(this)->Queue(queueType);
    }

    VkDevice DeviceInternal::GetVkDevice() const
    {
        return vkd3d_get_vk_device(m_device.Get());
    }

    ResourceCreator DeviceInternal::GetResourceCreator() const
    {
        // The creator borrows the allocator, which the destructor releases, so it must not be used
        // after the device is gone.
        return ResourceCreator{ m_pAllocator, m_invertedDepth };
    }

    // Answers the two variable-shading queries and leaves pInfo untouched for any other feature.
    // For those two, pInfo must point to a VRSFeatureInfo.
    void DeviceInternal::GetFeatureInfo(DeviceFeature feature, void* pInfo)
    {
        if (feature != DeviceFeature::VRSTier1 && feature != DeviceFeature::VRSTier2)
            return;
        // This runtime answers no variable-shading query (its headers lack the record): as a failed
        // query, the basic rates with no tile sizes and no additional rates.
        VRSFeatureInfo* pVrsInfo = static_cast<VRSFeatureInfo*>(pInfo);
        for (ShadingRate rate : kBasicShadingRates)
        {
            // Rates are appended at the current NumShadingRates, so the caller has to initialise
            // that count. Starting from 0 the four basic rates fill entries 0 to 3, as far as
            // kMaxShadingRates allows; a record passed in twice would list them twice.
            if (pVrsInfo->NumShadingRates < kMaxShadingRates)
                pVrsInfo->ShadingRates[pVrsInfo->NumShadingRates++] = rate;
        }
        pVrsInfo->Combiners                        = kCombinersUpToSum;
        pVrsInfo->AdditionalShadingRatesSupported = false;
        if (pVrsInfo->AdditionalShadingRatesSupported)
        {
            for (ShadingRate rate : kAdditionalShadingRates)
            {
                if (pVrsInfo->NumShadingRates < kMaxShadingRates)
                    pVrsInfo->ShadingRates[pVrsInfo->NumShadingRates++] = rate;
            }
        }
        // Tile sizes are written for the second tier only; a first-tier query leaves those fields
        // as the caller set them.
        if (feature == DeviceFeature::VRSTier2)
        {
            pVrsInfo->MinTileSize[0] = pVrsInfo->MinTileSize[1] = 0;
            pVrsInfo->MaxTileSize[0] = pVrsInfo->MaxTileSize[1] = 0;
        }
    }

    // Returns the queue's timestamp ticks per second, used to turn tick differences into time:
    // 5000 ticks at 1000000 per second are 5 ms.
    uint64_t DeviceInternal::QueryPerformanceFrequency(QueueType queueType)
    {
        // The copy queue has timestamps too (this runtime measures them); beyond it there is no queue.
        if (static_cast<uint32_t>(queueType) >= kQueueTypeCount)
            CriticalError(L"Querying performance frequency on invalid device queue.");
        ID3D12CommandQueue* pQueue = Queue(queueType).GetQueue();
        if (!pQueue)
            CriticalError(L"Trying to access a null queue. We be crashing now!");
        UINT64 frequency = 0;
        // A failed query yields 0, so a caller has to test the result before dividing by it.
        if (FAILED(pQueue->GetTimestampFrequency(&frequency)))
            return 0;
        return frequency;
    }

    std::unique_ptr<CommandList> DeviceInternal::CreateCommandList(const wchar_t* name, QueueType queueType)
    {
        GetDX12CommandListType(queueType); // unknown queues are fatal
        // The list keeps a pointer to this device and returns its allocator through it on
        // deletion, so lists must be deleted before the device.
        return std::make_unique<CommandListInternal>(this, queueType, name);
    }

    // Takes ownership of the allocator and passes it to the pool of the same queue type. The GPU
    // must have finished the commands recorded on it, since resetting an allocator in use is
    // invalid.
    void DeviceInternal::ReleaseCommandAllocator(QueueType queueType, ComRef<ID3D12CommandAllocator> allocator)
    {
        Queue(queueType).ReturnAllocator(std::move(allocator));
    }

    const wchar_t* GetCommandAllocatorName(QueueType queueType)
    {
        // queueType must be one of the three known queues, as it is used directly as an index.
        return kAllocatorNames[static_cast<uint32_t>(queueType)];
    }

    // Submits the lists in the order given and returns the queue value that marks their
    // completion, which WaitOnQueue accepts. The vector is not changed, and the caller keeps
    // ownership of the lists, which have to stay alive until that value is reached.
    uint64_t DeviceInternal::ExecuteCommandLists(std::vector<CommandList*>& cmdLists, QueueType queueType, bool /*isFrameEnd*/)
    {
        std::vector<ID3D12CommandList*> lists;
        lists.reserve(cmdLists.size());
        for (CommandList* pCmdList : cmdLists)
        {
            // All lists are checked before Execute is called, so one wrong list stops the call
            // before any of the batch is submitted.
            if (pCmdList->GetQueueType() != queueType)
                CriticalError(L"Command list is submitted on the wrong queue.");
            if (!pCmdList->GetImpl()->IsClosed())
                CriticalError(L"Command list is submitted before it was closed.");
            lists.push_back(pCmdList->GetImpl()->GetDX12CmdList());
        }
        const uint64_t value = Queue(queueType).Execute(static_cast<uint32_t>(lists.size()), lists.data());
        // Every list of the batch gets the same value. It is stored after submission because a
        // list's value of 0 means not yet submitted.
        for (CommandList* pCmdList : cmdLists)
            pCmdList->GetImpl()->MarkSubmitted(value);
        return value;
    }

    // Blocks the calling thread until the GPU has finished the lists, so they can be deleted as
    // soon as this returns.
    void DeviceInternal::ExecuteCommandListsImmediate(std::vector<CommandList*>& cmdLists, QueueType queueType)
    {
        const uint64_t value = ExecuteCommandLists(cmdLists, queueType);
        WaitOnQueue(value, queueType);
    }

    void DeviceInternal::WaitOnQueue(uint64_t waitValue, QueueType queueType) const
    {
        // The queue record's wait never times out (this runtime's timed waits return at once).
        const_cast<DeviceInternal*>(this)->Queue(queueType).Wait(waitValue);
    }

    void DeviceInternal::FlushQueue(QueueType queueType)
    {
        QueueRecord& queue = Queue(queueType);
        // Signals a new value behind the work already submitted and waits for it, so reaching it
        // means that all earlier work on this queue is done.
        queue.Wait(queue.Signal());
    }

    // Presents if there is a swap chain, then signals the graphics queue. The signal is issued
    // without a swap chain too, so windowless runs also get a value to wait on for frame pacing.
    uint64_t DeviceInternal::PresentSwapChain(SwapChain* pSwapChain)
    {
        if (pSwapChain)
            pSwapChain->GetImpl()->PresentAcquiredImage();
        return Queue(QueueType::Graphics).Signal();
    }

    // Records the barriers on a temporary list, submits it and waits for completion.
    void DeviceInternal::ExecuteResourceTransitionImmediate(uint32_t barrierCount, const Barrier* pBarriers)
    {
        // On the main thread this only logs an error; the transition is still carried out.
        if (IsMainThreadWhileRunning())
            LogError(L"Do not issue immediate resource transition commands on the main thread after initialization is "
                     L"complete as this will be a blocking operation.");
        // A graphics list is used because copy and compute lists accept only some of the resource
        // states.
        std::unique_ptr<CommandList> pCmdList = CreateCommandList(L"TransitionCmdList", QueueType::Graphics);
        ResourceBarrier(pCmdList.get(), barrierCount, pBarriers);
        CloseCmdList(pCmdList.get());
        std::vector<CommandList*> cmdLists = { pCmdList.get() };
        // The wait inside is what allows pCmdList to be deleted on return, handing its allocator
        // back with no GPU work pending.
        ExecuteCommandListsImmediate(cmdLists, QueueType::Graphics);
    }

    // Does the same for texture copies: all regions go into one list on the copy queue, so there
    // is a single submission and a single wait however many copies are passed.
    void DeviceInternal::ExecuteTextureResourceCopyImmediate(uint32_t resourceCopyCount, const TextureCopyDesc* pCopyDescs)
    {
        if (IsMainThreadWhileRunning())
            LogError(L"Do not issue loaded resource copy commands on the main thread as this will be a blocking operation.");
        std::unique_ptr<CommandList> pCmdList = CreateCommandList(L"TextureCopyCmdList", QueueType::Copy);
        for (uint32_t i = 0; i < resourceCopyCount; ++i)
            CopyTextureRegion(pCmdList.get(), &pCopyDescs[i]);
        CloseCmdList(pCmdList.get());
        std::vector<CommandList*> cmdLists = { pCmdList.get() };
        // Once this returns the copies are complete, so the caller may release the source
        // resources.
        ExecuteCommandListsImmediate(cmdLists, QueueType::Copy);
    }

} // namespace vessra

/*
 * Declares the Vulkan side of the renderer's device: the queues work is submitted to, the pure
 * functions that pick adapter, queue families and capabilities from plain data, and the device
 * object that ties them together. Command lists enter through the device, go to the logical queue
 * named by a QueueType, and are submitted to the VkQueue behind it under that queue's lock. Each
 * submission yields a timeline value, which callers hand back to wait for or poll completion.
 * Ownership transfers add a release submission on one queue and an acquire on another, joined by a
 * semaphore.
 */
#pragma once

#include "render/device.h"

#include "debug_messenger_vk.h"
#include "device_calls_vk.h"

#include <vulkan/vulkan.h>
#include "vkmemalloc/qmb.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vessra
{
    class CommandListInternal;

    // One VkQueue. Logical queues that land on the same VkQueue share it and its lock, as
    // Vulkan requires queue submission to be externally synchronised.
    struct PhysicalQueue
    {
        VkQueue    Queue       = VK_NULL_HANDLE;
        uint32_t   FamilyIndex = 0;
        uint32_t   QueueIndex  = 0;
        // Makes the struct neither copyable nor movable, so its address can be held by several
        // logical queues at once.
        std::mutex SubmitMutex;
    };

    // One logical queue: its own timeline semaphore, command pools and present semaphores.
    struct DeviceQueue
    {
        // Borrowed, and possibly shared with other logical queues. SubmitMutex() and Queue()
        // dereference it, so neither may be called while it is null.
        PhysicalQueue* pPhysicalQueue       = nullptr;
        QueueType      Type                 = QueueType::Count;
        VkSemaphore    TimelineSemaphore    = VK_NULL_HANDLE;
        // Timeline values must rise with every signal, so choosing the value and submitting have
        // to happen under one hold of the lock. If one thread took 5 and another took 6 but
        // submitted first, the later signal of 5 would be invalid.
        uint64_t       LatestSemaphoreValue = 0; // guarded by the physical queue's lock
        // Vulkan ties a command pool to one family, and its buffers may only be submitted to
        // queues of that family.
        uint32_t       FamilyIndex          = 0;

        std::deque<VkCommandPool> AvailableCommandPools; // guarded by PoolMutex
        std::vector<VkCommandPool> AllCommandPools;      // guarded by PoolMutex
        std::mutex                PoolMutex;

        // Index by swap-chain image, not by frame: a semaphore given to a present is known to be
        // free again only once the same image has been acquired again.
        std::vector<VkSemaphore> PresentSemaphores;             // one per swap-chain image
        std::vector<VkSemaphore> AvailableOwnershipSemaphores;  // guarded by the physical queue's lock
        // A binary semaphore can't be signalled again until its pending wait has consumed it, so
        // those in flight are kept apart from the available ones.
        std::vector<VkSemaphore> UsedOwnershipSemaphores;       // guarded by the physical queue's lock

        std::mutex& SubmitMutex() { return pPhysicalQueue->SubmitMutex; }
        VkQueue     Queue() const { return pPhysicalQueue->Queue; }

        void     Init(DeviceInternal* pDevice, PhysicalQueue* pPhysical, QueueType type, uint32_t familyIndex,
                      const char* name);
        // Submits the lists as one batch after this queue's previous submission; returns the
        // timeline value that marks completion. A failed submission is fatal.
        uint64_t Submit(DeviceInternal* pDevice, const std::vector<CommandList*>& cmdLists, VkSemaphore signalSemaphore,
                        VkSemaphore waitSemaphore, bool useEndOfFrameSemaphore);
    };

    // Family index and properties for each role. Roles may carry the same index, since one Vulkan
    // family can support graphics, compute, copy and present together.
    struct QueueFamilies
    {
        // Zero is a valid family index, so absence needs a value no real family can have.
        static constexpr uint32_t kNone = UINT32_MAX;

        uint32_t                PresentFamily  = kNone;
        uint32_t                GraphicsFamily = kNone;
        uint32_t                ComputeFamily  = kNone;
        uint32_t                CopyFamily     = kNone;
        VkQueueFamilyProperties PresentProperties  = {};
        VkQueueFamilyProperties GraphicsProperties = {};
        VkQueueFamilyProperties ComputeProperties  = {};
        VkQueueFamilyProperties CopyProperties     = {};
        // Says which logical queue does the presenting; Count means none has been chosen.
        QueueType               PresentQueueType   = QueueType::Count;
    };

    // Chooses the families from their properties; canPresent[i] says whether family i presents
    // to the surface (all false without a surface). Pure, for tests.
    QueueFamilies ChooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families,
                                      const std::vector<bool>& canPresent);

    // What the shader-model ladder and the feature bits are decided from.
    struct DeviceCapabilityInputs
    {
        // A mask of VkSubgroupFeatureFlagBits, so test single bits rather than the whole value.
        // The defaults here all mean "unsupported", which lets a test set just the inputs it is
        // about.
        VkSubgroupFeatureFlags SubgroupOperations            = 0;
        bool QuadOperationsInAllStages                       = false;
        bool SubgroupBroadcastDynamicId                      = false;
        bool Multiview                                       = false;
        bool FragmentShaderBarycentric                       = false;
        bool StorageBuffer16BitAccess                        = false;
        bool ShaderFloat16                                   = false;
        bool ShaderDenormPreserveFloat32                     = false;
        bool ShaderDenormFlushToZeroFloat32                  = false;
        bool RayTracingPipeline                              = false;
        bool PipelineFragmentShadingRate                     = false;
        bool AttachmentFragmentShadingRate                   = false;
        bool PrimitiveFragmentShadingRate                    = false;
        bool ShaderIntegerDotProduct                         = false;
        bool RayQuery                                        = false;
        bool TaskShader                                      = false;
        bool MeshShader                                      = false;
        bool ShaderDemoteToHelperInvocation                  = false;
        bool SubgroupSizeControl                             = false;
        // Vulkan reports one default subgroup size and, with size control, a range around it: a
        // device may report 16 here with a minimum of 8 and a maximum of 32.
        uint32_t SubgroupSize                                = 0;
        uint32_t MinSubgroupSize                             = 0;
        uint32_t MaxSubgroupSize                             = 0;
    };

    // A default-constructed value claims no features, no wave lanes and shader model 5.1.
    struct DeviceCapabilities
    {
        uint32_t    Features        = 0; // DeviceFeature bits
        ShaderModel MaxShaderModel  = ShaderModel::SM5_1;
        uint32_t    MinWaveLanes    = 0;
        uint32_t    MaxWaveLanes    = 0;
    };

    // Feature bits, wave lanes and the highest shader model (the first failing rung decides). Pure.
    DeviceCapabilities DecideDeviceCapabilities(const DeviceCapabilityInputs& inputs);

    // Index of the device to use among the candidates' properties; UINT32_MAX when none
    // qualifies. Highest type score wins, the last enumerated among equals. Pure.
    uint32_t SelectPhysicalDevice(const std::vector<VkPhysicalDeviceProperties>& properties, uint32_t minApiVersion);

    // Owns the Vulkan objects and the queues. Its mutexes and atomic rule out copying and moving,
    // which the pointers to it and into it depend on.
    class DeviceInternal final : public Device
    {
    public:
        DeviceInternal();
        ~DeviceInternal() override;

        // pInfo is untyped, so the caller must pass the structure that belongs to the requested
        // feature.
        void     GetFeatureInfo(DeviceFeature feature, void* pInfo) override;
        void     FlushQueue(QueueType queueType) override;
        uint64_t QueryPerformanceFrequency(QueueType queueType) override;
        std::unique_ptr<CommandList> CreateCommandList(const wchar_t* name, QueueType queueType) override;
        uint64_t PresentSwapChain(SwapChain* pSwapChain) override;
        // Timelines belong to logical queues, so waitValue must come from a submission on this
        // same queueType. Value 5 on graphics says nothing about value 5 on compute, even when
        // both share one VkQueue.
        void     WaitOnQueue(uint64_t waitValue, QueueType queueType) const override;
        // The returned value is what WaitOnQueue takes for the same queueType. The list vector is
        // passed by non-const reference, so don't count on it being unchanged afterwards.
        uint64_t ExecuteCommandLists(std::vector<CommandList*>& cmdLists, QueueType queueType,
                                     bool isFrameEnd = false) override;
        void     ExecuteCommandListsImmediate(std::vector<CommandList*>& cmdLists, QueueType queueType) override;
        void     ExecuteResourceTransitionImmediate(uint32_t barrierCount, const Barrier* pBarriers) override;
        void     ExecuteTextureResourceCopyImmediate(uint32_t resourceCopyCount, const TextureCopyDesc* pCopyDescs) override;

        // Lets backend code holding a Device reach the Vulkan members without a cast.
        DeviceInternal*       GetImpl() override { return this; }
        const DeviceInternal* GetImpl() const override { return this; }

        // Creates the platform swap chain; critical error on failure.
        void CreateSwapChain(VkSwapchainKHR& swapChain, const VkSwapchainCreateInfoKHR& createInfo, QueueType queueType);
        // Present semaphores for count images on the present queue.
        void EnsurePresentSemaphores(uint32_t count);

        // First half of a queue family ownership transfer. The returned semaphore goes to
        // SubmitOwnershipAcquire, because Vulkan requires the release to complete before the
        // matching acquire begins.
        VkSemaphore SubmitOwnershipRelease(std::vector<CommandList*>& cmdLists, QueueType queueType);
        // Second half of the transfer: queueType is the receiving queue, and releasingQueueType
        // must name the queue that SubmitOwnershipRelease ran on to produce the semaphore.
        void        SubmitOwnershipAcquire(std::vector<CommandList*>& cmdLists, QueueType queueType, VkSemaphore semaphore,
                                           QueueType releasingQueueType);
        void        ExecuteResourceTransitionImmediateOnQueue(QueueType queueType, uint32_t barrierCount, const Barrier* pBarriers);
        void        ReleaseCommandPool(CommandListInternal* pCmdList);

        // The handle travels as a plain 64-bit integer, as the debug-utils structure expects, so
        // its type is lost and objectType must match it.
        void SetResourceName(VkObjectType objectType, uint64_t handle, const wchar_t* name) const;
        void SetResourceName(VkObjectType objectType, uint64_t handle, const char* name) const;

        // These getters hand out raw handles without transferring ownership; callers must not
        // destroy them or use them after the device is gone.
        VkDevice         VKDevice() const { return m_device; }
        VkInstance       VKInstance() const { return m_instance; }
        VkPhysicalDevice VKPhysicalDevice() const { return m_physicalDevice; }
        VkSurfaceKHR     GetSurface() const { return m_surface; }
        QmbAllocator     GetAllocator() const { return m_allocator; }
        const QueueFamilies& GetQueueFamilies() const { return m_queueFamilies; }
        // The enum value is the array index, so type must be a real queue; Count is only the unset
        // marker.
        uint32_t         GetQueueFamilyIndex(QueueType type) const { return m_queues[static_cast<uint32_t>(type)].FamilyIndex; }
        // Using the handle directly bypasses SubmitMutex, yet Vulkan still requires submits,
        // presents and idle waits on one VkQueue to be externally synchronised.
        VkQueue          GetQueue(QueueType type) const { return m_queues[static_cast<uint32_t>(type)].Queue(); }
        // Exclusive resources need an ownership transfer only between different families. With
        // graphics and compute in family 0 and copy in family 1, only moves to or from copy need
        // one.
        bool             QueuesShareFamily(QueueType a, QueueType b) const { return GetQueueFamilyIndex(a) == GetQueueFamilyIndex(b); }
        // Last value handed to the GPU, not last finished. If this gives 7 and GetCompletedValue
        // gives 5, the work signalling 6 and 7 is still outstanding.
        uint64_t         GetLatestSemaphoreValue(QueueType type) const;
        // The value the queue's timeline has reached on the GPU.
        uint64_t         GetCompletedValue(QueueType type) const;
        // Scratch addresses for acceleration structure builds must be multiples of this: with 128,
        // address 1000 rounds up to 1024. It starts at zero, so check HasAccelerationStructures
        // before dividing or rounding by it.
        uint32_t         GetMinAccelerationStructureScratchOffsetAlignment() const { return m_minAccelerationStructureScratchOffsetAlignment; }
        const VkPhysicalDeviceProperties& GetProperties() const { return m_properties; }
        bool             HasExtendedDynamicState() const { return m_extendedDynamicState; }
        bool             HasAccelerationStructures() const { return m_accelerationStructure; }
        bool             HasBufferDeviceAddress() const { return m_bufferDeviceAddress; }
        bool             HasDescriptorIndexing() const { return m_descriptorIndexing; }
        uint32_t         GetBackBufferCount() const { return m_backBufferCount; }

        // The tier-2 shading-rate information (all zero without the feature).
        const VRSFeatureInfo& GetShadingRateAttachmentInfo() const { return m_shadingRateAttachmentInfo; }

        // What commands are recorded, submitted and created through; null puts the device's own back.
        DeviceCalls& GetDeviceCalls() const { return *m_pCalls.load(std::memory_order_acquire); }
        // Only the pointer is kept, so the object must outlive its use, including references
        // already obtained from GetDeviceCalls, which still point to the old object after a
        // switch.
        void         SetDeviceCalls(DeviceCalls* pCalls)
        {
            // The release store pairs with the acquire load in GetDeviceCalls: a thread that sees
            // the new pointer also sees the object fully set up. Substituting the default for null
            // keeps that getter's dereference valid.
            m_pCalls.store(pCalls ? pCalls : &m_defaultCalls, std::memory_order_release);
        }

        // Optional entry points: null when the driver lacks them.
        PFN_vkSetDebugUtilsObjectNameEXT              m_vkSetDebugUtilsObjectNameEXT              = nullptr;
        PFN_vkCmdSetPrimitiveTopologyEXT              m_vkCmdSetPrimitiveTopologyEXT              = nullptr;
        // Begin and end labels must balance within a command buffer, so skip or make both calls
        // together.
        PFN_vkCmdBeginDebugUtilsLabelEXT              m_vkCmdBeginDebugUtilsLabelEXT              = nullptr;
        PFN_vkCmdEndDebugUtilsLabelEXT                m_vkCmdEndDebugUtilsLabelEXT                = nullptr;
        PFN_vkCmdBeginRenderingKHR                    m_vkCmdBeginRenderingKHR                    = nullptr;
        PFN_vkCmdEndRenderingKHR                      m_vkCmdEndRenderingKHR                      = nullptr;
        PFN_vkCmdSetFragmentShadingRateKHR            m_vkCmdSetFragmentShadingRateKHR            = nullptr;
        PFN_vkGetAccelerationStructureBuildSizesKHR   m_vkGetAccelerationStructureBuildSizesKHR   = nullptr;
        PFN_vkCreateAccelerationStructureKHR          m_vkCreateAccelerationStructureKHR          = nullptr;
        PFN_vkDestroyAccelerationStructureKHR         m_vkDestroyAccelerationStructureKHR         = nullptr;
        PFN_vkGetAccelerationStructureDeviceAddressKHR m_vkGetAccelerationStructureDeviceAddressKHR = nullptr;
        PFN_vkCmdBuildAccelerationStructuresKHR       m_vkCmdBuildAccelerationStructuresKHR       = nullptr;
        PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR m_vkGetPhysicalDeviceSurfaceCapabilities2KHR = nullptr;
        PFN_vkGetPhysicalDeviceSurfaceFormats2KHR     m_vkGetPhysicalDeviceSurfaceFormats2KHR     = nullptr;
        PFN_vkGetPhysicalDeviceFragmentShadingRatesKHR m_vkGetPhysicalDeviceFragmentShadingRatesKHR = nullptr;
        PFN_vkSetHdrMetadataEXT                       m_vkSetHdrMetadataEXT                       = nullptr;

    private:
        friend struct DeviceQueue;

        // The setup steps build on each other: physical devices are enumerated from the instance,
        // the logical device is created from a physical one, and device-level entry points need
        // the logical device.
        void CreateInstance(bool cpuValidation, bool gpuValidation);
        void PickPhysicalDevice();
        void CreateLogicalDeviceAndQueues();
        void FetchEntryPoints();
        void FillInformationStrings();
        DeviceQueue&       Queue(QueueType type) { return m_queues[static_cast<uint32_t>(type)]; }
        const DeviceQueue& Queue(QueueType type) const { return m_queues[static_cast<uint32_t>(type)]; }

        // A fixed array suits elements that hold mutexes and so can't be moved, as a growing
        // vector would require.
        std::array<DeviceQueue, kQueueTypeCount>   m_queues;
        // Held by pointer so that adding a queue never moves an existing one; the pPhysicalQueue
        // pointers in m_queues refer to these objects.
        std::vector<std::unique_ptr<PhysicalQueue>> m_physicalQueues;

        // Raw handles are not released by member destruction. Vulkan requires objects made from
        // the device to go before it, and the device, surface and debug messenger to go before the
        // instance.
        VkInstance               m_instance       = VK_NULL_HANDLE;
        VkDevice                 m_device         = VK_NULL_HANDLE;
        VkPhysicalDevice         m_physicalDevice = VK_NULL_HANDLE;
        VkSurfaceKHR             m_surface        = VK_NULL_HANDLE;
        QueueFamilies            m_queueFamilies;
        QmbAllocator             m_allocator      = nullptr;
        uint32_t                 m_minAccelerationStructureScratchOffsetAlignment = 0;
        VkDebugUtilsMessengerEXT m_debugMessenger = VK_NULL_HANDLE;
        PFN_vkDestroyDebugUtilsMessengerEXT m_vkDestroyDebugUtilsMessengerEXT = nullptr;

        VkPhysicalDeviceProperties m_properties = {};
        // Stores pointers, not text, so the names must outlive the vector, as string literals do.
        std::vector<const char*>   m_enabledDeviceExtensions;
        bool     m_extendedDynamicState  = false;
        bool     m_accelerationStructure = false;
        bool     m_bufferDeviceAddress   = false;
        bool     m_descriptorIndexing    = false;
        bool     m_timestampsOnGraphicsAndCompute = false;
        uint32_t m_backBufferCount       = 0;
        uint32_t m_driverID              = 0;
        std::string m_driverInfo;
        VRSFeatureInfo m_shadingRateAttachmentInfo;

        // Built before the constructor body runs, so calls have a target from the start. It
        // receives this while m_device is still null.
        DeviceCalls               m_defaultCalls{ this };
        std::atomic<DeviceCalls*> m_pCalls{ &m_defaultCalls };
    };

    // Names and bounds of the BackBufferCount setting the device accepts.
    constexpr uint32_t kMinBackBufferCount = 1;
    // With slots 0 to 3, a fifth back buffer would have no slot of its own; raising this means
    // enlarging those rings too.
    constexpr uint32_t kMaxBackBufferCount = 4; // the per-frame rings have four slots at most

} // namespace vessra

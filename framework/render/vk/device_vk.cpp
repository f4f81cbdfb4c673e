// The Vulkan device: instance, physical-device choice, feature decisions, logical device and
// queues, and submission on timeline semaphores.
//
// Index of this file:
//   [SECTION] Pure decisions (device score, queue families, capabilities and shader model)
//   [SECTION] Device creation (instance, messenger, physical device, features, queues)
//   [SECTION] Queries (feature info, timestamps, object names)
//   [SECTION] Queues and submission (timelines, pools, waits, immediate work, ownership, present)
//
// Creation: DeviceInternal() -> CreateInstance -> PickPhysicalDevice -> window surface
//           -> CreateLogicalDeviceAndQueues (features, families, vkCreateDevice, allocator,
//              FetchEntryPoints, DeviceQueue::Init) -> FillInformationStrings

#include "device_vk.h"

#include "barrier_vk.h"
#include "command_list_vk.h"
#include "swap_chain_vk.h"
#include "vk_check.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"
#include "core/platform/vulkan_surface.h"
#include "core/string_utils.h"
#include "render/texture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

namespace vessra
{
    namespace
    {
        // The lowest Vulkan version a GPU may report to be chosen. The same value goes into the
        // application info and the allocator, so raising it changes which devices qualify as well
        // as what the instance and the allocator are created for.
        constexpr uint32_t kMinApiVersion = VK_API_VERSION_1_2;
        constexpr uint32_t kApplicationVersion = 1;
        constexpr uint32_t kEngineVersion      = 2;

        // The device type alone decides the score, so only the order of these values matters. They
        // are never added up, and memory size or limits play no part in the choice.
        constexpr uint32_t kScoreDiscrete   = 10000;
        constexpr uint32_t kScoreIntegrated = 1000;
        constexpr uint32_t kScoreVirtual    = 100;
        constexpr uint32_t kScoreCpu        = 10;

        // The first eight subgroup operation bits (basic .. quad) must all be there for SM6.0.
        constexpr VkSubgroupFeatureFlags kSM60SubgroupOperations = 0xFF;
        // Wave sizes a device must span to let shaders pick 32 or 64 lanes.
        constexpr uint32_t kWave32 = 32;
        constexpr uint32_t kWave64 = 64;

        // Relative priorities passed to vkCreateDevice, which accepts values from 0.0 to 1.0. When
        // two logical queues end up on one VkQueue, the priority of the first one is used and the
        // other is dropped.
        constexpr float kGraphicsQueuePriority = 1.0f;
        constexpr float kComputeQueuePriority  = 1.0f;
        constexpr float kCopyQueuePriority     = 0.5f;

        constexpr uint64_t kNanosecondsPerSecond = 1000000000ull;

        // Driver ids whose brand prefixes the driver string (the maker's proprietary driver is 1).
        constexpr VkDriverId kMakerProprietaryDriver = static_cast<VkDriverId>(1);

        // Both tables are indexed by the numeric QueueType, so they must keep the order graphics,
        // compute, copy. The narrow names become debug names of the VkQueue objects; the wide ones
        // appear in error messages.
        const char* const kQueueNames[kQueueTypeCount] = { "VessraGraphicsQueue", "VessraComputeQueue", "VessraCopyQueue" };
        const wchar_t* const kQueueTypeNames[kQueueTypeCount] = { L"graphics", L"compute", L"copy" };

        // Extensions on offer and the ones asked for, by name.
        class ExtensionList
        {
        public:
            // The two Available lists must be filled before Enable is called, or every name counts
            // as missing. The Enabled lists hold bare pointers, so the strings have to outlive
            // them. The device's list is copied into m_enabledDeviceExtensions and compared again
            // in FetchEntryPoints, which works because those names are string literals.
            std::vector<VkExtensionProperties> Available;
            std::vector<VkLayerProperties>     AvailableLayers;
            std::vector<const char*>           Enabled;
            std::vector<const char*>           EnabledLayers;

            bool IsAvailable(const char* name) const
            {
                return std::any_of(Available.begin(), Available.end(),
                                   [name](const VkExtensionProperties& p) { return std::strcmp(p.extensionName, name) == 0; });
            }

            bool IsEnabled(const char* name) const
            {
                return std::any_of(Enabled.begin(), Enabled.end(), [name](const char* n) { return std::strcmp(n, name) == 0; });
            }

            // Adds a name at most once and tells whether it is on. A repeated request returns true
            // without a second entry, which matters when the window's own list already holds an
            // extension that CreateInstance asks for again. An unavailable name is logged and
            // refused; the caller decides from the result whether it can go on.
            bool Enable(const char* name)
            {
                if (IsEnabled(name))
                    return true;
                if (IsAvailable(name))
                {
                    Enabled.push_back(name);
                    return true;
                }
                LogWarning(L"Extension %ls not found", StringToWString(name).c_str());
                return false;
            }
        };

        // Appends a feature record to a pNext chain.
        template <typename T>
        void Chain(void**& ppNext, T& record)
        {
            *ppNext = &record;
            // ppNext now points at this record's own pNext, so the next call links behind it:
            // chaining a and then b gives head -> a -> b. The record's pNext must be null
            // beforehand, because the last record ends the chain, and the record must stay at its
            // address while the chain is in use.
            ppNext  = &record.pNext;
        }
    } // namespace

    // [SECTION] Pure decisions

    uint32_t SelectPhysicalDevice(const std::vector<VkPhysicalDeviceProperties>& properties, uint32_t minApiVersion)
    {
        // UINT32_MAX means that no device qualifies, and the caller has to test for it before
        // indexing. For an integrated GPU followed by two discrete ones, the scores 1000, 10000
        // and 10000 move best to 0, then 1, then 2.
        uint32_t best      = UINT32_MAX;
        uint32_t bestScore = 0;
        for (uint32_t i = 0; i < properties.size(); ++i)
        {
            // The version is a hard requirement and is tested before the score, so a discrete GPU
            // below the minimum loses to a CPU device that meets it.
            if (properties[i].apiVersion < minApiVersion)
                continue;

            uint32_t score = 0;
            switch (properties[i].deviceType)
            {
            case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:   score = kScoreDiscrete; break;
            case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: score = kScoreIntegrated; break;
            case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:    score = kScoreVirtual; break;
            case VK_PHYSICAL_DEVICE_TYPE_CPU:            score = kScoreCpu; break;
            // A device of any other type is skipped altogether, even when it is the only one.
            default:                                     continue;
            }
            // Equal scores: the later device wins.
            if (score >= bestScore)
            {
                best      = i;
                bestScore = score;
            }
        }
        return best;
    }

    // Picks one family for each kind of work, preferring separate families so that compute and
    // copies can run beside graphics. canPresent needs one entry per family. With families 0
    // (graphics, compute, transfer, can present), 1 (compute, transfer) and 2 (transfer), the
    // result is graphics 0, compute 1, copy 2, and presentation on the graphics queue. With a
    // single family that does everything, all of them are 0.
    QueueFamilies ChooseQueueFamilies(const std::vector<VkQueueFamilyProperties>& families, const std::vector<bool>& canPresent)
    {
        QueueFamilies result;
        const uint32_t count = static_cast<uint32_t>(families.size());

        // The first graphics family is remembered as a fallback, but the first one that can also
        // present replaces it and ends the search. If family 0 has graphics without presentation
        // and family 2 has both, graphics moves from 0 to 2.
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT))
                continue;
            if (result.GraphicsFamily == QueueFamilies::kNone)
                result.GraphicsFamily = i;
            if (canPresent[i])
            {
                result.GraphicsFamily   = i;
                result.PresentFamily    = i;
                result.PresentQueueType = QueueType::Graphics;
                break;
            }
        }
        // No graphics family can present, so take the first family of any kind that can.
        // PresentQueueType is worked out further down, once the compute and copy families are
        // known.
        if (result.PresentFamily == QueueFamilies::kNone)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                if (canPresent[i])
                {
                    result.PresentFamily = i;
                    break;
                }
            }
        }

        // The first compute family is the fallback; the first one that differs from the graphics
        // family wins. This loop must follow the graphics choice, because it compares against the
        // final GraphicsFamily.
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!(families[i].queueFlags & VK_QUEUE_COMPUTE_BIT))
                continue;
            if (result.ComputeFamily == QueueFamilies::kNone)
                result.ComputeFamily = i;
            if (i != result.GraphicsFamily)
            {
                result.ComputeFamily = i;
                break;
            }
        }

        // Same scheme with a stricter test: the preferred copy family differs from both graphics
        // and compute. With family 0 doing everything and family 1 doing compute and transfer,
        // family 1 is already taken by compute, so copy stays on the fallback, 0.
        for (uint32_t i = 0; i < count; ++i)
        {
            if (!(families[i].queueFlags & VK_QUEUE_TRANSFER_BIT))
                continue;
            if (result.CopyFamily == QueueFamilies::kNone)
                result.CopyFamily = i;
            if (i != result.GraphicsFamily && i != result.ComputeFamily)
            {
                result.CopyFamily = i;
                break;
            }
        }

        // Count here means that no graphics family could present. The present family is matched
        // against the compute family and then the copy family; if it is neither, the type stays
        // Count. CreateLogicalDeviceAndQueues rejects anything but Graphics when there is a
        // surface.
        if (result.PresentQueueType == QueueType::Count && result.PresentFamily != QueueFamilies::kNone)
        {
            if (result.PresentFamily == result.ComputeFamily)
                result.PresentQueueType = QueueType::Compute;
            else if (result.PresentFamily == result.CopyFamily)
                result.PresentQueueType = QueueType::Copy;
        }

        // A family that was not found gets zeroed properties, because kNone must not be used as an
        // index.
        auto propertiesOf = [&families](uint32_t family) {
            return family == QueueFamilies::kNone ? VkQueueFamilyProperties{} : families[family];
        };
        result.PresentProperties  = propertiesOf(result.PresentFamily);
        result.GraphicsProperties = propertiesOf(result.GraphicsFamily);
        result.ComputeProperties  = propertiesOf(result.ComputeFamily);
        result.CopyProperties     = propertiesOf(result.CopyFamily);
        return result;
    }

    // Turns the raw feature answers into framework feature bits, a wave lane range and a shader
    // model. It makes no Vulkan calls and depends on its input alone, so it can be checked with
    // made-up devices. The order inside matters: the shader model rungs read feature bits that are
    // set above them.
    DeviceCapabilities DecideDeviceCapabilities(const DeviceCapabilityInputs& in)
    {
        DeviceCapabilities caps;

        // Half floats count as supported only when shaders can both compute with them and load
        // them from storage buffers.
        if (in.StorageBuffer16BitAccess && in.ShaderFloat16)
            caps.Features |= static_cast<uint32_t>(DeviceFeature::FP16);
        if (in.RayTracingPipeline)
            caps.Features |= static_cast<uint32_t>(DeviceFeature::RT_1_0);
        if (in.PipelineFragmentShadingRate)
            caps.Features |= static_cast<uint32_t>(DeviceFeature::VRSTier1);
        // Tier 2 needs the attachment rate and the primitive rate together. It does not imply tier
        // 1, which has its own bit, so code that accepts either tier has to test both.
        if (in.AttachmentFragmentShadingRate && in.PrimitiveFragmentShadingRate)
            caps.Features |= static_cast<uint32_t>(DeviceFeature::VRSTier2);
        if (in.RayQuery)
            caps.Features |= static_cast<uint32_t>(DeviceFeature::RT_1_1);

        // Without size control the subgroup size is fixed, so both ends of the range are the same.
        // With it, the reported range takes over, and WaveSize is set when the range covers 32 and
        // 64: 32..64 and 8..128 qualify, 8..32 does not.
        caps.MinWaveLanes = in.SubgroupSize;
        caps.MaxWaveLanes = in.SubgroupSize;
        if (in.SubgroupSizeControl)
        {
            caps.MinWaveLanes = in.MinSubgroupSize;
            caps.MaxWaveLanes = in.MaxSubgroupSize;
            if (caps.MinWaveLanes <= kWave32 && caps.MaxWaveLanes >= kWave64)
                caps.Features |= static_cast<uint32_t>(DeviceFeature::WaveSize);
        }

        // Reads the bits collected so far, so every feature a rung asks about must have been
        // decided before the table is built.
        auto has = [&caps](DeviceFeature feature) { return (caps.Features & static_cast<uint32_t>(feature)) != 0; };

        // Each rung needs every rung below it; the first that fails decides.
        const bool rungs[] = {
            (in.SubgroupOperations & kSM60SubgroupOperations) == kSM60SubgroupOperations && in.QuadOperationsInAllStages &&
                in.SubgroupBroadcastDynamicId,                                                           // SM6_0
            in.Multiview && in.FragmentShaderBarycentric,                                                // SM6_1
            has(DeviceFeature::FP16) && in.ShaderDenormPreserveFloat32 && in.ShaderDenormFlushToZeroFloat32, // SM6_2
            in.RayTracingPipeline,                                                                       // SM6_3
            (has(DeviceFeature::VRSTier1) || has(DeviceFeature::VRSTier2)) && in.ShaderIntegerDotProduct, // SM6_4
            in.RayQuery && in.TaskShader && in.MeshShader &&
                (in.SubgroupOperations & VK_SUBGROUP_FEATURE_PARTITIONED_BIT_NV) != 0,                   // SM6_5
            in.ShaderDemoteToHelperInvocation && has(DeviceFeature::WaveSize),                           // SM6_6
        };
        // Counts up from SM5_1, one step per rung that holds, which relies on the ShaderModel
        // values from SM5_1 to SM6_6 being consecutive and on the table having the same order. If
        // the first three rungs hold and the fourth fails, the result is SM6_2, even when ray
        // queries and mesh shaders needed further up are present.
        uint32_t model = static_cast<uint32_t>(ShaderModel::SM5_1);
        for (bool rung : rungs)
        {
            if (!rung)
                break;
            ++model;
        }
        caps.MaxShaderModel = static_cast<ShaderModel>(model);
        return caps;
    }

    // [SECTION] Device creation

    std::unique_ptr<Device> Device::CreateDevice()
    {
        return std::make_unique<DeviceInternal>();
    }

    // The steps depend on each other. The instance has to exist before a GPU can be picked or a
    // surface made, the surface is needed to test which queue families can present, and the driver
    // strings use the driver id and info read while the logical device is set up.
    DeviceInternal::DeviceInternal()
    {
        const FrameworkConfig* pConfig = GetConfig();
        m_backBufferCount              = pConfig->BackBufferCount;
        // The per-frame rings (dynamic buffers, profiler slots, parameter-set copies) have at most
        // four slots, and zero frames in flight cannot run.
        if (m_backBufferCount < kMinBackBufferCount || m_backBufferCount > kMaxBackBufferCount)
            CriticalError(L"Presentation.BackBufferCount must be between %u and %u (it is %u).", kMinBackBufferCount,
                          kMaxBackBufferCount, m_backBufferCount);

        CreateInstance(pConfig->CpuValidationLayerEnabled, pConfig->GpuValidationLayerEnabled);
        PickPhysicalDevice();

        // Without a window (tests, tools) there is no surface and nothing to present.
        if (!GetSurfaceInstanceExtensions().empty())
        {
            // The handle is tested as well as the result, since the rest of the class takes a null
            // m_surface to mean that there is no window.
            if (CreateWindowSurface(m_instance, &m_surface) != VK_SUCCESS || m_surface == VK_NULL_HANDLE)
                CriticalError(L"Unable to create the window surface");
        }

        CreateLogicalDeviceAndQueues();
        FillInformationStrings();
        // Asked once here: every rendering scope with a shading-rate image needs the texel bounds.
        GetFeatureInfo(DeviceFeature::VRSTier2, &m_shadingRateAttachmentInfo);
    }

    // Collects the layers and extensions on offer, enables the wanted ones that exist, creates the
    // instance and then fetches the instance-level entry points. Missing validation parts cost a
    // warning, while a failed enumeration, instance or messenger creation is a critical error.
    void DeviceInternal::CreateInstance(bool cpuValidation, bool gpuValidation)
    {
        ExtensionList instance;
        uint32_t      layerCount = 0;
        if (vkEnumerateInstanceLayerProperties(&layerCount, nullptr) != VK_SUCCESS)
            CriticalError(L"Unable to enumerate instance layer properties");
        instance.AvailableLayers.resize(layerCount);
        // The first call asked for the count and this one fills the list. If the list grew in
        // between, Vulkan answers VK_INCOMPLETE, which is not VK_SUCCESS and so is treated as a
        // failure.
        if (vkEnumerateInstanceLayerProperties(&layerCount, instance.AvailableLayers.data()) != VK_SUCCESS)
            CriticalError(L"Unable to enumerate instance layer properties");
        // The second call may write fewer entries than announced; trimming keeps blank ones out of
        // the name searches.
        instance.AvailableLayers.resize(layerCount);

        uint32_t extensionCount = 0;
        if (vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, nullptr) != VK_SUCCESS)
            CriticalError(L"Unable to enumerate instance extension properties");
        instance.Available.resize(extensionCount);
        if (vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, instance.Available.data()) != VK_SUCCESS)
            CriticalError(L"Unable to enumerate instance extension properties");
        instance.Available.resize(extensionCount);

        // The window's surface extensions take the place of the platform surface extension.
        for (const char* name : GetSurfaceInstanceExtensions())
            instance.Enable(name);
        // The swap chain device extension depends on this one. It is asked for even without a
        // window, and if the window's list already brought it in, Enable leaves the list
        // unchanged.
        instance.Enable(VK_KHR_SURFACE_EXTENSION_NAME);
        // Asked for whether or not validation is on, because object names and command labels use
        // it too. The result is kept for the messenger and for the entry points fetched below.
        const bool debugUtils = instance.Enable(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        instance.Enable(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME);

        // This record and the array after it are declared outside the validation block because
        // createInfo.pNext may point at them until vkCreateInstance returns.
        VkValidationFeaturesEXT       validationFeatures = MakeVkStruct<VkValidationFeaturesEXT>(VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT);
        const VkValidationFeatureEnableEXT kGpuValidation[] = { VK_VALIDATION_FEATURE_ENABLE_GPU_ASSISTED_EXT,
                                                                VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT,
                                                                VK_VALIDATION_FEATURE_ENABLE_BEST_PRACTICES_EXT };
        bool chainValidationFeatures = false;
        // GPU validation is decided inside this block, so asking for it without CPU validation has
        // no effect.
        if (cpuValidation)
        {
            // Layers are looked up by hand because ExtensionList::Enable searches extensions only.
            // Naming an absent layer would make vkCreateInstance fail, so a missing one gives a
            // warning and the instance is created without it.
            const bool hasLayer = std::any_of(instance.AvailableLayers.begin(), instance.AvailableLayers.end(),
                                              [](const VkLayerProperties& p) { return std::strcmp(p.layerName, "VK_LAYER_KHRONOS_validation") == 0; });
            if (!hasLayer)
                LogWarning(L"Instance layer not found");
            else
            {
                instance.EnabledLayers.push_back("VK_LAYER_KHRONOS_validation");
                if (instance.Enable(VK_EXT_DEBUG_REPORT_EXTENSION_NAME) && gpuValidation)
                {
                    validationFeatures.enabledValidationFeatureCount = static_cast<uint32_t>(std::size(kGpuValidation));
                    validationFeatures.pEnabledValidationFeatures    = kGpuValidation;
                    chainValidationFeatures                          = true;
                }
            }
        }

        VkApplicationInfo appInfo  = MakeVkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
        appInfo.pApplicationName   = "Vessra";
        appInfo.applicationVersion = kApplicationVersion;
        appInfo.pEngineName        = "Vessra";
        appInfo.engineVersion      = kEngineVersion;
        // This is the highest Vulkan version the application intends to use, so core functions
        // newer than it must not be called on this instance or its devices.
        appInfo.apiVersion         = kMinApiVersion;

        VkInstanceCreateInfo createInfo    = MakeVkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
        createInfo.pNext                   = chainValidationFeatures ? &validationFeatures : nullptr;
        createInfo.pApplicationInfo        = &appInfo;
        createInfo.enabledLayerCount       = static_cast<uint32_t>(instance.EnabledLayers.size());
        createInfo.ppEnabledLayerNames     = instance.EnabledLayers.data();
        createInfo.enabledExtensionCount   = static_cast<uint32_t>(instance.Enabled.size());
        createInfo.ppEnabledExtensionNames = instance.Enabled.data();
        if (vkCreateInstance(&createInfo, nullptr, &m_instance) != VK_SUCCESS)
            CriticalError(L"Unable to create instance");

        // The messenger comes after the instance because its functions belong to an extension and
        // have to be looked up on the instance handle. The destroy function is stored in a member,
        // since the destructor needs it long after this method has returned.
        if (cpuValidation)
        {
            auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(m_instance, "vkCreateDebugUtilsMessengerEXT"));
            m_vkDestroyDebugUtilsMessengerEXT = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(m_instance, "vkDestroyDebugUtilsMessengerEXT"));
            // Both tests matter: the functions may be used only if the extension was enabled on
            // this instance, and a lookup may also return null.
            if (!createMessenger || !debugUtils)
                LogWarning(L"Debug extension not present.");
            else
            {
                VkDebugUtilsMessengerCreateInfoEXT messengerInfo = MakeVkStruct<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
                // Informational severity and the general message type are left out.
                // VulkanDebugCallback counts every message it receives, so widening either mask
                // also raises what GetValidationMessageCount returns.
                messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT |
                                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
                messengerInfo.messageType     = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
                messengerInfo.pfnUserCallback = VulkanDebugCallback;
                if (createMessenger(m_instance, &messengerInfo, nullptr, &m_debugMessenger) != VK_SUCCESS ||
                    m_debugMessenger == VK_NULL_HANDLE)
                    CriticalError(L"Failed to set up debug messenger.");
            }
        }

        // Naming works without the validation layer, for example under a capture tool.
        // SetResourceName returns early when its pointer is null, so callers need not check for
        // the extension.
        if (debugUtils)
        {
            m_vkSetDebugUtilsObjectNameEXT = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
                vkGetInstanceProcAddr(m_instance, "vkSetDebugUtilsObjectNameEXT"));
            m_vkCmdBeginDebugUtilsLabelEXT = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(
                vkGetInstanceProcAddr(m_instance, "vkCmdBeginDebugUtilsLabelEXT"));
            m_vkCmdEndDebugUtilsLabelEXT = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(
                vkGetInstanceProcAddr(m_instance, "vkCmdEndDebugUtilsLabelEXT"));
        }
        // The lookup depends on the extension having been enabled, because a function of an
        // extension that is not enabled must not be called.
        if (instance.IsEnabled(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME))
        {
            m_vkGetPhysicalDeviceSurfaceCapabilities2KHR = reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceCapabilities2KHR>(
                vkGetInstanceProcAddr(m_instance, "vkGetPhysicalDeviceSurfaceCapabilities2KHR"));
            m_vkGetPhysicalDeviceSurfaceFormats2KHR = reinterpret_cast<PFN_vkGetPhysicalDeviceSurfaceFormats2KHR>(
                vkGetInstanceProcAddr(m_instance, "vkGetPhysicalDeviceSurfaceFormats2KHR"));
        }
    }

    // Reads the properties of each GPU and lets SelectPhysicalDevice choose by version and type.
    // Both vectors share one index, so the chosen number picks the handle and its properties
    // together.
    void DeviceInternal::PickPhysicalDevice()
    {
        uint32_t count = 0;
        // A count of zero can come with VK_SUCCESS, so it needs its own test.
        if (vkEnumeratePhysicalDevices(m_instance, &count, nullptr) != VK_SUCCESS || count == 0)
            CriticalError(L"No GPU found");
        std::vector<VkPhysicalDevice> devices(count);
        if (vkEnumeratePhysicalDevices(m_instance, &count, devices.data()) != VK_SUCCESS || count == 0)
            CriticalError(L"Unable to enumerate physical devices");
        devices.resize(count);

        std::vector<VkPhysicalDeviceProperties> properties(count);
        for (uint32_t i = 0; i < count; ++i)
            vkGetPhysicalDeviceProperties(devices[i], &properties[i]);

        const uint32_t chosen = SelectPhysicalDevice(properties, kMinApiVersion);
        if (chosen == UINT32_MAX)
            CriticalError(L"No GPU satisfying the conditions found");
        m_physicalDevice = devices[chosen];
        // Provisional: CreateLogicalDeviceAndQueues reads the properties again through the
        // extended query and overwrites this member.
        m_properties     = properties[chosen];
    }

    // Goes from what the GPU offers to a running device. It enables extensions, queries features
    // and properties, derives the capability bits, chains the records of the features to enable,
    // assigns queues, creates the device and allocator, fetches entry points and sets up the three
    // logical queues. Later steps read members set by earlier ones, such as m_supportedFeatures
    // and m_enabledDeviceExtensions, so the order has to stay.
    void DeviceInternal::CreateLogicalDeviceAndQueues()
    {
        const FrameworkConfig* pConfig = GetConfig();

        ExtensionList device;
        uint32_t      extensionCount = 0;
        vkEnumerateDeviceExtensionProperties(m_physicalDevice, nullptr, &extensionCount, nullptr);
        device.Available.resize(extensionCount);
        vkEnumerateDeviceExtensionProperties(m_physicalDevice, nullptr, &extensionCount, device.Available.data());
        device.Available.resize(extensionCount);

        // Each missing extension costs a warning here. The results kept in variables decide later
        // which feature records may be chained and which inputs count; of these extensions, the
        // code below insists on dynamic rendering.
        device.Enable(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
        device.Enable("VK_EXT_full_screen_exclusive");
        const bool hdrMetadataExt = device.Enable(VK_EXT_HDR_METADATA_EXTENSION_NAME);
        device.Enable("VK_ORVANE_display_native_hdr");
        device.Enable(VK_EXT_SHADER_SUBGROUP_BALLOT_EXTENSION_NAME);
        const bool barycentricExt   = device.Enable(VK_KHR_FRAGMENT_SHADER_BARYCENTRIC_EXTENSION_NAME);
        const bool accelStructExt   = device.Enable(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
        device.Enable(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME);
        const bool deferredHostOps  = device.Enable(VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
        const bool rtPipelineExt    = device.Enable(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
        const bool shadingRateExt   = device.Enable(VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME);
        const bool dotProductExt    = device.Enable(VK_KHR_SHADER_INTEGER_DOT_PRODUCT_EXTENSION_NAME);
        const bool rayQueryExt      = device.Enable(VK_KHR_RAY_QUERY_EXTENSION_NAME);
        const bool meshShaderExt    = device.Enable(VK_EXT_MESH_SHADER_EXTENSION_NAME);
        device.Enable(VK_NV_SHADER_SUBGROUP_PARTITIONED_EXTENSION_NAME);
        const bool demoteExt        = device.Enable(VK_EXT_SHADER_DEMOTE_TO_HELPER_INVOCATION_EXTENSION_NAME);
        const bool sizeControlExt   = device.Enable(VK_EXT_SUBGROUP_SIZE_CONTROL_EXTENSION_NAME);
        const bool dynamicStateExt  = device.Enable(VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME);
        const bool dynamicRenderExt = device.Enable(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME);

        // Feature query. Promoted 1.2 features (timeline, descriptor indexing, device address)
        // are read and enabled through the 1.2 record only.
        VkPhysicalDeviceFeatures2        features2  = MakeVkStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
        VkPhysicalDeviceVulkan11Features features11 = MakeVkStruct<VkPhysicalDeviceVulkan11Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES);
        VkPhysicalDeviceVulkan12Features features12 = MakeVkStruct<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
        VkPhysicalDeviceFragmentShaderBarycentricFeaturesKHR barycentric   = MakeVkStruct<VkPhysicalDeviceFragmentShaderBarycentricFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_BARYCENTRIC_FEATURES_KHR);
        VkPhysicalDeviceAccelerationStructureFeaturesKHR     accelStruct   = MakeVkStruct<VkPhysicalDeviceAccelerationStructureFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR);
        VkPhysicalDeviceRayTracingPipelineFeaturesKHR        rtPipeline    = MakeVkStruct<VkPhysicalDeviceRayTracingPipelineFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR);
        VkPhysicalDeviceFragmentShadingRateFeaturesKHR       shadingRate   = MakeVkStruct<VkPhysicalDeviceFragmentShadingRateFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR);
        VkPhysicalDeviceShaderIntegerDotProductFeaturesKHR   dotProduct    = MakeVkStruct<VkPhysicalDeviceShaderIntegerDotProductFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES_KHR);
        VkPhysicalDeviceRayQueryFeaturesKHR                  rayQuery      = MakeVkStruct<VkPhysicalDeviceRayQueryFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR);
        VkPhysicalDeviceMeshShaderFeaturesEXT                meshShader    = MakeVkStruct<VkPhysicalDeviceMeshShaderFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT);
        VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT demote   = MakeVkStruct<VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES_EXT);
        VkPhysicalDeviceSubgroupSizeControlFeaturesEXT       sizeControl   = MakeVkStruct<VkPhysicalDeviceSubgroupSizeControlFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES_EXT);
        VkPhysicalDeviceExtendedDynamicStateFeaturesEXT      dynamicState  = MakeVkStruct<VkPhysicalDeviceExtendedDynamicStateFeaturesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
        VkPhysicalDeviceDynamicRenderingFeaturesKHR          dynamicRender = MakeVkStruct<VkPhysicalDeviceDynamicRenderingFeaturesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES_KHR);

        // First use of the chain: the driver fills in every record linked here. A record whose
        // extension is missing is left out, since the driver has no duty to know it, and its
        // fields then keep their initial values.
        void** ppNext = &features2.pNext;
        Chain(ppNext, features11);
        Chain(ppNext, features12);
        if (barycentricExt)   Chain(ppNext, barycentric);
        if (accelStructExt)   Chain(ppNext, accelStruct);
        if (rtPipelineExt)    Chain(ppNext, rtPipeline);
        if (shadingRateExt)   Chain(ppNext, shadingRate);
        if (dotProductExt)    Chain(ppNext, dotProduct);
        if (rayQueryExt)      Chain(ppNext, rayQuery);
        if (meshShaderExt)    Chain(ppNext, meshShader);
        if (demoteExt)        Chain(ppNext, demote);
        if (sizeControlExt)   Chain(ppNext, sizeControl);
        if (dynamicStateExt)  Chain(ppNext, dynamicState);
        if (dynamicRenderExt) Chain(ppNext, dynamicRender);
        vkGetPhysicalDeviceFeatures2(m_physicalDevice, &features2);

        VkPhysicalDeviceProperties2                        properties2     = MakeVkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        VkPhysicalDeviceSubgroupProperties                 subgroupProps   = MakeVkStruct<VkPhysicalDeviceSubgroupProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES);
        VkPhysicalDeviceDriverProperties                   driverProps     = MakeVkStruct<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
        VkPhysicalDeviceVulkan12Properties                 properties12    = MakeVkStruct<VkPhysicalDeviceVulkan12Properties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES);
        VkPhysicalDeviceVulkan11Properties                 properties11    = MakeVkStruct<VkPhysicalDeviceVulkan11Properties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES);
        VkPhysicalDeviceAccelerationStructurePropertiesKHR accelProps      = MakeVkStruct<VkPhysicalDeviceAccelerationStructurePropertiesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR);
        VkPhysicalDeviceSubgroupSizeControlPropertiesEXT   sizeControlProps = MakeVkStruct<VkPhysicalDeviceSubgroupSizeControlPropertiesEXT>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES_EXT);
        // The 1.1 record already holds the subgroup and driver facts; the separate records
        // would repeat them, which the chain rules forbid.
        (void)subgroupProps;
        (void)driverProps;
        // The same pointer variable now builds a second, separate chain for properties. It has to
        // be pointed at the new head first, or the records would be appended to the feature chain.
        ppNext = &properties2.pNext;
        Chain(ppNext, properties12);
        Chain(ppNext, properties11);
        if (accelStructExt) Chain(ppNext, accelProps);
        if (sizeControlExt) Chain(ppNext, sizeControlProps);
        vkGetPhysicalDeviceProperties2(m_physicalDevice, &properties2);
        // Replaces the copy taken by PickPhysicalDevice. The driver id and info kept next to it
        // are what FillInformationStrings turns into text.
        m_properties = properties2.properties;
        m_driverID   = static_cast<uint32_t>(properties12.driverID);
        m_driverInfo = properties12.driverInfo;

        // Capabilities and shader model.
        DeviceCapabilityInputs inputs;
        // Inputs that come from an extension are joined with that extension's flag, so a record
        // that was never filled cannot switch anything on. The 1.1 and 1.2 values need no such
        // guard because their records are always chained.
        inputs.SubgroupOperations             = properties11.subgroupSupportedOperations;
        inputs.QuadOperationsInAllStages      = properties11.subgroupQuadOperationsInAllStages;
        inputs.SubgroupBroadcastDynamicId     = features12.subgroupBroadcastDynamicId;
        inputs.Multiview                      = features11.multiview;
        inputs.FragmentShaderBarycentric      = barycentricExt && barycentric.fragmentShaderBarycentric;
        inputs.StorageBuffer16BitAccess       = features11.storageBuffer16BitAccess;
        inputs.ShaderFloat16                  = features12.shaderFloat16;
        inputs.ShaderDenormPreserveFloat32    = properties12.shaderDenormPreserveFloat32;
        inputs.ShaderDenormFlushToZeroFloat32 = properties12.shaderDenormFlushToZeroFloat32;
        inputs.RayTracingPipeline             = rtPipelineExt && rtPipeline.rayTracingPipeline;
        inputs.PipelineFragmentShadingRate    = shadingRateExt && shadingRate.pipelineFragmentShadingRate;
        inputs.AttachmentFragmentShadingRate  = shadingRateExt && shadingRate.attachmentFragmentShadingRate;
        inputs.PrimitiveFragmentShadingRate   = shadingRateExt && shadingRate.primitiveFragmentShadingRate;
        inputs.ShaderIntegerDotProduct        = dotProductExt && dotProduct.shaderIntegerDotProduct;
        inputs.RayQuery                       = rayQueryExt && rayQuery.rayQuery;
        inputs.TaskShader                     = meshShaderExt && meshShader.taskShader;
        inputs.MeshShader                     = meshShaderExt && meshShader.meshShader;
        inputs.ShaderDemoteToHelperInvocation = demoteExt && demote.shaderDemoteToHelperInvocation;
        inputs.SubgroupSizeControl            = sizeControlExt && sizeControl.subgroupSizeControl;
        inputs.SubgroupSize                   = properties11.subgroupSize;
        // These two have values from the driver only when the size control extension is present.
        // DecideDeviceCapabilities reads them only if SubgroupSizeControl is set, which requires
        // that extension.
        inputs.MinSubgroupSize                = sizeControlProps.minSubgroupSize;
        inputs.MaxSubgroupSize                = sizeControlProps.maxSubgroupSize;

        const DeviceCapabilities caps = DecideDeviceCapabilities(inputs);
        // From here on HasFeature can be trusted to answer, and the code below relies on it for
        // warnings, for the enabled feature chain and for entry points.
        m_supportedFeatures       = caps.Features;
        m_maxSupportedShaderModel = caps.MaxShaderModel;
        m_minWaveLaneCount        = caps.MinWaveLanes;
        m_maxWaveLaneCount        = caps.MaxWaveLanes;

        // The configuration switches for ray tracing, FP16 and shading rates affect nothing but
        // warnings in this method. A supported feature is enabled whether or not it was asked for.
        if (HasFeature(DeviceFeature::RT_1_0))
            m_minAccelerationStructureScratchOffsetAlignment = accelProps.minAccelerationStructureScratchOffsetAlignment;
        else if (pConfig->RT_1_0)
            LogWarning(L"[VK_KHR_ray_tracing_pipeline] DXR 1.0 support requested but unsupported on this device.");
        if (!HasFeature(DeviceFeature::RT_1_1) && pConfig->RT_1_1)
            LogWarning(L"[VK_KHR_ray_query] DXR 1.1 support requested but unsupported on this device.");

        // Warnings for core features the framework's shaders and pipelines use.
        const VkPhysicalDeviceFeatures& core = features2.features;
        // A missing entry does not stop the device from being created. The warning is the only
        // sign here that something relying on it may not work.
        const std::pair<VkBool32, const wchar_t*> coreFeatures[] = {
            { core.fillModeNonSolid, L"fillModeNonSolid" },
            { core.pipelineStatisticsQuery, L"pipelineStatisticsQuery" },
            { core.fragmentStoresAndAtomics, L"fragmentStoresAndAtomics" },
            { core.vertexPipelineStoresAndAtomics, L"vertexPipelineStoresAndAtomics" },
            { core.shaderImageGatherExtended, L"shaderImageGatherExtended" },
            { core.wideLines, L"wideLines" },
            { core.independentBlend, L"independentBlend" },
            { core.depthClamp, L"depthClamp" },
            { core.depthBiasClamp, L"depthBiasClamp" },
            { core.shaderFloat64, L"shaderFloat64" },
            { core.shaderInt16, L"shaderInt16" },
            { core.robustBufferAccess, L"robustBufferAccess" },
            { core.samplerAnisotropy, L"samplerAnisotropy" },
            { core.shaderStorageImageWriteWithoutFormat, L"shaderStorageImageWriteWithoutFormat" },
        };
        for (const auto& [supported, name] : coreFeatures)
        {
            if (!supported)
                LogWarning(L"%ls physical device feature requested but not supported", name);
        }
        if (!features11.storageBuffer16BitAccess)
            LogWarning(L"storageBuffer16BitAccess physical device feature for Vulkan 1.1 requested but not supported");
        if (!features12.shaderFloat16)
            LogWarning(L"shaderFloat16 physical device feature for Vulkan 1.2 requested but not supported");

        // Enabled features: everything core, 1.1 and 1.2 reports, plus the extension records
        // whose main feature is there.
        VkPhysicalDeviceFeatures2 enabled = features2;
        // The copy still points into the query chain, so the head and the 1.1 and 1.2 records are
        // cut loose before being linked again. Otherwise the old links would drag in records whose
        // main feature is missing.
        enabled.pNext                     = nullptr;
        ppNext                            = &enabled.pNext;
        features11.pNext                  = nullptr;
        features12.pNext                  = nullptr;
        Chain(ppNext, features11);
        Chain(ppNext, features12);
        // Clears the record's link from the first query before appending it. ppNext is captured by
        // reference, so each call moves the shared end of the chain forward. The records are
        // locals of this method and must stay alive until vkCreateDevice has run.
        auto chainIf = [&ppNext](bool condition, auto& record) {
            if (condition)
            {
                record.pNext = nullptr;
                Chain(ppNext, record);
            }
        };
        // The inputs already combine the extension with its main feature, so a record is enabled
        // exactly when DecideDeviceCapabilities was told that the feature exists.
        chainIf(inputs.FragmentShaderBarycentric, barycentric);
        // Kept as a member because FetchEntryPoints uses it to decide whether to load the
        // acceleration structure functions.
        m_accelerationStructure = accelStructExt && accelStruct.accelerationStructure;
        chainIf(m_accelerationStructure, accelStruct);
        chainIf(inputs.RayTracingPipeline, rtPipeline);
        // Either tier is enough, because one record carries the pipeline, primitive and attachment
        // rates. Whatever the driver reported in it is enabled as it stands.
        chainIf(HasFeature(DeviceFeature::VRSTier1) || HasFeature(DeviceFeature::VRSTier2), shadingRate);
        chainIf(inputs.ShaderIntegerDotProduct, dotProduct);
        chainIf(inputs.RayQuery, rayQuery);
        chainIf(inputs.TaskShader && inputs.MeshShader, meshShader);
        chainIf(inputs.ShaderDemoteToHelperInvocation, demote);
        chainIf(inputs.SubgroupSizeControl, sizeControl);

        // The member also controls whether vkCmdSetPrimitiveTopologyEXT is loaded, so the enabled
        // feature and the entry point always agree.
        m_extendedDynamicState = dynamicStateExt && dynamicState.extendedDynamicState;
        if (m_extendedDynamicState)
            chainIf(true, dynamicState);
        else
            LogWarning(L"[VK_EXT_extended_dynamic_state] Extended dynamic states (primitive topology etc.) requested but unsupported on this device");

        // A hard requirement: rendering scopes are begun through vkCmdBeginRenderingKHR, and
        // FetchEntryPoints loads that function from this extension. Both the extension and its
        // feature bit have to be there.
        if (!dynamicRenderExt || !dynamicRender.dynamicRendering)
            CriticalError(L"[VK_KHR_dynamic_rendering] Dynamic rendering requested but unsupported on this device");
        chainIf(true, dynamicRender);

        // Every queue orders its submissions through its timeline; there is no way without it.
        if (!features12.timelineSemaphore)
            CriticalError(L"timelineSemaphore feature requested but unsupported on this device");
        // Both members are set from the same bit, the permission to leave descriptors unwritten as
        // long as shaders do not use them. Other descriptor indexing features are not looked at
        // here.
        m_descriptorIndexing = features12.descriptorBindingPartiallyBound;
        m_partiallyBoundDescriptors = m_descriptorIndexing;
        if (!m_descriptorIndexing)
            LogWarning(L"descriptorBindingPartiallyBound feature requested but unsupported on this device");

        if (pConfig->FP16 && !HasFeature(DeviceFeature::FP16))
            LogWarning(L"FP16 support requested but unsupported on this device.");
        // Asked only when FP16 is there: the feature lets subgroup operations work on 16-bit and
        // other extended types, so without half floats the warning would say little.
        if (HasFeature(DeviceFeature::FP16) && !features12.shaderSubgroupExtendedTypes)
            LogWarning(L"shaderSubgroupExtendedTypes physical device feature for Vulkan 1.2 requested but not supported");
        if (pConfig->VRSTier1 && !HasFeature(DeviceFeature::VRSTier1))
            LogWarning(L"[VK_KHR_fragment_shading_rate] VRS Tier1 support requested but unsupported on this device.");
        if (pConfig->VRSTier2 && !HasFeature(DeviceFeature::VRSTier2))
            LogWarning(L"[VK_KHR_fragment_shading_rate] VRS Tier2 support requested but unsupported on this device.");
        if (!HasFeature(DeviceFeature::WaveSize))
            LogWarning(L"[VK_EXT_SUBGROUP_SIZE_CONTROL_EXTENSION_NAME] Wave size control unsupported on this device.");
        // Ray tracing and ray queries both build on acceleration structures, which in turn need
        // deferred host operations and buffer addresses. A gap is reported here, but the feature
        // bits stay set.
        if ((HasFeature(DeviceFeature::RT_1_0) || HasFeature(DeviceFeature::RT_1_1)) &&
            (!deferredHostOps || !m_accelerationStructure || !features12.bufferDeviceAddress))
            LogWarning(L"Device supports VK_KHR_ray_tracing_pipeline or VK_KHR_ray_query extensions but doesn't support "
                       L"VK_KHR_deferred_host_operations, VK_KHR_acceleration_structure or VK_KHR_buffer_device_address extensions.");

        // Queue families.
        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(m_physicalDevice, &familyCount, nullptr);
        if (familyCount == 0)
            CriticalError(L"Unable to get physical device queue family properties");
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(m_physicalDevice, &familyCount, families.data());
        if (familyCount == 0)
            CriticalError(L"Unable to get physical device queue family properties");
        // Without a surface every entry stays false, so ChooseQueueFamilies reports no present
        // family and leaves the present queue type at Count. A failed support query leaves its
        // family marked as unable to present.
        std::vector<bool> canPresent(familyCount, false);
        if (m_surface != VK_NULL_HANDLE)
        {
            for (uint32_t i = 0; i < familyCount; ++i)
            {
                VkBool32 supported = VK_FALSE;
                if (vkGetPhysicalDeviceSurfaceSupportKHR(m_physicalDevice, i, m_surface, &supported) == VK_SUCCESS)
                    canPresent[i] = supported == VK_TRUE;
            }
        }
        m_queueFamilies = ChooseQueueFamilies(families, canPresent);
        // All three kinds of work need a family, since the arrays below use these values as
        // indices. The present family is allowed to be missing, which is the normal case without a
        // window.
        if (m_queueFamilies.GraphicsFamily == QueueFamilies::kNone || m_queueFamilies.ComputeFamily == QueueFamilies::kNone ||
            m_queueFamilies.CopyFamily == QueueFamilies::kNone)
            CriticalError(L"Unable to get physical device queue family properties");

        // One VkQueue per logical queue where the family has enough of them; logical queues
        // beyond a family's queue count share its last queue (and its lock).
        const uint32_t typeFamilies[kQueueTypeCount] = { m_queueFamilies.GraphicsFamily, m_queueFamilies.ComputeFamily,
                                                         m_queueFamilies.CopyFamily };
        // Indexed by queue type like typeFamilies, so the two arrays must keep the same order.
        const float    typePriorities[kQueueTypeCount] = { kGraphicsQueuePriority, kComputeQueuePriority, kCopyQueuePriority };
        uint32_t       typeQueueIndex[kQueueTypeCount] = {};
        // Collects one priority per VkQueue to create, grouped by family. Vulkan wants each family
        // to appear once in the creation list, and the map's keys ensure that when several types
        // share a family.
        std::map<uint32_t, std::vector<float>> familyPriorities;
        for (uint32_t type = 0; type < kQueueTypeCount; ++type)
        {
            const uint32_t      family     = typeFamilies[type];
            std::vector<float>& priorities = familyPriorities[family];
            // A new queue is requested only while the family has one left. If all three types use
            // one family with 16 queues, they get indices 0, 1 and 2; with two queues they get 0,
            // 1 and 1; with one queue they all get 0.
            if (priorities.size() < families[family].queueCount)
                priorities.push_back(typePriorities[type]);
            // The index of the last queue requested so far. Vulkan reports at least one queue per
            // family, so the list is not empty here and the subtraction cannot wrap.
            typeQueueIndex[type] = static_cast<uint32_t>(priorities.size()) - 1;
        }
        std::vector<VkDeviceQueueCreateInfo> queueInfos;
        for (const auto& [family, priorities] : familyPriorities)
        {
            VkDeviceQueueCreateInfo queueInfo = MakeVkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
            queueInfo.queueFamilyIndex        = family;
            queueInfo.queueCount              = static_cast<uint32_t>(priorities.size());
            // Points into the vectors held by familyPriorities, so the map must not be changed or
            // destroyed until vkCreateDevice has returned.
            queueInfo.pQueuePriorities        = priorities.data();
            queueInfos.push_back(queueInfo);
        }

        VkDeviceCreateInfo deviceInfo      = MakeVkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
        // The core features travel in this chain as VkPhysicalDeviceFeatures2. Vulkan then
        // requires pEnabledFeatures to be null, so that field must not be filled in as well.
        deviceInfo.pNext                   = &enabled;
        deviceInfo.queueCreateInfoCount    = static_cast<uint32_t>(queueInfos.size());
        deviceInfo.pQueueCreateInfos       = queueInfos.data();
        // Stored before creation so that the pointer array outlives this method: FetchEntryPoints
        // searches the member to see what was really enabled.
        m_enabledDeviceExtensions          = device.Enabled;
        deviceInfo.enabledExtensionCount   = static_cast<uint32_t>(m_enabledDeviceExtensions.size());
        deviceInfo.ppEnabledExtensionNames = m_enabledDeviceExtensions.data();
        if (vkCreateDevice(m_physicalDevice, &deviceInfo, nullptr, &m_device) != VK_SUCCESS)
            CriticalError(L"Unable to create device");

        QmbAllocatorCreateInfo allocatorInfo = {};
        // The allocator may use this flag only if the bufferDeviceAddress feature was enabled, and
        // it was, because the whole 1.2 record is chained. The member remembers the same answer
        // for other code.
        m_bufferDeviceAddress          = features12.bufferDeviceAddress;
        allocatorInfo.Flags            = features12.bufferDeviceAddress ? static_cast<uint32_t>(QMB_ALLOCATOR_BUFFER_DEVICE_ADDRESS) : 0u;
        allocatorInfo.PhysicalDevice   = m_physicalDevice;
        allocatorInfo.Device           = m_device;
        allocatorInfo.Instance         = m_instance;
        allocatorInfo.VulkanApiVersion = kMinApiVersion;
        VK_CHECK(qmbCreateAllocator(&allocatorInfo, &m_allocator));

        // Needs the device handle, the enabled extension list and the feature decisions, all of
        // which are ready now. It runs before any queue is set up or command recorded.
        FetchEntryPoints();
        if (!hdrMetadataExt)
            m_vkSetHdrMetadataEXT = nullptr;
        SetResourceName(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(m_device), "VessraDevice");

        // Queues: logical queues on the same VkQueue share one record of it.
        for (uint32_t type = 0; type < kQueueTypeCount; ++type)
        {
            // Searches for a VkQueue already recorded with the same family and index. Sharing the
            // record means sharing its SubmitMutex, which is needed because Vulkan wants access to
            // one VkQueue to be serialized. The records sit behind unique_ptr, so the raw pointers
            // kept by the queues stay valid when the vector grows.
            PhysicalQueue* pPhysical = nullptr;
            for (const auto& pExisting : m_physicalQueues)
            {
                if (pExisting->FamilyIndex == typeFamilies[type] && pExisting->QueueIndex == typeQueueIndex[type])
                    pPhysical = pExisting.get();
            }
            if (!pPhysical)
            {
                auto pNew         = std::make_unique<PhysicalQueue>();
                pNew->FamilyIndex = typeFamilies[type];
                pNew->QueueIndex  = typeQueueIndex[type];
                vkGetDeviceQueue(m_device, pNew->FamilyIndex, pNew->QueueIndex, &pNew->Queue);
                pPhysical = pNew.get();
                m_physicalQueues.push_back(std::move(pNew));
            }
            // Each logical queue still gets its own timeline semaphore and counter, even when it
            // shares the VkQueue. A value is therefore meaningful only together with its queue
            // type.
            m_queues[type].Init(this, pPhysical, static_cast<QueueType>(type), typeFamilies[type], kQueueNames[type]);
        }

        // Presentation waits on semaphores signalled by graphics submissions and uses the graphics
        // queue throughout. Without a surface nothing is presented, so the test is skipped.
        if (m_surface != VK_NULL_HANDLE && m_queueFamilies.PresentQueueType != QueueType::Graphics)
            CriticalError(L"Devices where the present queue isn't the graphics queue aren't supported.");

        // When this limit is true, Vulkan guarantees timestamps on every graphics and compute
        // queue. It says nothing about transfer-only families, and QueryPerformanceFrequency
        // returns 0 when it is false.
        m_timestampsOnGraphicsAndCompute = m_properties.limits.timestampComputeAndGraphics == VK_TRUE;
    }

    void DeviceInternal::FetchEntryPoints()
    {
        // Looks a function up only if its extension was enabled, and gives null otherwise. That
        // makes a null pointer a reliable sign that the feature cannot be used, whatever the
        // driver would return for a disabled extension.
        auto device = [this](const char* extension, const char* name) -> PFN_vkVoidFunction {
            const bool enabled = std::any_of(m_enabledDeviceExtensions.begin(), m_enabledDeviceExtensions.end(),
                                             [extension](const char* n) { return std::strcmp(n, extension) == 0; });
            return enabled ? vkGetDeviceProcAddr(m_device, name) : nullptr;
        };
        m_vkCmdSetPrimitiveTopologyEXT = reinterpret_cast<PFN_vkCmdSetPrimitiveTopologyEXT>(
            m_extendedDynamicState ? device(VK_EXT_EXTENDED_DYNAMIC_STATE_EXTENSION_NAME, "vkCmdSetPrimitiveTopologyEXT") : nullptr);
        m_vkCmdBeginRenderingKHR = reinterpret_cast<PFN_vkCmdBeginRenderingKHR>(
            device(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME, "vkCmdBeginRenderingKHR"));
        m_vkCmdEndRenderingKHR = reinterpret_cast<PFN_vkCmdEndRenderingKHR>(
            device(VK_KHR_DYNAMIC_RENDERING_EXTENSION_NAME, "vkCmdEndRenderingKHR"));
        // Loaded for either tier. GetFeatureInfo tests the second pointer before it asks for the
        // list of rates.
        if (HasFeature(DeviceFeature::VRSTier1) || HasFeature(DeviceFeature::VRSTier2))
        {
            m_vkCmdSetFragmentShadingRateKHR = reinterpret_cast<PFN_vkCmdSetFragmentShadingRateKHR>(
                device(VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME, "vkCmdSetFragmentShadingRateKHR"));
            // This function takes a physical device, so it has to come from the instance;
            // vkGetDeviceProcAddr serves only device-level functions.
            m_vkGetPhysicalDeviceFragmentShadingRatesKHR = reinterpret_cast<PFN_vkGetPhysicalDeviceFragmentShadingRatesKHR>(
                vkGetInstanceProcAddr(m_instance, "vkGetPhysicalDeviceFragmentShadingRatesKHR"));
        }
        // The flag covers the extension and its feature bit together, so these functions are
        // loaded only on a device created with acceleration structures enabled.
        if (m_accelerationStructure)
        {
            const char* ext = VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME;
            m_vkGetAccelerationStructureBuildSizesKHR = reinterpret_cast<PFN_vkGetAccelerationStructureBuildSizesKHR>(
                device(ext, "vkGetAccelerationStructureBuildSizesKHR"));
            m_vkCreateAccelerationStructureKHR = reinterpret_cast<PFN_vkCreateAccelerationStructureKHR>(
                device(ext, "vkCreateAccelerationStructureKHR"));
            m_vkDestroyAccelerationStructureKHR = reinterpret_cast<PFN_vkDestroyAccelerationStructureKHR>(
                device(ext, "vkDestroyAccelerationStructureKHR"));
            m_vkGetAccelerationStructureDeviceAddressKHR = reinterpret_cast<PFN_vkGetAccelerationStructureDeviceAddressKHR>(
                device(ext, "vkGetAccelerationStructureDeviceAddressKHR"));
            m_vkCmdBuildAccelerationStructuresKHR = reinterpret_cast<PFN_vkCmdBuildAccelerationStructuresKHR>(
                device(ext, "vkCmdBuildAccelerationStructuresKHR"));
        }
        m_vkSetHdrMetadataEXT = reinterpret_cast<PFN_vkSetHdrMetadataEXT>(device(VK_EXT_HDR_METADATA_EXTENSION_NAME, "vkSetHdrMetadataEXT"));
    }

    // Builds the texts that describe the device and driver. It has to run after
    // CreateLogicalDeviceAndQueues, which reads the driver id and info used here.
    void DeviceInternal::FillInformationStrings()
    {
        m_deviceName = StringToWString(m_properties.deviceName);

        // Stays in place for a driver id without a case below. Each prefix ends in a space because
        // the driver's own text is appended to it directly.
        const wchar_t* prefix = L"Unknown ";
        switch (static_cast<VkDriverId>(m_driverID))
        {
        case kMakerProprietaryDriver:                  prefix = L"Tesmorin "; break;
        case VK_DRIVER_ID_NVIDIA_PROPRIETARY:          prefix = L"Nvidia "; break;
        case VK_DRIVER_ID_INTEL_PROPRIETARY_WINDOWS:   prefix = L"Intel "; break;
        case VK_DRIVER_ID_INTEL_OPEN_SOURCE_MESA:      prefix = L"Intel Mesa "; break;
        default:                                       break;
        }
        m_driverVersion      = prefix + StringToWString(m_driverInfo);
        m_graphicsAPIShort   = L"VK";
        m_graphicsAPIPretty  = L"Vulkan";
        // A fixed text for the API level requested from the instance. The GPU's own apiVersion may
        // be higher and is not shown here.
        m_graphicsAPIVersion = L"1.2";
        m_graphicsAPI        = m_graphicsAPIPretty + L" " + m_graphicsAPIVersion;
    }

    // Teardown runs from the inside out: first the GPU goes idle, then the command lists, pools
    // and semaphores go, then the allocator, the device, the surface, the messenger and finally
    // the instance. Vulkan requires children to be destroyed before their parent, so the order has
    // to be kept when something is added.
    DeviceInternal::~DeviceInternal()
    {
        if (m_device != VK_NULL_HANDLE)
        {
            // Destroying a pool or semaphore that the GPU still uses is not allowed, so the queues
            // are flushed before anything else.
            FlushAllCommandQueues();
            // Before the pools go: end-of-frame tasks may still hold lists of this device.
            ReleaseAllFrameCommandLists();
            // The frame's own list goes while the device and its pools still exist, just like the
            // lists released above.
            m_pFrameCmdList.reset();

            for (DeviceQueue& queue : m_queues)
            {
                std::lock_guard<std::mutex> lock(queue.PoolMutex);
                // AllCommandPools has each pool once, whether it is in use or waiting for reuse,
                // and destroying a pool frees its command buffers. The available list repeats some
                // of the same handles, so it is cleared and not destroyed a second time.
                for (VkCommandPool pool : queue.AllCommandPools)
                    vkDestroyCommandPool(m_device, pool, nullptr);
                queue.AllCommandPools.clear();
                queue.AvailableCommandPools.clear();
                vkDestroySemaphore(m_device, queue.TimelineSemaphore, nullptr);
                for (VkSemaphore semaphore : queue.PresentSemaphores)
                    vkDestroySemaphore(m_device, semaphore, nullptr);
                // An ownership semaphore is in either the available or the used list, so both have
                // to be walked to destroy them all.
                for (VkSemaphore semaphore : queue.AvailableOwnershipSemaphores)
                    vkDestroySemaphore(m_device, semaphore, nullptr);
                for (VkSemaphore semaphore : queue.UsedOwnershipSemaphores)
                    vkDestroySemaphore(m_device, semaphore, nullptr);
            }
            // The allocator frees its memory through the device and therefore has to go first.
            qmbDestroyAllocator(m_allocator);
            vkDestroyDevice(m_device, nullptr);
        }
        if (m_surface != VK_NULL_HANDLE)
            vkDestroySurfaceKHR(m_instance, m_surface, nullptr);
        // The messenger belongs to the instance. Destroying it this late lets it still report
        // messages from the device's destruction.
        DestroyDebugMessenger(m_instance, m_debugMessenger, m_vkDestroyDebugUtilsMessengerEXT);
        if (m_instance != VK_NULL_HANDLE)
            vkDestroyInstance(m_instance, nullptr);
    }

    // [SECTION] Queries

    void DeviceInternal::GetFeatureInfo(DeviceFeature feature, void* pInfo)
    {
        // Other features have no details to report, and pInfo is left untouched. For the two
        // shading rate tiers pInfo must point to a VRSFeatureInfo, because nothing checks the
        // type.
        if (feature != DeviceFeature::VRSTier1 && feature != DeviceFeature::VRSTier2)
            return;

        VRSFeatureInfo* pVrsInfo = static_cast<VRSFeatureInfo*>(pInfo);
        // A device without shading rates has nothing to report (and no entry point to ask).
        if (!HasFeature(feature) || !m_vkGetPhysicalDeviceFragmentShadingRatesKHR)
        {
            *pVrsInfo = VRSFeatureInfo{};
            return;
        }

        // Linked into the general property query below, which fills in the combiner abilities and
        // the tile size limits in one call.
        VkPhysicalDeviceFragmentShadingRatePropertiesKHR rateProps = MakeVkStruct<VkPhysicalDeviceFragmentShadingRatePropertiesKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_PROPERTIES_KHR);
        VkPhysicalDeviceProperties2 properties2 = MakeVkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
        properties2.pNext = &rateProps;
        vkGetPhysicalDeviceProperties2(m_physicalDevice, &properties2);

        constexpr uint32_t kBasicCombiners = static_cast<uint32_t>(ShadingRateCombiner::Passthrough) |
                                             static_cast<uint32_t>(ShadingRateCombiner::Override);
        constexpr uint32_t kMinMax = static_cast<uint32_t>(ShadingRateCombiner::Min) | static_cast<uint32_t>(ShadingRateCombiner::Max);
        // Keeping or replacing a rate works on any device with shading rates. The others need the
        // driver's non-trivial combiner support, and the multiply operation is then reported as
        // Mul if the driver multiplies strictly and as Sum if it does not.
        pVrsInfo->Combiners = kBasicCombiners;
        if (rateProps.fragmentShadingRateNonTrivialCombinerOps)
        {
            pVrsInfo->Combiners |= kMinMax;
            pVrsInfo->Combiners |= rateProps.fragmentShadingRateStrictMultiplyCombiner ? static_cast<uint32_t>(ShadingRateCombiner::Mul)
                                                                                        : static_cast<uint32_t>(ShadingRateCombiner::Sum);
        }
        // Tile sizes describe the shading-rate image, which belongs to tier 2. For tier 1 these
        // fields are not written. The constructor asks for tier 2 once and keeps the answer in
        // m_shadingRateAttachmentInfo.
        if (feature == DeviceFeature::VRSTier2)
        {
            pVrsInfo->MinTileSize[0] = rateProps.minFragmentShadingRateAttachmentTexelSize.width;
            pVrsInfo->MinTileSize[1] = rateProps.minFragmentShadingRateAttachmentTexelSize.height;
            pVrsInfo->MaxTileSize[0] = rateProps.maxFragmentShadingRateAttachmentTexelSize.width;
            pVrsInfo->MaxTileSize[1] = rateProps.maxFragmentShadingRateAttachmentTexelSize.height;
        }

        // The count is asked for first and the list second. Each element is prepared with its
        // structure type, since the driver expects that to be set in structures it fills.
        uint32_t count = 0;
        m_vkGetPhysicalDeviceFragmentShadingRatesKHR(m_physicalDevice, &count, nullptr);
        std::vector<VkPhysicalDeviceFragmentShadingRateKHR> rates(count, MakeVkStruct<VkPhysicalDeviceFragmentShadingRateKHR>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_KHR));
        m_vkGetPhysicalDeviceFragmentShadingRatesKHR(m_physicalDevice, &count, rates.data());
        constexpr uint32_t kMinShadingRates = 3;
        if (count < kMinShadingRates)
            CriticalError(L"Must support at least 3 predefined shading rate modes.");

        constexpr uint32_t kWidthShift = 3; // width one-hot above the three height bits
        constexpr uint32_t kBasicRateLimit = 2;
        // Limits the list to what the ShadingRates array can hold; rates beyond that are dropped.
        pVrsInfo->NumShadingRates = std::min(count, kMaxShadingRates);
        for (uint32_t i = 0; i < pVrsInfo->NumShadingRates; ++i)
        {
            const VkExtent2D size = rates[i].fragmentSize;
            const uint32_t   log2Width = static_cast<uint32_t>(std::log2(size.width));
            // Packs the size into one number, with a bit for the width above the three height
            // bits. A 1x1 rate gives 8 | 1 = 9, 2x2 gives 16 | 2 = 18, and 4x2 gives 32 | 2 = 34.
            // The values must match the ShadingRate enumerators. The logarithm is exact because
            // fragment sizes are powers of two.
            pVrsInfo->ShadingRates[i] = static_cast<ShadingRate>(((1u << kWidthShift) << log2Width) | size.height);
            // Rates up to 2x2 count as basic. One rate with a side of 4, such as 4x2, is enough to
            // set the flag.
            if (size.width > kBasicRateLimit || size.height > kBasicRateLimit)
                pVrsInfo->AdditionalShadingRatesSupported = true;
        }
    }

    // Gives the timestamp ticks per second for converting GPU timestamps to time. A result of 0
    // means that timestamps are not available, so callers must test for it before dividing.
    uint64_t DeviceInternal::QueryPerformanceFrequency(QueueType queueType)
    {
        // The copy queue is reported but not refused: the method goes on and returns the same
        // number as for the other queues.
        if (queueType != QueueType::Graphics && queueType != QueueType::Compute)
            LogError(L"Querying performance frequency on invalid device queue. Crash likely.");
        if (!m_timestampsOnGraphicsAndCompute || m_properties.limits.timestampPeriod <= 0.0f)
            return 0;
        // timestampPeriod is the number of nanoseconds per tick. A period of 10 gives 100,000,000
        // ticks per second. A period of 0.5 truncates to 0, so the floating-point branch takes
        // over and gives 2,000,000,000 and no division by zero occurs.
        const uint64_t periodNs = static_cast<uint64_t>(m_properties.limits.timestampPeriod);
        if (periodNs == 0)
            return static_cast<uint64_t>(static_cast<double>(kNanosecondsPerSecond) / m_properties.limits.timestampPeriod);
        return kNanosecondsPerSecond / periodNs;
    }

    uint64_t DeviceInternal::GetLatestSemaphoreValue(QueueType type) const
    {
        const DeviceQueue& queue = Queue(type);
        // Submit changes the value while holding this same mutex, so the caller sees the value of
        // a finished submission. The lock is not recursive, so this must not be called by code
        // that already holds it.
        std::lock_guard<std::mutex> lock(queue.pPhysicalQueue->SubmitMutex);
        return queue.LatestSemaphoreValue;
    }

    // Tells how far the GPU has come on this queue. Work whose submission returned n is finished
    // once this value is at least n. It asks the driver each time and takes no lock, since the
    // counter may be read while other threads submit.
    uint64_t DeviceInternal::GetCompletedValue(QueueType type) const
    {
        uint64_t value = 0;
        VK_CHECK(vkGetSemaphoreCounterValue(m_device, Queue(type).TimelineSemaphore, &value));
        return value;
    }

    void DeviceInternal::SetResourceName(VkObjectType objectType, uint64_t handle, const wchar_t* name) const
    {
        // The same test as in the narrow overload, done here first so that the name is not
        // converted when it would be thrown away.
        if (!m_vkSetDebugUtilsObjectNameEXT || handle == 0 || name == nullptr)
            return;
        SetResourceName(objectType, handle, WStringToString(name).c_str());
    }

    void DeviceInternal::SetResourceName(VkObjectType objectType, uint64_t handle, const char* name) const
    {
        // Names are a debugging aid, so without the extension, a handle or a name the call does
        // nothing. Callers can name objects without checking first.
        if (!m_vkSetDebugUtilsObjectNameEXT || handle == 0 || name == nullptr)
            return;
        VkDebugUtilsObjectNameInfoEXT nameInfo = MakeVkStruct<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
        nameInfo.objectType                    = objectType;
        nameInfo.objectHandle                  = handle;
        nameInfo.pObjectName                   = name;
        m_vkSetDebugUtilsObjectNameEXT(m_device, &nameInfo);
    }

    // [SECTION] Queues and submission

    void DeviceQueue::Init(DeviceInternal* pDevice, PhysicalQueue* pPhysical, QueueType type, uint32_t familyIndex, const char* name)
    {
        // The device handle and the VkQueue in pPhysical must already exist. This runs once per
        // logical queue while the device is being built.
        pPhysicalQueue = pPhysical;
        Type           = type;
        FamilyIndex    = familyIndex;
        // Logical queues sharing one VkQueue: the name of the first one sticks.
        pDevice->SetResourceName(VK_OBJECT_TYPE_QUEUE, reinterpret_cast<uint64_t>(pPhysical->Queue), name);

        // The semaphore starts at the queue's current LatestSemaphoreValue, so the first
        // submission, which waits for that value, can start at once. Any other starting value
        // would break the link between the two.
        VkSemaphoreTypeCreateInfo timelineInfo = MakeVkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
        timelineInfo.semaphoreType             = VK_SEMAPHORE_TYPE_TIMELINE;
        timelineInfo.initialValue              = LatestSemaphoreValue;
        VkSemaphoreCreateInfo semaphoreInfo    = MakeVkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        semaphoreInfo.pNext                    = &timelineInfo;
        if (vkCreateSemaphore(pDevice->VKDevice(), &semaphoreInfo, nullptr, &TimelineSemaphore) != VK_SUCCESS)
            CriticalError(L"Failed to create queue semaphore!");
        pDevice->SetResourceName(VK_OBJECT_TYPE_SEMAPHORE, reinterpret_cast<uint64_t>(TimelineSemaphore), "VessraTimelineSemaphore");

        // One present semaphore per back buffer; the swap chain adds more when the driver makes more images.
        PresentSemaphores.reserve(pDevice->GetBackBufferCount());
        // Presentation accepts only binary semaphores, so the timeline cannot be used for it.
        // Queues of every type get this set, although PresentSwapChain uses those of the graphics
        // queue.
        for (uint32_t i = 0; i < pDevice->GetBackBufferCount(); ++i)
        {
            VkSemaphoreCreateInfo binaryInfo = MakeVkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
            VkSemaphore           semaphore  = VK_NULL_HANDLE;
            if (vkCreateSemaphore(pDevice->VKDevice(), &binaryInfo, nullptr, &semaphore) != VK_SUCCESS || semaphore == VK_NULL_HANDLE)
                CriticalError(L"Failed to create queue semaphore!");
            pDevice->SetResourceName(VK_OBJECT_TYPE_SEMAPHORE, reinterpret_cast<uint64_t>(semaphore), "VessraSemaphore");
            PresentSemaphores.push_back(semaphore);
        }
    }

    // Grows the graphics queue's set until it has one semaphore per swap chain image and never
    // shrinks it. It matters when the driver makes more images than back buffers were asked for:
    // with 3 semaphores and a count of 5 it adds two. The image index picks the semaphore, both in
    // Submit and in PresentSwapChain.
    void DeviceInternal::EnsurePresentSemaphores(uint32_t count)
    {
        DeviceQueue& queue = Queue(QueueType::Graphics);
        // Submit and PresentSwapChain read this vector under the same mutex, and push_back may
        // move its storage.
        std::lock_guard<std::mutex> lock(queue.SubmitMutex());
        while (queue.PresentSemaphores.size() < count)
        {
            VkSemaphoreCreateInfo binaryInfo = MakeVkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
            VkSemaphore           semaphore  = VK_NULL_HANDLE;
            if (vkCreateSemaphore(m_device, &binaryInfo, nullptr, &semaphore) != VK_SUCCESS || semaphore == VK_NULL_HANDLE)
                CriticalError(L"Failed to create queue semaphore!");
            SetResourceName(VK_OBJECT_TYPE_SEMAPHORE, reinterpret_cast<uint64_t>(semaphore), "VessraSemaphore");
            queue.PresentSemaphores.push_back(semaphore);
        }
    }

    // Sends the lists to the GPU as one batch and returns the timeline value that marks their
    // completion. The batch waits for the previous submission of this logical queue and signals
    // the next value. signalSemaphore and waitSemaphore are optional binary semaphores for
    // ownership transfers; useEndOfFrameSemaphore also signals the one that presentation waits
    // for. An empty list of command lists still advances the timeline.
    uint64_t DeviceQueue::Submit(DeviceInternal* pDevice, const std::vector<CommandList*>& cmdLists, VkSemaphore signalSemaphore,
                                 VkSemaphore waitSemaphore, bool useEndOfFrameSemaphore)
    {
        // Held to the end so that reading the latest value, submitting and storing the new value
        // form one step. Two threads could otherwise signal the same value, which a timeline does
        // not allow. Logical queues on one VkQueue share this mutex.
        std::lock_guard<std::mutex> lock(SubmitMutex());

        std::vector<VkCommandBuffer> commandBuffers;
        commandBuffers.reserve(cmdLists.size());
        for (CommandList* pCmdList : cmdLists)
        {
            // A command buffer comes from a pool tied to one queue family, so it may be submitted
            // only to a queue of that family.
            if (pCmdList->GetQueueType() != Type)
                CriticalError(L"Command list is submitted on the wrong queue.");
            commandBuffers.push_back(pCmdList->GetImpl()->VKCmdBuffer());
        }

        // Each submission waits for the previous one on this queue. Waits block every stage:
        // a top-of-pipe wait would order nothing.
        std::vector<VkSemaphore>          waitSemaphores = { TimelineSemaphore };
        // If the latest value is 7, this batch waits for 7 and signals 8. The semaphore, value and
        // stage vectors are matched by position and must grow together.
        std::vector<uint64_t>             waitValues     = { LatestSemaphoreValue };
        std::vector<VkPipelineStageFlags> waitStages     = { VK_PIPELINE_STAGE_ALL_COMMANDS_BIT };
        if (waitSemaphore != VK_NULL_HANDLE)
        {
            waitSemaphores.push_back(waitSemaphore);
            // A binary semaphore has no value, but the value array must be as long as the
            // semaphore array. The driver ignores this 0.
            waitValues.push_back(0);
            waitStages.push_back(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
        }

        const uint64_t           signalValue      = LatestSemaphoreValue + 1;
        std::vector<VkSemaphore> signalSemaphores = { TimelineSemaphore };
        std::vector<uint64_t>    signalValues     = { signalValue };
        if (signalSemaphore != VK_NULL_HANDLE)
        {
            signalSemaphores.push_back(signalSemaphore);
            signalValues.push_back(0);
        }
        if (useEndOfFrameSemaphore)
        {
            // The framework is tested first because a submission can happen when there is none,
            // and so no swap chain to ask for.
            SwapChain* pSwapChain = GetFramework() ? GetSwapChain() : nullptr;
            // Without an acquired image there will be no present to wait on the semaphore.
            // Signalling it anyway would leave it signalled, and signalling a binary semaphore
            // twice without a wait in between is not allowed.
            if (pSwapChain && pSwapChain->GetImpl()->HasAcquiredImage())
            {
                const uint32_t index = pSwapChain->GetBackBufferIndex();
                // The index is the acquired image's, which can exceed the number of back buffers.
                // EnsurePresentSemaphores must have made enough of them, or the submission signals
                // nothing for presentation.
                if (index < PresentSemaphores.size())
                {
                    signalSemaphores.push_back(PresentSemaphores[index]);
                    signalValues.push_back(0);
                }
            }
        }

        // Gives the values for the timeline semaphores in the submit info that follows. All these
        // structures point into the local vectors, which must not change until QueueSubmit
        // returns.
        VkTimelineSemaphoreSubmitInfo timelineInfo = MakeVkStruct<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
        timelineInfo.waitSemaphoreValueCount       = static_cast<uint32_t>(waitValues.size());
        timelineInfo.pWaitSemaphoreValues          = waitValues.data();
        timelineInfo.signalSemaphoreValueCount     = static_cast<uint32_t>(signalValues.size());
        timelineInfo.pSignalSemaphoreValues        = signalValues.data();

        VkSubmitInfo submitInfo         = MakeVkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submitInfo.pNext                = &timelineInfo;
        submitInfo.waitSemaphoreCount   = static_cast<uint32_t>(waitSemaphores.size());
        submitInfo.pWaitSemaphores      = waitSemaphores.data();
        submitInfo.pWaitDstStageMask    = waitStages.data();
        submitInfo.commandBufferCount   = static_cast<uint32_t>(commandBuffers.size());
        submitInfo.pCommandBuffers      = commandBuffers.data();
        submitInfo.signalSemaphoreCount = static_cast<uint32_t>(signalSemaphores.size());
        submitInfo.pSignalSemaphores    = signalSemaphores.data();

        // Nothing would ever signal the value of a failed submission, so every later wait would hang.
        const VkResult result = pDevice->GetDeviceCalls().QueueSubmit(Queue(), submitInfo);
        if (result != VK_SUCCESS)
            CriticalError(L"Failed to submit command lists to the %ls queue (%s).", kQueueTypeNames[static_cast<uint32_t>(Type)],
                          VkResultName(result));

        // The lists learn their value only after the submission has been accepted, so a list is
        // not marked with a value that the GPU will never reach.
        for (CommandList* pCmdList : cmdLists)
            pCmdList->GetImpl()->MarkSubmitted(signalValue);
        LatestSemaphoreValue = signalValue;
        return signalValue;
    }

    // Each command list gets a pool of its own, since Vulkan does not let two threads record from
    // one pool at the same time. A returned pool is reused where there is one; otherwise a new one
    // is made. The pool goes back through ReleaseCommandPool.
    std::unique_ptr<CommandList> DeviceInternal::CreateCommandList(const wchar_t* name, QueueType queueType)
    {
        DeviceQueue&  queue = Queue(queueType);
        VkCommandPool pool  = VK_NULL_HANDLE;
        {
            // The lock covers just the removal from the list. Once taken out, the pool belongs to
            // this caller alone, so the reset and the recording need no lock.
            std::lock_guard<std::mutex> lock(queue.PoolMutex);
            if (!queue.AvailableCommandPools.empty())
            {
                // Pools are taken from the front and returned at the back, so the one that has
                // rested longest is used first.
                pool = queue.AvailableCommandPools.front();
                queue.AvailableCommandPools.pop_front();
            }
        }

        if (pool != VK_NULL_HANDLE)
            vkResetCommandPool(m_device, pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        else
        {
            VkCommandPoolCreateInfo poolInfo = MakeVkStruct<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
            // The pool is bound to this family, which is why Submit refuses lists of another queue
            // type.
            poolInfo.queueFamilyIndex        = queue.FamilyIndex;
            if (vkCreateCommandPool(m_device, &poolInfo, nullptr, &pool) != VK_SUCCESS)
                CriticalError(L"Failed to create queue command pool!");
            SetResourceName(VK_OBJECT_TYPE_COMMAND_POOL, reinterpret_cast<uint64_t>(pool), "VessraCommandPool");
            std::lock_guard<std::mutex> lock(queue.PoolMutex);
            // AllCommandPools keeps the handle for good, so that the destructor can destroy pools
            // that are in use as well as those waiting for reuse.
            queue.AllCommandPools.push_back(pool);
        }

        return std::make_unique<CommandListInternal>(this, pool, queueType, name);
    }

    // Makes the list's pool available again. The next CreateCommandList on this queue may reset it
    // at once, so it must be called only after the GPU has finished the list, and the list must
    // not record or submit afterwards.
    void DeviceInternal::ReleaseCommandPool(CommandListInternal* pCmdList)
    {
        DeviceQueue& queue = Queue(pCmdList->GetQueueType());
        std::lock_guard<std::mutex> lock(queue.PoolMutex);
        queue.AvailableCommandPools.push_back(pCmdList->VKCmdPool());
    }

    // Submits without waiting. The returned value can be passed to WaitOnQueue or compared with
    // GetCompletedValue, using the same queue type. isFrameEnd must be set on the submission that
    // comes before the present, because it signals the semaphore the present waits for.
    uint64_t DeviceInternal::ExecuteCommandLists(std::vector<CommandList*>& cmdLists, QueueType queueType, bool isFrameEnd)
    {
        return Queue(queueType).Submit(this, cmdLists, VK_NULL_HANDLE, VK_NULL_HANDLE, isFrameEnd);
    }

    // Submits and blocks until the GPU has finished these lists, so the caller may destroy the
    // lists and the resources they use as soon as this returns.
    void DeviceInternal::ExecuteCommandListsImmediate(std::vector<CommandList*>& cmdLists, QueueType queueType)
    {
        const uint64_t value = Queue(queueType).Submit(this, cmdLists, VK_NULL_HANDLE, VK_NULL_HANDLE, false);
        WaitOnQueue(value, queueType);
    }

    // Blocks the calling thread until the queue's timeline reaches waitValue, with no time limit.
    // The value must come from a submission on the same queue type. A value nobody has submitted
    // makes it wait until someone does. No mutex is taken, so other threads can go on submitting.
    void DeviceInternal::WaitOnQueue(uint64_t waitValue, QueueType queueType) const
    {
        // Submit returns the latest value plus one, so 0 stands for work that was never submitted
        // and there is nothing to wait for.
        if (waitValue == 0)
            return;
        const DeviceQueue& queue    = Queue(queueType);
        VkSemaphoreWaitInfo waitInfo = MakeVkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
        waitInfo.semaphoreCount      = 1;
        waitInfo.pSemaphores         = &queue.TimelineSemaphore;
        waitInfo.pValues             = &waitValue;
        // Going on after a failed wait would free what the GPU may still be using.
        const VkResult result = vkWaitSemaphores(m_device, &waitInfo, UINT64_MAX);
        if (result != VK_SUCCESS)
            CriticalError(L"Failed to wait on the queue semaphore. (%s)", VkResultName(result));
    }

    // Waits until the whole VkQueue is idle, including the work of other logical queues that share
    // it, whereas WaitOnQueue waits for one value. The mutex is held throughout because Vulkan
    // requires exclusive access to the queue here, so other submissions to it block until the wait
    // is over.
    void DeviceInternal::FlushQueue(QueueType queueType)
    {
        DeviceQueue& queue = Queue(queueType);
        std::lock_guard<std::mutex> lock(queue.SubmitMutex());
        const VkResult result = vkQueueWaitIdle(queue.Queue());
        if (result != VK_SUCCESS)
            CriticalError(L"Failed to wait for the %ls queue to be idle (%s).", kQueueTypeNames[static_cast<uint32_t>(queueType)],
                          VkResultName(result));
    }

    // Runs barriers on the graphics queue and returns when they have taken effect. A call from the
    // main thread while the framework is running is logged as an error but still carried out, at
    // the price of a stall.
    void DeviceInternal::ExecuteResourceTransitionImmediate(uint32_t barrierCount, const Barrier* pBarriers)
    {
        if (IsMainThreadWhileRunning())
            LogError(L"Do not issue immediate resource transition commands on the main thread after initialization is "
                     L"complete as this will be a blocking operation.");
        ExecuteResourceTransitionImmediateOnQueue(QueueType::Graphics, barrierCount, pBarriers);
    }

    // Records the barriers in a list of its own, submits it and waits. The list lives until the
    // end of this method, which is long enough because ExecuteCommandListsImmediate returns only
    // after the GPU has finished. The queue type must be one whose family supports the stages and
    // accesses of the barriers.
    void DeviceInternal::ExecuteResourceTransitionImmediateOnQueue(QueueType queueType, uint32_t barrierCount, const Barrier* pBarriers)
    {
        std::unique_ptr<CommandList> pCmdList = CreateCommandList(L"TransitionCmdList", queueType);
        ResourceBarrier(pCmdList.get(), barrierCount, pBarriers);
        CloseCmdList(pCmdList.get());
        std::vector<CommandList*> cmdLists = { pCmdList.get() };
        ExecuteCommandListsImmediate(cmdLists, queueType);
    }

    void DeviceInternal::ExecuteTextureResourceCopyImmediate(uint32_t resourceCopyCount, const TextureCopyDesc* pCopyDescs)
    {
        if (IsMainThreadWhileRunning())
            LogError(L"Do not issue loaded resource copy commands on the main thread as this will be a blocking operation.");
        // The list is made for the copy queue and submitted there too; the two types must match or
        // Submit raises a critical error.
        std::unique_ptr<CommandList> pCmdList = CreateCommandList(L"TextureCopyCmdList", QueueType::Copy);
        // All copies go into one list, so there is one submission and one wait however many there
        // are. With a count of 0 an empty list is still submitted and waited for.
        for (uint32_t i = 0; i < resourceCopyCount; ++i)
            CopyTextureRegion(pCmdList.get(), &pCopyDescs[i]);
        CloseCmdList(pCmdList.get());
        std::vector<CommandList*> cmdLists = { pCmdList.get() };
        ExecuteCommandListsImmediate(cmdLists, QueueType::Copy);
    }

    // First half of moving resources between queue families: submits the release barriers and
    // returns a binary semaphore that is signalled when they are done. The caller must pass it to
    // SubmitOwnershipAcquire together with this queue type; until then the semaphore stays in the
    // used list and cannot be handed out again.
    VkSemaphore DeviceInternal::SubmitOwnershipRelease(std::vector<CommandList*>& cmdLists, QueueType queueType)
    {
        DeviceQueue& queue     = Queue(queueType);
        VkSemaphore  semaphore = VK_NULL_HANDLE;
        {
            // The scope ends before Submit is called, because Submit locks the same mutex and
            // std::mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> lock(queue.SubmitMutex());
            if (!queue.AvailableOwnershipSemaphores.empty())
            {
                semaphore = queue.AvailableOwnershipSemaphores.back();
                queue.AvailableOwnershipSemaphores.pop_back();
            }
            else
            {
                VkSemaphoreCreateInfo semaphoreInfo = MakeVkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
                if (vkCreateSemaphore(m_device, &semaphoreInfo, nullptr, &semaphore) != VK_SUCCESS)
                    CriticalError(L"Failed to create queue ownership transfer semaphore!");
                SetResourceName(VK_OBJECT_TYPE_SEMAPHORE, reinterpret_cast<uint64_t>(semaphore), "VessraOwnershipTransferSemaphore");
            }
            // Listed as used before the submission, so that the acquiring side can find it and the
            // destructor can destroy it even if no acquire follows.
            queue.UsedOwnershipSemaphores.push_back(semaphore);
        }
        queue.Submit(this, cmdLists, semaphore, VK_NULL_HANDLE, false);
        return semaphore;
    }

    // Second half of the transfer: submits the acquire barriers so that they start after the
    // release has finished, then returns the semaphore to the queue it came from. The release must
    // already have been submitted, because a wait on a binary semaphore needs its signal to be
    // submitted first. releasingQueueType must be the type given to SubmitOwnershipRelease.
    void DeviceInternal::SubmitOwnershipAcquire(std::vector<CommandList*>& cmdLists, QueueType queueType, VkSemaphore semaphore,
                                                QueueType releasingQueueType)
    {
        const uint64_t value = Queue(queueType).Submit(this, cmdLists, VK_NULL_HANDLE, semaphore, false);
        // The semaphore can be reused only after this wait on it has completed on the GPU, so the
        // thread blocks here before giving it back. It also means the command lists may be freed
        // on return.
        WaitOnQueue(value, queueType);

        DeviceQueue& releasingQueue = Queue(releasingQueueType);
        std::lock_guard<std::mutex> lock(releasingQueue.SubmitMutex());
        // The search fails if the wrong releasing queue type is passed or the same semaphore is
        // given back twice. Both would upset the bookkeeping, so this is a critical error.
        auto found = std::find(releasingQueue.UsedOwnershipSemaphores.begin(), releasingQueue.UsedOwnershipSemaphores.end(), semaphore);
        if (found == releasingQueue.UsedOwnershipSemaphores.end())
            CriticalError(L"Queue ownership transfer semaphore to release wasn't found.");
        releasingQueue.UsedOwnershipSemaphores.erase(found);
        releasingQueue.AvailableOwnershipSemaphores.push_back(semaphore);
    }

    // Creates the swap chain and writes its handle to the caller's variable. Presentation is
    // supported on the graphics queue alone, and without a surface the present queue type is not
    // Graphics, so a device without a window is turned away here.
    void DeviceInternal::CreateSwapChain(VkSwapchainKHR& swapChain, const VkSwapchainCreateInfoKHR& createInfo, QueueType queueType)
    {
        if (queueType != QueueType::Graphics || m_queueFamilies.PresentQueueType != QueueType::Graphics)
            CriticalError(L"Devices where the present queue isn't the graphics queue aren't supported.");
        if (vkCreateSwapchainKHR(m_device, &createInfo, nullptr, &swapChain) != VK_SUCCESS)
            CriticalError(L"Unable to create swapchain");
    }

    // Presents the acquired image and returns the graphics queue's latest timeline value. The last
    // submission of the frame must have been made with isFrameEnd set, since that signals the
    // semaphore this present waits for.
    uint64_t DeviceInternal::PresentSwapChain(SwapChain* pSwapChain)
    {
        if (m_queueFamilies.PresentQueueType != QueueType::Graphics)
            CriticalError(L"Devices where the present queue isn't the graphics queue aren't supported.");

        DeviceQueue&       queue      = Queue(QueueType::Graphics);
        SwapChainInternal* pInternal  = pSwapChain->GetImpl();
        // Vulkan counts presenting as use of the VkQueue, so it needs the same mutex as
        // submissions. The lock also covers the read of LatestSemaphoreValue at the end.
        std::lock_guard<std::mutex> lock(queue.SubmitMutex());
        // After a failed acquisition there is no image of ours to present.
        if (pInternal->HasAcquiredImage())
        {
            const uint32_t index     = pSwapChain->GetBackBufferIndex();
            VkSwapchainKHR swapChain = pInternal->VKSwapChain();

            VkPresentInfoKHR presentInfo   = MakeVkStruct<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
            presentInfo.waitSemaphoreCount = 1;
            // Picked by image index, as in Submit, so the present waits for the rendering into
            // this very image. PresentSemaphores must therefore have an entry for every image of
            // the swap chain.
            presentInfo.pWaitSemaphores    = &queue.PresentSemaphores[index];
            presentInfo.swapchainCount     = 1;
            presentInfo.pSwapchains        = &swapChain;
            presentInfo.pImageIndices      = &index;
            const VkResult result          = vkQueuePresentKHR(queue.Queue(), &presentInfo);
            // A rejected present may leave the image acquired: acquiring again on this swap chain
            // could then wait forever, so it is rebuilt before the next acquisition.
            if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR)
                pInternal->RebuildBeforeNextAcquisition();
            else if (result != VK_SUCCESS)
                LogError(L"Failed to present");
        }
        // The present itself does not advance the timeline. This is the value of the last
        // submission before it, read directly because GetLatestSemaphoreValue would try to lock
        // the mutex already held here.
        return queue.LatestSemaphoreValue;
    }

} // namespace vessra

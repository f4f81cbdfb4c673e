/*
 * Creates a vkd3d instance whose Vulkan instance can carry the validation layer, then makes
 * Direct3D 12 devices on it. vkd3d is handed GetInstanceProcAddr as its loader entry, which swaps
 * in a vkCreateInstance that appends the layer while a thread-local flag is up. The constructor
 * raises that flag just around vkd3d_create_instance and afterwards registers Vkd3dDebugCallback
 * on the finished instance. The callback sets one known message aside and forwards the rest.
 * CreateDevice walks a fixed list of feature levels downwards until vkd3d accepts one.
 */
#include "vkd3d_instance_dx12.h"

#include "render/vk/debug_messenger_vk.h"

#include "core/assert.h"
#include "core/log.h"
#include "core/string_utils.h"

#include <vkd3d_utils.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vessra
{
    namespace
    {
        constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

        // vkd3d creates its instance inside vkd3d_create_instance, on the calling thread, through
        // the loader entry it is given: this says whether that creation adds the layer.
        thread_local bool t_addValidationLayer = false;

        // Works on a shallow copy of the create info, so vkd3d's own structure stays untouched
        // while its extensions, application info and pNext chain pass through unchanged. With the
        // flag down it is a plain forward to the loader.
        VKAPI_ATTR VkResult VKAPI_CALL CreateInstanceWithValidation(const VkInstanceCreateInfo* pCreateInfo,
                                                                    const VkAllocationCallbacks* pAllocator, VkInstance* pInstance)
        {
            if (!t_addValidationLayer)
                return vkCreateInstance(pCreateInfo, pAllocator, pInstance);
            VkInstanceCreateInfo     info = *pCreateInfo;
            // Keeps the layers vkd3d asked for and adds ours at the end. The vector must outlive
            // the vkCreateInstance call below, because info points into its storage.
            std::vector<const char*> layers(info.ppEnabledLayerNames, info.ppEnabledLayerNames + info.enabledLayerCount);
            layers.push_back(kValidationLayer);
            info.enabledLayerCount   = static_cast<uint32_t>(layers.size());
            info.ppEnabledLayerNames = layers.data();
            return vkCreateInstance(&info, pAllocator, pInstance);
        }

        // Replaces one name only; every other lookup goes to the real loader, so vkd3d calls the
        // rest of Vulkan directly.
        VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* pName)
        {
            if (std::strcmp(pName, "vkCreateInstance") == 0)
                return reinterpret_cast<PFN_vkVoidFunction>(&CreateInstanceWithValidation);
            return vkGetInstanceProcAddr(instance, pName);
        }

        // Asks for the count first, then for the entries. Any result but VK_SUCCESS reads as "not
        // there", including VK_INCOMPLETE when the list grew between the two calls; if it shrank,
        // the updated count bounds the search.
        bool HasInstanceLayer(const char* pName)
        {
            uint32_t count = 0;
            if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS)
                return false;
            std::vector<VkLayerProperties> layers(count);
            if (vkEnumerateInstanceLayerProperties(&count, layers.data()) != VK_SUCCESS)
                return false;
            return std::any_of(layers.begin(), layers.begin() + count,
                               [pName](const VkLayerProperties& p) { return std::strcmp(p.layerName, pName) == 0; });
        }

        // Same two-step query as HasInstanceLayer. The null layer name limits the answer to
        // extensions of the Vulkan implementation and of implicitly enabled layers, so one offered
        // by an explicit layer alone is not found.
        bool HasInstanceExtension(const char* pName)
        {
            uint32_t count = 0;
            if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS)
                return false;
            std::vector<VkExtensionProperties> extensions(count);
            if (vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) != VK_SUCCESS)
                return false;
            return std::any_of(extensions.begin(), extensions.begin() + count,
                               [pName](const VkExtensionProperties& p) { return std::strcmp(p.extensionName, pName) == 0; });
        }

        // The levels tried, highest first.
        constexpr D3D_FEATURE_LEVEL kFeatureLevels[] = { D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_0,
                                                         D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0 };
    } // namespace

    // Returns string literals, so the caller frees nothing. A level outside the four tried by
    // CreateDevice, such as 12_2, prints as "unknown".
    const wchar_t* GetFeatureLevelName(D3D_FEATURE_LEVEL level)
    {
        switch (level)
        {
        case D3D_FEATURE_LEVEL_12_1: return L"12_1";
        case D3D_FEATURE_LEVEL_12_0: return L"12_0";
        case D3D_FEATURE_LEVEL_11_1: return L"11_1";
        case D3D_FEATURE_LEVEL_11_0: return L"11_0";
        default:                     return L"unknown";
        }
    }

    // All three tests must hold: the message id, an sRGB format and the storage usage bit. The
    // space in "_SRGB " ends the format name, so VK_FORMAT_R8G8B8A8_SRGB followed by a space
    // matches while VK_FORMAT_BC1_RGB_SRGB_BLOCK does not. Missing data, id or text gives false,
    // which sends the message down the counted path.
    bool IsRuntimeViewUsageMessage(const VkDebugUtilsMessengerCallbackDataEXT* pCallbackData)
    {
        if (!pCallbackData || !pCallbackData->pMessageIdName || !pCallbackData->pMessage)
            return false;
        return std::strcmp(pCallbackData->pMessageIdName, "VUID-VkImageViewCreateInfo-usage-02275") == 0 &&
               std::strstr(pCallbackData->pMessage, "_SRGB ") != nullptr &&
               std::strstr(pCallbackData->pMessage, "VK_IMAGE_USAGE_STORAGE_BIT") != nullptr;
    }

    // The text can be converted without a null check because IsRuntimeViewUsageMessage has already
    // refused a null one. VK_FALSE lets the Vulkan call that raised the message carry on.
    VKAPI_ATTR VkBool32 VKAPI_CALL Vkd3dDebugCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                      VkDebugUtilsMessageTypeFlagsEXT types,
                                                      const VkDebugUtilsMessengerCallbackDataEXT* pCallbackData, void* pUserData)
    {
        if (!IsRuntimeViewUsageMessage(pCallbackData))
            return VulkanDebugCallback(severity, types, pCallbackData, pUserData);
        const std::wstring text = StringToWString(pCallbackData->pMessage);
        Log::Write(LogLevel::Warning, L"validation layer (sRGB view of a storage image, not counted): %ls\n", text.c_str());
        return VK_FALSE;
    }

    // Validation is all or nothing: without the layer or the debug extension a warning is logged
    // and the instance is made with neither, leaving HasMessenger false.
    Vkd3dInstance::Vkd3dInstance(bool validation, const std::vector<const char*>& extensions)
    {
        std::vector<const char*> wanted = extensions;
        bool                     messenger = false;
        if (validation)
        {
            // Checked beforehand because vkCreateInstance fails outright when asked for a layer or
            // extension that is absent.
            if (!HasInstanceLayer(kValidationLayer))
                LogWarning(L"Instance layer not found");
            else if (!HasInstanceExtension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME))
                LogWarning(L"Debug extension not present.");
            else
            {
                wanted.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
                messenger = true;
            }
        }

        vkd3d_instance_create_info info   = {};
        info.type                         = VKD3D_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pfn_signal_event             = vkd3d_signal_event;
        info.wchar_size                   = sizeof(WCHAR);
        // The hook has to be in place even without validation; the flag alone decides whether the
        // layer is added.
        info.pfn_vkGetInstanceProcAddr    = GetInstanceProcAddr;
        info.instance_extensions          = wanted.data();
        info.instance_extension_count     = static_cast<uint32_t>(wanted.size());

        // Raised for this one call and lowered before the result is looked at, so a later instance
        // creation on this thread does not inherit the layer.
        t_addValidationLayer = messenger;
        const HRESULT hr     = vkd3d_create_instance(&info, &m_pInstance);
        t_addValidationLayer = false;
        if (FAILED(hr) || !m_pInstance)
            CriticalError(L"Could not create device.");

        if (messenger)
        {
            const VkInstance instance = GetVkInstance();
            // Extension entry points are fetched through the instance, which must therefore exist
            // and have been created with the debug extension.
            auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
            m_destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
            VkDebugUtilsMessengerCreateInfoEXT messengerInfo = {};
            messengerInfo.sType           = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
            messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT |
                                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
            messengerInfo.messageType     = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                            VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
            messengerInfo.pfnUserCallback = Vkd3dDebugCallback;
            // A constructor that does not finish gets no destructor call, so the instance
            // reference is dropped by hand before the fatal error.
            if (!createMessenger || createMessenger(instance, &messengerInfo, nullptr, &m_messenger) != VK_SUCCESS)
            {
                vkd3d_instance_decref(m_pInstance);
                CriticalError(L"Failed to set up debug messenger.");
            }
        }
    }

    // The messenger is a child of the Vulkan instance and has to go first; releasing vkd3d's
    // reference may destroy the VkInstance it needs.
    Vkd3dInstance::~Vkd3dInstance()
    {
        DestroyDebugMessenger(GetVkInstance(), m_messenger, m_destroyMessenger);
        vkd3d_instance_decref(m_pInstance);
    }

    // The physical device must have been enumerated from this object's VkInstance. For example,
    // with 12_0 requested, 12_1 is skipped; if 12_0 fails and 11_1 works, the warning names both
    // and *pObtained becomes 11_1. When no level works, or requested lies below 11_0, *pObtained
    // is left unwritten.
    ComRef<ID3D12Device> Vkd3dInstance::CreateDevice(VkPhysicalDevice physicalDevice, D3D_FEATURE_LEVEL requested,
                                                     D3D_FEATURE_LEVEL* pObtained,
                                                     const std::vector<const char*>& deviceExtensions) const
    {
        ComRef<ID3D12Device> device;
        for (D3D_FEATURE_LEVEL level : kFeatureLevels)
        {
            if (level > requested)
                continue;
            vkd3d_device_create_info info = {};
            info.type                     = VKD3D_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
            // vkd3d refuses a device that cannot reach this minimum, and that failure is what
            // moves the loop to the next lower level.
            info.minimum_feature_level    = level;
            info.instance                 = m_pInstance;
            info.vk_physical_device       = physicalDevice;
            info.device_extensions        = deviceExtensions.data();
            info.device_extension_count   = static_cast<uint32_t>(deviceExtensions.size());
            if (SUCCEEDED(vkd3d_create_device(&info, IID_ID3D12Device, device.PutVoid())) && device)
            {
                if (level != requested)
                    LogWarning(L"Direct3D 12 feature level %ls is not offered by this device: running at %ls.",
                               GetFeatureLevelName(requested), GetFeatureLevelName(level));
                if (pObtained)
                    *pObtained = level;
                return device;
            }
        }
        return device;
    }

} // namespace vessra

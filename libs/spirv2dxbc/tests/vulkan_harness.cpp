// The Vulkan half of the compute harness: a device with the validation layer on, host-visible
// buffers at the bindings the project's register shifts give, one dispatch.

#include "gpu_harness.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vessra::spirv2dxbc::test
{
    namespace
    {
        // Binding numbers are ranges by resource class: read-only resources start at 0, samplers
        // at 1000, writable resources at 2000 and constants at 3000. A shader register is found by
        // adding its index to the start of its range, so s2 becomes 1000 + 2 = 1002. RunOnVulkan
        // uses each constant twice, in the set layout and in the descriptor writes, and both must
        // agree with the numbers in the compiled SPIR-V.
        constexpr uint32_t kBindingInput    = 0;
        constexpr uint32_t kBindingOutput   = 2000;
        constexpr uint32_t kBindingTyped    = 2001;
        constexpr uint32_t kBindingConstant = 3000;
        constexpr uint32_t kBindingTexture  = 1;
        constexpr uint32_t kBindingSampler  = 1000;
        // Shares its buffer with kBindingInput: the same words are reachable at 0 as a storage
        // buffer and at 2 as a typed buffer.
        constexpr uint32_t kBindingTypedIn  = 2;
        constexpr uint32_t kBindingImage    = 2002;
        constexpr uint32_t kBindingDepth    = 3;
        constexpr uint32_t kBindingCompare  = 1001;
        // One binding that holds kArrayTextures descriptors. A Vulkan descriptor array takes a
        // single binding number however many elements it has.
        constexpr uint32_t kBindingArray    = 4;
        // One binding with two descriptors, so the second sampler is element 1 of binding 1002 and
        // not a binding 1003.
        constexpr uint32_t kBindingSamplers = 1002;

        // Running total for the whole process, raised by OnValidation and not reset between runs.
        // A run takes the value at its start and reports the difference. It is atomic because the
        // layer calls back on whichever thread made the Vulkan call.
        std::atomic<uint32_t> g_validationMessages{ 0 };

        // Called by the validation layer during the Vulkan call that caused the message. It counts
        // the message for the current run and prints its text to stderr, so a failing test shows
        // the reason next to the count.
        VKAPI_ATTR VkBool32 VKAPI_CALL OnValidation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
        {
            // The severity bits grow with seriousness (info is 0x10, warning 0x100, error 0x1000),
            // so one comparison takes warnings and everything above them.
            if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
            {
                ++g_validationMessages;
                fprintf(stderr, "validation: %s\n", data->pMessage);
            }
            // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask
            // the layer to abort it.
            return VK_FALSE;
        }

        // One instance and device for the whole test program.
        struct VulkanContext
        {
            // The handles start null so that the destructor can tell which ones a constructor that
            // stopped early had already created.
            VkInstance               Instance = VK_NULL_HANDLE;
            VkDebugUtilsMessengerEXT Messenger = VK_NULL_HANDLE;
            VkPhysicalDevice         Physical = VK_NULL_HANDLE;
            VkDevice                 Device = VK_NULL_HANDLE;
            VkQueue                  Queue = VK_NULL_HANDLE;
            // Must name the family that Queue comes from, because both run functions create their
            // command pools with it. The constructor writes the same family as a literal 0 in the
            // queue create info and in vkGetDeviceQueue, so the three places change together.
            uint32_t                 QueueFamily = 0;
            // Index of the memory type MakeBuffer allocates from, chosen at the end of the
            // constructor.
            uint32_t                 MemoryType = 0;
            // Empty when setup succeeded. Otherwise it holds the reason, and the run functions
            // copy it into their result before they touch Device.
            std::string              Error;

            // Builds instance, messenger, device and queue in that order, each needing the one
            // before. A failed step stores its reason in Error and returns without throwing, so
            // the object still counts as constructed and its destructor releases what exists.
            VulkanContext()
            {
                VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
                // Version 1.1 matters to DrawOnVulkan: a viewport with negative height is core
                // Vulkan from 1.1 on and would need an extension on 1.0.
                app.apiVersion = VK_API_VERSION_1_1;
                const char* layers[]     = { "VK_LAYER_KHRONOS_validation" };
                const char* extensions[] = { VK_EXT_DEBUG_UTILS_EXTENSION_NAME };
                VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
                info.pApplicationInfo        = &app;
                // Requesting the layer by name makes it mandatory: vkCreateInstance fails when it
                // is not installed, so no run can go ahead with validation silently absent.
                info.enabledLayerCount       = 1;
                info.ppEnabledLayerNames     = layers;
                info.enabledExtensionCount   = 1;
                info.ppEnabledExtensionNames = extensions;
                if (vkCreateInstance(&info, nullptr, &Instance) != VK_SUCCESS)
                {
                    Error = "vkCreateInstance failed (validation layer missing?)";
                    return;
                }
                // Extension functions are not exported by the loader as ordinary symbols, so this
                // one is looked up through the instance that enabled the extension.
                auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
                    vkGetInstanceProcAddr(Instance, "vkCreateDebugUtilsMessengerEXT"));
                VkDebugUtilsMessengerCreateInfoEXT messenger{};
        messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
                // Info and verbose messages are not subscribed to here, so the layer does not
                // deliver them at all.
                messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
                messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                        VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
                messenger.pfnUserCallback = OnValidation;
                createMessenger(Instance, &messenger, nullptr, &Messenger);

                // The capacity of 1 makes the call write at most one handle, so the first device
                // the loader lists is used even when there are several. With no device the call
                // sets count to 0, which the next test catches.
                uint32_t count = 1;
                vkEnumeratePhysicalDevices(Instance, &count, &Physical);
                if (count == 0)
                {
                    Error = "no Vulkan device";
                    return;
                }
                const float priority = 1.0f;
                VkDeviceQueueCreateInfo queue{};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
                queue.queueFamilyIndex = 0;
                queue.queueCount       = 1;
                queue.pQueuePriorities = &priority;
                // Vertex and pixel SPIR-V carries semantic names through this extension.
                std::vector<const char*> deviceExtensions;
                // Usual two-call pattern: the first call with a null array gets the number of
                // extensions, the second fills a vector of that size.
                uint32_t extensionCount = 0;
                vkEnumerateDeviceExtensionProperties(Physical, nullptr, &extensionCount, nullptr);
                std::vector<VkExtensionProperties> offered(extensionCount);
                vkEnumerateDeviceExtensionProperties(Physical, nullptr, &extensionCount, offered.data());
                // Enables each of the two extensions when the device offers it. Neither is
                // required: on a device without them the list stays empty and device creation goes
                // ahead with a count of 0. The pushed pointers are the macro literals, so they do
                // not depend on the lifetime of the offered vector.
                for (const VkExtensionProperties& e : offered)
                    if (std::strcmp(e.extensionName, VK_GOOGLE_HLSL_FUNCTIONALITY_1_EXTENSION_NAME) == 0 ||
                        std::strcmp(e.extensionName, VK_GOOGLE_USER_TYPE_EXTENSION_NAME) == 0)
                        deviceExtensions.push_back(e.extensionName == std::string(VK_GOOGLE_USER_TYPE_EXTENSION_NAME)
                                                       ? VK_GOOGLE_USER_TYPE_EXTENSION_NAME
                                                       : VK_GOOGLE_HLSL_FUNCTIONALITY_1_EXTENSION_NAME);
                VkDeviceCreateInfo device{};
        device.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
                device.queueCreateInfoCount = 1;
                device.pQueueCreateInfos    = &queue;
                device.enabledExtensionCount   = uint32_t(deviceExtensions.size());
                device.ppEnabledExtensionNames = deviceExtensions.data();
                if (vkCreateDevice(Physical, &device, nullptr, &Device) != VK_SUCCESS)
                {
                    Error = "vkCreateDevice failed";
                    return;
                }
                // Family 0, queue 0: the single queue requested above. All submissions of both run
                // functions go to it.
                vkGetDeviceQueue(Device, 0, 0, &Queue);

                VkPhysicalDeviceMemoryProperties memory;
                vkGetPhysicalDeviceMemoryProperties(Physical, &memory);
                // Host-visible memory can be mapped, and coherent memory needs no explicit flush
                // or invalidate around CPU access. MakeBuffer and the readbacks rely on both,
                // since they use plain memset and memcpy on the mapped pointer.
                const VkMemoryPropertyFlags wanted =
                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
                // Takes the first type that has both flags, whatever else it has. The flags are 2
                // and 4, so wanted is 6: a type with flags 7 gives 7 & 6 = 6 and matches, one with
                // flags 1 gives 0 and is passed over.
                for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
                    if ((memory.memoryTypes[i].propertyFlags & wanted) == wanted)
                    {
                        MemoryType = i;
                        break;
                    }
            }

            // Runs in reverse order of creation and skips null handles, which covers a constructor
            // that returned early. The messenger goes after the device, so messages raised while
            // the device is destroyed still reach OnValidation.
            ~VulkanContext()
            {
                if (Device)
                    vkDestroyDevice(Device, nullptr);
                if (Messenger)
                    reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                        vkGetInstanceProcAddr(Instance, "vkDestroyDebugUtilsMessengerEXT"))(Instance, Messenger, nullptr);
                if (Instance)
                    vkDestroyInstance(Instance, nullptr);
            }
        };

        // Creates the context on first use and hands out the same object afterwards. A failed
        // setup is kept too: later calls see the same Error and do not try again. It is destroyed
        // at program exit, after the runs have released their own objects.
        VulkanContext& Context()
        {
            static VulkanContext context;
            return context;
        }

        // Destroys what a run created, in reverse order, however the run ends.
        class Cleanup
        {
        public:
            // Walking backwards releases dependents before what they depend on, for example a
            // buffer view before its buffer. The run functions declare their Cleanup before the
            // locals that hold the handles, so those locals are already gone when the steps run. A
            // step must therefore capture handles by value; a captured reference would dangle.
            ~Cleanup()
            {
                for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it)
                    (*it)();
            }
            // Add a step right after the object is created, since the position in the list decides
            // the order of destruction.
            void Add(std::function<void()> step) { m_steps.push_back(std::move(step)); }

        private:
            std::vector<std::function<void()>> m_steps;
        };

        // Plain handles with no ownership: copies refer to the same buffer, and the Cleanup passed
        // to MakeBuffer does the release.
        struct HostBuffer
        {
            VkBuffer       Buffer = VK_NULL_HANDLE;
            VkDeviceMemory Memory = VK_NULL_HANDLE;
            // Stays mapped from creation until the memory is freed, so results can be read through
            // it at any time after the queue is idle.
            void*          Mapped = nullptr;
            // Size in bytes, at least 16 and so possibly more than the caller asked for.
            VkDeviceSize   Size = 0;
        };

        // Creates a mapped buffer that holds contents followed by zeros, sized for the larger of
        // contents and words. Inputs pass their data, while outputs and readbacks pass an empty
        // vector and a word count. The zero fill means that words the shader does not write read
        // back as 0.
        HostBuffer MakeBuffer(Cleanup& cleanup, VkBufferUsageFlags usage, const std::vector<uint32_t>& contents,
                              size_t words)
        {
            VulkanContext& c = Context();
            HostBuffer     b;
            // Words are 4 bytes. Three words of contents with words = 0 need 12 bytes and get 16;
            // ten words of contents with words = 64 get 256 bytes, of which the first 40 are data.
            // The floor of 16 also keeps an empty request valid, because Vulkan forbids buffers of
            // size 0.
            b.Size = std::max<VkDeviceSize>(16, 4 * std::max(words, contents.size()));
            VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            info.size  = b.Size;
            info.usage = usage;
            vkCreateBuffer(c.Device, &info, nullptr, &b.Buffer);
            VkMemoryRequirements requirements;
            vkGetBufferMemoryRequirements(c.Device, b.Buffer, &requirements);
            VkMemoryAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            // The driver may need more than b.Size because of alignment, so the allocation uses
            // the reported requirement.
            allocate.allocationSize  = requirements.size;
            allocate.memoryTypeIndex = c.MemoryType;
            vkAllocateMemory(c.Device, &allocate, nullptr, &b.Memory);
            vkBindBufferMemory(c.Device, b.Buffer, b.Memory, 0);
            vkMapMemory(c.Device, b.Memory, 0, VK_WHOLE_SIZE, 0, &b.Mapped);
            std::memset(b.Mapped, 0, b.Size);
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!contents.empty())
                std::memcpy(b.Mapped, contents.data(), 4 * contents.size());
            const VkDevice device = c.Device;
            // Captures copies of the handles, so the step stays valid after b has gone out of
            // scope. Freeing the memory also ends its mapping, so there is no separate unmap.
            cleanup.Add([device, b] {
                vkDestroyBuffer(device, b.Buffer, nullptr);
                vkFreeMemory(device, b.Memory, nullptr);
            });
            return b;
        }
        // The harness texture (TextureTexel) with a linear clamp sampler; its upload is recorded
        // at the start of a command buffer by RecordTextureUpload.
        struct HarnessTexture
        {
            VkImage     Image   = VK_NULL_HANDLE;
            VkImageView View    = VK_NULL_HANDLE;
            VkSampler   Sampler = VK_NULL_HANDLE;
            // Texel source for the upload. The GPU reads it when the command buffer executes, not
            // when the copy is recorded, so it must live until the queue is idle; the run's
            // Cleanup sees to that.
            HostBuffer  Staging;
            // Used by the view, the barriers and the copy region, so that colour and depth images
            // can share the same code.
            VkImageAspectFlags Aspect = VK_IMAGE_ASPECT_COLOR_BIT;
        };

        // Selects format, usage and sampler in MakeTexture. Sampled and Storage images have four
        // float channels and differ in usage; Depth has one channel and gets a comparison sampler.
        enum class TextureKind { Sampled, Storage, Depth };

        // element < 0: the harness texture; else that element of the texture array.
        HarnessTexture MakeTexture(Cleanup& cleanup, TextureKind kind = TextureKind::Sampled, int element = -1)
        {
            const bool     storage  = kind == TextureKind::Storage;
            const bool     depth    = kind == TextureKind::Depth;
            // Both formats store 32-bit floats, so every channel of the staging data is exactly
            // one word.
            const VkFormat kFormat  = depth ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_R32G32B32A32_SFLOAT;
            const uint32_t channels = depth ? 1 : 4;
            const VkDevice device   = Context().Device;
            HarnessTexture t;
            t.Aspect = depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;

            // Row by row, with the channels of a texel adjacent: channel ch of texel (x, y) is
            // word (y * kTextureSize + x) * channels + ch. This is the tightly packed layout the
            // copy in RecordTextureUpload expects. bit_cast keeps the float's bit pattern, so 1.0f
            // becomes 0x3F800000 and not the integer 1.
            std::vector<uint32_t> texels;
            for (uint32_t y = 0; y < kTextureSize; ++y)
                for (uint32_t x = 0; x < kTextureSize; ++x)
                    for (uint32_t ch = 0; ch < channels; ++ch)
                        texels.push_back(std::bit_cast<uint32_t>(
                            element < 0 ? TextureTexel(x, y, ch) : ArrayTexel(uint32_t(element), x, y, ch)));
            // Passing 0 words makes the texel data alone decide the size.
            t.Staging = MakeBuffer(cleanup, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, texels, 0);

            VkImageCreateInfo imageInfo{};
            imageInfo.sType       = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            imageInfo.imageType   = VK_IMAGE_TYPE_2D;
            imageInfo.format      = kFormat;
            imageInfo.extent      = { kTextureSize, kTextureSize, 1 };
            imageInfo.mipLevels   = 1;
            imageInfo.arrayLayers = 1;
            imageInfo.samples     = VK_SAMPLE_COUNT_1_BIT;
            imageInfo.tiling      = VK_IMAGE_TILING_OPTIMAL;
            // Every kind is filled by a copy and needs the transfer destination bit. The storage
            // image is also copied out after the dispatch, hence its transfer source bit.
            imageInfo.usage       = storage ? VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                                VK_IMAGE_USAGE_TRANSFER_SRC_BIT
                                              : VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            vkCreateImage(device, &imageInfo, nullptr, &t.Image);
            // Local copies such as this one exist for the lambda, which then captures just the
            // handle by value instead of the whole texture struct.
            const VkImage image = t.Image;
            cleanup.Add([device, image] { vkDestroyImage(device, image, nullptr); });
            VkMemoryRequirements requirements;
            vkGetImageMemoryRequirements(device, image, &requirements);
            VkMemoryAllocateInfo allocate{};
            allocate.sType           = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocate.allocationSize  = requirements.size;
            // Bit i of memoryTypeBits says that memory type i is allowed, and counting trailing
            // zeros gives the lowest allowed index: bits 1100 give type 2. The type need not be
            // host visible, because texels arrive through the staging buffer.
            allocate.memoryTypeIndex = uint32_t(__builtin_ctz(requirements.memoryTypeBits));
            VkDeviceMemory memory;
            vkAllocateMemory(device, &allocate, nullptr, &memory);
            cleanup.Add([device, memory] { vkFreeMemory(device, memory, nullptr); });
            vkBindImageMemory(device, image, memory, 0);

            VkImageViewCreateInfo viewInfo{};
            viewInfo.sType            = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            viewInfo.image            = image;
            viewInfo.viewType         = VK_IMAGE_VIEW_TYPE_2D;
            viewInfo.format           = kFormat;
            // One mip level and one array layer, both starting at 0, which is the whole image.
            viewInfo.subresourceRange = { t.Aspect, 0, 1, 0, 1 };
            vkCreateImageView(device, &viewInfo, nullptr, &t.View);
            const VkImageView view = t.View;
            cleanup.Add([device, view] { vkDestroyImageView(device, view, nullptr); });

            VkSamplerCreateInfo samplerInfo{};
            samplerInfo.sType        = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            samplerInfo.magFilter    = VK_FILTER_LINEAR;
            samplerInfo.minFilter    = VK_FILTER_LINEAR;
            samplerInfo.mipmapMode   = VK_SAMPLER_MIPMAP_MODE_NEAREST;
            samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            // The images have a single mip level, so whatever level of detail is asked for, level
            // 0 is what gets sampled.
            samplerInfo.maxLod       = 1000.0f;
            // With comparison on, the sampler returns the outcome of the test instead of the
            // depth: a reference of 0.5 against a stored 0.5 passes, 0.6 against 0.5 does not. The
            // compareOp is ignored for the other kinds, where comparison is off.
            samplerInfo.compareEnable = depth ? VK_TRUE : VK_FALSE;
            samplerInfo.compareOp     = VK_COMPARE_OP_LESS_OR_EQUAL;
            vkCreateSampler(device, &samplerInfo, nullptr, &t.Sampler);
            const VkSampler sampler = t.Sampler;
            cleanup.Add([device, sampler] { vkDestroySampler(device, sampler, nullptr); });
            return t;
        }

        // Records the copy from staging buffer to image between two layout transitions. The image
        // ends in the given layout, which must equal the layout named in the descriptor that
        // exposes it. Call it before the commands that read the image and outside a render pass,
        // where copies are not allowed.
        void RecordTextureUpload(VkCommandBuffer commands, const HarnessTexture& t,
                                 VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)
        {
            VkImageMemoryBarrier toCopy{};
            toCopy.sType               = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            toCopy.dstAccessMask       = VK_ACCESS_TRANSFER_WRITE_BIT;
            // An undefined old layout lets the driver drop the previous contents, which is fine
            // here because the copy overwrites the whole image.
            toCopy.oldLayout           = VK_IMAGE_LAYOUT_UNDEFINED;
            toCopy.newLayout           = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            toCopy.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            toCopy.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            toCopy.image               = t.Image;
            toCopy.subresourceRange    = { t.Aspect, 0, 1, 0, 1 };
            // There is no earlier work on this image to wait for, so the source stage is the top
            // of the pipe and the source access mask stays 0.
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &toCopy);
            // Row length and image height stay 0, which tells Vulkan that the buffer rows are
            // tightly packed, as MakeTexture wrote them.
            VkBufferImageCopy upload{};
            upload.imageSubresource = { t.Aspect, 0, 0, 1 };
            upload.imageExtent      = { kTextureSize, kTextureSize, 1 };
            vkCmdCopyBufferToImage(commands, t.Staging.Buffer, t.Image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &upload);
            // Starts from a copy of the first barrier to keep the image, subresource range and
            // queue family fields; the access masks and layouts are then replaced.
            VkImageMemoryBarrier toRead = toCopy;
            toRead.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            toRead.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
            toRead.oldLayout     = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            toRead.newLayout     = layout;
            // The general layout is used for the storage image, which the shader may write as well
            // as read, so its writes must also be ordered after the upload.
            if (layout == VK_IMAGE_LAYOUT_GENERAL)
                toRead.dstAccessMask |= VK_ACCESS_SHADER_WRITE_BIT;
            // Names both shader stages because compute runs and textured draws share this
            // function.
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &toRead);
        }
    } // namespace

    // Runs one compute shader to completion. It creates every resource afresh, binds them all in
    // set 0, records uploads, dispatch and readback copies in one command buffer, waits for the
    // queue and copies the mapped results out. The call blocks. If the context or the pipeline
    // cannot be created, it returns early with Error set and no output data.
    ComputeResult RunOnVulkan(const std::vector<uint32_t>& spirv, const ComputeJob& job)
    {
        ComputeResult  result;
        VulkanContext& c = Context();
        if (!c.Error.empty())
        {
            result.Error = c.Error;
            return result;
        }
        // Read after Context(), so messages from creating the device are not charged to this run.
        const uint32_t validationBefore = g_validationMessages;
        const VkDevice device = c.Device;
        Cleanup        cleanup;

        // Created with two usages because the shader can reach it in two ways: as a storage
        // buffer, and through the texel view made below.
        const HostBuffer input    = MakeBuffer(cleanup,
                                               VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT,
                                               job.Input, 0);
        const HostBuffer output   = MakeBuffer(cleanup, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, {}, job.OutputWords);
        const HostBuffer typed    = MakeBuffer(cleanup, VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT, {}, job.TypedWords);
        // Padded with zeros up to kConstantWords, so a job may supply fewer constants and the
        // shader reads 0 for the rest. A longer list makes the buffer grow.
        const HostBuffer constant = MakeBuffer(cleanup, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, job.Constants, kConstantWords);

        VkBufferView           typedInputView;
        VkBufferViewCreateInfo typedInputInfo{};
        typedInputInfo.sType  = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        typedInputInfo.buffer = input.Buffer;
        // One unsigned 32-bit value per element, so element i of the typed view is word i of the
        // input buffer.
        typedInputInfo.format = VK_FORMAT_R32_UINT;
        typedInputInfo.range  = VK_WHOLE_SIZE;
        vkCreateBufferView(device, &typedInputInfo, nullptr, &typedInputView);
        cleanup.Add([device, typedInputView] { vkDestroyBufferView(device, typedInputView, nullptr); });

        VkBufferView           typedView;
        VkBufferViewCreateInfo viewInfo{};
        viewInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        viewInfo.buffer = typed.Buffer;
        viewInfo.format = VK_FORMAT_R32_UINT;
        viewInfo.range  = VK_WHOLE_SIZE;
        vkCreateBufferView(device, &viewInfo, nullptr, &typedView);
        // Added after the buffer's own step, so the view is destroyed before the buffer it refers
        // to.
        cleanup.Add([device, typedView] { vkDestroyBufferView(device, typedView, nullptr); });

        const HarnessTexture texture       = MakeTexture(cleanup);
        const HarnessTexture image         = MakeTexture(cleanup, TextureKind::Storage);
        const HarnessTexture depth         = MakeTexture(cleanup, TextureKind::Depth);
        // Four words per texel, one for each 32-bit channel of the storage image.
        const size_t         imageWords    = size_t(kTextureSize) * kTextureSize * 4;
        // The image uses optimal tiling in memory that may not be mappable, so its contents are
        // copied into this buffer for the CPU to read.
        const HostBuffer     imageReadback = MakeBuffer(cleanup, VK_BUFFER_USAGE_TRANSFER_DST_BIT, {}, imageWords);
        std::vector<HarnessTexture> arrayTextures;
        // A non-negative element makes MakeTexture take its texels from ArrayTexel, so every array
        // slot has its own contents and a shader that indexes the wrong slot can be noticed.
        for (uint32_t k = 0; k < kArrayTextures; ++k)
            arrayTextures.push_back(MakeTexture(cleanup, TextureKind::Sampled, int(k)));
        // s2 point clamp, s3 linear wrap.
        VkSampler arraySamplers[2];
        // The two samplers differ in filter and in addressing. At u = 1.25 the first one clamps to
        // the right edge texel, while the second wraps round to u = 0.25.
        for (uint32_t k = 0; k < 2; ++k)
        {
            VkSamplerCreateInfo samplerInfo{};
            samplerInfo.sType        = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            samplerInfo.magFilter    = k == 0 ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
            samplerInfo.minFilter    = samplerInfo.magFilter;
            samplerInfo.mipmapMode   = VK_SAMPLER_MIPMAP_MODE_NEAREST;
            samplerInfo.addressModeU = k == 0 ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_REPEAT;
            samplerInfo.addressModeV = samplerInfo.addressModeU;
            samplerInfo.addressModeW = samplerInfo.addressModeU;
            samplerInfo.maxLod       = 1000.0f;
            vkCreateSampler(device, &samplerInfo, nullptr, &arraySamplers[k]);
            const VkSampler sampler = arraySamplers[k];
            cleanup.Add([device, sampler] { vkDestroySampler(device, sampler, nullptr); });
        }

        // The layout is the same for every shader. Vulkan allows it to declare bindings a shader
        // does not use, so a test shader may touch any subset. Entries are matched by binding
        // number and not by position.
        const VkDescriptorSetLayoutBinding bindings[] = {
            { kBindingTexture, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingSampler, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingTypedIn, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingImage, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingDepth, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingCompare, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingInput, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingOutput, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingTyped, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingConstant, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingArray, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kArrayTextures, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingSamplers, VK_DESCRIPTOR_TYPE_SAMPLER, 2, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
        };
        VkDescriptorSetLayout           setLayout;
        VkDescriptorSetLayoutCreateInfo setLayoutInfo{};
        setLayoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        // Must equal the number of entries in bindings. A new binding also needs a descriptor
        // write and room in the pool below.
        setLayoutInfo.bindingCount = 12;
        setLayoutInfo.pBindings    = bindings;
        vkCreateDescriptorSetLayout(device, &setLayoutInfo, nullptr, &setLayout);
        cleanup.Add([device, setLayout] { vkDestroyDescriptorSetLayout(device, setLayout, nullptr); });

        VkPipelineLayout           pipelineLayout;
        VkPipelineLayoutCreateInfo pipelineLayoutInfo{};
        pipelineLayoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        pipelineLayoutInfo.setLayoutCount = 1;
        pipelineLayoutInfo.pSetLayouts    = &setLayout;
        vkCreatePipelineLayout(device, &pipelineLayoutInfo, nullptr, &pipelineLayout);
        cleanup.Add([device, pipelineLayout] { vkDestroyPipelineLayout(device, pipelineLayout, nullptr); });

        VkShaderModule           module;
        VkShaderModuleCreateInfo moduleInfo{};
        moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // Vulkan wants the size in bytes, while the vector counts 32-bit words.
        moduleInfo.codeSize = spirv.size() * 4;
        moduleInfo.pCode    = spirv.data();
        vkCreateShaderModule(device, &moduleInfo, nullptr, &module);
        cleanup.Add([device, module] { vkDestroyShaderModule(device, module, nullptr); });

        VkPipeline                  pipeline;
        VkComputePipelineCreateInfo pipelineInfo{};
        pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        pipelineInfo.stage.sType  = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        pipelineInfo.stage.stage  = VK_SHADER_STAGE_COMPUTE_BIT;
        pipelineInfo.stage.module = module;
        // The compute entry point has to be called main; DrawOnVulkan takes its entry names from
        // the job instead.
        pipelineInfo.stage.pName  = "main";
        pipelineInfo.layout       = pipelineLayout;
        // A failed creation ends the run here with an error. Cleanup still destroys everything
        // made so far, and the pipeline's own step is added just after this test, so a failed
        // handle is not destroyed.
        if (vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline) != VK_SUCCESS)
        {
            result.Error = "vkCreateComputePipelines failed";
            return result;
        }
        cleanup.Add([device, pipeline] { vkDestroyPipeline(device, pipeline, nullptr); });

        // Totals per descriptor type over all bindings. Samplers, for example, are 1 plain + 1
        // comparison + 2 in the array = 4, and sampled images are the texture and the depth image
        // plus the array. If a total is too small, allocating the set can fail.
        const VkDescriptorPoolSize sizes[] = {
            { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 },
            { VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1 },
            { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1 },
            { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2 + kArrayTextures },
            { VK_DESCRIPTOR_TYPE_SAMPLER, 4 },
            { VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1 },
            { VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1 },
        };
        VkDescriptorPool           pool;
        VkDescriptorPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        poolInfo.maxSets       = 1;
        poolInfo.poolSizeCount = 7;
        poolInfo.pPoolSizes    = sizes;
        vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
        cleanup.Add([device, pool] { vkDestroyDescriptorPool(device, pool, nullptr); });

        // The set has no cleanup step of its own because destroying its pool frees it.
        VkDescriptorSet             set;
        VkDescriptorSetAllocateInfo setInfo{};
        setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        setInfo.descriptorPool     = pool;
        setInfo.descriptorSetCount = 1;
        setInfo.pSetLayouts        = &setLayout;
        vkAllocateDescriptorSets(device, &setInfo, &set);

        // These info structs are referenced by pointer from the writes below and must stay alive
        // until vkUpdateDescriptorSets returns.
        const VkDescriptorBufferInfo inputInfo{ input.Buffer, 0, VK_WHOLE_SIZE };
        const VkDescriptorBufferInfo outputInfo{ output.Buffer, 0, VK_WHOLE_SIZE };
        const VkDescriptorBufferInfo constantInfo{ constant.Buffer, 0, VK_WHOLE_SIZE };
        // The layout given here is a promise about the image's state at dispatch. It has to match
        // what RecordTextureUpload leaves behind: shader read-only for sampled and depth images,
        // general for the storage image.
        const VkDescriptorImageInfo  textureInfo{ VK_NULL_HANDLE, texture.View, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
        // A sampler descriptor uses just the sampler handle; the view and layout fields are
        // ignored.
        const VkDescriptorImageInfo  samplerDescriptor{ texture.Sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED };
        const VkDescriptorImageInfo  storageInfo{ VK_NULL_HANDLE, image.View, VK_IMAGE_LAYOUT_GENERAL };
        const VkDescriptorImageInfo  depthInfo{ VK_NULL_HANDLE, depth.View, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
        const VkDescriptorImageInfo  compareInfo{ depth.Sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED };
        VkDescriptorImageInfo        arrayInfo[kArrayTextures];
        for (uint32_t k = 0; k < kArrayTextures; ++k)
            arrayInfo[k] = { VK_NULL_HANDLE, arrayTextures[k].View, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
        const VkDescriptorImageInfo  samplersInfo[2] = { { arraySamplers[0], VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED },
                                                         { arraySamplers[1], VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED } };
        // Zeroing sets pNext and the array element to 0. The loop fills in what the writes share,
        // and each write then gets its binding, type and one matching pointer.
        VkWriteDescriptorSet         writes[12] = {};
        for (auto& w : writes)
        {
            w.sType           = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w.dstSet          = set;
            w.descriptorCount = 1;
        }
        writes[0].dstBinding = kBindingInput;
        writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[0].pBufferInfo = &inputInfo;
        writes[1].dstBinding = kBindingOutput;
        writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[1].pBufferInfo = &outputInfo;
        writes[2].dstBinding = kBindingTyped;
        writes[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
        writes[2].pTexelBufferView = &typedView;
        writes[3].dstBinding = kBindingConstant;
        writes[3].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        writes[3].pBufferInfo = &constantInfo;
        writes[4].dstBinding = kBindingTexture;
        writes[4].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        writes[4].pImageInfo = &textureInfo;
        writes[5].dstBinding = kBindingSampler;
        writes[5].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        writes[5].pImageInfo = &samplerDescriptor;
        writes[6].dstBinding = kBindingTypedIn;
        writes[6].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
        // Texel buffer descriptors take a buffer view and not a buffer info, so a different
        // pointer field is used for them.
        writes[6].pTexelBufferView = &typedInputView;
        writes[7].dstBinding = kBindingImage;
        writes[7].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        writes[7].pImageInfo = &storageInfo;
        writes[8].dstBinding = kBindingDepth;
        writes[8].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        writes[8].pImageInfo = &depthInfo;
        writes[9].dstBinding = kBindingCompare;
        writes[9].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        writes[9].pImageInfo = &compareInfo;
        writes[10].dstBinding      = kBindingArray;
        writes[10].descriptorType  = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        // Replaces the count of 1 from the loop, so this line must come after it. arrayInfo must
        // hold as many entries as the count says.
        writes[10].descriptorCount = kArrayTextures;
        writes[10].pImageInfo      = arrayInfo;
        writes[11].dstBinding      = kBindingSamplers;
        writes[11].descriptorType  = VK_DESCRIPTOR_TYPE_SAMPLER;
        writes[11].descriptorCount = 2;
        writes[11].pImageInfo      = samplersInfo;
        // Done before the set is bound and not repeated, since updating a set after it has been
        // bound in a command buffer would invalidate that command buffer.
        vkUpdateDescriptorSets(device, 12, writes, 0, nullptr);

        VkCommandPool           commandPool;
        VkCommandPoolCreateInfo commandPoolInfo{};
        commandPoolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Command buffers may be submitted only to queues of their pool's family, so this has to
        // match c.Queue.
        commandPoolInfo.queueFamilyIndex = c.QueueFamily;
        vkCreateCommandPool(device, &commandPoolInfo, nullptr, &commandPool);
        cleanup.Add([device, commandPool] { vkDestroyCommandPool(device, commandPool, nullptr); });
        VkCommandBuffer             commands;
        VkCommandBufferAllocateInfo commandInfo{};
        commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        commandInfo.commandPool        = commandPool;
        commandInfo.level              = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        commandInfo.commandBufferCount = 1;
        vkAllocateCommandBuffers(device, &commandInfo, &commands);

        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(commands, &begin);
        // The uploads come first, so that each image has its texels and its final layout before
        // the dispatch reads it.
        RecordTextureUpload(commands, texture);
        // The storage image needs the general layout, the one in which shaders can write it; it
        // also starts with the harness texels, so a shader can read it before writing.
        RecordTextureUpload(commands, image, VK_IMAGE_LAYOUT_GENERAL);
        RecordTextureUpload(commands, depth);
        for (const HarnessTexture& element : arrayTextures)
            RecordTextureUpload(commands, element);
        // Stays null for untimed jobs, and every later use is guarded by job.Timed.
        VkQueryPool queries = VK_NULL_HANDLE;
        if (job.Timed)
        {
            VkQueryPoolCreateInfo queryInfo{};
            queryInfo.sType      = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
            queryInfo.queryType  = VK_QUERY_TYPE_TIMESTAMP;
            queryInfo.queryCount = 2;
            vkCreateQueryPool(device, &queryInfo, nullptr, &queries);
            cleanup.Add([device, queries] { vkDestroyQueryPool(device, queries, nullptr); });
            // Queries must be reset before they are written, and the reset has to be recorded
            // ahead of both timestamps.
            vkCmdResetQueryPool(commands, queries, 0, 2);
        }
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set, 0, nullptr);
        // The first stamp is taken at the top of the pipe and the second once earlier commands
        // have reached the bottom, so their difference spans the dispatch.
        if (job.Timed)
            vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, queries, 0);
        // Groups is the count of workgroups along x and not of threads; the thread count also
        // depends on the group size declared in the shader.
        vkCmdDispatch(commands, job.Groups, 1, 1);
        if (job.Timed)
            vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, queries, 1);
        // Makes the shader's image writes visible to the copy that follows. A plain memory barrier
        // is enough because the image stays in the general layout, which is also valid as a copy
        // source.
        VkMemoryBarrier toTransfer{};
        toTransfer.sType         = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        toTransfer.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        toTransfer.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1,
                             &toTransfer, 0, nullptr, 0, nullptr);
        VkBufferImageCopy imageCopy{};
        imageCopy.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
        imageCopy.imageExtent      = { kTextureSize, kTextureSize, 1 };
        vkCmdCopyImageToBuffer(commands, image.Image, VK_IMAGE_LAYOUT_GENERAL, imageReadback.Buffer, 1, &imageCopy);
        // Makes results visible to the CPU: shader writes cover the output and typed buffers,
        // transfer writes cover the image readback. Waiting for the queue proves that the work has
        // finished but does not by itself make the writes visible to host reads.
        VkMemoryBarrier barrier{};
        barrier.sType         = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
        vkEndCommandBuffer(commands);

        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers    = &commands;
        vkQueueSubmit(c.Queue, 1, &submit, VK_NULL_HANDLE);
        // No fence is needed because the queue is drained here. After this line the mapped buffers
        // can be read, and Cleanup may destroy the objects, which must not happen while the GPU
        // still uses them.
        vkQueueWaitIdle(c.Queue);

        if (job.Timed)
        {
            // Two 64-bit values, 8 bytes apart, in the order start and end.
            uint64_t stamps[2] = {};
            vkGetQueryPoolResults(device, queries, 0, 2, sizeof(stamps), stamps, sizeof(uint64_t),
                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
            VkPhysicalDeviceProperties properties;
            vkGetPhysicalDeviceProperties(c.Physical, &properties);
            // timestampPeriod is nanoseconds per tick, and 1e-3 turns nanoseconds into
            // microseconds. A difference of 5000 ticks at 40 ns gives 200000 ns, or 200
            // microseconds.
            result.GpuMicroseconds = double(stamps[1] - stamps[0]) * properties.limits.timestampPeriod * 1e-3;
        }
        // Returns exactly the requested number of words and not the buffer size: for OutputWords =
        // 1 the buffer has 16 bytes, but one word comes back.
        result.Output.resize(job.OutputWords);
        std::memcpy(result.Output.data(), output.Mapped, 4 * job.OutputWords);
        // The storage image is returned for every job. If the shader did not write it, this is the
        // data uploaded before the dispatch.
        result.Image.resize(imageWords);
        std::memcpy(result.Image.data(), imageReadback.Mapped, imageWords * 4);
        result.Typed.resize(job.TypedWords);
        std::memcpy(result.Typed.data(), typed.Mapped, 4 * job.TypedWords);
        // Computed before Cleanup runs, so messages raised while this run's objects are destroyed
        // are not part of the count.
        result.ValidationMessages = g_validationMessages - validationBefore;
        return result;
    }
} // namespace vessra::spirv2dxbc::test

namespace vessra::spirv2dxbc::test
{
    // Draws once into an offscreen float image and returns its pixels in result.Output. The image
    // is cleared, drawn by a single-subpass render pass, copied to a mapped buffer and read after
    // the queue is idle. As in RunOnVulkan, the call blocks, and a context or pipeline failure
    // returns early with just Error set.
    ComputeResult DrawOnVulkan(const std::vector<uint32_t>& vertexSpirv, const std::vector<uint32_t>& pixelSpirv,
                               const DrawJob& job)
    {
        // A 32-bit float target keeps shader outputs unrounded and unclamped, so a test can
        // compare exact values.
        constexpr VkFormat     kFormat        = VK_FORMAT_R32G32B32A32_SFLOAT;
        constexpr uint32_t     kTexelWords    = 4;
        ComputeResult          result;
        VulkanContext&         c = Context();
        if (!c.Error.empty())
        {
            result.Error = c.Error;
            return result;
        }
        const uint32_t validationBefore = g_validationMessages;
        const VkDevice device = c.Device;
        Cleanup        cleanup;

        VkImageCreateInfo imageInfo{};
        imageInfo.sType         = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        imageInfo.imageType     = VK_IMAGE_TYPE_2D;
        imageInfo.format        = kFormat;
        imageInfo.extent        = { job.Width, job.Height, 1 };
        imageInfo.mipLevels     = 1;
        imageInfo.arrayLayers   = 1;
        imageInfo.samples       = VK_SAMPLE_COUNT_1_BIT;
        imageInfo.tiling        = VK_IMAGE_TILING_OPTIMAL;
        // The image is rendered to and then copied from; the shaders do not sample it, so it has
        // no sampled usage.
        imageInfo.usage         = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VkImage image;
        vkCreateImage(device, &imageInfo, nullptr, &image);
        cleanup.Add([device, image] { vkDestroyImage(device, image, nullptr); });
        VkMemoryRequirements requirements;
        vkGetImageMemoryRequirements(device, image, &requirements);
        VkMemoryAllocateInfo allocate{};
        allocate.sType           = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.allocationSize  = requirements.size;
        allocate.memoryTypeIndex = uint32_t(__builtin_ctz(requirements.memoryTypeBits));
        VkDeviceMemory memory;
        vkAllocateMemory(device, &allocate, nullptr, &memory);
        cleanup.Add([device, memory] { vkFreeMemory(device, memory, nullptr); });
        vkBindImageMemory(device, image, memory, 0);

        VkImageViewCreateInfo viewInfo{};
        viewInfo.sType            = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        viewInfo.image            = image;
        viewInfo.viewType         = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format           = kFormat;
        viewInfo.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        VkImageView view;
        vkCreateImageView(device, &viewInfo, nullptr, &view);
        cleanup.Add([device, view] { vkDestroyImageView(device, view, nullptr); });

        // The attachment starts from an undefined layout because the clear replaces its contents.
        // The pass itself moves it to the transfer source layout at the end, so the later copy
        // needs no image barrier.
        VkAttachmentDescription attachment{};
        attachment.format         = kFormat;
        attachment.samples        = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp         = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp        = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp  = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachment.initialLayout  = VK_IMAGE_LAYOUT_UNDEFINED;
        attachment.finalLayout    = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        // Index 0 refers both to the attachment in the render pass and to output location 0 of the
        // pixel shader.
        VkAttachmentReference colorRef{ 0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL };
        VkSubpassDescription  subpass{};
        subpass.pipelineBindPoint    = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments    = &colorRef;
        // Makes the copy after the pass wait for the colour writes and for the final layout
        // transition. Without it, Vulkan's implicit dependency at the end of a pass does not make
        // those writes visible to a transfer.
        VkSubpassDependency toCopy{};
        toCopy.srcSubpass    = 0;
        toCopy.dstSubpass    = VK_SUBPASS_EXTERNAL;
        toCopy.srcStageMask  = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        toCopy.dstStageMask  = VK_PIPELINE_STAGE_TRANSFER_BIT;
        toCopy.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        toCopy.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        VkRenderPassCreateInfo passInfo{};
        passInfo.sType           = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        passInfo.attachmentCount = 1;
        passInfo.pAttachments    = &attachment;
        passInfo.subpassCount    = 1;
        passInfo.pSubpasses      = &subpass;
        passInfo.dependencyCount = 1;
        passInfo.pDependencies   = &toCopy;
        VkRenderPass pass;
        vkCreateRenderPass(device, &passInfo, nullptr, &pass);
        cleanup.Add([device, pass] { vkDestroyRenderPass(device, pass, nullptr); });

        VkFramebufferCreateInfo framebufferInfo{};
        framebufferInfo.sType           = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        framebufferInfo.renderPass      = pass;
        framebufferInfo.attachmentCount = 1;
        framebufferInfo.pAttachments    = &view;
        // Image, framebuffer, viewport, scissor and copy region all take their size from the job
        // and must stay equal.
        framebufferInfo.width           = job.Width;
        framebufferInfo.height          = job.Height;
        framebufferInfo.layers          = 1;
        VkFramebuffer framebuffer;
        vkCreateFramebuffer(device, &framebufferInfo, nullptr, &framebuffer);
        cleanup.Add([device, framebuffer] { vkDestroyFramebuffer(device, framebuffer, nullptr); });

        // Textured draws: t0 and s0 of the pixel shader (bindings 0 and 1000).
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        // Set, layout and texture are declared outside the branch because the pipeline layout and
        // the command recording use them later. Without texturing they stay null, and each of
        // those uses is guarded by job.Textured.
        VkDescriptorSet       set       = VK_NULL_HANDLE;
        HarnessTexture        texture;
        if (job.Textured)
        {
            texture = MakeTexture(cleanup);
            // Binding 0 is a sampled image here, while in RunOnVulkan it is the input storage
            // buffer, so shaders for the two functions are not interchangeable in their bindings.
            // The stage flag exposes the bindings to the pixel shader alone.
            const VkDescriptorSetLayoutBinding bindings[] = {
                { 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr },
                { 1000, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr },
            };
            VkDescriptorSetLayoutCreateInfo setLayoutInfo{};
            setLayoutInfo.sType        = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
            setLayoutInfo.bindingCount = 2;
            setLayoutInfo.pBindings    = bindings;
            vkCreateDescriptorSetLayout(device, &setLayoutInfo, nullptr, &setLayout);
            cleanup.Add([device, setLayout] { vkDestroyDescriptorSetLayout(device, setLayout, nullptr); });
            const VkDescriptorPoolSize sizes[] = { { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1 }, { VK_DESCRIPTOR_TYPE_SAMPLER, 1 } };
            VkDescriptorPoolCreateInfo poolInfo{};
            poolInfo.sType         = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
            poolInfo.maxSets       = 1;
            poolInfo.poolSizeCount = 2;
            poolInfo.pPoolSizes    = sizes;
            VkDescriptorPool pool;
            vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
            cleanup.Add([device, pool] { vkDestroyDescriptorPool(device, pool, nullptr); });
            VkDescriptorSetAllocateInfo setInfo{};
            setInfo.sType              = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
            setInfo.descriptorPool     = pool;
            setInfo.descriptorSetCount = 1;
            setInfo.pSetLayouts        = &setLayout;
            vkAllocateDescriptorSets(device, &setInfo, &set);
            // This name hides the outer imageInfo that created the render target; inside the block
            // it means the descriptor for the sampled texture.
            const VkDescriptorImageInfo imageInfo{ VK_NULL_HANDLE, texture.View, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
            const VkDescriptorImageInfo samplerInfo{ texture.Sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED };
            VkWriteDescriptorSet writes[2] = {};
            for (auto& w : writes)
            {
                w.sType           = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                w.dstSet          = set;
                w.descriptorCount = 1;
            }
            writes[0].dstBinding     = 0;
            writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            writes[0].pImageInfo     = &imageInfo;
            writes[1].dstBinding     = 1000;
            writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
            writes[1].pImageInfo     = &samplerInfo;
            vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);
        }

        VkPipelineLayoutCreateInfo layoutInfo{};
        layoutInfo.sType          = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        // With a count of 0 the pointer below is not read, so it does no harm that setLayout is
        // null for untextured draws.
        layoutInfo.setLayoutCount = job.Textured ? 1 : 0;
        layoutInfo.pSetLayouts    = &setLayout;
        VkPipelineLayout layout;
        vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout);
        cleanup.Add([device, layout] { vkDestroyPipelineLayout(device, layout, nullptr); });

        VkShaderModule modules[2];
        // Index 0 is the vertex shader and index 1 the pixel shader, and stages below uses the
        // same order.
        const std::vector<uint32_t>* code[2] = { &vertexSpirv, &pixelSpirv };
        for (int i = 0; i < 2; ++i)
        {
            VkShaderModuleCreateInfo moduleInfo{};
            moduleInfo.sType    = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            moduleInfo.codeSize = code[i]->size() * 4;
            moduleInfo.pCode    = code[i]->data();
            vkCreateShaderModule(device, &moduleInfo, nullptr, &modules[i]);
            // A copy for the lambda; capturing the loop index and the array by reference would
            // leave a dangling reference once the function returns.
            const VkShaderModule m = modules[i];
            cleanup.Add([device, m] { vkDestroyShaderModule(device, m, nullptr); });
        }
        VkPipelineShaderStageCreateInfo stages[2]{};
        stages[0].sType  = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[0].stage  = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = modules[0];
        // Points into the job's string, which the caller keeps alive for the whole call; Vulkan
        // needs it just during pipeline creation.
        stages[0].pName  = job.VertexEntry.c_str();
        stages[1].sType  = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[1].stage  = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = modules[1];
        stages[1].pName  = job.PixelEntry.c_str();

        // The stride is in bytes, kVertexFloats values of 4 bytes each.
        const VkVertexInputBindingDescription   vertexBinding{ 0, kVertexFloats * 4, VK_VERTEX_INPUT_RATE_VERTEX };
        // Location 0 reads two floats at offset 0 and location 1 reads four floats from byte 8,
        // right after them (2 * 4). Together they cover 24 bytes, so kVertexFloats must be at
        // least 6 for a vertex not to reach into the next one.
        const VkVertexInputAttributeDescription attributes[] = {
            { 0, 0, VK_FORMAT_R32G32_SFLOAT, 0 },
            { 1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8 },
        };
        VkPipelineVertexInputStateCreateInfo vertexInput{};
        vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        // Without vertex data the pipeline declares no inputs, so the vertex shader has to produce
        // its positions by itself, for example from the vertex index.
        if (!job.Vertices.empty())
        {
            vertexInput.vertexBindingDescriptionCount   = 1;
            vertexInput.pVertexBindingDescriptions      = &vertexBinding;
            vertexInput.vertexAttributeDescriptionCount = 2;
            vertexInput.pVertexAttributeDescriptions    = attributes;
        }
        VkPipelineInputAssemblyStateCreateInfo assembly{};
        assembly.sType    = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // A negative height gives Direct3D's orientation (clip-space +y up).
        const VkViewport viewport{ 0.0f, float(job.Height), float(job.Width), -float(job.Height), 0.0f, 1.0f };
        // Covers the whole target and is reused as the render area. Unlike the viewport, a scissor
        // rectangle cannot have a negative height.
        const VkRect2D   scissor{ { 0, 0 }, { job.Width, job.Height } };
        VkPipelineViewportStateCreateInfo viewportState{};
        viewportState.sType         = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        viewportState.viewportCount = 1;
        // For a height of 64 the viewport starts at y = 64 and extends by -64, so its centre is
        // 32. Clip-space y = +1 lands on 32 - 32 = 0, the top row, and y = -1 on 32 + 32 = 64, the
        // bottom edge.
        viewportState.pViewports    = &viewport;
        viewportState.scissorCount  = 1;
        viewportState.pScissors     = &scissor;
        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType       = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        // No culling, so the winding order of the test triangles does not matter, even though the
        // flipped viewport reverses it.
        raster.cullMode    = VK_CULL_MODE_NONE;
        raster.lineWidth   = 1.0f;
        VkPipelineMultisampleStateCreateInfo multisample{};
        multisample.sType                = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineColorBlendAttachmentState blendAttachment{};
        // Blending stays off, but the write mask must still be set: a mask of 0 would discard all
        // colour output.
        blendAttachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                         VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
        VkPipelineColorBlendStateCreateInfo blend{};
        blend.sType           = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        blend.attachmentCount = 1;
        blend.pAttachments    = &blendAttachment;
        // The depth-stencil state is left null, which is allowed because the subpass has no depth
        // attachment. Nothing is dynamic either, so viewport and scissor are fixed in the
        // pipeline.
        VkGraphicsPipelineCreateInfo pipelineInfo{};
        pipelineInfo.sType               = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        pipelineInfo.stageCount          = 2;
        pipelineInfo.pStages             = stages;
        pipelineInfo.pVertexInputState   = &vertexInput;
        pipelineInfo.pInputAssemblyState = &assembly;
        pipelineInfo.pViewportState      = &viewportState;
        pipelineInfo.pRasterizationState = &raster;
        pipelineInfo.pMultisampleState   = &multisample;
        pipelineInfo.pColorBlendState    = &blend;
        pipelineInfo.layout              = layout;
        pipelineInfo.renderPass          = pass;
        VkPipeline pipeline;
        if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline) != VK_SUCCESS)
        {
            result.Error = "vkCreateGraphicsPipelines failed";
            return result;
        }
        cleanup.Add([device, pipeline] { vkDestroyPipeline(device, pipeline, nullptr); });

        // MakeBuffer takes 32-bit words, so the floats are copied over bit for bit and not
        // converted.
        std::vector<uint32_t> vertexWords(job.Vertices.size());
        if (!vertexWords.empty())
            std::memcpy(vertexWords.data(), job.Vertices.data(), vertexWords.size() * 4);
        // Also created when there are no vertices, as a small zeroed buffer that is then not
        // bound.
        const HostBuffer vertices = MakeBuffer(cleanup, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, vertexWords, 0);
        // Pixel (x, y) starts at word (y * Width + x) * 4: with Width = 8, pixel (3, 2) starts at
        // (16 + 3) * 4 = 76. The cast to size_t comes first, so the product is not computed in 32
        // bits.
        const size_t     words    = size_t(job.Width) * job.Height * kTexelWords;
        const HostBuffer readback = MakeBuffer(cleanup, VK_BUFFER_USAGE_TRANSFER_DST_BIT, {}, words);

        VkCommandPoolCreateInfo commandPoolInfo{};
        commandPoolInfo.sType            = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        commandPoolInfo.queueFamilyIndex = c.QueueFamily;
        VkCommandPool commandPool;
        vkCreateCommandPool(device, &commandPoolInfo, nullptr, &commandPool);
        cleanup.Add([device, commandPool] { vkDestroyCommandPool(device, commandPool, nullptr); });
        VkCommandBufferAllocateInfo commandInfo{};
        commandInfo.sType              = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        commandInfo.commandPool        = commandPool;
        commandInfo.level              = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        commandInfo.commandBufferCount = 1;
        VkCommandBuffer commands;
        vkAllocateCommandBuffers(device, &commandInfo, &commands);

        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(commands, &begin);
        // Recorded before the render pass begins, because copies and these layout transitions
        // cannot be recorded inside it.
        if (job.Textured)
            RecordTextureUpload(commands, texture);
        // The attachment has a float format, so the float32 member of the union is the one that
        // counts. Pixels no triangle covers keep this colour in the result.
        VkClearValue clear{};
        for (int i = 0; i < 4; ++i)
            clear.color.float32[i] = kDrawClearColor[i];
        VkRenderPassBeginInfo passBegin{};
        passBegin.sType           = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        passBegin.renderPass      = pass;
        passBegin.framebuffer     = framebuffer;
        passBegin.renderArea      = scissor;
        passBegin.clearValueCount = 1;
        passBegin.pClearValues    = &clear;
        vkCmdBeginRenderPass(commands, &passBegin, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
        if (job.Textured)
            vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
        // Matches the condition used for the vertex input state: a pipeline that declares binding
        // 0 needs a buffer bound there, and one without inputs does not.
        if (!job.Vertices.empty())
        {
            const VkDeviceSize offset = 0;
            vkCmdBindVertexBuffers(commands, 0, 1, &vertices.Buffer, &offset);
        }
        // VertexCount comes from the job and is not derived from the data. When vertices are
        // supplied, it must not exceed Vertices.size() / kVertexFloats, or the draw would read
        // past them.
        vkCmdDraw(commands, job.VertexCount, 1, 0, 0);
        vkCmdEndRenderPass(commands);
        VkBufferImageCopy region{};
        region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
        region.imageExtent      = { job.Width, job.Height, 1 };
        // The layout named here is the attachment's final layout, in which the render pass has
        // just left the image.
        vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.Buffer, 1, &region);
        // In this function the copy is the sole GPU write to memory the CPU reads, so transfer
        // writes are all that must be made visible to the host.
        VkMemoryBarrier barrier{};
        barrier.sType         = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                             nullptr, 0, nullptr);
        vkEndCommandBuffer(commands);
        VkSubmitInfo submit{};
        submit.sType              = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers    = &commands;
        vkQueueSubmit(c.Queue, 1, &submit, VK_NULL_HANDLE);
        // Must come before the memcpy below and before Cleanup destroys the objects that the
        // command buffer uses.
        vkQueueWaitIdle(c.Queue);

        // Rows follow each other without padding, starting with the top row, four float bit
        // patterns per pixel in the order R, G, B, A.
        result.Output.resize(words);
        std::memcpy(result.Output.data(), readback.Mapped, words * 4);
        result.ValidationMessages = g_validationMessages - validationBefore;
        return result;
    }
} // namespace vessra::spirv2dxbc::test

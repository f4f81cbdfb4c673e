// The Vulkan half of the compute harness: a device with the validation layer on, host-visible
// buffers at the bindings the project's register shifts give, one dispatch.

#include "compute_harness.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

namespace vessra::spirv2dxbc::test
{
    namespace
    {
        // These numbers must agree with the binding decorations in the SPIR-V that is run. The set
        // layout and the descriptor writes both use them, so a change here reaches both.
        constexpr uint32_t kBindingInput    = 0;
        constexpr uint32_t kBindingOutput   = 2000;
        constexpr uint32_t kBindingTyped    = 2001;
        constexpr uint32_t kBindingConstant = 3000;

        // Counts warnings and errors for the whole program and is never reset; a run takes the
        // difference between two readings. It is atomic because the layer may call back on
        // whichever thread makes a Vulkan call.
        std::atomic<uint32_t> g_validationMessages{ 0 };

        VKAPI_ATTR VkBool32 VKAPI_CALL OnValidation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                    VkDebugUtilsMessageTypeFlagsEXT,
                                                    const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
        {
            // The severity bits grow with importance, from verbose through info and warning to
            // error, so one comparison covers warnings and errors.
            if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
            {
                ++g_validationMessages;
                fprintf(stderr, "validation: %s\n", data->pMessage);
            }
            // VK_FALSE lets the Vulkan call that caused the message go on; VK_TRUE would make it
            // fail, and the harness would then report a different error.
            return VK_FALSE;
        }

        // One instance and device for the whole test program.
        struct VulkanContext
        {
            VkInstance               Instance = VK_NULL_HANDLE;
            VkDebugUtilsMessengerEXT Messenger = VK_NULL_HANDLE;
            VkPhysicalDevice         Physical = VK_NULL_HANDLE;
            VkDevice                 Device = VK_NULL_HANDLE;
            VkQueue                  Queue = VK_NULL_HANDLE;
            // The command pool is made for this family, so it has to match the family of the queue
            // created and fetched in the constructor, which is 0.
            uint32_t                 QueueFamily = 0;
            // Index of the memory type that every buffer is allocated from.
            uint32_t                 MemoryType = 0;
            // Empty when the context is ready for use. Otherwise it holds the reason, and handles
            // made after the failing step are still null.
            std::string              Error;

            // Builds the context in the order that Vulkan requires: instance, messenger, physical
            // device, device, queue, memory type. A failure sets Error and returns instead of
            // throwing, so the object counts as built and its destructor still releases what
            // exists.
            VulkanContext()
            {
                VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
                // Vulkan 1.1 accepts modules up to SPIR-V 1.3, which sets the limit for what the
                // tests can run.
                app.apiVersion = VK_API_VERSION_1_1;
                const char* layers[]     = { "VK_LAYER_KHRONOS_validation" };
                const char* extensions[] = { VK_EXT_DEBUG_UTILS_EXTENSION_NAME };
                VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
                info.pApplicationInfo        = &app;
                info.enabledLayerCount       = 1;
                info.ppEnabledLayerNames     = layers;
                info.enabledExtensionCount   = 1;
                info.ppEnabledExtensionNames = extensions;
                // Asking for a layer that is not installed makes this call fail, so the tests
                // cannot run unnoticed without validation.
                if (vkCreateInstance(&info, nullptr, &Instance) != VK_SUCCESS)
                {
                    Error = "vkCreateInstance failed (validation layer missing?)";
                    return;
                }
                // Functions of an extension have to be looked up through the instance, so this can
                // happen only after the instance has been created.
                auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
                    vkGetInstanceProcAddr(Instance, "vkCreateDebugUtilsMessengerEXT"));
                VkDebugUtilsMessengerCreateInfoEXT messenger{};
        messenger.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
                messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
                messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                        VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
                messenger.pfnUserCallback = OnValidation;
                createMessenger(Instance, &messenger, nullptr, &Messenger);

                // A capacity of 1 takes the first device and leaves out the others. The call
                // writes back how many it returned, so 0 means that there is none.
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
                // No device extensions or optional features are switched on, so a shader that
                // needs one draws a validation message.
                VkDeviceCreateInfo device{};
        device.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
                device.queueCreateInfoCount = 1;
                device.pQueueCreateInfos    = &queue;
                if (vkCreateDevice(Physical, &device, nullptr, &Device) != VK_SUCCESS)
                {
                    Error = "vkCreateDevice failed";
                    return;
                }
                vkGetDeviceQueue(Device, 0, 0, &Queue);

                VkPhysicalDeviceMemoryProperties memory;
                vkGetPhysicalDeviceMemoryProperties(Physical, &memory);
                // Host-visible memory can be mapped, and coherent memory needs no flush or
                // invalidate calls around the copies in MakeBuffer and RunOnVulkan. Vulkan
                // guarantees at least one type with both flags.
                const VkMemoryPropertyFlags wanted =
                    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
                // The first match wins. The comparison with wanted is needed because a nonzero
                // result of the mask would also accept a type that has just one of the flags.
                for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
                    if ((memory.memoryTypes[i].propertyFlags & wanted) == wanted)
                    {
                        MemoryType = i;
                        break;
                    }
            }

            ~VulkanContext()
            {
                // The device and the messenger belong to the instance and have to go before it.
                // Each handle is tested because the constructor may have stopped partway.
                if (Device)
                    vkDestroyDevice(Device, nullptr);
                if (Messenger)
                    reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                        vkGetInstanceProcAddr(Instance, "vkDestroyDebugUtilsMessengerEXT"))(Instance, Messenger, nullptr);
                if (Instance)
                    vkDestroyInstance(Instance, nullptr);
            }
        };

        // The context is built on the first call and destroyed at program exit. A failed setup is
        // not tried again: later runs see the same Error.
        VulkanContext& Context()
        {
            static VulkanContext context;
            return context;
        }

        // Destroys what a run created, in reverse order, however the run ends.
        class Cleanup
        {
        public:
            // Going backwards means that an object goes before the ones it was made from: the view
            // of the typed buffer is destroyed before the buffer itself.
            ~Cleanup()
            {
                for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it)
                    (*it)();
            }
            // A step should be added right after its object has been created, so that an early
            // return covers it. Steps must capture handles by value, because the Cleanup in
            // RunOnVulkan is declared before the handles and outlives them.
            void Add(std::function<void()> step) { m_steps.push_back(std::move(step)); }

        private:
            std::vector<std::function<void()>> m_steps;
        };

        // A buffer with its own memory, mapped for its whole life. The struct owns nothing and can
        // be copied freely; the step added to Cleanup releases the handles, and Mapped is invalid
        // after that.
        struct HostBuffer
        {
            VkBuffer       Buffer = VK_NULL_HANDLE;
            VkDeviceMemory Memory = VK_NULL_HANDLE;
            void*          Mapped = nullptr;
            VkDeviceSize   Size = 0;
        };

        // Creates a mapped buffer, fills it with zeros and then with contents. The buffer is
        // usable until cleanup is destroyed.
        HostBuffer MakeBuffer(Cleanup& cleanup, VkBufferUsageFlags usage, const std::vector<uint32_t>& contents,
                              size_t words)
        {
            VulkanContext& c = Context();
            HostBuffer     b;
            // The size is in bytes and takes the larger of the two word counts, but at least 16,
            // since Vulkan does not allow empty buffers. Three words of contents and words = 0
            // give 12, raised to 16; five words of contents and words = 8 give 32.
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
            // The size that the driver asks for may be larger than b.Size because of alignment, so
            // the allocation must use this one.
            allocate.allocationSize  = requirements.size;
            allocate.memoryTypeIndex = c.MemoryType;
            vkAllocateMemory(c.Device, &allocate, nullptr, &b.Memory);
            vkBindBufferMemory(c.Device, b.Buffer, b.Memory, 0);
            vkMapMemory(c.Device, b.Memory, 0, VK_WHOLE_SIZE, 0, &b.Mapped);
            // Clearing comes before the copy so that words beyond contents, and output words that
            // the shader never writes, read as 0 and not as old memory.
            std::memset(b.Mapped, 0, b.Size);
            // An empty vector may return a null pointer, which memcpy must not be given even for
            // zero bytes.
            if (!contents.empty())
                std::memcpy(b.Mapped, contents.data(), 4 * contents.size());
            const VkDevice device = c.Device;
            cleanup.Add([device, b] {
                // The buffer goes before the memory bound to it. Freeing the memory also ends the
                // mapping, so there is no separate unmap.
                vkDestroyBuffer(device, b.Buffer, nullptr);
                vkFreeMemory(device, b.Memory, nullptr);
            });
            return b;
        }
    } // namespace

    // Runs one compute shader on the job's data and copies both writable buffers back. The shader
    // must have an entry point named main and keep its resources in descriptor set 0. The function
    // waits for the GPU before it returns. Error is set when the context could not be built or the
    // pipeline was refused; other problems show up in ValidationMessages.
    ComputeResult RunOnVulkan(const std::vector<uint32_t>& spirv, const ComputeJob& job)
    {
        ComputeResult  result;
        VulkanContext& c = Context();
        if (!c.Error.empty())
        {
            result.Error = c.Error;
            return result;
        }
        // Read before the first Vulkan call of this run, so that messages from earlier runs are
        // left out. The difference belongs to this run only while no other run overlaps it.
        const uint32_t validationBefore = g_validationMessages;
        const VkDevice device = c.Device;
        Cleanup        cleanup;

        // The input is sized by its contents alone, while the two result buffers start as zeros
        // and are sized by the word counts in the job.
        const HostBuffer input    = MakeBuffer(cleanup, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, job.Input, 0);
        const HostBuffer output   = MakeBuffer(cleanup, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, {}, job.OutputWords);
        const HostBuffer typed    = MakeBuffer(cleanup, VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT, {}, job.TypedWords);
        // Holds at least kConstantWords words, so a job that gives fewer constants leaves the rest
        // at zero and the shader's constant block still fits.
        const HostBuffer constant = MakeBuffer(cleanup, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, job.Constants, kConstantWords);

        VkBufferView           typedView;
        VkBufferViewCreateInfo viewInfo{};
        viewInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        viewInfo.buffer = typed.Buffer;
        // One element of the view is one 32-bit word, which matches how the results are copied
        // out. The range covers the whole buffer, so even a job with one typed word gets a view of
        // 16 / 4 = 4 elements.
        viewInfo.format = VK_FORMAT_R32_UINT;
        viewInfo.range  = VK_WHOLE_SIZE;
        vkCreateBufferView(device, &viewInfo, nullptr, &typedView);
        cleanup.Add([device, typedView] { vkDestroyBufferView(device, typedView, nullptr); });

        // Binding numbers may have gaps, so four entries are enough although the numbers reach
        // 3000. The types here must match the pool sizes and the descriptor writes below.
        const VkDescriptorSetLayoutBinding bindings[] = {
            { kBindingInput, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingOutput, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingTyped, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
            { kBindingConstant, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr },
        };
        VkDescriptorSetLayout           setLayout;
        VkDescriptorSetLayoutCreateInfo setLayoutInfo{};
        setLayoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        setLayoutInfo.bindingCount = 4;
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
        // The size is given in bytes while the vector counts words: 100 words give 400.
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
        // Must equal the entry point name inside the SPIR-V, or the pipeline is not valid.
        pipelineInfo.stage.pName  = "main";
        pipelineInfo.layout       = pipelineLayout;
        // The driver may refuse the shader here. Returning early is fine because cleanup already
        // holds a step for everything made so far.
        if (vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline) != VK_SUCCESS)
        {
            result.Error = "vkCreateComputePipelines failed";
            return result;
        }
        // Added only after the check, so no step is left behind for a pipeline that was not
        // created.
        cleanup.Add([device, pipeline] { vkDestroyPipeline(device, pipeline, nullptr); });

        // Exactly enough for the single set: input and output share the storage buffer type, which
        // makes 2 + 1 + 1 = 4 descriptors for the four bindings.
        const VkDescriptorPoolSize sizes[] = {
            { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2 },
            { VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1 },
            { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1 },
        };
        VkDescriptorPool           pool;
        VkDescriptorPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        poolInfo.maxSets       = 1;
        poolInfo.poolSizeCount = 3;
        poolInfo.pPoolSizes    = sizes;
        vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool);
        cleanup.Add([device, pool] { vkDestroyDescriptorPool(device, pool, nullptr); });

        VkDescriptorSet             set;
        VkDescriptorSetAllocateInfo setInfo{};
        setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        setInfo.descriptorPool     = pool;
        setInfo.descriptorSetCount = 1;
        setInfo.pSetLayouts        = &setLayout;
        // The set has no cleanup step of its own, since destroying the pool frees it.
        vkAllocateDescriptorSets(device, &setInfo, &set);

        // The writes below only point at these structures and at typedView, so they have to stay
        // alive until vkUpdateDescriptorSets has returned.
        const VkDescriptorBufferInfo inputInfo{ input.Buffer, 0, VK_WHOLE_SIZE };
        const VkDescriptorBufferInfo outputInfo{ output.Buffer, 0, VK_WHOLE_SIZE };
        const VkDescriptorBufferInfo constantInfo{ constant.Buffer, 0, VK_WHOLE_SIZE };
        VkWriteDescriptorSet         writes[4] = {};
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
        // A texel buffer is bound through its view, which carries the format; the other three
        // bindings name the buffer directly.
        writes[2].pTexelBufferView = &typedView;
        writes[3].dstBinding = kBindingConstant;
        writes[3].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        writes[3].pBufferInfo = &constantInfo;
        // Has to come before the set is bound in the command buffer, because updating it
        // afterwards would make the recorded commands invalid.
        vkUpdateDescriptorSets(device, 4, writes, 0, nullptr);

        VkCommandPool           commandPool;
        VkCommandPoolCreateInfo commandPoolInfo{};
        commandPoolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        commandPoolInfo.queueFamilyIndex = c.QueueFamily;
        vkCreateCommandPool(device, &commandPoolInfo, nullptr, &commandPool);
        cleanup.Add([device, commandPool] { vkDestroyCommandPool(device, commandPool, nullptr); });
        VkCommandBuffer             commands;
        VkCommandBufferAllocateInfo commandInfo{};
        commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        commandInfo.commandPool        = commandPool;
        commandInfo.level              = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        commandInfo.commandBufferCount = 1;
        // Like the descriptor set, the command buffer is released together with its pool.
        vkAllocateCommandBuffers(device, &commandInfo, &commands);

        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(commands, &begin);
        vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set, 0, nullptr);
        // Groups are laid out along x only, so the shader sees group ids from (0, 0, 0) to (Groups
        // - 1, 0, 0).
        vkCmdDispatch(commands, job.Groups, 1, 1);
        // Waiting for the queue shows that the shader has finished, but does not by itself make
        // its writes visible to the CPU. This barrier does, and the copies at the end depend on
        // it. The opposite direction needs none, since a submit makes earlier host writes visible
        // to the device.
        VkMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier,
                             0, nullptr, 0, nullptr);
        vkEndCommandBuffer(commands);

        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers    = &commands;
        vkQueueSubmit(c.Queue, 1, &submit, VK_NULL_HANDLE);
        // Waits for all work on the queue, which takes the place of a fence. Without it the copies
        // could read unfinished results, and cleanup could destroy objects still in use.
        vkQueueWaitIdle(c.Queue);

        // Copies just the words that the job asked for. The buffer can be larger: with OutputWords
        // = 1 it has 16 bytes, of which 4 are returned.
        result.Output.resize(job.OutputWords);
        std::memcpy(result.Output.data(), output.Mapped, 4 * job.OutputWords);
        result.Typed.resize(job.TypedWords);
        std::memcpy(result.Typed.data(), typed.Mapped, 4 * job.TypedWords);
        // Taken before cleanup runs, so the count covers setup, recording and execution, but not
        // the destruction of the objects.
        result.ValidationMessages = g_validationMessages - validationBefore;
        return result;
    }
} // namespace vessra::spirv2dxbc::test

/*
 * Creates the raw Vulkan objects a GPU test needs and ties their lifetime to an Objects instance.
 * CreateImage and CreateHostBuffer make the handle, register its destruction, and get memory
 * through Allocate, which picks a type with FindMemoryType and registers its own release. The
 * Barrier overloads then record the layout changes an image needs between uses. Apart from
 * CreateVkBackend, the helpers take the device from GetDevice(), so that device has to outlive the
 * Objects.
 */
#pragma once

// Raw Vulkan scaffolding the effects' GPU tests share on the framework's test device: memory,
// images, host-visible buffers and layout barriers, owned per run.

#include "lum_vk.h"

#include "render/tests/gpu_test_fixture.h"
#include "render/vk/device_vk.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vessra::lumtest
{
    // The native Vulkan backend over the test device for one context: the effects' device handle,
    // the scratch memory it keeps its state in, and the interface filled over both.
    inline LumErrorCode CreateVkBackend(Device* pDevice, LumDevice& device, std::vector<char>& scratch, LumInterface& backend)
    {
        DeviceInternal*              internal    = pDevice->GetImpl();
        const LumVkDeviceDescription description = { internal->VKDevice(), internal->VKPhysicalDevice(), nullptr };
        device                                   = lumGetDeviceVK(&description);
        // The size query and the interface call must agree on the context count, here 1. The
        // backend keeps its state in this vector, so the caller must not resize or free it while
        // the interface is in use.
        scratch.resize(lumGetScratchMemorySizeVK(internal->VKPhysicalDevice(), 1));
        return lumGetInterfaceVK(&backend, device, scratch.data(), scratch.size(), 1);
    }

    inline uint32_t FindMemoryType(uint32_t allowed, VkMemoryPropertyFlags wanted)
    {
        VkPhysicalDeviceMemoryProperties properties;
        vkGetPhysicalDeviceMemoryProperties(GetDevice()->GetImpl()->VKPhysicalDevice(), &properties);
        // Bit i of allowed says whether memory type i suits the resource: 0b0110 admits types 1
        // and 2. The first admitted type that has at least the wanted flags wins; extra flags do
        // not matter.
        for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
            if ((allowed & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & wanted) == wanted)
                return i;
        throw std::runtime_error("no memory type for the test resources");
    }

    // Raw Vulkan objects of one run, released in reverse order.
    class Objects
    {
    public:
        Objects() = default;
        ~Objects()
        {
            // The GPU must have finished with these objects, since Vulkan forbids destroying what
            // a pending command buffer still uses.
            VkDevice device = GetDevice()->GetImpl()->VKDevice();
            for (auto it = m_destroyers.rbegin(); it != m_destroyers.rend(); ++it)
                (*it)(device);
        }
        // A copy would run the same destroyers a second time.
        Objects(const Objects&)            = delete;
        Objects& operator=(const Objects&) = delete;

        void Own(std::function<void(VkDevice)> destroy) { m_destroyers.push_back(std::move(destroy)); }

    private:
        std::vector<std::function<void(VkDevice)>> m_destroyers;
    };

    inline VkDeviceMemory Allocate(Objects& objects, const VkMemoryRequirements& requirements, VkMemoryPropertyFlags flags)
    {
        VkMemoryAllocateInfo allocate = {};
        allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.allocationSize       = requirements.size;
        allocate.memoryTypeIndex      = FindMemoryType(requirements.memoryTypeBits, flags);
        VkDeviceMemory memory         = VK_NULL_HANDLE;
        EXPECT_EQ(vkAllocateMemory(GetDevice()->GetImpl()->VKDevice(), &allocate, nullptr, &memory), VK_SUCCESS);
        // The handle is captured by value because the destroyer runs long after this function has
        // returned.
        objects.Own([memory](VkDevice d) { vkFreeMemory(d, memory, nullptr); });
        return memory;
    }

    // A device-local 2D image of one mip and layer, left in UNDEFINED layout.
    inline VkImage CreateImage(Objects& objects, VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage)
    {
        VkImageCreateInfo info = {};
        info.sType             = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType         = VK_IMAGE_TYPE_2D;
        info.format            = format;
        info.extent            = { width, height, 1 };
        info.mipLevels         = 1;
        info.arrayLayers       = 1;
        info.samples           = VK_SAMPLE_COUNT_1_BIT;
        // Optimal tiling has an opaque memory layout, so tests fill and read the image through
        // copies or shaders, not through a mapping.
        info.tiling            = VK_IMAGE_TILING_OPTIMAL;
        info.usage             = usage;
        VkDevice device        = GetDevice()->GetImpl()->VKDevice();
        VkImage  image         = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateImage(device, &info, nullptr, &image), VK_SUCCESS);
        // Registered before the memory, so the memory is freed first. Vulkan permits this once the
        // GPU no longer uses the image.
        objects.Own([image](VkDevice d) { vkDestroyImage(d, image, nullptr); });
        VkMemoryRequirements requirements;
        vkGetImageMemoryRequirements(device, image, &requirements);
        vkBindImageMemory(device, image, Allocate(objects, requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0);
        return image;
    }

    // A host-visible, coherent buffer, mapped for the life of the run.
    inline std::pair<VkBuffer, void*> CreateHostBuffer(Objects& objects, VkDeviceSize size, VkBufferUsageFlags usage)
    {
        VkBufferCreateInfo info = {};
        info.sType              = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size               = size;
        info.usage              = usage;
        VkDevice device         = GetDevice()->GetImpl()->VKDevice();
        VkBuffer buffer         = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateBuffer(device, &info, nullptr, &buffer), VK_SUCCESS);
        objects.Own([buffer](VkDevice d) { vkDestroyBuffer(d, buffer, nullptr); });
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(device, buffer, &requirements);
        // Coherent memory spares the explicit flush and invalidate calls around CPU access to the
        // mapping.
        VkDeviceMemory memory = Allocate(objects, requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        vkBindBufferMemory(device, buffer, memory, 0);
        void* data = nullptr;
        // There is no matching unmap: freeing the memory ends the mapping, so the returned pointer
        // is valid until the Objects is destroyed.
        vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &data);
        return { buffer, data };
    }

    // Moves the one subresource of the given aspect of image from one layout to another.
    inline void Barrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                        VkAccessFlags dstAccess, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage)
    {
        VkImageMemoryBarrier barrier = {};
        barrier.sType                = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcAccessMask        = srcAccess;
        barrier.dstAccessMask        = dstAccess;
        // The old layout must be the image's current one or UNDEFINED, which lets the driver
        // discard the contents.
        barrier.oldLayout            = from;
        barrier.newLayout            = to;
        // Ignored queue families mean the image stays with its queue family and no ownership
        // transfer takes place.
        barrier.srcQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex  = VK_QUEUE_FAMILY_IGNORED;
        barrier.image                = image;
        barrier.subresourceRange     = { aspect, 0, 1, 0, 1 };
        vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    }

    // The same for the colour aspect.
    inline void Barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                        VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage)
    {
        Barrier(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT, from, to, srcAccess, dstAccess, srcStage, dstStage);
    }

} // namespace vessra::lumtest

/*
 * Supplies the base class for the backend's Vulkan tests, together with wrappers that stand
 * between the backend and the driver. SetUp hands the backend a resolver that returns a wrapper
 * for the listed functions and the real function for other names. The wrappers keep live-object
 * counts, record pipeline barriers and can make memory allocation fail, while calls made outside
 * the backend's resolver bypass them. This bookkeeping lives in function-local statics shared by
 * the whole test process, so tests compare counts with an earlier snapshot. The device must be
 * stored in CountedDevice before the backend makes its first call.
 */
#pragma once

// A Vulkan effects backend on the framework's test device (validation on, any message fails the
// test), with a device-function resolver that counts the objects the backend makes and releases.

#include "lum_vk.h"

#include "gpu_readback.h"
#include "gpu_test_fixture.h"

#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lumora::test
{
    // Live objects per kind ("Buffer", "Memory", "ImageView", ...), made minus released.
    inline std::map<std::string, int64_t>& LiveObjects()
    {
        // One map serves every source file that includes this header, because the enclosing
        // function is inline. SetUp does not reset it, so absolute values depend on earlier tests.
        // Asking for a kind not seen before inserts it with 0.
        static std::map<std::string, int64_t> s_live;
        return s_live;
    }

    // The cast is unchecked, so Pfn has to be the function-pointer type belonging to name; the
    // macro below derives both from the same token to keep them together.
    template <typename Pfn>
    Pfn RealFunction(VkDevice device, const char* name)
    {
        return reinterpret_cast<Pfn>(vkGetDeviceProcAddr(device, name));
    }

    // The device the wrappers use to look up the real functions. Each wrapper does that once, on
    // its first call, and keeps the pointer, so this has to be set beforehand.
    inline VkDevice& CountedDevice()
    {
        static VkDevice s_device = VK_NULL_HANDLE;
        return s_device;
    }

// Defines one create and one destroy wrapper that share a counter. Parameter lists and call
// arguments arrive in parentheses so that their commas do not split macro arguments. The destroy
// list must name its handle "object", since the body tests that name. A creation counts only on
// VK_SUCCESS, and destroying a null handle, which Vulkan permits, leaves the count alone.
#define LUM_TEST_COUNTED_PAIR(Kind, CreateName, DestroyName, CreateArgs, CreateCall, DestroyArgs, DestroyCall)        \
    inline VKAPI_ATTR VkResult VKAPI_CALL Counted##CreateName CreateArgs                                              \
    {                                                                                                                  \
        static auto real = RealFunction<PFN_##CreateName>(CountedDevice(), #CreateName);                               \
        VkResult    r    = real CreateCall;                                                                            \
        if (r == VK_SUCCESS)                                                                                           \
            ++LiveObjects()[Kind];                                                                                     \
        return r;                                                                                                      \
    }                                                                                                                  \
    inline VKAPI_ATTR void VKAPI_CALL Counted##DestroyName DestroyArgs                                                 \
    {                                                                                                                  \
        static auto real = RealFunction<PFN_##DestroyName>(CountedDevice(), #DestroyName);                             \
        if (object != VK_NULL_HANDLE)                                                                                  \
            --LiveObjects()[Kind];                                                                                     \
        real DestroyCall;                                                                                              \
    }

    // Expands to CountedvkCreateBuffer and CountedvkDestroyBuffer, the names the resolver's table
    // later rebuilds from the Vulkan function names. The kind string is the key that tests look up
    // in LiveObjects.
    LUM_TEST_COUNTED_PAIR("Buffer", vkCreateBuffer, vkDestroyBuffer,
                          (VkDevice d, const VkBufferCreateInfo* i, const VkAllocationCallbacks* a, VkBuffer* o), (d, i, a, o),
                          (VkDevice d, VkBuffer object, const VkAllocationCallbacks* a), (d, object, a))
    LUM_TEST_COUNTED_PAIR("Image", vkCreateImage, vkDestroyImage,
                          (VkDevice d, const VkImageCreateInfo* i, const VkAllocationCallbacks* a, VkImage* o), (d, i, a, o),
                          (VkDevice d, VkImage object, const VkAllocationCallbacks* a), (d, object, a))
    LUM_TEST_COUNTED_PAIR("ImageView", vkCreateImageView, vkDestroyImageView,
                          (VkDevice d, const VkImageViewCreateInfo* i, const VkAllocationCallbacks* a, VkImageView* o),
                          (d, i, a, o), (VkDevice d, VkImageView object, const VkAllocationCallbacks* a), (d, object, a))
    LUM_TEST_COUNTED_PAIR("DescriptorPool", vkCreateDescriptorPool, vkDestroyDescriptorPool,
                          (VkDevice d, const VkDescriptorPoolCreateInfo* i, const VkAllocationCallbacks* a,
                           VkDescriptorPool* o),
                          (d, i, a, o), (VkDevice d, VkDescriptorPool object, const VkAllocationCallbacks* a), (d, object, a))
    LUM_TEST_COUNTED_PAIR("Sampler", vkCreateSampler, vkDestroySampler,
                          (VkDevice d, const VkSamplerCreateInfo* i, const VkAllocationCallbacks* a, VkSampler* o), (d, i, a, o),
                          (VkDevice d, VkSampler object, const VkAllocationCallbacks* a), (d, object, a))
    LUM_TEST_COUNTED_PAIR("SetLayout", vkCreateDescriptorSetLayout, vkDestroyDescriptorSetLayout,
                          (VkDevice d, const VkDescriptorSetLayoutCreateInfo* i, const VkAllocationCallbacks* a,
                           VkDescriptorSetLayout* o),
                          (d, i, a, o), (VkDevice d, VkDescriptorSetLayout object, const VkAllocationCallbacks* a),
                          (d, object, a))
    LUM_TEST_COUNTED_PAIR("PipelineLayout", vkCreatePipelineLayout, vkDestroyPipelineLayout,
                          (VkDevice d, const VkPipelineLayoutCreateInfo* i, const VkAllocationCallbacks* a,
                           VkPipelineLayout* o),
                          (d, i, a, o), (VkDevice d, VkPipelineLayout object, const VkAllocationCallbacks* a), (d, object, a))
#undef LUM_TEST_COUNTED_PAIR

    // When set, device-memory allocations fail as on an exhausted device.
    inline bool& FailAllocations()
    {
        // Stays set across tests because neither SetUp nor TearDown touches it; a test that turns
        // it on has to turn it off again.
        static bool s_fail = false;
        return s_fail;
    }

    // Written out by hand because of the simulated failure. That path returns before the driver is
    // called, so nothing is allocated, the output handle is left untouched and the count stays the
    // same.
    inline VKAPI_ATTR VkResult VKAPI_CALL CountedvkAllocateMemory(VkDevice d, const VkMemoryAllocateInfo* i,
                                                                  const VkAllocationCallbacks* a, VkDeviceMemory* o)
    {
        static auto real = RealFunction<PFN_vkAllocateMemory>(CountedDevice(), "vkAllocateMemory");
        if (FailAllocations())
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        VkResult r = real(d, i, a, o);
        if (r == VK_SUCCESS)
            ++LiveObjects()["Memory"];
        return r;
    }

    inline VKAPI_ATTR void VKAPI_CALL CountedvkFreeMemory(VkDevice d, VkDeviceMemory object, const VkAllocationCallbacks* a)
    {
        static auto real = RealFunction<PFN_vkFreeMemory>(CountedDevice(), "vkFreeMemory");
        if (object != VK_NULL_HANDLE)
            --LiveObjects()["Memory"];
        real(d, object, a);
    }

    // One call can make several pipelines, so success adds n: a call with n = 3 adds 3, and three
    // later destroy calls take them off one by one. A result other than VK_SUCCESS adds nothing.
    inline VKAPI_ATTR VkResult VKAPI_CALL CountedvkCreateComputePipelines(VkDevice d, VkPipelineCache c, uint32_t n,
                                                                          const VkComputePipelineCreateInfo* i,
                                                                          const VkAllocationCallbacks* a, VkPipeline* o)
    {
        static auto real = RealFunction<PFN_vkCreateComputePipelines>(CountedDevice(), "vkCreateComputePipelines");
        VkResult    r    = real(d, c, n, i, a, o);
        if (r == VK_SUCCESS)
            LiveObjects()["Pipeline"] += n;
        return r;
    }

    inline VKAPI_ATTR void VKAPI_CALL CountedvkDestroyPipeline(VkDevice d, VkPipeline object, const VkAllocationCallbacks* a)
    {
        static auto real = RealFunction<PFN_vkDestroyPipeline>(CountedDevice(), "vkDestroyPipeline");
        if (object != VK_NULL_HANDLE)
            --LiveObjects()["Pipeline"];
        real(d, object, a);
    }

    // One recorded vkCmdPipelineBarrier.
    struct RecordedBarrier
    {
        // Stages and the image and buffer barriers are kept by value, so they can be examined
        // after the caller's arrays are gone. Global memory barriers are passed on to the driver
        // but not stored here.
        VkPipelineStageFlags               srcStages;
        VkPipelineStageFlags               dstStages;
        std::vector<VkImageMemoryBarrier>  images;
        std::vector<VkBufferMemoryBarrier> buffers;
    };

    // Calls append in recording order. SetUp empties the list, and a test that checks positions
    // within it also clears it just before the part it examines.
    inline std::vector<RecordedBarrier>& RecordedBarriers()
    {
        static std::vector<RecordedBarrier> s_barriers;
        return s_barriers;
    }

    inline VKAPI_ATTR void VKAPI_CALL CountedvkCmdPipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags src,
                                                                  VkPipelineStageFlags dst, VkDependencyFlags flags,
                                                                  uint32_t memoryCount, const VkMemoryBarrier* memory,
                                                                  uint32_t bufferCount, const VkBufferMemoryBarrier* buffers,
                                                                  uint32_t imageCount, const VkImageMemoryBarrier* images)
    {
        static auto real = RealFunction<PFN_vkCmdPipelineBarrier>(CountedDevice(), "vkCmdPipelineBarrier");
        // A count of zero may come with a null pointer; the range is then empty and yields an
        // empty vector. The copy is shallow, so a pNext chain would still point to the caller's
        // memory.
        RecordedBarriers().push_back({ src, dst, std::vector<VkImageMemoryBarrier>(images, images + imageCount),
                                       std::vector<VkBufferMemoryBarrier>(buffers, buffers + bufferCount) });
        real(cmd, src, dst, flags, memoryCount, memory, bufferCount, buffers, imageCount, images);
    }

    // The resolver handed to the backend: counted wrappers for creation and release, the loader's
    // functions for everything else.
    inline VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL CountingGetDeviceProcAddr(VkDevice device, const char* name)
    {
        // Functions of different signatures share one table by being cast to the generic pointer
        // type, as Vulkan's own lookup does; the receiver casts them back before calling.
        struct Entry
        {
            const char*        name;
            PFN_vkVoidFunction function;
        };
// Builds the string and the wrapper's name from one token, so the two cannot drift apart. A new
// wrapper takes effect once it is listed in the table below.
#define LUM_TEST_ENTRY(fn) { #fn, reinterpret_cast<PFN_vkVoidFunction>(&Counted##fn) }
        static const Entry kEntries[] = {
            LUM_TEST_ENTRY(vkCreateBuffer),         LUM_TEST_ENTRY(vkDestroyBuffer),
            LUM_TEST_ENTRY(vkCreateImage),          LUM_TEST_ENTRY(vkDestroyImage),
            LUM_TEST_ENTRY(vkCreateImageView),      LUM_TEST_ENTRY(vkDestroyImageView),
            LUM_TEST_ENTRY(vkAllocateMemory),       LUM_TEST_ENTRY(vkFreeMemory),
            LUM_TEST_ENTRY(vkCreateDescriptorPool), LUM_TEST_ENTRY(vkDestroyDescriptorPool),
            LUM_TEST_ENTRY(vkCreateSampler),        LUM_TEST_ENTRY(vkDestroySampler),
            LUM_TEST_ENTRY(vkCreateDescriptorSetLayout), LUM_TEST_ENTRY(vkDestroyDescriptorSetLayout),
            LUM_TEST_ENTRY(vkCreatePipelineLayout), LUM_TEST_ENTRY(vkDestroyPipelineLayout),
            LUM_TEST_ENTRY(vkCreateComputePipelines), LUM_TEST_ENTRY(vkDestroyPipeline),
            LUM_TEST_ENTRY(vkCmdPipelineBarrier),
        };
#undef LUM_TEST_ENTRY
        // Names are compared by content, because the backend's string has a different address from
        // the one in the table. A name without an entry falls through to the real lookup and goes
        // uncounted.
        for (const Entry& entry : kEntries)
            if (std::strcmp(entry.name, name) == 0)
                return entry.function;
        return vkGetDeviceProcAddr(device, name);
    }

    // Owns the scratch memory and the interface; contexts are the test's to create and destroy.
    class BackendVKTest : public vessra::GpuTest
    {
    protected:
        // Used both for sizing the scratch memory and for creating the interface; the two calls
        // have to receive the same number.
        static constexpr uint32_t kMaxContexts = 3;

        // The order is fixed: the base provides the device, CountedDevice must hold it before a
        // wrapper runs, and the scratch memory must have its size before the interface is built on
        // it. Barriers recorded up to this point are dropped at the end, so a test starts with an
        // empty list.
        void SetUp() override
        {
            vessra::GpuTest::SetUp();
            vessra::DeviceInternal* device = vessra::GetDevice()->GetImpl();
            CountedDevice()                = device->VKDevice();
            LumVkDeviceDescription description = { device->VKDevice(), device->VKPhysicalDevice(), CountingGetDeviceProcAddr };
            m_device                           = lumGetDeviceVK(&description);
            // The interface call below receives the raw address of these bytes. A later resize
            // could move them away from that address, so the vector keeps this size for the rest
            // of the test.
            m_scratch.resize(lumGetScratchMemorySizeVK(device->VKPhysicalDevice(), kMaxContexts));
            ASSERT_EQ(lumGetInterfaceVK(&m_interface, m_device, m_scratch.data(), m_scratch.size(), kMaxContexts), LUM_OK);
            RecordedBarriers().clear();
        }

        void TearDown() override
        {
            // Calls the interface directly because DestroyContext erases from m_contexts, which
            // would invalidate this loop. Contexts go before the base's TearDown, while the test
            // device is still set up.
            for (uint32_t id : m_contexts)
                m_interface.fpDestroyBackendContext(&m_interface, id);
            m_contexts.clear();
            vessra::GpuTest::TearDown();
        }

        // EXPECT does not stop on failure, so UINT32_MAX marks an id that was not written. It is
        // returned to the caller but kept out of m_contexts, so TearDown does not try to destroy
        // it.
        uint32_t CreateContext()
        {
            uint32_t id = UINT32_MAX;
            EXPECT_EQ(m_interface.fpCreateBackendContext(&m_interface, &id), LUM_OK);
            if (id != UINT32_MAX)
                m_contexts.push_back(id);
            return id;
        }

        // Removing the id keeps TearDown from destroying the same context a second time.
        void DestroyContext(uint32_t id)
        {
            EXPECT_EQ(m_interface.fpDestroyBackendContext(&m_interface, id), LUM_OK);
            std::erase(m_contexts, id);
        }

        // Records through the backend on a framework command list and waits for the GPU.
        template <typename Record>
        void Run(Record record)
        {
            // record receives the raw Vulkan command buffer as the backend's opaque list type, and
            // tests cast it back when they add commands of their own. Because the GPU has finished
            // when this returns, callers can read host buffers right away.
            vessra::RunOnGraphicsQueue([&](vessra::CommandList* pList) {
                record(static_cast<LumCommandList>(pList->GetImpl()->VKCmdBuffer()));
            });
        }

        LumDevice             m_device = nullptr;
        std::vector<uint8_t>  m_scratch;
        LumInterface          m_interface = {};
        std::vector<uint32_t> m_contexts;
    };

} // namespace lumora::test

// The parallel sort end to end: its host code through the Vulkan effects backend on the
// framework's device (validation on), against std::stable_sort of (key, original index) pairs.

#include "lum_parallelsort.h"
#include "lum_vk.h"

#include "render/tests/gpu_readback.h"
#include "render/tests/gpu_test_fixture.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vessra
{
    namespace
    {
        VkDevice VulkanDevice() { return GetDevice()->GetImpl()->VKDevice(); }

        // Returns the first memory type that the resource allows and that has at least the wanted
        // properties; bit i of allowed stands for type i, so 0b0110 rules out type 0. Without a
        // match the test is marked failed and goes on with type 0, as a value has to be returned.
        uint32_t FindMemoryType(uint32_t allowed, VkMemoryPropertyFlags wanted)
        {
            VkPhysicalDeviceMemoryProperties properties;
            vkGetPhysicalDeviceMemoryProperties(GetDevice()->GetImpl()->VKPhysicalDevice(), &properties);
            for (uint32_t i = 0; i < properties.memoryTypeCount; ++i)
                if ((allowed & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & wanted) == wanted)
                    return i;
            ADD_FAILURE() << "no host-visible memory type for the test buffers";
            return 0;
        }

        // A host-visible storage buffer of 32-bit values, mapped for its lifetime.
        class HostBuffer
        {
        public:
            // Makes, binds and maps the buffer in one go. The checks are EXPECT rather than
            // ASSERT, because ASSERT returns from the function and a constructor cannot use it.
            explicit HostBuffer(uint32_t count)
            {
                VkBufferCreateInfo info = {};
                info.sType              = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
                // Vulkan does not allow a buffer of size 0, so an empty one still gets 4 bytes;
                // m_size keeps the real count.
                info.size               = std::max<VkDeviceSize>(count, 1) * sizeof(uint32_t);
                info.usage              = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
                EXPECT_EQ(vkCreateBuffer(VulkanDevice(), &info, nullptr, &m_buffer), VK_SUCCESS);
                VkMemoryRequirements requirements;
                vkGetBufferMemoryRequirements(VulkanDevice(), m_buffer, &requirements);
                VkMemoryAllocateInfo allocate = {};
                allocate.sType                = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
                allocate.allocationSize       = requirements.size;
                // Coherent memory makes flush and invalidate calls unnecessary; the barriers in
                // SortAndCheck still order the accesses.
                allocate.memoryTypeIndex =
                    FindMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
                EXPECT_EQ(vkAllocateMemory(VulkanDevice(), &allocate, nullptr, &m_memory), VK_SUCCESS);
                vkBindBufferMemory(VulkanDevice(), m_buffer, m_memory, 0);
                void* data = nullptr;
                vkMapMemory(VulkanDevice(), m_memory, 0, VK_WHOLE_SIZE, 0, &data);
                m_data = static_cast<uint32_t*>(data);
                m_size = count;
            }
            // Freeing the memory also unmaps it. The GPU must be done with the buffer by then.
            ~HostBuffer()
            {
                vkDestroyBuffer(VulkanDevice(), m_buffer, nullptr);
                vkFreeMemory(VulkanDevice(), m_memory, nullptr);
            }
            HostBuffer(const HostBuffer&)            = delete;
            HostBuffer& operator=(const HostBuffer&) = delete;

            // Does no bounds check: values may not be longer than the buffer.
            void                  Write(const std::vector<uint32_t>& values) { std::copy(values.begin(), values.end(), m_data); }
            std::vector<uint32_t> Read(uint32_t count) const { return std::vector<uint32_t>(m_data, m_data + count); }
            // Wraps the buffer for the sort without giving up ownership, so the result must not be
            // used after this object is gone. The size is in bytes with a stride of 4: 777 values
            // give 3108.
            LumResource           Resource(const LumChar* name) const
            {
                const LumResourceDescription description = { LUM_RESOURCE_TYPE_BUFFER, LUM_SURFACE_FORMAT_UNKNOWN, m_size * 4, 4, 0, 0,
                                                             LUM_RESOURCE_FLAGS_NONE, LUM_RESOURCE_USAGE_UAV };
                return lumGetResourceVK(m_buffer, description, name, LUM_RESOURCE_STATE_UNORDERED_ACCESS);
            }

        private:
            VkBuffer       m_buffer = VK_NULL_HANDLE;
            VkDeviceMemory m_memory = VK_NULL_HANDLE;
            uint32_t*      m_data   = nullptr;
            uint32_t       m_size   = 0;
        };

        // A global memory barrier, so one call covers the key and the payload buffer together.
        void MemoryBarrier(VkCommandBuffer cmd, VkAccessFlags from, VkAccessFlags to, VkPipelineStageFlags fromStage, VkPipelineStageFlags toStage)
        {
            VkMemoryBarrier barrier = {};
            barrier.sType           = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            barrier.srcAccessMask   = from;
            barrier.dstAccessMask   = to;
            vkCmdPipelineBarrier(cmd, fromStage, toStage, 0, 1, &barrier, 0, nullptr, 0, nullptr);
        }

        // Fills the key buffer past the count: the sort must leave it there.
        constexpr uint32_t kUntouched = 0xDEADBEEFu;

        // The fixed seed makes a failing run repeatable. The mask sets how often keys repeat:
        // 0xFFF leaves 4096 values, so among 300000 keys a value turns up about 73 times.
        std::vector<uint32_t> RandomKeys(uint32_t count, uint32_t mask, uint32_t seed)
        {
            std::mt19937          random(seed);
            std::vector<uint32_t> keys(count);
            for (uint32_t& key : keys)
                key = static_cast<uint32_t>(random()) & mask;
            return keys;
        }

        // The stable order: keys ascending, equal keys in input order (the payload is the index).
        std::vector<std::pair<uint32_t, uint32_t>> StableReference(const std::vector<uint32_t>& keys)
        {
            std::vector<std::pair<uint32_t, uint32_t>> pairs(keys.size());
            for (uint32_t i = 0; i < keys.size(); ++i)
                pairs[i] = { keys[i], i };
            // Compares the keys alone, which leaves ties to the stability of the sort: keys 5, 3,
            // 5 become (3, 1), (5, 0), (5, 2).
            std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            return pairs;
        }

        class LumParallelSortGpuTest : public GpuTest
        {
        protected:
            void SetUp() override
            {
                GpuTest::SetUp();
                DeviceInternal*              device      = GetDevice()->GetImpl();
                const LumVkDeviceDescription description = { device->VKDevice(), device->VKPhysicalDevice(), nullptr };
                m_device                                 = lumGetDeviceVK(&description);
                // The 2 is the number of contexts the interface must hold at once and has to be
                // the same in both calls. The interface works in this memory, so m_scratch may not
                // be resized afterwards.
                m_scratch.resize(lumGetScratchMemorySizeVK(device->VKPhysicalDevice(), 2));
                // A fatal failure in SetUp keeps the test body from running with an unusable
                // interface.
                ASSERT_EQ(lumGetInterfaceVK(&m_interface, m_device, m_scratch.data(), m_scratch.size(), 2), LUM_OK);
            }

            // The caller has to destroy the context explicitly, as the unique_ptr frees just the
            // block and not the backend objects. If creation fails the block is left zeroed, and a
            // later dispatch returns an error.
            std::unique_ptr<LumParallelSortContext> Create(uint32_t flags, uint32_t maxEntries)
            {
                LumParallelSortContextDescription description = {};
                description.flags                             = flags;
                description.maxEntries                        = maxEntries;
                description.backendInterface                  = m_interface;
                auto context                                  = std::make_unique<LumParallelSortContext>();
                EXPECT_EQ(lumParallelSortContextCreate(context.get(), &description), LUM_OK);
                return context;
            }

            // Sorts keys (payload = index with the payload flag) with one dispatch and checks the
            // result against the stable order; the buffers hold capacity entries.
            void SortAndCheck(LumParallelSortContext* context, uint32_t flags, const std::vector<uint32_t>& keys, uint32_t capacity)
            {
                // Capacity must be at least the key count: a smaller one would cut the keys in the
                // resize below and let the index write run past the payload buffer.
                const uint32_t count = static_cast<uint32_t>(keys.size());
                HostBuffer     keyBuffer(capacity);
                HostBuffer     payloadBuffer(capacity);
                std::vector<uint32_t> filled = keys;
                filled.resize(capacity, kUntouched);
                keyBuffer.Write(filled);
                std::vector<uint32_t> indices(count);
                for (uint32_t i = 0; i < count; ++i)
                    indices[i] = i;
                payloadBuffer.Write(indices);

                LumParallelSortDispatchDescription dispatch = {};
                dispatch.keyBuffer                          = keyBuffer.Resource(u"Keys");
                // Passed even without the payload flag, so that the check below can show it was
                // not written.
                dispatch.payloadBuffer                      = payloadBuffer.Resource(u"Payload");
                dispatch.numKeysToSort                      = count;
                // Reading the buffers right after this call relies on it returning once the GPU
                // has finished.
                RunOnGraphicsQueue([&](CommandList* pList) {
                    VkCommandBuffer cmd = pList->GetImpl()->VKCmdBuffer();
                    MemoryBarrier(cmd, VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                                  VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
                    dispatch.commandList = cmd; // the backend's command list is the VkCommandBuffer
                    EXPECT_EQ(lumParallelSortContextDispatch(context, &dispatch), LUM_OK);
                    // Without this barrier the host could read the buffers before the shader
                    // writes are available to it.
                    MemoryBarrier(cmd, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                  VK_PIPELINE_STAGE_HOST_BIT);
                });

                const auto                  want       = StableReference(keys);
                const std::vector<uint32_t> gotKeys    = keyBuffer.Read(count);
                const std::vector<uint32_t> gotPayload = payloadBuffer.Read(count);
                // Errors are counted so that a broken sort reports two totals and not a line per
                // entry; firstError equal to count means none was found.
                uint32_t                    keyErrors = 0, payloadErrors = 0, firstError = count;
                for (uint32_t i = 0; i < count; ++i)
                {
                    const bool keyWrong     = gotKeys[i] != want[i].first;
                    const bool payloadWrong = (flags & LUM_PARALLELSORT_PAYLOAD_SORT) != 0 && gotPayload[i] != want[i].second;
                    keyErrors += keyWrong ? 1 : 0;
                    payloadErrors += payloadWrong ? 1 : 0;
                    if ((keyWrong || payloadWrong) && firstError == count)
                        firstError = i;
                }
                EXPECT_EQ(keyErrors, 0u) << "first wrong entry " << firstError;
                EXPECT_EQ(payloadErrors, 0u) << "first wrong entry " << firstError;
                if ((flags & LUM_PARALLELSORT_PAYLOAD_SORT) == 0)
                {
                    EXPECT_EQ(gotPayload, indices) << "the payload buffer must be left alone without the payload flag";
                }
                // Entries past the count are outside the sort.
                if (capacity > count)
                {
                    // Looks at just the entry right behind the sorted range: index 1500 for 1500
                    // keys in a buffer of 4096.
                    EXPECT_EQ(keyBuffer.Read(capacity)[count], kUntouched);
                }
            }

            LumDevice         m_device = nullptr;
            std::vector<char> m_scratch;
            LumInterface      m_interface = {};
        };

        // Direct and indirect, with and without payload, over sizes below one block, at the
        // block and reduce edges, and past the 800-group limit (groups of several blocks, some
        // with one more). 12-bit keys repeat a lot, so the payload shows stability.
        TEST_F(LumParallelSortGpuTest, SortsLikeStableSort)
        {
            struct Size
            {
                uint32_t count;
                uint32_t mask;
            };
            // With blocks of 512 keys, 513 is the first size with 2 blocks. 262144 keys make 512
            // blocks, the most a single reduce group folds, and 300000 make 586, which takes a
            // second. 2073600 keys make 4050 blocks: 800 groups of 5, with one more for 50 of
            // them.
            const Size     sizes[]    = { { 1, 0xFFFFFFFFu },      { 511, 0xFFFu },    { 512, 0xFFFu },      { 513, 0xFFFu },
                                          { 1000, 0xFFFu },        { 262144, 0xFFFFFFFFu }, { 300000, 0xFFFu }, { 2073600, 0xFFFu } };
            const uint32_t flagSets[] = { 0, LUM_PARALLELSORT_PAYLOAD_SORT, LUM_PARALLELSORT_INDIRECT_SORT,
                                          LUM_PARALLELSORT_INDIRECT_SORT | LUM_PARALLELSORT_PAYLOAD_SORT };
            for (uint32_t flags : flagSets)
            {
                // One context serves the sizes in turn, so leftovers of an earlier dispatch in its
                // bindings or scratch buffers would show up as errors.
                auto context = Create(flags, 2073600);
                for (const Size& size : sizes)
                {
                    SCOPED_TRACE("flags " + std::to_string(flags) + ", " + std::to_string(size.count) + " keys");
                    SortAndCheck(context.get(), flags, RandomKeys(size.count, size.mask, size.count + flags), size.count);
                }
                EXPECT_EQ(lumParallelSortContextDestroy(context.get()), LUM_OK);
            }
        }

        // A context sized for more keys than one dispatch sorts; two contexts alive at once on
        // one interface; a context re-created after destroy.
        TEST_F(LumParallelSortGpuTest, ContextsSizedAboveTheCountAndRecreated)
        {
            const uint32_t flags = LUM_PARALLELSORT_PAYLOAD_SORT | LUM_PARALLELSORT_INDIRECT_SORT;
            // Both contexts are alive together from here, which is the limit given to the
            // interface in SetUp.
            auto           first = Create(flags, 4096);
            auto           other = Create(0, 777);
            // Eight-bit keys give 256 values for 1500 entries, and the buffer of 4096 leaves room
            // for the check past the count.
            SortAndCheck(first.get(), flags, RandomKeys(1500, 0xFFu, 1), 4096);
            SortAndCheck(other.get(), 0, RandomKeys(777, 0xFFFFFFFFu, 2), 777);
            // Destroyed while the other context lives, so the next create has to reuse the freed
            // place beside it.
            EXPECT_EQ(lumParallelSortContextDestroy(first.get()), LUM_OK);
            first = Create(flags, 4096);
            // Keys masked with 0xF0F0 have zero bits 0 to 3 and 8 to 11, so a pass over those bits
            // puts the whole input in one digit and must keep its order.
            SortAndCheck(first.get(), flags, RandomKeys(4096, 0xF0F0u, 3), 4096);
            EXPECT_EQ(lumParallelSortContextDestroy(first.get()), LUM_OK);
            EXPECT_EQ(lumParallelSortContextDestroy(other.get()), LUM_OK);
        }
    }
}

/*
 * Drives the allocator against a fake Vulkan driver that records calls and can be told to refuse
 * memory. Fixture tests shape the fake's heaps and limits first, then call Create, then allocate
 * through helpers that remember what is live; TearDown frees those allocations, destroys the
 * allocator and checks that the fake holds no device memory. Table-driven tests outside the
 * fixture build a fake and an allocator per row and clean up themselves. Expected values are
 * mostly exact driver call counts and sizes, so a change in block sizing or retry order shows up
 * here.
 */
#include "allocator.h"

#include "block_vector.h"
#include "fake_vulkan.h"
#include "memory_block.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vessra {
namespace {

using test::FakeVulkan;

constexpr VkDeviceSize kMiB = FakeVulkan::kMiB;
constexpr VkDeviceSize kGiB = FakeVulkan::kGiB;
constexpr VkMemoryPropertyFlags kDeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags kHostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags kHostCoherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags kHostCached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
constexpr VkMemoryPropertyFlags kUncached = VK_MEMORY_PROPERTY_DEVICE_UNCACHED_BIT_AMD;

// Fields other than these two keep their value-initialised state, so a test that needs preferred
// flags or a type mask sets them on the result.
QmbAllocationCreateInfo Usage(uint32_t usage, uint32_t flags = 0)
{
    QmbAllocationCreateInfo info{};
    info.Usage = usage;
    info.Flags = flags;
    return info;
}

// An allocator over the fake driver; every test must leave no device memory behind.
class AllocatorFake : public ::testing::Test {
protected:
    // A failed ASSERT_EQ leaves only this helper, not the calling test; m_allocator then stays
    // null, which is why TearDown checks it. A null heapLimits passes no limits.
    void Create(uint32_t flags = 0, const VkDeviceSize* heapLimits = nullptr, uint32_t apiVersion = VK_API_VERSION_1_2)
    {
        // Kept in a member because the create info takes a pointer to the table, not the table
        // itself.
        m_functions = m_fake.Functions();
        QmbAllocatorCreateInfo info{};
        info.Flags = flags;
        info.VulkanFunctions = &m_functions;
        info.VulkanApiVersion = apiVersion;
        info.HeapSizeLimit = heapLimits;
        ASSERT_EQ(qmbCreateAllocator(&info, &m_handle), VK_SUCCESS);
        // The global QmbAllocator is the handle type of the flat interface, while the same name in
        // this namespace is the class behind it. That is why handles are declared with a leading
        // ::.
        m_allocator = QmbAllocator::FromHandle(m_handle);
    }

    // The order matters: allocations go back first, then the allocator releases the blocks it
    // kept, and only then can the fake's count be expected to be zero. The handle may be null
    // here, since some tests destroy their allocators in a loop.
    void TearDown() override
    {
        if (m_allocator != nullptr) {
            m_allocator->FreeAllocations(m_live.size(), m_live.data());
        }
        qmbDestroyAllocator(m_handle);
        EXPECT_EQ(m_fake.liveMemory.load(), 0) << "device memory left at shutdown";
    }

    // Bypasses the flat interface and asks for plain buffer memory with 256-byte alignment and all
    // memory types acceptable. No buffer or image handle is involved. Successful results go into
    // m_live, so a test may simply drop the pointer; a failure is returned for the test to judge.
    VkResult TryAllocate(VkDeviceSize size, const QmbAllocationCreateInfo& info, QmbAllocation** out = nullptr,
                         uint32_t resourceUsage = kQmbResourceUsageNotGiven)
    {
        const VkMemoryRequirements requirements{size, 256, UINT32_MAX};
        QmbAllocation* allocation = nullptr;
        const VkResult result = m_allocator->AllocateMemory(requirements, false, false, VK_NULL_HANDLE, VK_NULL_HANDLE,
                                                            resourceUsage, info, QmbSuballocationKind::Buffer, 1,
                                                            &allocation);
        if (result == VK_SUCCESS) {
            m_live.push_back(allocation);
        }
        if (out != nullptr) {
            *out = allocation;
        }
        return result;
    }

    // Records a failure with EXPECT, because the ASSERT macros cannot be used in a function that
    // returns a value. Tests that go on to dereference the result may need their own null check.
    QmbAllocation* Allocate(VkDeviceSize size, const QmbAllocationCreateInfo& info = Usage(QMB_USAGE_DEVICE_ONLY))
    {
        QmbAllocation* allocation = nullptr;
        EXPECT_EQ(TryAllocate(size, info, &allocation), VK_SUCCESS);
        return allocation;
    }

    // Takes the allocation out of m_live as well, as otherwise TearDown would free it a second
    // time.
    void Free(QmbAllocation* allocation)
    {
        std::erase(m_live, allocation);
        m_allocator->FreeAllocations(1, &allocation);
    }

    // Queries the allocator anew at each call, so two calls around an allocation or a free show
    // its effect.
    QmbHeapBudget Budget(uint32_t heap = 0)
    {
        QmbHeapBudget budget;
        m_allocator->GetHeapBudgets(&budget, heap, 1);
        return budget;
    }

    // Tests change the fake's fields directly, before Create for the memory layout and at any
    // point for the failure hook.
    FakeVulkan m_fake;
    QmbVulkanFunctions m_functions{};
    ::QmbAllocator m_handle = nullptr;
    QmbAllocator* m_allocator = nullptr;
    // Allocations that TearDown still has to free. Code that allocates without TryAllocate must
    // add its results here or free them itself.
    std::vector<QmbAllocation*> m_live;
};

// [SECTION] Memory-type choice

struct TypeChoiceCase {
    const char* name;
    std::vector<VkMemoryPropertyFlags> types;
    QmbAllocationCreateInfo info;
    uint32_t resourceUsage;
    // One bit per memory type index: 0x2 accepts type 1 only.
    uint32_t typeBits;
    VkPhysicalDeviceType deviceType;
    VkResult result;
    // Compared only when result is VK_SUCCESS; the failing rows just put 0 here.
    uint32_t expectedType;
};

// Asks FindMemoryTypeIndex directly, without allocating device memory. Each row gets its own fake
// with a single heap, and the position of an entry in the row's type list is the memory type index
// the row expects.
TEST(MemoryTypeChoice, CostWalkOverUsagesAndTypeSets)
{
    const std::vector<VkMemoryPropertyFlags> discrete = {kDeviceLocal, kHostVisible | kHostCoherent};
    const std::vector<VkMemoryPropertyFlags> threeWay = {kDeviceLocal, kHostVisible | kHostCoherent,
                                                         kHostVisible | kHostCoherent | kHostCached};
    // Type 2 is device-local memory that the host can also see, so it can satisfy both sides at
    // once. Rows using this set show when that type is wanted and when it is passed over.
    const std::vector<VkMemoryPropertyFlags> withBar = {kDeviceLocal, kHostVisible | kHostCoherent,
                                                        kDeviceLocal | kHostVisible | kHostCoherent};
    // Used by two rows that differ only in device type: the same request gives type 1 on an
    // integrated device and type 0 on a discrete one.
    QmbAllocationCreateInfo preferHostVisible = Usage(QMB_USAGE_DEVICE_ONLY);
    preferHostVisible.PreferredFlags = kHostVisible;
    QmbAllocationCreateInfo onlyTypeOne = Usage(QMB_USAGE_DEVICE_ONLY);
    // Narrows the choice from the request's side, while the typeBits column narrows it from the
    // resource's side. Both give type 1 on the discrete set.
    onlyTypeOne.MemoryTypeBits = 0x2;
    constexpr auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    constexpr auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    constexpr uint32_t kAll = UINT32_MAX;
    constexpr uint32_t kNotGiven = kQmbResourceUsageNotGiven;
    constexpr uint32_t kVertex = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    // Stands for a resource that is only copied, in contrast to kVertex, which the device reads
    // while drawing. With sequential host writes on withBar, this one expects type 1 and kVertex
    // expects type 2.
    constexpr uint32_t kTransfer = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;

    // The rows cover hard requirements as well as preferences. Host-only use on a type that is
    // host visible but not coherent fails outright, while device-only use on a set with no
    // device-local type still succeeds and takes index 0.
    const TypeChoiceCase cases[] = {
        {"all zero takes the lowest type", discrete, Usage(QMB_USAGE_UNSPECIFIED), kNotGiven, kAll, kDiscrete, VK_SUCCESS, 0},
        {"device only picks device local", discrete, Usage(QMB_USAGE_DEVICE_ONLY), kNotGiven, kAll, kDiscrete, VK_SUCCESS, 0},
        {"device only, only type 1 acceptable", discrete, Usage(QMB_USAGE_DEVICE_ONLY), kNotGiven, 0x2, kDiscrete, VK_SUCCESS, 1},
        {"MemoryTypeBits narrows the types", discrete, onlyTypeOne, kNotGiven, kAll, kDiscrete, VK_SUCCESS, 1},
        {"host only needs coherent", discrete, Usage(QMB_USAGE_HOST_ONLY), kNotGiven, kAll, kDiscrete, VK_SUCCESS, 1},
        {"host only without coherent type", {kDeviceLocal, kHostVisible}, Usage(QMB_USAGE_HOST_ONLY), kNotGiven, kAll, kDiscrete, VK_ERROR_FEATURE_NOT_PRESENT, 0},
        {"host to device prefers the BAR", withBar, Usage(QMB_USAGE_HOST_TO_DEVICE), kNotGiven, kAll, kDiscrete, VK_SUCCESS, 2},
        {"device to host prefers cached", threeWay, Usage(QMB_USAGE_DEVICE_TO_HOST), kNotGiven, kAll, kDiscrete, VK_SUCCESS, 2},
        {"host copy avoids device local", {kDeviceLocal | kHostVisible | kHostCoherent, kHostVisible | kHostCoherent}, Usage(QMB_USAGE_HOST_COPY), kNotGiven, kAll, kDiscrete, VK_SUCCESS, 1},
        {"lazy needs lazily allocated", discrete, Usage(QMB_USAGE_LAZY), kNotGiven, kAll, kDiscrete, VK_ERROR_FEATURE_NOT_PRESENT, 0},
        {"equal costs keep the lower index", {kHostVisible | kHostCoherent, kHostVisible | kHostCoherent | kHostCached}, Usage(QMB_USAGE_DEVICE_ONLY), kNotGiven, kAll, kDiscrete, VK_SUCCESS, 0},
        {"device uncached is avoided", {kDeviceLocal | kUncached, kDeviceLocal}, Usage(QMB_USAGE_UNSPECIFIED), kNotGiven, kAll, kDiscrete, VK_SUCCESS, 1},
        {"all uncached takes the lowest", {kDeviceLocal | kUncached, kDeviceLocal | kUncached}, Usage(QMB_USAGE_UNSPECIFIED), kNotGiven, kAll, kDiscrete, VK_SUCCESS, 0},
        {"integrated device, host visible preferred", discrete, preferHostVisible, kNotGiven, kAll, kIntegrated, VK_SUCCESS, 1},
        {"discrete device, host visible preferred", discrete, preferHostVisible, kNotGiven, kAll, kDiscrete, VK_SUCCESS, 0},
        {"auto without resource usage", discrete, Usage(QMB_USAGE_AUTO), kNotGiven, kAll, kDiscrete, VK_ERROR_FEATURE_NOT_PRESENT, 0},
        {"auto with device access", withBar, Usage(QMB_USAGE_AUTO), kVertex, kAll, kDiscrete, VK_SUCCESS, 0},
        {"auto host avoids device local", withBar, Usage(QMB_USAGE_AUTO_HOST), kVertex, kAll, kDiscrete, VK_SUCCESS, 1},
        {"auto sequential write, transfer only", withBar, Usage(QMB_USAGE_AUTO, QMB_ALLOC_HOST_SEQUENTIAL_WRITE), kTransfer, kAll, kDiscrete, VK_SUCCESS, 1},
        {"auto sequential write, device access", withBar, Usage(QMB_USAGE_AUTO, QMB_ALLOC_HOST_SEQUENTIAL_WRITE), kVertex, kAll, kDiscrete, VK_SUCCESS, 2},
        {"auto random access needs cached", threeWay, Usage(QMB_USAGE_AUTO, QMB_ALLOC_HOST_RANDOM_ACCESS), kVertex, kAll, kDiscrete, VK_SUCCESS, 2},
        {"auto random access or transfer", threeWay, Usage(QMB_USAGE_AUTO, QMB_ALLOC_HOST_RANDOM_ACCESS | QMB_ALLOC_HOST_ACCESS_OR_TRANSFER), kVertex, kAll, kDiscrete, VK_SUCCESS, 0},
    };

    for (const TypeChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVulkan fake;
        fake.properties.deviceType = c.deviceType;
        std::vector<std::pair<VkMemoryPropertyFlags, uint32_t>> types;
        for (VkMemoryPropertyFlags flags : c.types) {
            // The second member is the heap index; each type sits in the one heap created below.
            types.emplace_back(flags, 0);
        }
        fake.SetMemory({8 * kGiB}, types);
        const QmbVulkanFunctions functions = fake.Functions();
        QmbAllocatorCreateInfo createInfo{};
        createInfo.VulkanFunctions = &functions;
        ::QmbAllocator handle = nullptr;
        ASSERT_EQ(qmbCreateAllocator(&createInfo, &handle), VK_SUCCESS);
        // Starts at an impossible index, so a result that was never written cannot pass for type
        // 0.
        uint32_t type = UINT32_MAX;
        EXPECT_EQ(QmbAllocator::FromHandle(handle)->FindMemoryTypeIndex(c.typeBits, c.info, c.resourceUsage, &type),
                  c.result);
        if (c.result == VK_SUCCESS) {
            EXPECT_EQ(type, c.expectedType);
        }
        // There is no fixture to clean up here, so each row destroys its own allocator.
        qmbDestroyAllocator(handle);
    }
}

// The allocator is created without flags, so type 0, the device-coherent one, must be left out of
// the usable types and get no block vector.
TEST_F(AllocatorFake, DeviceCoherentTypesNeedTheirFlag)
{
    m_fake.SetMemory({8 * kGiB}, {{kDeviceLocal | VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD, 0}, {kDeviceLocal, 0}});
    Create();
    // The mask keeps the two types that exist; bits above them are not part of the check. 0x2
    // means that only type 1 remains.
    EXPECT_EQ(m_allocator->GlobalMemoryTypeBits() & 0x3u, 0x2u);
    EXPECT_EQ(m_allocator->BlockVector(0), nullptr);
}

// Two types with the same properties on separate heaps. Type 0 would win the tie by index, so
// landing in type 1 shows that a driver failure moves the search on rather than ending it.
TEST_F(AllocatorFake, FallsBackToTheNextTypeWhenOneFails)
{
    m_fake.SetMemory({8 * kGiB, 8 * kGiB}, {{kDeviceLocal, 0}, {kDeviceLocal, 1}});
    Create();
    m_fake.failAllocation = [](VkDeviceSize, uint32_t type) { return type == 0; };
    QmbAllocation* allocation = Allocate(kMiB);
    ASSERT_NE(allocation, nullptr);
    EXPECT_EQ(allocation->MemoryTypeIndex(), 1u);

    m_fake.failAllocation = [](VkDeviceSize, uint32_t) { return true; };
    // 300 MiB is larger than a 256 MiB block, so the block already opened in type 1 cannot serve
    // the request, and with each driver call failing the error must reach the caller.
    EXPECT_EQ(TryAllocate(300 * kMiB, Usage(QMB_USAGE_DEVICE_ONLY)), VK_ERROR_OUT_OF_DEVICE_MEMORY);
}

// [SECTION] Block sizes, retries and the dedicated choice

TEST_F(AllocatorFake, FirstBlocksGrowFromAnEighth)
{
    Create();
    // 1 MiB requests fill a 32 MiB block, then 64, 128 and finally 256 MiB blocks.
    for (int i = 0; i < 32 + 64 + 128 + 1; ++i) {
        Allocate(kMiB);
    }
    // The preferred size is 256 MiB and an eighth of it is 32 MiB. The first 32 + 64 + 128 = 224
    // requests fill three blocks exactly, and the 225th opens the full-sized one.
    const std::vector<VkDeviceSize> expected = {32 * kMiB, 64 * kMiB, 128 * kMiB, 256 * kMiB};
    EXPECT_EQ(m_fake.SuccessfulSizes(), expected);
}

TEST_F(AllocatorFake, PreferredBlockSizeFollowsTheHeap)
{
    // limit is the heap size limit given to the allocator, where VK_WHOLE_SIZE means none.
    struct Case {
        VkDeviceSize heapSize;
        VkDeviceSize limit;
        VkDeviceSize blockSize;
    };
    // Heaps up to 1 GiB give an eighth of their size and the 8 GiB heap gives 256 MiB. A limit
    // counts as the heap size, so 8 GiB limited to 512 MiB behaves like the first row. For 100
    // bytes an eighth is 12, which comes out as 32.
    const Case cases[] = {{512 * kMiB, VK_WHOLE_SIZE, 64 * kMiB},
                          {kGiB, VK_WHOLE_SIZE, 128 * kMiB},
                          {8 * kGiB, VK_WHOLE_SIZE, 256 * kMiB},
                          {8 * kGiB, 512 * kMiB, 64 * kMiB},
                          {100, VK_WHOLE_SIZE, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heapSize);
        m_fake.SetMemory({c.heapSize}, {{kDeviceLocal, 0}});
        Create(0, &c.limit);
        EXPECT_EQ(m_allocator->PreferredBlockSize(0), c.blockSize);
        // The handle and the pointer are cleared because Create runs again for the next row, and
        // after the last row TearDown must not use a destroyed allocator.
        qmbDestroyAllocator(m_handle);
        m_handle = nullptr;
        m_allocator = nullptr;
    }
}

struct RetryCase {
    const char* name;
    std::vector<VkDeviceSize> setup; // made before the driver starts failing
    // An empty function, written as nullptr in the table, lets the driver calls succeed.
    std::function<bool(VkDeviceSize, uint32_t)> fail;
    VkDeviceSize size;
    uint32_t flags;
    VkResult result;
    std::vector<VkDeviceSize> attempts; // vkAllocateMemory sizes after the setup
};

// Checks the exact sequence of sizes requested from the driver, so both the choice between block
// and dedicated memory and the order of the retries are fixed here.
TEST(AllocatorRetries, HalvingDedicatedAndNoNewMemory)
{
    const auto always = [](VkDeviceSize, uint32_t) { return true; };
    // In the first row the setup fills a 128 MiB block (40 + 88), so a new block starts at 256
    // MiB, is halved three times down to 32, and then 1 MiB is tried alone. For 100 MiB, one
    // halving gives 128 and the next would give 64, which is too small. 200 MiB is more than half
    // a block, so dedicated memory comes first.
    const RetryCase cases[] = {
        {"small request after a full 128 MiB block halves three times, then tries dedicated",
         {40 * kMiB, 88 * kMiB}, always, kMiB, 0, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         {256 * kMiB, 128 * kMiB, 64 * kMiB, 32 * kMiB, kMiB}},
        {"100 MiB halves once only", {}, always, 100 * kMiB, 0, VK_ERROR_OUT_OF_DEVICE_MEMORY,
         {256 * kMiB, 128 * kMiB, 100 * kMiB}},
        {"100 MiB falls back to dedicated memory", {},
         [](VkDeviceSize size, uint32_t) { return size > 100 * kMiB; }, 100 * kMiB, 0, VK_SUCCESS,
         {256 * kMiB, 128 * kMiB, 100 * kMiB}},
        {"200 MiB goes dedicated first, then to a block", {},
         [](VkDeviceSize size, uint32_t) { return size == 200 * kMiB; }, 200 * kMiB, 0, VK_SUCCESS,
         {200 * kMiB, 256 * kMiB}},
        {"NO_NEW_MEMORY above the block size", {}, nullptr, 300 * kMiB, QMB_ALLOC_NO_NEW_MEMORY,
         VK_ERROR_OUT_OF_DEVICE_MEMORY, {}},
        {"NO_NEW_MEMORY with no block yet", {}, nullptr, kMiB, QMB_ALLOC_NO_NEW_MEMORY,
         VK_ERROR_OUT_OF_DEVICE_MEMORY, {}},
        {"DEDICATED with NO_NEW_MEMORY", {}, nullptr, kMiB, QMB_ALLOC_DEDICATED | QMB_ALLOC_NO_NEW_MEMORY,
         VK_ERROR_FEATURE_NOT_PRESENT, {}},
        {"DEDICATED always gets its own memory", {}, nullptr, kMiB, QMB_ALLOC_DEDICATED, VK_SUCCESS, {kMiB}},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVulkan fake;
        const QmbVulkanFunctions functions = fake.Functions();
        QmbAllocatorCreateInfo createInfo{};
        createInfo.VulkanFunctions = &functions;
        ::QmbAllocator handle = nullptr;
        ASSERT_EQ(qmbCreateAllocator(&createInfo, &handle), VK_SUCCESS);
        QmbAllocator* allocator = QmbAllocator::FromHandle(handle);

        std::vector<QmbAllocation*> live;
        // Makes the same kind of request as the fixture's TryAllocate, with live taking the place
        // of m_live.
        auto allocate = [&](VkDeviceSize size, uint32_t flags) {
            const VkMemoryRequirements requirements{size, 256, UINT32_MAX};
            QmbAllocation* allocation = nullptr;
            const VkResult result = allocator->AllocateMemory(
                requirements, false, false, VK_NULL_HANDLE, VK_NULL_HANDLE, kQmbResourceUsageNotGiven,
                Usage(QMB_USAGE_DEVICE_ONLY, flags), QmbSuballocationKind::Buffer, 1, &allocation);
            if (result == VK_SUCCESS) {
                live.push_back(allocation);
            }
            return result;
        };
        for (VkDeviceSize size : c.setup) {
            ASSERT_EQ(allocate(size, 0), VK_SUCCESS);
        }
        // Drops the calls made by the setup, so that the attempts compared below belong to the
        // measured request alone. The failure hook is installed after the setup for the same
        // reason: the setup has to succeed.
        fake.ClearCalls();
        fake.failAllocation = c.fail;
        EXPECT_EQ(allocate(c.size, c.flags), c.result);
        EXPECT_EQ(fake.AttemptedSizes(), c.attempts);
        // live also holds the setup's allocations, so this empties the blocks before the allocator
        // goes away.
        allocator->FreeAllocations(live.size(), live.data());
        qmbDestroyAllocator(handle);
        EXPECT_EQ(fake.liveMemory.load(), 0);
    }
}

// The limit is three quarters of the device's maximum, rounded down. For 4294967295 a 32-bit
// multiplication by 3 would wrap to 4294967293 and give 1073741823 instead of 3221225471.
TEST(AllocatorLimits, DedicatedCountLimitHasNoOverflow)
{
    EXPECT_EQ(QmbDedicatedAllocationCountLimit(4294967295u), 3221225471u);
    EXPECT_EQ(QmbDedicatedAllocationCountLimit(4096u), 3072u);
    EXPECT_EQ(QmbDedicatedAllocationCountLimit(4u), 3u);
}

TEST_F(AllocatorFake, NearTheMemoryObjectLimitLargeRequestsShareBlocks)
{
    m_fake.properties.limits.maxMemoryAllocationCount = 4;
    Create();
    // With a maximum of 4 the limit is 3. The fourth request sees three live objects, which is not
    // above the limit, so it still gets dedicated memory.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Allocate(200 * kMiB)->Type(), QmbAllocation::AllocationType::Dedicated);
    }
    // Four live memory objects is above 3/4 of 4: the next large request goes to a block.
    EXPECT_EQ(Allocate(200 * kMiB)->Type(), QmbAllocation::AllocationType::Block);
}

// [SECTION] Mapping

TEST_F(AllocatorFake, HysteresisKeepsABusyBlockMapped)
{
    // The only type is both device local and host visible, so the device-only requests that
    // Allocate makes by default can be mapped.
    m_fake.SetMemory({8 * kGiB}, {{kDeviceLocal | kHostVisible | kHostCoherent, 0}});
    Create();
    QmbAllocation* a = Allocate(kMiB);
    QmbMemoryBlock* block = a->Block();
    ASSERT_NE(block, nullptr);

    for (int pair = 1; pair <= 4; ++pair) {
        void* data = nullptr;
        ASSERT_EQ(m_allocator->Map(a, &data), VK_SUCCESS);
        // The block is mapped as a whole, and an allocation's pointer is the block's base plus its
        // own offset.
        EXPECT_EQ(data, static_cast<char*>(block->MappedData()) + a->Offset());
        m_allocator->Unmap(a);
        SCOPED_TRACE(pair);
        EXPECT_EQ(m_fake.mapCount.load(), pair);
        // The first three pairs map and unmap for real. By the fourth unmap the block has seen
        // seven such calls, four maps and three unmaps, and it now holds an extra mapping, so the
        // count stays at 3.
        EXPECT_EQ(m_fake.unmapCount.load(), pair < 4 ? pair : 3) << "the fourth unmap keeps the mapping";
    }
    // The extra mapping is kept apart from the users' count: the block is still mapped although
    // MapCount is 0.
    EXPECT_EQ(block->Hysteresis().ExtraMapping(), 1u);
    EXPECT_NE(block->MappedData(), nullptr);
    EXPECT_EQ(block->MapCount(), 0u);

    // Allocations and frees while extra-mapped count as major steps; the seventh drops the mapping.
    QmbAllocation* b = Allocate(kMiB);
    QmbAllocation* c = Allocate(kMiB);
    QmbAllocation* d = Allocate(kMiB);
    Free(b);
    Free(c);
    Free(d);
    // Three allocations and three frees make six steps, one short of the change, so the block must
    // still be mapped.
    EXPECT_EQ(m_fake.unmapCount.load(), 3);
    Free(a);
    EXPECT_EQ(m_fake.unmapCount.load(), 4);
    // Reading the block after its last allocation is gone works because the allocator keeps one
    // empty block instead of freeing it.
    EXPECT_EQ(block->MappedData(), nullptr);
}

// Dedicated memory counts its users: the first Map calls the driver, later ones return the same
// pointer, and the last Unmap releases the mapping at once, without the delay that blocks have.
TEST_F(AllocatorFake, DedicatedMappingIsCounted)
{
    m_fake.SetMemory({8 * kGiB}, {{kHostVisible | kHostCoherent, 0}});
    Create();
    QmbAllocation* allocation = Allocate(kMiB, Usage(QMB_USAGE_HOST_ONLY, QMB_ALLOC_DEDICATED));
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(m_allocator->Map(allocation, &first), VK_SUCCESS);
    ASSERT_EQ(m_allocator->Map(allocation, &second), VK_SUCCESS);
    EXPECT_EQ(first, second);
    EXPECT_EQ(m_fake.mapCount.load(), 1);
    m_allocator->Unmap(allocation);
    EXPECT_EQ(m_fake.unmapCount.load(), 0);
    m_allocator->Unmap(allocation);
    EXPECT_EQ(m_fake.unmapCount.load(), 1);
    m_allocator->Unmap(allocation); // one too many changes nothing
    EXPECT_EQ(m_fake.unmapCount.load(), 1);

    void* data = nullptr;
    for (int i = 0; i < 255; ++i) {
        ASSERT_EQ(m_allocator->Map(allocation, &data), VK_SUCCESS);
    }
    // 255 is the highest count, so the 256th Map is refused. The refusal must not change the
    // count, as exactly 255 Unmaps then bring the second driver unmap.
    EXPECT_EQ(m_allocator->Map(allocation, &data), VK_ERROR_MEMORY_MAP_FAILED);
    for (int i = 0; i < 255; ++i) {
        m_allocator->Unmap(allocation);
    }
    EXPECT_EQ(m_fake.unmapCount.load(), 2);
}

// A persistent map on memory the host cannot see is not an error: the flag is dropped and the
// allocation succeeds. On host-visible memory the mapping is there without any call to Map.
TEST_F(AllocatorFake, PersistentMapIsDroppedOnDeviceOnlyTypes)
{
    m_fake.SetMemory({8 * kGiB}, {{kDeviceLocal, 0}, {kHostVisible | kHostCoherent, 0}});
    Create();
    QmbAllocation* deviceOnly = Allocate(kMiB, Usage(QMB_USAGE_DEVICE_ONLY, QMB_ALLOC_PERSISTENT_MAP));
    EXPECT_FALSE(deviceOnly->IsPersistentMap());
    EXPECT_EQ(m_fake.mapCount.load(), 0);
    QmbAllocation* hostOnly = Allocate(kMiB, Usage(QMB_USAGE_HOST_ONLY, QMB_ALLOC_PERSISTENT_MAP));
    EXPECT_TRUE(hostOnly->IsPersistentMap());
    EXPECT_NE(hostOnly->MappedData(), nullptr);
    EXPECT_EQ(m_fake.mapCount.load(), 1);
}

// [SECTION] Flushing non-coherent memory

TEST(FlushRange, WidenedToAtomsAndKeptInsideTheMemory)
{
    struct Case {
        const char* name;
        // Holds, in order, whether the memory is dedicated, the allocation's size, its offset in
        // the memory, and the size of the whole memory.
        QmbFlushPlacement placement;
        VkDeviceSize offset, size;
        // The expected range counts from the start of the device memory, while offset and size
        // above count from the start of the allocation.
        VkDeviceSize rangeOffset, rangeSize;
    };
    const QmbFlushPlacement dedicated256{true, 256, 0, 256};
    const QmbFlushPlacement inBlock{false, 200, 128, 300}; // 200 bytes at 128 of a 300-byte block
    // With 64-byte atoms, bytes 70 to 80 widen to 64 to 128. In the block, the allocation's offset
    // of 128 moves that to 192. The rest from 150 starts at 128 + 128 = 256 and is cut at the
    // block's end, 300, leaving 44 bytes. Bytes 60 to 70 touch two atoms, hence 128.
    const Case cases[] = {
        {"dedicated, inside one atom", dedicated256, 70, 10, 64, 64},
        {"dedicated, whole", dedicated256, 0, VK_WHOLE_SIZE, 0, 256},
        {"dedicated, rest from an offset", dedicated256, 100, VK_WHOLE_SIZE, 64, 192},
        {"dedicated, clamped at the end", dedicated256, 250, 10, 192, 64},
        {"block, moved by the allocation's offset", inBlock, 70, 10, 192, 64},
        {"block, whole rest clamped at the block's end", inBlock, 150, VK_WHOLE_SIZE, 256, 44},
        {"block, across two atoms", inBlock, 60, 10, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VkDeviceSize offset = 0, size = 0;
        QmbComputeFlushRange(c.placement, 64, c.offset, c.size, &offset, &size);
        EXPECT_EQ(offset, c.rangeOffset);
        EXPECT_EQ(size, c.rangeSize);
    }
}

TEST_F(AllocatorFake, FlushReachesVulkanOnlyForNonCoherentMemory)
{
    // Host visible but not coherent, the one combination for which a flush has to reach the
    // driver.
    m_fake.SetMemory({8 * kGiB}, {{kHostVisible, 0}});
    Create();
    QmbAllocation* dedicated = Allocate(256, Usage(QMB_USAGE_HOST_TO_DEVICE, QMB_ALLOC_DEDICATED));
    ASSERT_EQ(dedicated->Type(), QmbAllocation::AllocationType::Dedicated);
    EXPECT_EQ(qmbFlushAllocation(m_handle, reinterpret_cast<::QmbAllocation>(dedicated), 70, 10), VK_SUCCESS);
    // A size of zero succeeds without a driver call, as the total of two below confirms.
    EXPECT_EQ(qmbFlushAllocation(m_handle, reinterpret_cast<::QmbAllocation>(dedicated), 70, 0), VK_SUCCESS);
    EXPECT_EQ(qmbFlushAllocation(m_handle, reinterpret_cast<::QmbAllocation>(dedicated), 256, 10), VK_SUCCESS)
        << "an offset past the allocation flushes nothing";

    // Unaligned requests in one block: the block vector keeps each allocation on an atom, which
    // the block-case range relies on.
    QmbAllocation* inBlock[2] = {};
    // An alignment of 1 leaves it to the allocator to enforce the atom. Placed directly behind the
    // first 200 bytes, the second allocation would start at 200, which is 8 bytes past an atom
    // boundary.
    const VkMemoryRequirements requirements{200, 1, UINT32_MAX};
    for (QmbAllocation*& allocation : inBlock) {
        ASSERT_EQ(m_allocator->AllocateMemory(requirements, false, false, VK_NULL_HANDLE, VK_NULL_HANDLE,
                                              kQmbResourceUsageNotGiven, Usage(QMB_USAGE_HOST_TO_DEVICE),
                                              QmbSuballocationKind::Buffer, 1, &allocation),
                  VK_SUCCESS);
        // Added by hand, because TryAllocate fixes the alignment at 256 and cannot be used here.
        m_live.push_back(allocation);
    }
    ASSERT_EQ(inBlock[0]->Block(), inBlock[1]->Block());
    const VkDeviceSize second = inBlock[1]->Offset();
    EXPECT_NE(second, 0u);
    EXPECT_EQ(second % 64, 0u);
    EXPECT_EQ(qmbFlushAllocation(m_handle, reinterpret_cast<::QmbAllocation>(inBlock[1]), 70, 10), VK_SUCCESS);

    // Four flushes were requested, and only the first and the last cover any bytes. The assertions
    // stop the test before the indexing below if a range is absent.
    ASSERT_EQ(m_fake.flushCount.load(), 2);
    ASSERT_EQ(m_fake.flushedRanges.size(), 2u);
    const VkMappedMemoryRange& first = m_fake.flushedRanges[0];
    EXPECT_EQ(first.sType, VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
    EXPECT_EQ(first.memory, dedicated->Memory());
    EXPECT_EQ(first.offset, 64u);
    EXPECT_EQ(first.size, 64u);
    const VkMappedMemoryRange& last = m_fake.flushedRanges[1];
    EXPECT_EQ(last.memory, inBlock[1]->Block()->Memory());
    // Bytes 70 to 80 widen to offset 64 inside the allocation, and its place in the block is added
    // to that.
    EXPECT_EQ(last.offset, second + 64);
    EXPECT_EQ(last.size, 64u);
}

TEST_F(AllocatorFake, CoherentOrDeviceOnlyMemoryIsNeverFlushed)
{
    m_fake.SetMemory({8 * kGiB}, {{kHostVisible | kHostCoherent, 0}, {kDeviceLocal, 0}});
    Create();
    QmbAllocation* coherent = Allocate(kMiB, Usage(QMB_USAGE_HOST_TO_DEVICE));
    QmbAllocation* deviceOnly = Allocate(kMiB, Usage(QMB_USAGE_DEVICE_ONLY));
    // Makes sure that the two allocations really test different types, the coherent one and the
    // one the host cannot see.
    ASSERT_NE(coherent->MemoryTypeIndex(), deviceOnly->MemoryTypeIndex());
    for (QmbAllocation* allocation : {coherent, deviceOnly}) {
        EXPECT_EQ(qmbFlushAllocation(m_handle, reinterpret_cast<::QmbAllocation>(allocation), 0, VK_WHOLE_SIZE),
                  VK_SUCCESS);
    }
    EXPECT_EQ(m_fake.flushCount.load(), 0);
    // A null allocator handle gives an error code instead of being dereferenced.
    EXPECT_EQ(qmbFlushAllocation(nullptr, reinterpret_cast<::QmbAllocation>(coherent), 0, 1),
              VK_ERROR_INITIALIZATION_FAILED);
}

// [SECTION] Empty-block release, budget and heap limits

TEST_F(AllocatorFake, KeepsAtMostOneEmptyBlock)
{
    Create();
    // Two of these leave 28 MiB of the 128 MiB block free, too little for the third.
    QmbAllocation* a = Allocate(50 * kMiB); // a 128 MiB block holds two
    QmbAllocation* b = Allocate(50 * kMiB);
    QmbAllocation* c = Allocate(50 * kMiB); // the third opens a second block
    ASSERT_EQ(a->Block(), b->Block());
    ASSERT_NE(a->Block(), c->Block());
    Free(a);
    Free(b);
    EXPECT_EQ(m_fake.freeCount.load(), 0) << "the only empty block is kept";
    Free(c);
    EXPECT_EQ(m_fake.freeCount.load(), 1) << "a second empty block is released";
    // Both blocks are empty by now, so exactly one release must have happened, and the vector must
    // have forgotten the released block.
    EXPECT_EQ(m_allocator->BlockVector(0)->BlockCount(), 1u);
}

TEST_F(AllocatorFake, EmptyBlockIsReleasedWhenOverBudget)
{
    m_fake.SetMemory({kGiB}, {{kDeviceLocal, 0}});
    Create();
    // A 1 GiB heap has 128 MiB blocks, and the first one is an eighth of that, 16 MiB. Together
    // with the 810 MiB below, usage is 826 MiB against a budget of 819.2 MiB.
    QmbAllocation* small = Allocate(kMiB);
    Allocate(810 * kMiB, Usage(QMB_USAGE_DEVICE_ONLY, QMB_ALLOC_DEDICATED)); // budget is 80 % of 1 GiB
    // Confirms that the heap is over budget; otherwise the lone empty block would be kept and the
    // test would prove nothing.
    ASSERT_GE(Budget().usage, Budget().budget);
    Free(small);
    // The single release is the emptied block, as the dedicated memory is still live.
    EXPECT_EQ(m_fake.freeCount.load(), 1);
    EXPECT_EQ(m_allocator->BlockVector(0)->BlockCount(), 0u);
}

TEST_F(AllocatorFake, WithinBudgetRefusesDedicatedMemoryAboveTheBudget)
{
    m_fake.SetMemory({kGiB}, {{kDeviceLocal, 0}});
    Create();
    const QmbAllocationCreateInfo info = Usage(QMB_USAGE_DEVICE_ONLY, QMB_ALLOC_DEDICATED | QMB_ALLOC_WITHIN_BUDGET);
    EXPECT_EQ(TryAllocate(900 * kMiB, info), VK_ERROR_OUT_OF_DEVICE_MEMORY); // the budget is 819.2 MiB
    // The refusal comes from the allocator's own budget check, before any driver call. 800 MiB,
    // tried next, is below the budget and goes through.
    EXPECT_TRUE(m_fake.AttemptedSizes().empty());
    EXPECT_EQ(TryAllocate(800 * kMiB, info), VK_SUCCESS);
}

TEST_F(AllocatorFake, BudgetWithoutTheExtensionIsEightyPercent)
{
    m_fake.SetMemory({10 * kGiB}, {{kDeviceLocal, 0}});
    Create();
    QmbAllocation* allocation = Allocate(kMiB);
    const QmbHeapBudget budget = Budget();
    EXPECT_EQ(budget.budget, 8 * kGiB);
    EXPECT_EQ(budget.blockCount, 1u);
    // One block is open, the first, at an eighth of the 256 MiB preferred size: 32 MiB.
    EXPECT_EQ(budget.blockBytes, 256 * kMiB / 8);
    // Without the extension no usage is reported by the driver, so the allocator's own block bytes
    // stand in for it.
    EXPECT_EQ(budget.usage, budget.blockBytes);
    EXPECT_EQ(budget.allocationCount, 1u);
    EXPECT_EQ(budget.allocationBytes, kMiB);
    Free(allocation);
    // Only the allocation's bytes disappear; the emptied block is within budget and may stay.
    EXPECT_EQ(Budget().allocationBytes, 0u);
}

TEST_F(AllocatorFake, BudgetExtensionValuesAreClamped)
{
    struct Case {
        VkDeviceSize reported;
        VkDeviceSize expected;
    };
    // A reported budget of 0 falls back to 80 % of the heap, 20 GiB is cut to the heap's 10 GiB,
    // and 3 GiB is plausible and taken as it is.
    const Case cases[] = {{0, 8 * kGiB}, {20 * kGiB, 10 * kGiB}, {3 * kGiB, 3 * kGiB}};
    m_fake.SetMemory({10 * kGiB}, {{kDeviceLocal, 0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        // Written before Create, so the allocator has no older value to answer from.
        m_fake.heapBudget[0] = c.reported;
        Create(QMB_ALLOCATOR_MEMORY_BUDGET);
        EXPECT_EQ(Budget().budget, c.expected);
        qmbDestroyAllocator(m_handle);
        m_handle = nullptr;
        m_allocator = nullptr;
    }
}

TEST_F(AllocatorFake, ExtrapolatedUsageNeverWrapsBelowZero)
{
    m_fake.heapUsage[0] = kMiB;
    m_fake.heapBudget[0] = 4 * kGiB;
    Create(QMB_ALLOCATOR_MEMORY_BUDGET);
    QmbAllocation* big = Allocate(64 * kMiB, Usage(QMB_USAGE_DEVICE_ONLY, QMB_ALLOC_DEDICATED));
    m_allocator->UpdateVulkanBudget(); // fetched with 64 MiB of blocks and 1 MiB reported
    QmbAllocation* more = Allocate(32 * kMiB, Usage(QMB_USAGE_DEVICE_ONLY, QMB_ALLOC_DEDICATED));
    // Usage is the reported 1 MiB plus the change in block bytes since the fetch: 1 + (96 - 64) =
    // 33 MiB.
    EXPECT_EQ(Budget().usage, kMiB + 32 * kMiB);
    Free(big);
    Free(more);
    // Now the same sum is 1 + (0 - 64), which is below zero. In unsigned arithmetic it would wrap
    // to a huge usage, so it has to stop at 0.
    EXPECT_EQ(Budget().usage, 0u);
    // With usage at 0 a new block still fits the budget.
    EXPECT_EQ(Allocate(kMiB)->Type(), QmbAllocation::AllocationType::Block);
}

TEST_F(AllocatorFake, BudgetIsRefetchedAfterThirtyOperations)
{
    m_fake.heapBudget[0] = 4 * kGiB;
    Create(QMB_ALLOCATOR_MEMORY_BUDGET);
    // Changed after Create, so a query answered from the cached values would still give 4 GiB.
    m_fake.heapBudget[0] = 2 * kGiB;
    std::vector<QmbAllocation*> allocations;
    // 29 requests of 1 MiB fit into the first 32 MiB block, so just one block is created and the
    // count of operations is exact.
    for (int i = 0; i < 29; ++i) {
        allocations.push_back(Allocate(kMiB));
    }
    // 29 allocations and one block: 30 operations, so this query fetches again.
    EXPECT_EQ(Budget().budget, 2 * kGiB);
}

TEST_F(AllocatorFake, HeapLimitHoldsUnderConcurrentAllocations)
{
    // One 64 MiB request fits under the limit and two would need 128 MiB, so exactly one of the
    // eight threads may succeed, whatever their order.
    const VkDeviceSize limit = 100 * kMiB;
    Create(0, &limit);
    constexpr int kThreads = 8;
    std::atomic<int> successes{0};
    // Sized in advance, so each thread writes its own element and the vector never reallocates
    // under them.
    std::vector<VkDeviceMemory> memories(kThreads, VK_NULL_HANDLE);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            VkMemoryAllocateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            info.allocationSize = 64 * kMiB;
            info.memoryTypeIndex = 0;
            if (m_allocator->AllocateDeviceMemory(&info, &memories[static_cast<size_t>(i)]) == VK_SUCCESS) {
                ++successes;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(successes.load(), 1);
    EXPECT_EQ(Budget().blockBytes, 64 * kMiB);
    // The seven losing threads must be turned away by the limit before they reach the driver, so
    // the fake sees one attempt.
    EXPECT_EQ(m_fake.AttemptedSizes().size(), 1u);
    EXPECT_EQ(m_allocator->DeviceMemoryCount(), 1u);
    for (VkDeviceMemory memory : memories) {
        if (memory != VK_NULL_HANDLE) {
            // AllocateDeviceMemory does not touch m_live, so the memory is returned here with the
            // same type and size, and the heap's block bytes drop back to 0.
            m_allocator->FreeDeviceMemory(0, 64 * kMiB, memory);
        }
    }
    EXPECT_EQ(Budget().blockBytes, 0u);
}

TEST_F(AllocatorFake, ConcurrentTrafficKeepsTheCountsConsistent)
{
    m_fake.SetMemory({8 * kGiB}, {{kDeviceLocal | kHostVisible | kHostCoherent, 0}});
    Create();
    constexpr int kThreads = 8;
    constexpr int kSteps = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            // Each thread frees only what it allocated itself, so the allocator and the fake are
            // the only things shared.
            std::vector<QmbAllocation*> mine;
            uint32_t state = static_cast<uint32_t>(t) + 1;
            for (int step = 0; step < kSteps; ++step) {
                // A small linear congruential generator whose unsigned overflow wraps by
                // definition. Each thread seeds it with its own number, so its sequence of values
                // is the same in each run and only the interleaving varies.
                state = state * 1664525u + 1013904223u;
                // Allocates on roughly two steps out of three, so the lists grow and the blocks
                // stay in use. An empty list forces an allocation, which also keeps the modulo by
                // mine.size() below from dividing by zero.
                if (mine.empty() || state % 3 != 0) {
                    // Gives sizes from 1 byte to 2 MiB; the added 1 rules out a request for zero
                    // bytes.
                    const VkMemoryRequirements requirements{(state >> 8) % (2 * kMiB) + 1, 256, UINT32_MAX};
                    QmbAllocation* allocation = nullptr;
                    const QmbAllocationCreateInfo info = Usage(QMB_USAGE_HOST_TO_DEVICE);
                    if (m_allocator->AllocateMemory(requirements, false, false, VK_NULL_HANDLE, VK_NULL_HANDLE,
                                                    kQmbResourceUsageNotGiven, info, QmbSuballocationKind::Buffer,
                                                    1, &allocation) == VK_SUCCESS) {
                        void* data = nullptr;
                        if (m_allocator->Map(allocation, &data) == VK_SUCCESS) {
                            // Undone at once, so no allocation is still mapped by its user when it
                            // is freed.
                            m_allocator->Unmap(allocation);
                        }
                        mine.push_back(allocation);
                    }
                } else {
                    QmbAllocation* allocation = mine[state % mine.size()];
                    std::erase(mine, allocation);
                    m_allocator->FreeAllocations(1, &allocation);
                }
            }
            m_allocator->FreeAllocations(mine.size(), mine.data());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Read after the joins, when no thread changes the counters any more. Lost updates in the
    // concurrent phase would leave them different from zero.
    const QmbHeapBudget budget = Budget();
    EXPECT_EQ(budget.allocationCount, 0u);
    EXPECT_EQ(budget.allocationBytes, 0u);
    EXPECT_EQ(budget.blockCount, 1u) << "one empty block is kept";
    // The vector's own count has to agree with the budget's block count, as the two are reported
    // separately.
    EXPECT_EQ(m_allocator->BlockVector(0)->BlockCount(), 1u);
    EXPECT_TRUE(m_allocator->BlockVector(0)->Block(0)->Metadata()->Validate());
}

// [SECTION] The flat interface

TEST_F(AllocatorFake, DeviceAddressFlagOnlyWhereABufferMayNeedIt)
{
    Create(QMB_ALLOCATOR_BUFFER_DEVICE_ADDRESS);
    // Gives each resource memory of its own, so the single driver call recorded in a row belongs
    // to that row's buffer or image.
    m_fake.requiresDedicated = true;
    struct Case {
        const char* name;
        bool image;
        // Holds image usage bits when image is true; both Vulkan flag types are the same
        // underlying integer.
        VkBufferUsageFlags usage;
        bool expectFlag;
    };
    const Case cases[] = {
        {"dedicated buffer with device address", false,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT, true},
        {"dedicated buffer without", false, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, false},
        {"dedicated image", true, VK_IMAGE_USAGE_SAMPLED_BIT, false},
    };
    const QmbAllocationCreateInfo info = Usage(QMB_USAGE_DEVICE_ONLY);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_fake.ClearCalls();
        ::QmbAllocation allocation = nullptr;
        if (c.image) {
            VkImageCreateInfo imageInfo{};
            imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            imageInfo.extent = {16, 16, 1};
            imageInfo.mipLevels = 1;
            imageInfo.arrayLayers = 1;
            imageInfo.usage = c.usage;
            VkImage image = VK_NULL_HANDLE;
            ASSERT_EQ(qmbCreateImage(m_handle, &imageInfo, &info, &image, &allocation, nullptr), VK_SUCCESS);
            // Destroying the resource first does no harm to the checks, since the fake's record of
            // the allocate call stays until ClearCalls.
            qmbDestroyImage(m_handle, image, allocation);
        } else {
            VkBufferCreateInfo bufferInfo{};
            bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            bufferInfo.size = 4096;
            bufferInfo.usage = c.usage;
            VkBuffer buffer = VK_NULL_HANDLE;
            ASSERT_EQ(qmbCreateBuffer(m_handle, &bufferInfo, &info, &buffer, &allocation, nullptr), VK_SUCCESS);
            qmbDestroyBuffer(m_handle, buffer, allocation);
        }
        // Held until the end of the iteration, so it is released before the next row clears the
        // calls.
        std::lock_guard lock(m_fake.callsMutex);
        ASSERT_EQ(m_fake.allocateCalls.size(), 1u);
        EXPECT_EQ(m_fake.allocateCalls[0].deviceAddressFlag, c.expectFlag);
        EXPECT_TRUE(m_fake.allocateCalls[0].dedicatedInfo);
    }
    // Back to ordinary requirements, so that the next request opens a block.
    m_fake.requiresDedicated = false;
    m_fake.ClearCalls();
    Allocate(kMiB);
    std::lock_guard lock(m_fake.callsMutex);
    ASSERT_EQ(m_fake.allocateCalls.size(), 1u);
    EXPECT_TRUE(m_fake.allocateCalls[0].deviceAddressFlag) << "every block may hold such a buffer";
}

TEST_F(AllocatorFake, CreateFunctionsRejectBadDescriptionsAndCleanUp)
{
    Create();
    const QmbAllocationCreateInfo info = Usage(QMB_USAGE_DEVICE_ONLY);
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ::QmbAllocation allocation = nullptr;
    // Rejected because the buffer size is still zero.
    EXPECT_EQ(qmbCreateBuffer(m_handle, &bufferInfo, &info, &buffer, &allocation, nullptr),
              VK_ERROR_INITIALIZATION_FAILED);
    bufferInfo.size = 256;
    // Device addresses need the matching allocator flag, and Create was called without it, so this
    // usage is refused even though the size is now valid.
    bufferInfo.usage = VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    EXPECT_EQ(qmbCreateBuffer(m_handle, &bufferInfo, &info, &buffer, &allocation, nullptr),
              VK_ERROR_INITIALIZATION_FAILED);

    VkImageCreateInfo imageInfo{};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.extent = {16, 16, 1};
    // An image without mip levels is refused in the same way as an empty buffer.
    imageInfo.mipLevels = 0;
    imageInfo.arrayLayers = 1;
    VkImage image = VK_NULL_HANDLE;
    EXPECT_EQ(qmbCreateImage(m_handle, &imageInfo, &info, &image, &allocation, nullptr),
              VK_ERROR_INITIALIZATION_FAILED);

    // Allocation failure: the buffer is destroyed and both outputs are null.
    m_fake.failAllocation = [](VkDeviceSize, uint32_t) { return true; };
    // Back to a valid description, so this call gets past the checks and fails only at the memory
    // allocation.
    bufferInfo.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    EXPECT_EQ(qmbCreateBuffer(m_handle, &bufferInfo, &info, &buffer, &allocation, nullptr),
              VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(buffer, VK_NULL_HANDLE);
    EXPECT_EQ(allocation, nullptr);
    // Covers the rejected calls as well: none of them may leave a buffer or an image behind.
    EXPECT_EQ(m_fake.liveBuffers.load(), 0);
    EXPECT_EQ(m_fake.liveImages.load(), 0);
}

TEST_F(AllocatorFake, DestroyAcceptsNullHalves)
{
    Create();
    const QmbAllocationCreateInfo info = Usage(QMB_USAGE_DEVICE_ONLY);
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = 1024;
    bufferInfo.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ::QmbAllocation allocation = nullptr;
    QmbAllocationInfo allocationInfo{};
    ASSERT_EQ(qmbCreateBuffer(m_handle, &bufferInfo, &info, &buffer, &allocation, &allocationInfo), VK_SUCCESS);
    // The reported size is the 1024 bytes requested, not the size of the block that holds them.
    EXPECT_EQ(allocationInfo.Size, 1024u);
    EXPECT_NE(allocationInfo.DeviceMemory, VK_NULL_HANDLE);
    qmbSetAllocationName(m_handle, allocation, "vertices");
    qmbDestroyBuffer(m_handle, VK_NULL_HANDLE, allocation); // frees the allocation only
    // The buffer must outlive its allocation here, because each half is released only when its own
    // handle is passed.
    EXPECT_EQ(m_fake.liveBuffers.load(), 1);
    EXPECT_EQ(Budget().allocationCount, 0u);
    qmbDestroyBuffer(m_handle, buffer, nullptr);
    EXPECT_EQ(m_fake.liveBuffers.load(), 0);
    // A null allocator is accepted too, which TearDown relies on after tests that clear the
    // handle.
    qmbDestroyAllocator(nullptr);
}

// An API version of 0 is taken as 1.0. Memory requirements then come from the original query, and
// the 2-suffixed one, which can report dedicated needs, must not be called at all.
TEST_F(AllocatorFake, ApiVersionZeroUsesTheVersionOneQueries)
{
    Create(0, nullptr, 0);
    EXPECT_EQ(m_allocator->VulkanApiVersion(), kQmbApiVersion10);
    EXPECT_FALSE(m_allocator->UseDedicatedAllocationPath());
    const QmbAllocationCreateInfo info = Usage(QMB_USAGE_DEVICE_ONLY);
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = 1024;
    bufferInfo.usage = VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ::QmbAllocation allocation = nullptr;
    ASSERT_EQ(qmbCreateBuffer(m_handle, &bufferInfo, &info, &buffer, &allocation, nullptr), VK_SUCCESS);
    EXPECT_EQ(m_fake.requirements1Count.load(), 1);
    EXPECT_EQ(m_fake.requirements2Count.load(), 0);
    qmbDestroyBuffer(m_handle, buffer, allocation);
}

// [SECTION] Host memory of the allocator itself

struct CountingHost {
    int failAt = -1; // the allocation number that fails; -1: none
    // Counts failed requests too, and so doubles as the number of the next request.
    int allocations = 0;
    // Requests granted and not yet freed; zero at the end means that nothing leaked.
    int live = 0;
};

VKAPI_ATTR void* VKAPI_CALL CountingAlloc(void* user, size_t size, size_t alignment, VkSystemAllocationScope)
{
    auto* host = static_cast<CountingHost*>(user);
    // Compares the number before the increment, so failAt 0 refuses the first request. The count
    // starts at 0 and goes up, so -1 does not match.
    if (host->allocations++ == host->failAt) {
        return nullptr;
    }
    void* memory = nullptr;
    // posix_memalign requires an alignment that is a multiple of the pointer size, so smaller ones
    // are raised to it.
    if (posix_memalign(&memory, std::max(alignment, sizeof(void*)), size) != 0) {
        return nullptr;
    }
    ++host->live;
    return memory;
}

// Refuses each request, since the tests expect host memory to come from the allocation callback
// alone.
VKAPI_ATTR void* VKAPI_CALL CountingRealloc(void*, void*, size_t, size_t, VkSystemAllocationScope)
{
    return nullptr;
}

VKAPI_ATTR void VKAPI_CALL CountingFree(void* user, void* memory)
{
    // Vulkan allows a free callback to receive null, which must not lower the live count.
    if (memory != nullptr) {
        --static_cast<CountingHost*>(user)->live;
        free(memory);
    }
}

TEST(AllocatorHostMemory, CreationReportsHostAllocationFailure)
{
    FakeVulkan fake;
    const QmbVulkanFunctions functions = fake.Functions();
    // The allocator object, then the block vector: each failure point in turn.
    for (int failAt = 0; failAt < 2; ++failAt) {
        SCOPED_TRACE(failAt);
        CountingHost host;
        host.failAt = failAt;
        const VkAllocationCallbacks callbacks{&host, CountingAlloc, CountingRealloc, CountingFree, nullptr, nullptr};
        QmbAllocatorCreateInfo info{};
        info.VulkanFunctions = &functions;
        info.AllocationCallbacks = &callbacks;
        ::QmbAllocator handle = reinterpret_cast<::QmbAllocator>(&host);
        EXPECT_EQ(qmbCreateAllocator(&info, &handle), VK_ERROR_OUT_OF_HOST_MEMORY);
        // The handle started out as a non-null pointer, so null here shows that the failed call
        // cleared it.
        EXPECT_EQ(handle, nullptr);
        // With failAt 1 the first request was granted, so the failed creation has to give that
        // memory back.
        EXPECT_EQ(host.live, 0) << "nothing may stay allocated";
    }

    // The counterpart with no failure: a full create and destroy through the same callbacks must
    // also end with nothing live.
    CountingHost host;
    const VkAllocationCallbacks callbacks{&host, CountingAlloc, CountingRealloc, CountingFree, nullptr, nullptr};
    QmbAllocatorCreateInfo info{};
    info.VulkanFunctions = &functions;
    info.AllocationCallbacks = &callbacks;
    ::QmbAllocator handle = nullptr;
    ASSERT_EQ(qmbCreateAllocator(&info, &handle), VK_SUCCESS);
    qmbDestroyAllocator(handle);
    EXPECT_EQ(host.live, 0);
}

TEST(AllocatorHostMemory, MissingEntryPointsAreReported)
{
    FakeVulkan fake;
    QmbVulkanFunctions functions = fake.Functions();
    // Removes one function from an otherwise complete table. Version 1.0 does not need it, but the
    // flag below does.
    functions.vkGetBufferMemoryRequirements2 = nullptr;
    QmbAllocatorCreateInfo info{};
    info.VulkanFunctions = &functions;
    info.VulkanApiVersion = VK_API_VERSION_1_0;
    info.Flags = QMB_ALLOCATOR_KHR_DEDICATED_ALLOCATION; // needs the 2-suffixed query, and there is none
    ::QmbAllocator handle = nullptr;
    // The gap is found while creating the allocator, not at the first buffer that would need the
    // query.
    EXPECT_EQ(qmbCreateAllocator(&info, &handle), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(handle, nullptr);
}

} // namespace
} // namespace vessra

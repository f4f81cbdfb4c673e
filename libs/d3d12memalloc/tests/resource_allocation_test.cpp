/*
 * Tests how the allocator turns a resource request into a placed resource, a committed one or one
 * with its own heap. Each test builds an allocator over the fake device and adapter, creates
 * resources, and compares the allocation with the calls and heaps the device recorded. A table
 * covers the choice of path; further tests cover heap flags and alignment, refused host memory,
 * block growth and release, and names. A random stress test runs at the end, also with several
 * threads. Allocations are released before their allocator, and most tests then check that no
 * heap, resource or host memory is left.
 */
#include "block_list.h"
#include "heap_flags.h"
#include "test_env.h"

#include <random>
#include <thread>

namespace D3D12Qa::test {
namespace {

constexpr UINT64 kMiB = UINT64{1} << 20;

// The outcome a row expects. None stands for a failed request, which must leave no resource
// behind.
enum class Path { Placed, Committed, OwnHeap, None };

using AnswerFn = D3D12_RESOURCE_ALLOCATION_INFO (*)(const D3D12_RESOURCE_DESC&);

// One request with its surroundings and its expected outcome. The alignment fields are compared
// only for Placed rows; other rows leave them 0.
struct PlacementRow {
    const char* name;
    D3D12_HEAP_TYPE heapType;
    D3D12_RESOURCE_DESC resource;
    UINT allocationFlags;
    UINT allocatorFlags;
    void (*setup)(TestEnv& env); // may be null
    AnswerFn answer;             // the device's size answers; null for the fake's default
    HRESULT expected;
    Path path;
    // Used as a divisor, so it must not be 0 in a Placed row.
    UINT64 offsetAlignment;   // of the placed offset
    UINT64 descAlignment;     // of the description passed to the device
    // Buffers expect 0 because their size is known without asking the device. A texture usually
    // costs one query, and a second one when the small alignment is turned down.
    int allocationInfoCalls;
};

// BC1: 8 bytes per 4 x 4 block; the small alignment only when asked for and at most 64 KiB.
D3D12_RESOURCE_ALLOCATION_INFO BlockCompressedAnswer(const D3D12_RESOURCE_DESC& desc)
{
    // Sizes are rounded up to whole 4 x 4 blocks. 512 x 512 gives 128 * 128 * 8 = 131072 bytes,
    // too large for the small alignment; 256 x 256 gives 64 * 64 * 8 = 32768, which qualifies.
    const UINT64 bytes = (desc.Width + 3) / 4 * ((desc.Height + 3) / 4) * 8;
    if (desc.Alignment == 4096 && bytes <= 65536) {
        return {bytes, 4096};
    }
    // Rounds up to whole 64 KiB pages: 131072 stays as it is, 32768 becomes 65536.
    return {(bytes + 65535) / 65536 * 65536, 65536};
}

D3D12_RESOURCE_ALLOCATION_INFO ZeroAnswer(const D3D12_RESOURCE_DESC&)
{
    // The alignment is a normal one, so the size of 0 alone has to make the request fail.
    return {0, 65536};
}

D3D12_RESOURCE_ALLOCATION_INFO InvalidAnswer(const D3D12_RESOURCE_DESC&)
{
    // Direct3D 12 reports a description it cannot size by setting the size to UINT64_MAX. Adding
    // to it or rounding it up would wrap around to a small number.
    return {UINT64_MAX, 65536};
}

void SmallDiscreteAdapter(TestEnv& env)
{
    // The 60 MiB buffer of the over-budget row fits the adapter's memory but not this budget.
    env.adapter.dedicatedVideoMemory = 64 * kMiB; // budget 51.2 MiB
    env.adapter.sharedSystemMemory = 0;
}

void UmaAdapter(TestEnv& env)
{
    // Models a device without memory of its own: all its memory is shared, so a budget taken from
    // dedicated memory alone would be 0.
    env.device.uma = TRUE;
    env.adapter.dedicatedVideoMemory = 0;
    env.adapter.sharedSystemMemory = 1024 * kMiB;
}

TEST(ResourceAllocation, PlacementTable)
{
    const auto rt = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    const auto rgba = DXGI_FORMAT_R8G8B8A8_UNORM;
    // The values follow the field order of PlacementRow: request, flags, setup and size answers,
    // then the expected result, path, alignments and query count. Neighbouring rows often differ
    // in one thing to fix a boundary, such as 32 MiB, still placed, against 32 MiB + 1, committed.
    // Likewise the 128 x 128 texture has 65536 bytes and gets the 4096 alignment, while 256 x 256
    // has 262144 and does not. The 64 x 64 render target is small too, but keeps the 64 KiB
    // alignment.
    const PlacementRow rows[] = {
        {"width-1 buffer", D3D12_HEAP_TYPE_DEFAULT, BufferDesc(1), 0, 0, nullptr, nullptr, S_OK, Path::Placed, 65536, 0,
         0},
        {"32 MiB buffer", D3D12_HEAP_TYPE_DEFAULT, BufferDesc(32 * kMiB), 0, 0, nullptr, nullptr, S_OK, Path::Placed,
         65536, 0, 0},
        {"32 MiB + 1 buffer", D3D12_HEAP_TYPE_DEFAULT, BufferDesc(32 * kMiB + 1), 0, 0, nullptr, nullptr, S_OK,
         Path::Committed, 0, 0, 0},
        {"64 MiB + 1 buffer", D3D12_HEAP_TYPE_UPLOAD, BufferDesc(64 * kMiB + 1), 0, 0, nullptr, nullptr, S_OK,
         Path::Committed, 0, 0, 0},
        {"RGBA8 128x128", D3D12_HEAP_TYPE_DEFAULT, TextureDesc(128, 128), 0, 0, nullptr, nullptr, S_OK, Path::Placed,
         4096, 4096, 1},
        {"RGBA8 256x256", D3D12_HEAP_TYPE_DEFAULT, TextureDesc(256, 256), 0, 0, nullptr, nullptr, S_OK, Path::Placed,
         65536, 0, 1},
        {"BC1 512x512", D3D12_HEAP_TYPE_DEFAULT, TextureDesc(512, 512, DXGI_FORMAT_BC1_UNORM), 0, 0, nullptr,
         &BlockCompressedAnswer, S_OK, Path::Placed, 65536, 0, 1},
        {"BC1 256x256", D3D12_HEAP_TYPE_DEFAULT, TextureDesc(256, 256, DXGI_FORMAT_BC1_UNORM), 0, 0, nullptr,
         &BlockCompressedAnswer, S_OK, Path::Placed, 4096, 4096, 1},
        {"render target", D3D12_HEAP_TYPE_DEFAULT, TextureDesc(64, 64, rgba, rt), 0, 0, nullptr, nullptr, S_OK,
         Path::Placed, 65536, 0, 1},
        {"MSAA with MSAA_COMMITTED", D3D12_HEAP_TYPE_DEFAULT, TextureDesc(256, 256, rgba, rt, 4), 0,
         ALLOCATOR_FLAG_MSAA_COMMITTED, nullptr, nullptr, S_OK, Path::Committed, 0, 0, 1},
        {"FORCE_COMMITTED", D3D12_HEAP_TYPE_DEFAULT, BufferDesc(1024), ALLOCATION_FLAG_FORCE_COMMITTED, 0, nullptr,
         nullptr, S_OK, Path::Committed, 0, 0, 0},
        {"COMMITTED_ONLY", D3D12_HEAP_TYPE_READBACK, BufferDesc(1024), 0, ALLOCATOR_FLAG_COMMITTED_ONLY, nullptr,
         nullptr, S_OK, Path::Committed, 0, 0, 0},
        {"OWN_HEAP", D3D12_HEAP_TYPE_DEFAULT, BufferDesc(1024),
         ALLOCATION_FLAG_OWN_HEAP | ALLOCATION_FLAG_FORCE_COMMITTED, 0, nullptr, nullptr, S_OK, Path::OwnHeap, 0, 0,
         0},
        {"NO_NEW_MEMORY without room", D3D12_HEAP_TYPE_DEFAULT, BufferDesc(1024), ALLOCATION_FLAG_NO_NEW_MEMORY, 0,
         nullptr, nullptr, E_OUTOFMEMORY, Path::None, 0, 0, 0},
        {"BUDGET_CHECKED over budget", D3D12_HEAP_TYPE_DEFAULT, BufferDesc(60 * kMiB), ALLOCATION_FLAG_BUDGET_CHECKED,
         0, &SmallDiscreteAdapter, nullptr, E_OUTOFMEMORY, Path::None, 0, 0, 0},
        {"heap type 4", D3D12_HEAP_TYPE_CUSTOM, BufferDesc(1024), 0, 0, nullptr, nullptr, E_INVALIDARG, Path::None, 0,
         0, 0},
        // The shared memory of a UMA adapter is the local group's budget, which UPLOAD heaps use.
        {"UMA UPLOAD buffer", D3D12_HEAP_TYPE_UPLOAD, BufferDesc(1024), 0, 0, &UmaAdapter, nullptr, S_OK, Path::Placed,
         65536, 0, 0},
        {"UMA UPLOAD buffer, budget checked", D3D12_HEAP_TYPE_UPLOAD, BufferDesc(1024),
         ALLOCATION_FLAG_BUDGET_CHECKED | ALLOCATION_FLAG_FORCE_COMMITTED, 0, &UmaAdapter, nullptr, S_OK,
         Path::Committed, 0, 0, 0},
        // Device answers for descriptions it cannot place.
        // Zero width passes the small-texture rule: asked at 4096, then again without.
        {"size-0 answer", D3D12_HEAP_TYPE_DEFAULT, TextureDesc(0, 64), 0, 0, nullptr, &ZeroAnswer, E_INVALIDARG,
         Path::None, 0, 0, 2},
        {"invalid answer", D3D12_HEAP_TYPE_DEFAULT, TextureDesc(1 << 20, 1 << 20), 0, 0, nullptr, &InvalidAnswer,
         E_INVALIDARG, Path::None, 0, 0, 1},
        {"buffer width that overflows", D3D12_HEAP_TYPE_DEFAULT, BufferDesc(UINT64_MAX - 10), 0, 0, nullptr, nullptr,
         E_INVALIDARG, Path::None, 0, 0, 0},
        {"zero-width buffer", D3D12_HEAP_TYPE_DEFAULT, BufferDesc(0), 0, 0, nullptr, nullptr, E_INVALIDARG, Path::None,
         0, 0, 0},
    };
    for (const PlacementRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets its own environment, so counters start at 0 and recorded calls can be
        // compared by exact number.
        TestEnv env;
        if (row.setup != nullptr) {
            // The adapter and the device are scripted before the allocator exists, so it sees
            // these answers from its first query.
            row.setup(env);
        }
        if (row.answer != nullptr) {
            env.device.allocationInfo = row.answer;
        }
        AllocatorDesc desc = env.Desc(row.allocatorFlags);
        Allocator* allocator = nullptr;
        ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);

        const AllocationDesc allocDesc = AllocDesc(row.heapType, row.allocationFlags);
        // Both outputs start as a non-null dummy, so the None rows can tell a pointer that was set
        // to null from one that was never touched.
        Allocation* allocation = reinterpret_cast<Allocation*>(uintptr_t{1});
        ID3D12Resource* resource = reinterpret_cast<ID3D12Resource*>(uintptr_t{1});
        EXPECT_EQ(allocator->CreateResource(&allocDesc, &row.resource, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                            &allocation, IID_ID3D12Resource, reinterpret_cast<void**>(&resource)),
                  row.expected);
        // Checked for failing rows too: the overflowing and the zero-width buffer must be refused
        // without asking the device.
        EXPECT_EQ(env.device.allocationInfoCalls, row.allocationInfoCalls);
        switch (row.path) {
        case Path::None:
            EXPECT_EQ(allocation, nullptr);
            EXPECT_EQ(resource, nullptr);
            EXPECT_EQ(env.device.committedCalls, 0);
            EXPECT_EQ(env.device.LiveResourceCount(), 0u);
            break;
        case Path::Placed:
            ASSERT_NE(allocation, nullptr);
            EXPECT_EQ(allocation->GetKind(), Allocation::Kind::Placed);
            // Exactly one placement, so the request did not try a second heap.
            ASSERT_EQ(env.device.placedCalls.size(), 1u);
            EXPECT_EQ(allocation->GetHeap(), env.device.placedCalls[0].heap);
            EXPECT_EQ(env.device.placedCalls[0].offset % row.offsetAlignment, 0u);
            EXPECT_EQ(env.device.placedCalls[0].descAlignment, row.descAlignment);
            EXPECT_EQ(env.device.committedCalls, 0);
            break;
        case Path::Committed:
            ASSERT_NE(allocation, nullptr);
            EXPECT_EQ(allocation->GetKind(), Allocation::Kind::Committed);
            // A committed resource has a heap the caller cannot name, so the allocation reports
            // none.
            EXPECT_EQ(allocation->GetHeap(), nullptr);
            ASSERT_EQ(env.device.committedCalls, 1);
            EXPECT_EQ(env.device.committedCallRecords[0].heapType, row.heapType);
            EXPECT_TRUE(env.device.placedCalls.empty());
            break;
        case Path::OwnHeap:
            ASSERT_NE(allocation, nullptr);
            EXPECT_EQ(allocation->GetKind(), Allocation::Kind::OwnHeap);
            ASSERT_EQ(env.device.placedCalls.size(), 1u);
            EXPECT_EQ(allocation->GetHeap(), env.device.placedCalls[0].heap);
            // An own heap holds one resource, which starts at 0, and the heap is exactly as large
            // as the allocation.
            EXPECT_EQ(env.device.placedCalls[0].offset, 0u);
            EXPECT_EQ(env.device.heapDescs.back().SizeInBytes, allocation->GetSize());
            EXPECT_EQ(env.device.committedCalls, 0);
            break;
        }
        // The fake notes a bad placement instead of failing the call, so the list has to be
        // checked separately.
        EXPECT_TRUE(env.device.violations.empty());
        if (allocation != nullptr) {
            // The caller's reference outlives the allocation's own.
            EXPECT_EQ(allocation->Release(), 0u);
            // The cast holds because the resource came from the fake device, whose resources are
            // FakeResource objects.
            EXPECT_EQ(static_cast<FakeResource*>(resource)->RefCount(), 1u);
            resource->Release();
        }
        EXPECT_EQ(env.device.LiveResourceCount(), 0u);
        // Empty blocks may stay alive as long as the allocator does, so heaps are counted only
        // after its release.
        EXPECT_EQ(allocator->Release(), 0u);
        EXPECT_EQ(env.device.LiveHeapCount(), 0u);
        // The one remaining reference is the device's initial one; more would mean that the
        // allocator or a resource kept its own.
        EXPECT_EQ(env.device.RefCount(), 1u);
        EXPECT_EQ(env.counting.LiveCount(), 0);
    }
}

// Deny flags shape heaps: a committed resource gets none of them, an own heap keeps them and is a
// buffer-only heap with the small alignment.
TEST(ResourceAllocation, ExtraDenyFlagsOnCommittedAndOwnHeaps)
{
    TestEnv env;
    AllocatorDesc desc = env.Desc();
    Allocator* allocator = nullptr;
    ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
    AllocationDesc allocDesc = AllocDesc(D3D12_HEAP_TYPE_DEFAULT, ALLOCATION_FLAG_FORCE_COMMITTED);
    // Both requests below use these flags, so the difference in the result comes from the kind of
    // allocation alone.
    allocDesc.ExtraHeapFlags = AllocatorState::kBufferOnlyHeapFlags;
    const D3D12_RESOURCE_DESC buffer = BufferDesc(4096);
    Allocation* committed = nullptr;
    ASSERT_EQ(allocator->CreateResource(&allocDesc, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr, &committed,
                                        IID_ID3D12Resource, nullptr),
              S_OK);
    ASSERT_EQ(env.device.committedCallRecords.size(), 1u);
    EXPECT_EQ(static_cast<UINT>(env.device.committedCallRecords[0].heapFlags), 0u);

    // FORCE_COMMITTED stays set. With both flags present the request must still lead to an own
    // heap.
    allocDesc.Flags |= ALLOCATION_FLAG_OWN_HEAP;
    Allocation* ownHeap = nullptr;
    ASSERT_EQ(allocator->CreateResource(&allocDesc, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr, &ownHeap,
                                        IID_ID3D12Resource, nullptr),
              S_OK);
    // Only the own heap was made through CreateHeap; the committed resource before it left no
    // entry here.
    ASSERT_EQ(env.device.heapDescs.size(), 1u);
    EXPECT_EQ(HeapFlagsOf(env.device.heapDescs[0]), AllocatorState::kBufferOnlyHeapFlags);
    // A heap limited to buffers can hold no multisampled texture, so 64 KiB is enough and 4 MiB is
    // not needed.
    EXPECT_EQ(env.device.heapDescs[0].Alignment, 65536u);
    EXPECT_TRUE(env.device.violations.empty());
    committed->Release();
    ownHeap->Release();
    EXPECT_EQ(env.device.LiveHeapCount(), 0u);
    allocator->Release();
}

TEST(ResourceAllocation, BlockHeapAlignmentByList)
{
    struct Row {
        const char* name;
        D3D12_RESOURCE_HEAP_TIER tier;
        UINT allocatorFlags;
        D3D12_RESOURCE_DESC resource;
        UINT64 heapAlignment;
    };
    // Direct3D 12 needs 4 MiB alignment for a heap that may hold multisampled textures. A tier 2
    // block can hold any resource, so even a buffer's block gets it, unless such textures are
    // always committed. Tier 1 separates the classes: buffer-only blocks get 64 KiB and texture
    // blocks 4 MiB.
    const Row rows[] = {
        {"tier 2", D3D12_RESOURCE_HEAP_TIER_2, 0, BufferDesc(4096), UINT64{4} << 20},
        {"tier 2, MSAA committed", D3D12_RESOURCE_HEAP_TIER_2, ALLOCATOR_FLAG_MSAA_COMMITTED, BufferDesc(4096), 65536},
        {"tier 1 buffer-only heap", D3D12_RESOURCE_HEAP_TIER_1, 0, BufferDesc(4096), 65536},
        {"tier 1 texture heap", D3D12_RESOURCE_HEAP_TIER_1, 0, TextureDesc(512, 512), UINT64{4} << 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestEnv env;
        // Set before the allocator is created, since the tier decides how its block lists are
        // divided.
        env.device.tier = row.tier;
        AllocatorDesc desc = env.Desc(row.allocatorFlags);
        Allocator* allocator = nullptr;
        ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
        const AllocationDesc allocDesc = AllocDesc(D3D12_HEAP_TYPE_DEFAULT);
        Allocation* allocation = nullptr;
        ASSERT_EQ(allocator->CreateResource(&allocDesc, &row.resource, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                            &allocation, IID_ID3D12Resource, nullptr),
                  S_OK);
        // One request must make one block. A committed fallback would leave this list empty and
        // the next line without an entry.
        ASSERT_EQ(env.device.heapDescs.size(), 1u);
        EXPECT_EQ(env.device.heapDescs[0].Alignment, row.heapAlignment);
        allocation->Release();
        allocator->Release();
    }
}

// Host memory refused after creation: no block, no allocation object; nothing is left behind.
TEST(ResourceAllocation, RefusedHostMemoryFailsCleanly)
{
    TestEnv env;
    AllocatorDesc desc = env.Desc();
    Allocator* allocator = nullptr;
    ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
    // The allocator's own host memory is already counted, so the failed request is compared with
    // this figure and not with 0.
    const int liveAfterCreation = env.counting.LiveCount();
    // Creation has already used call 0, so every allocation from here on is refused.
    env.counting.failFromCall = 0;
    const AllocationDesc allocDesc = AllocDesc(D3D12_HEAP_TYPE_DEFAULT);
    const D3D12_RESOURCE_DESC buffer = BufferDesc(4096);
    Allocation* allocation = reinterpret_cast<Allocation*>(uintptr_t{1});
    ID3D12Resource* resource = nullptr;
    EXPECT_EQ(allocator->CreateResource(&allocDesc, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr, &allocation,
                                        IID_ID3D12Resource, reinterpret_cast<void**>(&resource)),
              E_OUTOFMEMORY);
    EXPECT_EQ(allocation, nullptr);
    EXPECT_EQ(resource, nullptr);
    EXPECT_EQ(env.device.committedCalls, 1); // the committed attempt made its resource, then let it go
    EXPECT_EQ(env.device.LiveResourceCount(), 0u);
    EXPECT_EQ(env.counting.LiveCount(), liveAfterCreation);
    // The failed attempts must also leave the budget counters at 0, or later budget checks would
    // count memory that does not exist.
    const BudgetCounters& counters = allocator->GetState()->Counters(AllocatorState::kLocalGroup);
    EXPECT_EQ(counters.blockCount, 0u);
    EXPECT_EQ(counters.allocationCount, 0u);

    // Lifts the refusal. The same allocator must then serve the same request, which shows that the
    // failure left its state usable.
    env.counting.failFromCall = -1;
    ASSERT_EQ(allocator->CreateResource(&allocDesc, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr, &allocation,
                                        IID_ID3D12Resource, nullptr),
              S_OK);
    allocation->Release();
    EXPECT_EQ(allocator->Release(), 0u);
    EXPECT_EQ(env.device.LiveHeapCount(), 0u);
    EXPECT_EQ(env.counting.LiveCount(), 0);
}

// Shares one allocator among the block list tests and owns what they create. Tests refer to
// allocations by index, so Free can clear a slot and TearDown can release the rest without
// releasing anything twice.
class BlockListTest : public testing::Test {
protected:
    void SetUp() override
    {
        AllocatorDesc desc = m_env.Desc();
        ASSERT_EQ(CreateAllocator(&desc, &m_allocator), S_OK);
    }
    void TearDown() override
    {
        // Slots emptied by Free, or by a failed Create, are null and skipped. The rest must go
        // before the allocator, whose Release is expected to return 0.
        for (Allocation* allocation : m_allocations) {
            if (allocation != nullptr) {
                allocation->Release();
            }
        }
        EXPECT_EQ(m_allocator->Release(), 0u);
        EXPECT_EQ(m_env.device.LiveHeapCount(), 0u);
        EXPECT_EQ(m_env.counting.LiveCount(), 0);
    }

    // Index in m_allocations.
    size_t Create(UINT64 bytes, UINT flags = ALLOCATION_FLAG_NONE)
    {
        const AllocationDesc allocDesc = AllocDesc(D3D12_HEAP_TYPE_DEFAULT, flags);
        const D3D12_RESOURCE_DESC resource = BufferDesc(bytes);
        Allocation* allocation = nullptr;
        // A failure is recorded without stopping the test. The null pointer is still stored, so
        // the returned index is valid but its slot must not be used.
        EXPECT_EQ(m_allocator->CreateResource(&allocDesc, &resource, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                              &allocation, IID_ID3D12Resource, nullptr),
                  S_OK);
        m_allocations.push_back(allocation);
        return m_allocations.size() - 1;
    }
    void Free(size_t index)
    {
        m_allocations[index]->Release();
        m_allocations[index] = nullptr;
    }
    // List 0 is the one that takes these DEFAULT heap buffers, as the block counts in the tests
    // below confirm.
    const BlockList& DefaultList() const { return *m_allocator->GetState()->BlockListAt(0); }

    TestEnv m_env;
    Allocator* m_allocator = nullptr;
    std::vector<Allocation*> m_allocations;
};

TEST_F(BlockListTest, FirstBlocksGrowFromAnEighthOfThePreferredSize)
{
    // Block sizes double from 8 MiB, an eighth of 64 MiB, up to 64 MiB. The second 64 shows that
    // growth stops there.
    for (UINT64 expected : {8 * kMiB, 16 * kMiB, 32 * kMiB, 64 * kMiB, 64 * kMiB}) {
        // The number of heaps so far is also the index of the next one, so heapDescs[before] is
        // the block made in this round.
        const size_t before = m_env.device.heapDescs.size();
        // Fills the newest block: every request needs a new one.
        Create(expected == 8 * kMiB ? 4 * kMiB : expected / 2);
        if (expected == 8 * kMiB) {
            Create(4 * kMiB);
        } else {
            // Two buffers of half the block size leave no room, so the next round cannot reuse
            // this block. For the last two rounds that is 32 MiB each, the largest buffer the
            // placement table still shows as placed.
            Create(expected / 2);
        }
        ASSERT_GT(m_env.device.heapDescs.size(), before);
        EXPECT_EQ(m_env.device.heapDescs[before].SizeInBytes, expected);
        EXPECT_EQ(m_env.device.heapDescs[before].Alignment, UINT64{4} << 20);
    }
}

TEST_F(BlockListTest, KeepsAtMostOneEmptyBlock)
{
    // The only allocation of the only block: the block stays, empty.
    Free(Create(kMiB));
    ASSERT_EQ(DefaultList().BlockCount(), 1u);
    EXPECT_EQ(DefaultList().EmptyBlockCount(), 1u);

    // Too large for the empty 8 MiB block: a 32 MiB block takes it, and becomes empty again.
    const size_t large = Create(10 * kMiB);
    ASSERT_EQ(DefaultList().BlockCount(), 2u);
    // The small block is still the empty one; the new block holds the large buffer.
    EXPECT_EQ(DefaultList().EmptyBlockCount(), 1u);
    // Now both blocks are empty, one more than the list keeps, so one of them and its heap must
    // go.
    Free(large);
    EXPECT_EQ(DefaultList().BlockCount(), 1u);
    EXPECT_EQ(DefaultList().EmptyBlockCount(), 1u);
    EXPECT_EQ(m_env.device.LiveHeapCount(), 1u);
}

// With the budget used up, an emptied block is not kept.
TEST(BlockListBudget, EmptiedBlockIsReleasedOverBudget)
{
    TestEnv env;
    // The existing figure is 80% of 10 MiB. The first block is 8 MiB, so it reaches the budget
    // without exceeding it and the buffer can still be placed.
    env.adapter.dedicatedVideoMemory = 10 * kMiB; // budget 8 MiB: the first block uses it all
    env.adapter.sharedSystemMemory = 0;
    AllocatorDesc desc = env.Desc();
    Allocator* allocator = nullptr;
    ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
    const AllocationDesc allocDesc = AllocDesc(D3D12_HEAP_TYPE_DEFAULT);
    const D3D12_RESOURCE_DESC buffer = BufferDesc(kMiB);
    Allocation* allocation = nullptr;
    ASSERT_EQ(allocator->CreateResource(&allocDesc, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr, &allocation,
                                        IID_ID3D12Resource, nullptr),
              S_OK);
    ASSERT_EQ(allocation->GetKind(), Allocation::Kind::Placed);
    EXPECT_EQ(env.device.heapDescs.at(0).SizeInBytes, 8 * kMiB);
    allocation->Release();
    // Under budget the list would keep this one empty block, as KeepsAtMostOneEmptyBlock shows;
    // here the count has to drop to 0.
    EXPECT_EQ(allocator->GetState()->BlockListAt(0)->BlockCount(), 0u);
    EXPECT_EQ(env.device.LiveHeapCount(), 0u);
    allocator->Release();
}

TEST_F(BlockListTest, NoNewMemoryUsesOnlyExistingBlocks)
{
    const size_t first = Create(kMiB);
    const AllocationDesc allocDesc = AllocDesc(D3D12_HEAP_TYPE_DEFAULT, ALLOCATION_FLAG_NO_NEW_MEMORY);
    const D3D12_RESOURCE_DESC fits = BufferDesc(kMiB);
    // Would need an entire 8 MiB block, but the only one already holds two 1 MiB buffers. The size
    // is well below the limit for placed buffers, so the refusal comes from the flag.
    const D3D12_RESOURCE_DESC tooLarge = BufferDesc(8 * kMiB);
    Allocation* allocation = nullptr;
    ASSERT_EQ(m_allocator->CreateResource(&allocDesc, &fits, D3D12_RESOURCE_STATE_COMMON, nullptr, &allocation,
                                          IID_ID3D12Resource, nullptr),
              S_OK);
    // Stored at once because the next call overwrites the variable, and TearDown must still
    // release this allocation.
    m_allocations.push_back(allocation);
    EXPECT_EQ(allocation->GetHeap(), m_allocations[first]->GetHeap());
    EXPECT_EQ(m_allocator->CreateResource(&allocDesc, &tooLarge, D3D12_RESOURCE_STATE_COMMON, nullptr, &allocation,
                                          IID_ID3D12Resource, nullptr),
              E_OUTOFMEMORY);
    EXPECT_EQ(allocation, nullptr);
    // No second heap and, on the next line, no committed resource: the flag rules out both ways of
    // getting new memory.
    EXPECT_EQ(m_env.device.heapDescs.size(), 1u);
    EXPECT_EQ(m_env.device.committedCalls, 0);
}

TEST_F(BlockListTest, FailedPlacedResourceFreesItsRangeAndFallsBackToCommitted)
{
    // Every placement fails, so the block is created and a range is taken before the error
    // appears.
    m_env.device.failPlaced = [] { return true; };
    const size_t index = Create(kMiB);
    EXPECT_EQ(m_allocations[index]->GetKind(), Allocation::Kind::Committed);
    ASSERT_EQ(DefaultList().BlockCount(), 1u);
    // The block stays in the list, but the range reserved for the failed resource must have been
    // returned to it.
    EXPECT_TRUE(DefaultList().BlockAt(0).Metadata().IsEmpty());
    const BudgetCounters& counters = m_allocator->GetState()->Counters(AllocatorState::kLocalGroup);
    // Only the committed resource counts. A range that was not taken back would show as 2
    // allocations and 2 MiB.
    EXPECT_EQ(counters.allocationCount, 1u);
    EXPECT_EQ(counters.allocationBytes, kMiB);
}

TEST_F(BlockListTest, NamesAreCopiedAndCleared)
{
    const size_t index = Create(kMiB);
    Allocation& allocation = *m_allocations[index];
    const int before = m_env.counting.LiveCount();
    std::wstring name = L"vertex buffer";
    allocation.SetName(name.c_str());
    // Changing the caller's buffer shows that the allocation keeps its own copy and not the
    // pointer.
    name[0] = L'V';
    EXPECT_STREQ(allocation.GetName(), L"vertex buffer");
    EXPECT_EQ(m_env.counting.LiveCount(), before + 1);
    allocation.SetName(L"index buffer");
    EXPECT_STREQ(allocation.GetName(), L"index buffer");
    // Still one more than before: the new name's memory replaces the old one's instead of adding
    // to it.
    EXPECT_EQ(m_env.counting.LiveCount(), before + 1);
    allocation.SetName(nullptr);
    EXPECT_EQ(allocation.GetName(), nullptr);
    EXPECT_EQ(m_env.counting.LiveCount(), before);
    // The name is left set on purpose; the host memory count in TearDown then shows that it is
    // freed with its allocation.
    allocation.SetName(L"released with its name");
}

struct StressParams {
    D3D12_RESOURCE_HEAP_TIER tier;
    int threads;
};

class ResourceStress : public testing::TestWithParam<StressParams> {};

// Random resources of every class over the three heap types, with heap and placement failures;
// the fake's own bookkeeping checks every placement.
TEST_P(ResourceStress, AgreesWithTheDeviceAfterEveryStep)
{
    const StressParams params = GetParam();
    TestEnv env;
    env.device.tier = params.tier;
    // Fixed seeds make the single-threaded runs repeat the same failures. With several threads the
    // order in which they draw numbers varies.
    std::mt19937 failures(7);
    // The generator changes with each draw and all threads share it through the predicates, so
    // each draw is locked.
    std::mutex failureMutex;
    env.device.failHeap = [&](const D3D12_HEAP_DESC&) {
        std::lock_guard<std::mutex> lock(failureMutex);
        // Refuses about one heap in ten; the placement predicate below refuses about one in
        // twenty.
        return failures() % 10 == 0;
    };
    env.device.failPlaced = [&] {
        std::lock_guard<std::mutex> lock(failureMutex);
        return failures() % 20 == 0;
    };
    AllocatorDesc desc = env.Desc(ALLOCATOR_FLAG_NONE, 16 * kMiB);
    Allocator* allocator = nullptr;
    ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
    AllocatorState& state = *allocator->GetState();

    // Reads the violations and the block lists without a lock, so it may run only while no other
    // thread uses the allocator.
    auto checkState = [&] {
        EXPECT_TRUE(env.device.violations.empty());
        UINT64 blockBytes = 0;
        for (UINT group = 0; group < AllocatorState::kSegmentGroupCount; ++group) {
            blockBytes += state.Counters(group).blockBytes;
        }
        // Committed resources count as blocks of their own, so the counters of all segment groups
        // together must equal the bytes of every live heap and committed resource.
        EXPECT_EQ(blockBytes, env.device.LiveHeapBytes() + env.device.LiveCommittedBytes());
        for (UINT i = 0; i < AllocatorState::kBlockListCount; ++i) {
            // Some list slots may be null and are skipped.
            if (const BlockList* list = state.BlockListAt(i)) {
                EXPECT_LE(list->EmptyBlockCount(), 1u);
                for (size_t b = 0; b < list->BlockCount(); ++b) {
                    EXPECT_TRUE(list->BlockAt(b).Metadata().Validate());
                }
            }
        }
    };

    constexpr int kSteps = 1500;
    // Each call has its own generator and its own live list, so threads share nothing but the
    // allocator and the environment.
    auto run = [&](unsigned seed, bool checkEachStep) {
        std::mt19937 random(seed);
        std::vector<Allocation*> live;
        const D3D12_HEAP_TYPE types[] = {D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_TYPE_READBACK};
        for (int step = 0; step < kSteps; ++step) {
            // With 55% creations against 45% releases the number of live allocations tends to
            // grow. An empty list forces a creation, which also keeps random() % live.size() from
            // dividing by zero.
            if (live.empty() || random() % 100 < 55) {
                D3D12_RESOURCE_DESC resource;
                switch (random() % 3) {
                case 0:
                    // The 1 + keeps sizes and dimensions above zero, since a zero-width request is
                    // invalid and would break the expectation on the result below.
                    resource = BufferDesc(1 + random() % (3 * kMiB));
                    break;
                case 1:
                    resource = TextureDesc(1 + random() % 700, 1 + random() % 700);
                    break;
                default:
                    resource = TextureDesc(1 + random() % 700, 1 + random() % 700, DXGI_FORMAT_R8G8B8A8_UNORM,
                                           D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
                    break;
                }
                // One request in eight asks for an own heap. The others multiply the flag by 0 or
                // 1, so about half of them search for the tightest fit.
                const UINT flags = random() % 8 == 0 ? ALLOCATION_FLAG_FORCE_COMMITTED | ALLOCATION_FLAG_OWN_HEAP
                                                     : (random() % 2) * ALLOCATION_FLAG_SEARCH_TIGHTEST;
                const AllocationDesc allocDesc = AllocDesc(types[random() % 3], flags);
                Allocation* allocation = nullptr;
                const HRESULT hr = allocator->CreateResource(&allocDesc, &resource, D3D12_RESOURCE_STATE_COMMON,
                                                             nullptr, &allocation, IID_ID3D12Resource, nullptr);
                // An injected failure may be hidden by a fallback to another path. If it is not,
                // running out of memory is the only error allowed, because all the descriptions
                // are valid.
                EXPECT_TRUE(SUCCEEDED(hr) || hr == E_OUTOFMEMORY) << std::hex << hr;
                if (SUCCEEDED(hr)) {
                    live.push_back(allocation);
                } else {
                    EXPECT_EQ(allocation, nullptr);
                }
            } else {
                const size_t index = random() % live.size();
                live[index]->Release();
                // The last element fills the hole, so removal takes constant time and the order of
                // the list does not matter. If the last one was chosen, it is assigned to itself
                // and then dropped.
                live[index] = live.back();
                live.pop_back();
            }
            if (checkEachStep) {
                // Off in threaded runs, where other threads could change the state while it is
                // being read.
                checkState();
            }
        }
        // Each run releases its own leftovers, so no resource may remain when all runs are done.
        for (Allocation* allocation : live) {
            allocation->Release();
        }
    };
    if (params.threads == 1) {
        run(1, true);
    } else {
        std::vector<std::thread> threads;
        for (int t = 0; t < params.threads; ++t) {
            // Seeds 100, 101 and so on give each thread a different sequence. The copied lambda
            // still refers to this test's locals, so the threads must be joined before the
            // function ends.
            threads.emplace_back(run, 100 + t, false);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    // All threads have finished, so the check is allowed again. Lists may still hold an empty
    // block each, so the byte totals need not be 0 but must agree.
    checkState();
    EXPECT_EQ(env.device.LiveResourceCount(), 0u);
    EXPECT_EQ(allocator->Release(), 0u);
    EXPECT_EQ(env.device.LiveHeapCount(), 0u);
    EXPECT_EQ(env.device.RefCount(), 1u);
    EXPECT_EQ(env.counting.LiveCount(), 0);
}

// The single-threaded runs check the state after every step on both tiers; the run with four
// threads checks it once at the end.
INSTANTIATE_TEST_SUITE_P(Tiers, ResourceStress,
                         testing::Values(StressParams{D3D12_RESOURCE_HEAP_TIER_1, 1},
                                         StressParams{D3D12_RESOURCE_HEAP_TIER_2, 1},
                                         StressParams{D3D12_RESOURCE_HEAP_TIER_2, 4}));

} // namespace
} // namespace D3D12Qa::test

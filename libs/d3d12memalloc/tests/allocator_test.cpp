/*
 * Tests allocator creation, the sharing of heaps under each resource heap tier, and the budget
 * figures, using a TestEnv whose device, adapter and host callbacks can be told to fail or give
 * fixed answers. Most cases are table rows: a row gets a fresh environment, adjusts it, creates an
 * allocator and compares the outcome. Settings on the environment must be in place before
 * CreateAllocator, since creation already queries the device and adapter. Reference and live
 * counts checked after the release show that nothing is left behind.
 */
#include "block_list.h"
#include "heap_flags.h"
#include "test_env.h"

#include <set>
#include <utility>

namespace D3D12Qa::test {
namespace {

constexpr UINT64 kGiB = UINT64{1} << 30;
constexpr UINT64 kMiB = UINT64{1} << 20;

// What CreateAllocator did with the output pointer: left it alone, set it to null, or stored an
// allocator.
enum class Out { Untouched, Null, Object };

// One creation attempt: setup may change the description, the environment or both, and listCount
// matters only for rows that yield an object.
struct CreationRow {
    const char* name;
    void (*setup)(TestEnv& env, AllocatorDesc& desc);
    HRESULT expected;
    Out out;
    UINT listCount; // when created
};

// A recognisable non-null value that is never dereferenced; it tells an output that was not
// written from one that was set to null.
Allocator* const kSentinel = reinterpret_cast<Allocator*>(uintptr_t{0x1234});

TEST(AllocatorCreation, TableOfDescriptionsAndDevices)
{
    // Rejected arguments and refused host memory leave the output untouched, while failing adapter
    // or options queries null it. A failing architecture query is tolerated. Block sizes are
    // accepted from 16 up to 2^40 - 1, so both edges are tested on either side.
    const CreationRow rows[] = {
        {"null device", [](TestEnv&, AllocatorDesc& d) { d.pDevice = nullptr; }, E_INVALIDARG, Out::Untouched, 0},
        {"null adapter", [](TestEnv&, AllocatorDesc& d) { d.pAdapter = nullptr; }, E_INVALIDARG, Out::Untouched, 0},
        {"block size 15", [](TestEnv&, AllocatorDesc& d) { d.PreferredBlockSize = 15; }, E_INVALIDARG,
         Out::Untouched, 0},
        {"block size 16", [](TestEnv&, AllocatorDesc& d) { d.PreferredBlockSize = 16; }, S_OK, Out::Object, 3},
        {"block size 2^40-1", [](TestEnv&, AllocatorDesc& d) { d.PreferredBlockSize = (UINT64{1} << 40) - 1; },
         S_OK, Out::Object, 3},
        {"block size 2^40", [](TestEnv&, AllocatorDesc& d) { d.PreferredBlockSize = UINT64{1} << 40; },
         E_INVALIDARG, Out::Untouched, 0},
        {"callbacks without free",
         [](TestEnv& e, AllocatorDesc&) { e.callbacks.pFree = nullptr; }, E_INVALIDARG, Out::Untouched, 0},
        {"tier 1", [](TestEnv& e, AllocatorDesc&) { e.device.tier = D3D12_RESOURCE_HEAP_TIER_1; }, S_OK,
         Out::Object, 9},
        {"GetDesc failing", [](TestEnv& e, AllocatorDesc&) { e.adapter.failGetDesc = true; }, E_FAIL, Out::Null,
         0},
        {"options failing", [](TestEnv& e, AllocatorDesc&) { e.device.failOptions = true; }, E_FAIL, Out::Null, 0},
        {"architecture failing", [](TestEnv& e, AllocatorDesc&) { e.device.failArchitecture = true; }, S_OK,
         Out::Object, 3},
        {"host memory refused", [](TestEnv& e, AllocatorDesc&) { e.counting.failFromCall = 0; }, E_OUTOFMEMORY,
         Out::Untouched, 0},
    };
    for (const CreationRow& row : rows) {
        SCOPED_TRACE(row.name);
        TestEnv env;
        AllocatorDesc desc = env.Desc();
        // Runs after Desc() but before creation, so a row can override fields that Desc() has
        // filled.
        row.setup(env, desc);
        // Reset for each row, so that a pointer from an earlier row cannot satisfy the checks.
        Allocator* allocator = kSentinel;
        EXPECT_EQ(CreateAllocator(&desc, &allocator), row.expected);
        switch (row.out) {
        case Out::Untouched:
            EXPECT_EQ(allocator, kSentinel);
            break;
        case Out::Null:
            EXPECT_EQ(allocator, nullptr);
            break;
        case Out::Object: {
            ASSERT_NE(allocator, nullptr);
            ASSERT_NE(allocator, kSentinel);
            // One reference belongs to the environment and one to the allocator; the count is back
            // to 1 after the release.
            EXPECT_EQ(env.device.RefCount(), 2u);
            EXPECT_EQ(env.adapter.RefCount(), 2u);
            UINT lists = 0;
            for (UINT i = 0; i < AllocatorState::kBlockListCount; ++i) {
                // Unused slots are null, so counting the others gives the lists really created: 3
                // when resource kinds share heaps, 9 on tier 1, where each of three heap types has
                // three lists.
                lists += allocator->GetState()->BlockListAt(i) != nullptr ? 1 : 0;
            }
            EXPECT_EQ(lists, row.listCount);
            // Also covers the row whose architecture query fails: the allocator then counts as
            // non-UMA.
            EXPECT_FALSE(allocator->GetState()->IsUma());
            EXPECT_EQ(allocator->Release(), 0u);
            break;
        }
        }
        EXPECT_EQ(env.device.RefCount(), 1u);
        EXPECT_EQ(env.adapter.RefCount(), 1u);
        // Holds for failed creations too, so an attempt that stops halfway must return its host
        // memory.
        EXPECT_EQ(env.counting.LiveCount(), 0);
    }

    TestEnv env;
    AllocatorDesc desc = env.Desc();
    EXPECT_EQ(CreateAllocator(nullptr, nullptr), E_INVALIDARG);
    // A valid description does not help when there is nowhere to store the result.
    EXPECT_EQ(CreateAllocator(&desc, nullptr), E_INVALIDARG);
}

TEST(AllocatorCreation, DefaultBlockSizeAndQueryInterface)
{
    TestEnv env;
    AllocatorDesc desc = env.Desc();
    Allocator* allocator = nullptr;
    ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
    // The description sets no block size of its own here, so this is the default.
    EXPECT_EQ(allocator->GetState()->PreferredBlockSize(), 64 * kMiB);

    void* object = nullptr;
    EXPECT_EQ(allocator->QueryInterface(IID_IUnknown, &object), S_OK);
    EXPECT_EQ(object, static_cast<IUnknown*>(allocator));
    EXPECT_EQ(allocator->Release(), 1u); // the reference QueryInterface added
    // Starts from a non-null value, so the null check below proves that the failed query cleared
    // it.
    object = allocator;
    EXPECT_EQ(allocator->QueryInterface(IID_ID3D12Device, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(allocator->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Reaching 0 also shows that the two failed queries added no reference.
    EXPECT_EQ(allocator->Release(), 0u);
    EXPECT_EQ(env.counting.LiveCount(), 0);
}

// Per tier, a buffer, a texture and a render target of each heap type: which heaps they get.
TEST(AllocatorCreation, HeapTierDecidesWhichResourcesShareHeaps)
{
    // Expected heaps for nine allocations, three resources in each of three heap types. heapFlags
    // is the exact set of flag values seen over all heaps.
    struct Row {
        D3D12_RESOURCE_HEAP_TIER tier;
        UINT flags;
        size_t distinctHeaps;
        std::set<UINT> heapFlags;
    };
    // On tier 2 the three resources of a heap type share one heap, giving 3. On tier 1 each
    // resource kind needs its own flags, giving 3 * 3 = 9. HEAPS_NOT_ZEROED adds 0x1000 to each
    // value, so 0xC0 becomes 0x10C0.
    const Row rows[] = {
        {D3D12_RESOURCE_HEAP_TIER_2, ALLOCATOR_FLAG_NONE, 3, {0}},
        {D3D12_RESOURCE_HEAP_TIER_2, ALLOCATOR_FLAG_HEAPS_NOT_ZEROED, 3, {0x1000}},
        {D3D12_RESOURCE_HEAP_TIER_1, ALLOCATOR_FLAG_NONE, 9, {0xC0, 0x44, 0x84}},
        {D3D12_RESOURCE_HEAP_TIER_1, ALLOCATOR_FLAG_HEAPS_NOT_ZEROED, 9, {0x10C0, 0x1044, 0x1084}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "tier " << row.tier << " flags " << row.flags);
        TestEnv env;
        env.device.tier = row.tier;
        AllocatorDesc desc = env.Desc(row.flags);
        Allocator* allocator = nullptr;
        ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
        const D3D12_RESOURCE_DESC resources[] = {
            BufferDesc(1024), TextureDesc(512, 512),
            TextureDesc(512, 512, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET)};
        std::vector<Allocation*> allocations;
        for (D3D12_HEAP_TYPE type : {D3D12_HEAP_TYPE_DEFAULT, D3D12_HEAP_TYPE_UPLOAD, D3D12_HEAP_TYPE_READBACK}) {
            for (const D3D12_RESOURCE_DESC& resource : resources) {
                const AllocationDesc allocDesc = AllocDesc(type);
                Allocation* allocation = nullptr;
                ASSERT_EQ(allocator->CreateResource(&allocDesc, &resource, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                    &allocation, IID_ID3D12Resource, nullptr),
                          S_OK);
                // Committed resources would create no shared heap and make the heap counts below
                // meaningless.
                EXPECT_EQ(allocation->GetKind(), Allocation::Kind::Placed);
                allocations.push_back(allocation);
            }
        }
        // Pairs of heap type and flags; the type is needed because heaps of different types can
        // carry equal flags.
        std::set<std::pair<UINT, UINT>> heaps;
        std::set<UINT> flags;
        for (const D3D12_HEAP_DESC& heap : env.device.heapDescs) {
            heaps.insert({heap.Properties.Type, HeapFlagsOf(heap)});
            flags.insert(HeapFlagsOf(heap));
        }
        EXPECT_EQ(heaps.size(), row.distinctHeaps);
        // Together with the line above, this shows that no pair of type and flags got a second
        // heap.
        EXPECT_EQ(env.device.heapDescs.size(), row.distinctHeaps);
        EXPECT_EQ(flags, row.heapFlags);
        EXPECT_TRUE(env.device.violations.empty());
        // Allocations go first, since they live in heaps that the allocator's release takes down.
        for (Allocation* allocation : allocations) {
            allocation->Release();
        }
        EXPECT_EQ(allocator->Release(), 0u);
        EXPECT_EQ(env.device.LiveHeapCount(), 0u);
        EXPECT_EQ(env.device.LiveResourceCount(), 0u);
        EXPECT_EQ(env.device.RefCount(), 1u);
        EXPECT_EQ(env.counting.LiveCount(), 0);
    }
}

// One adapter setup with the budget expected for DEFAULT and UPLOAD heaps. The answers are used
// only when adapter3 is set.
struct BudgetRow {
    const char* name;
    bool adapter3;
    BOOL uma;
    QueryAnswer local;
    QueryAnswer nonLocal;
    UINT operations; // counted before the query
    UINT64 defaultBudget;
    UINT64 defaultUsage;
    UINT64 uploadBudget;
    int queryCalls; // including the fetch at creation
};

TEST(AllocatorBudget, TableOfAdaptersAndFetches)
{
    // The first figure is expected back as the budget and the second as the usage.
    const QueryAnswer localOk{S_OK, {1000 * kMiB, 100 * kMiB, 0, 0}};
    const QueryAnswer nonLocalOk{S_OK, {2000 * kMiB, 50 * kMiB, 0, 0}};
    const QueryAnswer failing{E_FAIL, {}};
    // The figures without a fetch are 8/10 of a memory size, rounded down: 6871947673 from 8 GiB,
    // 13743895347 from 16 GiB and 20615843020 from 24 GiB. A fetch makes two queries, one per
    // memory group. The 30th operation makes the next budget request fetch again, hence 2 + 2. If
    // that fetch fails, the UPLOAD request tries once more, hence 2 + 2 + 2.
    const BudgetRow rows[] = {
        // 8 GiB of dedicated memory: 8/10 rounded down.
        {"discrete, no adapter3", false, FALSE, {}, {}, 0, 6871947673, 0, 13743895347, 0},
        // The shared memory is local memory on a UMA adapter: UPLOAD reads the local budget.
        {"UMA, no adapter3", false, TRUE, {}, {}, 0, 20615843020, 0, 20615843020, 0},
        {"adapter3, 29 operations", true, FALSE, localOk, nonLocalOk, 29, 1000 * kMiB, 100 * kMiB, 2000 * kMiB, 2},
        {"adapter3, 30 operations", true, FALSE, localOk, nonLocalOk, 30, 1000 * kMiB, 100 * kMiB, 2000 * kMiB, 2 + 2},
        {"adapter3 UMA", true, TRUE, localOk, nonLocalOk, 0, 1000 * kMiB, 100 * kMiB, 1000 * kMiB, 2},
        // Never fetched: the 80 % rule; every query past 30 operations tries once more, no loop.
        {"adapter3 failing", true, FALSE, failing, failing, 30, 6871947673, 0, 13743895347, 2 + 2 + 2},
        {"adapter3 non-local failing", true, FALSE, localOk, failing, 0, 1000 * kMiB, 100 * kMiB, 13743895347, 2},
    };
    for (const BudgetRow& row : rows) {
        SCOPED_TRACE(row.name);
        TestEnv env;
        env.device.uma = row.uma;
        env.adapter.offerAdapter3 = row.adapter3;
        // Index 0 answers for local memory and index 1 for non-local memory.
        env.adapter.answers[0] = row.local;
        env.adapter.answers[1] = row.nonLocal;
        AllocatorDesc desc = env.Desc();
        Allocator* allocator = nullptr;
        ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
        AllocatorState& state = *allocator->GetState();
        for (UINT i = 0; i < row.operations; ++i) {
            // Zero bytes each, since only the number of operations matters for the refetch.
            state.AddAllocation(AllocatorState::kLocalGroup, 0);
        }
        BudgetInfo defaultInfo{};
        // DEFAULT is asked before UPLOAD; a successful refetch here spares the second request its
        // own, which the query count relies on.
        state.GetBudgetForHeapType(defaultInfo, D3D12_HEAP_TYPE_DEFAULT);
        BudgetInfo uploadInfo{};
        state.GetBudgetForHeapType(uploadInfo, D3D12_HEAP_TYPE_UPLOAD);
        EXPECT_EQ(defaultInfo.BudgetBytes, row.defaultBudget);
        EXPECT_EQ(defaultInfo.UsageBytes, row.defaultUsage);
        EXPECT_EQ(uploadInfo.BudgetBytes, row.uploadBudget);
        EXPECT_EQ(env.adapter.queryCalls, row.queryCalls);

        BudgetInfo untouched{};
        // An arbitrary marker: a CUSTOM heap type belongs to no budget, so the record must come
        // back unchanged.
        untouched.BudgetBytes = 7;
        state.GetBudgetForHeapType(untouched, D3D12_HEAP_TYPE_CUSTOM);
        EXPECT_EQ(untouched.BudgetBytes, 7u);
        allocator->Release();
        EXPECT_EQ(env.adapter.RefCount(), 1u);
    }
}

// Usage extrapolated from the last fetch must not wrap when blocks made before it are freed.
TEST(AllocatorBudget, ExtrapolatedUsageClampsAtZero)
{
    TestEnv env;
    env.adapter.offerAdapter3 = true;
    // The adapter keeps reporting 100 MiB in use whatever the blocks do, so changes in usage come
    // from extrapolation alone.
    env.adapter.answers[0] = {S_OK, {kGiB, 100 * kMiB, 0, 0}};
    AllocatorDesc desc = env.Desc();
    Allocator* allocator = nullptr;
    ASSERT_EQ(CreateAllocator(&desc, &allocator), S_OK);
    AllocatorState& state = *allocator->GetState();

    state.AddBlock(AllocatorState::kLocalGroup, 512 * kMiB);
    // Fetches now, which fixes 512 MiB of blocks as the base that later changes are measured from.
    ASSERT_EQ(state.UpdateBudget(), S_OK);
    state.AddBlock(AllocatorState::kLocalGroup, 8 * kMiB);
    BudgetInfo info{};
    state.GetBudgetForHeapType(info, D3D12_HEAP_TYPE_DEFAULT);
    // The fetched 100 MiB plus the growth since then: 100 + (520 - 512) = 108.
    EXPECT_EQ(info.UsageBytes, 108 * kMiB);
    EXPECT_EQ(info.BlockBytes, 520 * kMiB);

    // Takes back the bytes of both blocks at once. Usage would be 100 + 0 - 512 MiB, which is
    // negative and must come out as 0.
    state.RemoveBlock(AllocatorState::kLocalGroup, 520 * kMiB);
    state.GetBudgetForHeapType(info, D3D12_HEAP_TYPE_DEFAULT);
    EXPECT_EQ(info.UsageBytes, 0u);
    // With usage at 0 the whole 1 GiB budget is available; the limit itself still fits, and one
    // byte more does not.
    EXPECT_TRUE(state.IsWithinBudget(D3D12_HEAP_TYPE_DEFAULT, kGiB));
    EXPECT_FALSE(state.IsWithinBudget(D3D12_HEAP_TYPE_DEFAULT, kGiB + 1));
    // A size near the top of the range must not wrap past the budget either.
    EXPECT_FALSE(state.IsWithinBudget(D3D12_HEAP_TYPE_DEFAULT, UINT64_MAX));
    allocator->Release();
}

} // namespace
} // namespace D3D12Qa::test

/*
 * Sorts random keys on the GPU with ParallelSort and checks the outcome on the CPU against the
 * standard library's sorts. Data starts as CPU vectors, goes into GPU buffers through MakeBuffer,
 * is sorted by a command list run through RunOnGraphicsQueue, and comes back through ReadBack. One
 * fixture runs the same counts in four modes, with or without payload and with a direct or
 * indirect count. The other covers the edges: clamped and zero counts, several sorts in one list,
 * and refused calls. In both, Create has to run once before the first Execute.
 */
#include "rendermodules/tests/render_module_gpu_helpers.h"

#include "rendermodules/parallelsort/parallel_sort.h"

#include "render/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace vessra
{
    namespace
    {
        // Capacity given to Create in the parameterised test, and also its largest key count, so
        // the last case fills the sort completely.
        constexpr uint32_t kMaxKeys = 1000000;

        // Counts around block and group boundaries, the 800-group cap (exactly at it, and above
        // it with groups taking two and three blocks).
        constexpr uint32_t kKeyCounts[] = { 1, 300, 511, 512, 513, 4096, 409600, 1000000 };

        // Random 32-bit keys drawn from a small pool, so every digit varies and equal keys are
        // common: a scatter that is not stable shows in the payload order.
        std::vector<uint32_t> MakeKeys(uint32_t count, uint32_t seed)
        {
            // The generator is seeded by the caller, so a given count and seed produce the same
            // keys in each mode and on each run.
            std::mt19937          random(seed);
            std::vector<uint32_t> pool(997);
            for (uint32_t& value : pool)
                value = random();
            // With 997 pool values, 1000000 keys hold about 1000 copies of each value, while 300
            // keys still repeat some.
            std::vector<uint32_t> keys(count);
            for (uint32_t& key : keys)
                key = pool[random() % pool.size()];
            return keys;
        }

        // Uploads data into a new buffer that allows unordered access and leaves it in the given
        // state, which has to match what the sort expects: UnorderedAccess for keys and payload,
        // ShaderResource for the count.
        std::unique_ptr<Buffer> MakeBuffer(const wchar_t* name, const std::vector<uint32_t>& data, ResourceState state)
        {
            const BufferDesc desc = BufferDesc::Data(name, static_cast<uint32_t>(data.size() * sizeof(uint32_t)), 4, 0,
                                                     ResourceFlags::AllowUnorderedAccess);
            std::unique_ptr<Buffer> pBuffer = Buffer::CreateBufferResource(&desc, state);
            pBuffer->CopyDataImmediate(data.data(), data.size() * sizeof(uint32_t));
            return pBuffer;
        }

        // Copies the first count values to host memory. The buffer returns to the state it was
        // found in, so it can be read or sorted again without the caller tracking a change.
        std::vector<uint32_t> ReadBack(Buffer* pBuffer, uint32_t count)
        {
            HostReadbackBuffer readback(count * sizeof(uint32_t));
            RunOnGraphicsQueue([&](CommandList* pList) {
                GPUResource*        pResource = pBuffer->GetResource();
                // The state is taken from the resource instead of being assumed, so the same
                // helper works for whatever state a test left the buffer in.
                const ResourceState state     = pResource->GetCurrentResourceState();
                const Barrier       toCopy    = Barrier::Transition(pResource, state, ResourceState::CopySource);
                ResourceBarrier(pList, 1, &toCopy);
                const VkBufferCopy region = { 0, 0, count * sizeof(uint32_t) };
                vkCmdCopyBuffer(pList->GetImpl()->VKCmdBuffer(), pResource->GetImpl()->VKBuffer(), readback.Buffer(), 1, &region);
                // Without this second transition the buffer would stay in CopySource, and a later
                // use expecting the earlier state would start from the wrong one.
                const Barrier back = Barrier::Transition(pResource, ResourceState::CopySource, state);
                ResourceBarrier(pList, 1, &back);
            });
            std::vector<uint32_t> values(count);
            // Reads host memory the GPU wrote, so it has to stay after the RunOnGraphicsQueue call
            // and never move into the recording lambda.
            std::memcpy(values.data(), readback.Data(), count * sizeof(uint32_t));
            return values;
        }

        // One parameter set of the suite. Both flags go to Create, and they also decide which
        // Execute overload is called and whether a payload is passed, so the calls agree with how
        // the sort was made.
        struct Mode
        {
            bool Payload;
            bool Indirect;
        };

        class ParallelSortGpuTest : public RenderModuleGpuTest, public ::testing::WithParamInterface<Mode>
        {
        protected:
            void TearDown() override
            {
                // The sort's GPU objects are released first, while what the base fixture set up
                // still exists.
                m_sort.reset();
                RenderModuleGpuTest::TearDown();
            }

            // Sorts the first count of keys (the buffers hold kMaxKeys entries, the rest a
            // sentinel that must stay put) and compares with std::stable_sort.
            void SortAndCompare(uint32_t count, uint32_t countGiven)
            {
                SCOPED_TRACE(testing::Message() << count << " keys of " << countGiven << " given");
                const Mode            mode = GetParam();
                std::vector<uint32_t> keys = MakeKeys(count, count);
                // Sixteen entries beyond kMaxKeys keep a sentinel tail even for the full
                // 1000000-key case; for 300 keys the tail starts at index 300.
                keys.resize(kMaxKeys + 16, 0xDEADBEEFu);
                std::vector<uint32_t> payload(keys.size());
                // Each payload is its key's starting index, which makes equal keys distinguishable
                // after the sort.
                std::iota(payload.begin(), payload.end(), 0u);

                std::unique_ptr<Buffer> pKeys    = MakeBuffer(L"TestKeys", keys, ResourceState::UnorderedAccess);
                std::unique_ptr<Buffer> pPayload = MakeBuffer(L"TestPayload", payload, ResourceState::UnorderedAccess);
                // Made in direct mode too, where it goes unused; the indirect overload reads the
                // count from here.
                std::unique_ptr<Buffer> pCount   = MakeBuffer(L"TestKeyCount", { countGiven }, ResourceState::ShaderResource);

                RunOnGraphicsQueue([&](CommandList* pList) {
                    // A sort made without payload has to get null here. The payload buffer still
                    // exists, so the comparison below can confirm that it was left untouched.
                    Buffer* pPayloadArg = mode.Payload ? pPayload.get() : nullptr;
                    if (mode.Indirect)
                        m_sort->Execute(pList, pCount.get(), pKeys.get(), pPayloadArg);
                    else
                        m_sort->Execute(pList, countGiven, pKeys.get(), pPayloadArg);
                });

                std::vector<std::pair<uint32_t, uint32_t>> expected(count);
                for (uint32_t i = 0; i < count; ++i)
                    expected[i] = { keys[i], payload[i] };
                // Only keys are compared, so ties keep their original order. Keys 7, 3, 7 with
                // payloads 0, 1, 2 become (3,1), (7,0), (7,2); the GPU result has to match that
                // order exactly.
                std::stable_sort(expected.begin(), expected.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });

                // Reads 16 entries past the sorted range: a count of 300 gives 316 values, of
                // which the last 16 should be sentinels. At the maximum this is 1000016, exactly
                // the buffer's length.
                const uint32_t              checked     = count + 16;
                const std::vector<uint32_t> sortedKeys  = ReadBack(pKeys.get(), std::min(checked, kMaxKeys + 16));
                const std::vector<uint32_t> sortedItems = ReadBack(pPayload.get(), std::min(checked, kMaxKeys + 16));
                uint32_t                    wrong       = 0;
                // Stops after five mismatches, since one broken pass could otherwise print up to a
                // million failures.
                for (uint32_t i = 0; i < count && wrong < 5; ++i)
                {
                    // In keys-only mode the payload has to remain the identity sequence, so entry
                    // i is expected to hold i.
                    const uint32_t expectedPayload = mode.Payload ? expected[i].second : i;
                    if (sortedKeys[i] != expected[i].first || sortedItems[i] != expectedPayload)
                    {
                        ADD_FAILURE() << "entry " << i << ": key " << sortedKeys[i] << " payload " << sortedItems[i] << ", expected "
                                      << expected[i].first << " payload " << expectedPayload;
                        ++wrong;
                    }
                }
                for (uint32_t i = count; i < sortedKeys.size(); ++i)
                    ASSERT_EQ(sortedKeys[i], 0xDEADBEEFu) << "entry " << i << " past the count was written";
            }

            // GoogleTest builds a new fixture object for each test, so each mode gets its own sort
            // and Create runs once on it.
            std::unique_ptr<ParallelSort> m_sort = std::make_unique<ParallelSort>();
        };

        TEST_P(ParallelSortGpuTest, MatchesStableSortAndLeavesTheRestAlone)
        {
            // One Create serves the eight counts, so scratch contents left by one sort are still
            // there when the next begins and must not affect it.
            m_sort->Create(kMaxKeys, GetParam().Payload, GetParam().Indirect);
            for (uint32_t count : kKeyCounts)
                SortAndCompare(count, count);
        }

        // The generator turns each Mode into a readable suffix, for example PayloadDirect for {
        // true, false }. GoogleTest needs these suffixes to be unique and free of spaces or
        // punctuation.
        INSTANTIATE_TEST_SUITE_P(Modes, ParallelSortGpuTest,
                                 ::testing::Values(Mode{ true, false }, Mode{ false, false }, Mode{ true, true }, Mode{ false, true }),
                                 [](const ::testing::TestParamInfo<Mode>& info) {
                                     return std::string(info.param.Payload ? "Payload" : "KeysOnly") +
                                            (info.param.Indirect ? "Indirect" : "Direct");
                                 });

        // Plain fixture for cases that choose their own capacity and mode; each test calls Create
        // itself before sorting.
        class ParallelSortLimitsGpuTest : public RenderModuleGpuTest
        {
        protected:
            void TearDown() override
            {
                m_sort.reset();
                RenderModuleGpuTest::TearDown();
            }
            std::unique_ptr<ParallelSort> m_sort = std::make_unique<ParallelSort>();
        };

        // A GPU-side count of 0 sorts nothing; one above the maximum sorts the maximum and
        // writes nothing past it.
        TEST_F(ParallelSortLimitsGpuTest, IndirectCountIsClampedToTheMaximum)
        {
            // 700 keys span two 512-key blocks with the second only partly filled, so the clamp
            // has to cut inside a block and not at its edge.
            constexpr uint32_t kSmallMax = 700;
            m_sort->Create(kSmallMax, true, true);
            for (uint32_t given : { 0u, 100000u })
            {
                SCOPED_TRACE(given);
                std::vector<uint32_t> keys = MakeKeys(kSmallMax, 7);
                // Zero is the smallest possible key, so a sort that took 701 keys would carry it
                // to the front and the comparison would fail.
                keys.push_back(0u); // past the maximum: must stay in place
                std::vector<uint32_t> payload(keys.size());
                std::iota(payload.begin(), payload.end(), 0u);
                std::unique_ptr<Buffer> pKeys    = MakeBuffer(L"TestKeys", keys, ResourceState::UnorderedAccess);
                std::unique_ptr<Buffer> pPayload = MakeBuffer(L"TestPayload", payload, ResourceState::UnorderedAccess);
                std::unique_ptr<Buffer> pCount   = MakeBuffer(L"TestKeyCount", { given }, ResourceState::ShaderResource);
                RunOnGraphicsQueue([&](CommandList* pList) { m_sort->Execute(pList, pCount.get(), pKeys.get(), pPayload.get()); });

                const std::vector<uint32_t> result = ReadBack(pKeys.get(), kSmallMax + 1);
                std::vector<uint32_t>       expected = keys;
                // For a count of 0 the expected data stays in source order. Otherwise only the
                // first 700 entries are sorted and index 700 keeps its zero. Plain std::sort is
                // enough because equal keys without a payload look the same.
                if (given != 0)
                    std::sort(expected.begin(), expected.begin() + kSmallMax);
                EXPECT_EQ(result, expected);
            }
        }

        // Owners sort several buffers per frame with one sort object (one per particle
        // spawner): each recording re-binds the passes' sets before the GPU ran the last one.
        TEST_F(ParallelSortLimitsGpuTest, SeveralSortsInOneCommandListAllLand)
        {
            m_sort->Create(5000, true, true);
            const uint32_t                       kCounts[] = { 5000, 777, 3 };
            // These vectors own the GPU buffers until the results have been read; the command list
            // refers to them after the loop that made them has ended.
            std::vector<std::unique_ptr<Buffer>> keys, payloads, counts;
            std::vector<std::vector<uint32_t>>   sources;
            for (uint32_t count : kCounts)
            {
                // The seeds 5011, 788 and 14 give each buffer different keys, so a sort that ran
                // on another recording's buffers shows up as wrong data.
                sources.push_back(MakeKeys(5000, count + 11));
                std::vector<uint32_t> payload(5000);
                std::iota(payload.begin(), payload.end(), 0u);
                keys.push_back(MakeBuffer(L"TestKeys", sources.back(), ResourceState::UnorderedAccess));
                payloads.push_back(MakeBuffer(L"TestPayload", payload, ResourceState::UnorderedAccess));
                counts.push_back(MakeBuffer(L"TestKeyCount", { count }, ResourceState::ShaderResource));
            }
            // The three sorts share one command list, so none has run on the GPU when the next is
            // recorded.
            RunOnGraphicsQueue([&](CommandList* pList) {
                for (size_t i = 0; i < keys.size(); ++i)
                    m_sort->Execute(pList, counts[i].get(), keys[i].get(), payloads[i].get());
            });
            for (size_t i = 0; i < keys.size(); ++i)
            {
                SCOPED_TRACE(kCounts[i]);
                // Only the first kCounts[i] keys take part. For the count of 3, the other 4997
                // entries of that buffer are neither sorted nor compared.
                std::vector<uint32_t> expected(sources[i].begin(), sources[i].begin() + kCounts[i]);
                std::stable_sort(expected.begin(), expected.end());
                std::vector<uint32_t> result = ReadBack(keys[i].get(), kCounts[i]);
                EXPECT_EQ(result, expected);
                // The payload still points at each key's original position.
                const std::vector<uint32_t> order = ReadBack(payloads[i].get(), kCounts[i]);
                // If order[0] is 42, the source key at index 42 has to be the smallest one,
                // result[0]. This ties payload to key without fixing the order of ties.
                for (uint32_t j = 0; j < kCounts[i]; ++j)
                    ASSERT_EQ(sources[i][order[j]], result[j]) << "entry " << j;
            }
        }

        TEST_F(ParallelSortLimitsGpuTest, DirectCountZeroRecordsNothingAndAboveTheMaximumIsRefused)
        {
            m_sort->Create(512, false, false);
            std::vector<uint32_t>   keys  = { 5, 3, 9, 1 };
            // The zeros would move to the front if the whole buffer were sorted, and sorting just
            // four keys would give 1, 3, 5, 9, so either kind of unwanted work changes the entries
            // checked at the end.
            keys.resize(512, 0u);
            std::unique_ptr<Buffer> pKeys = MakeBuffer(L"TestKeys", keys, ResourceState::UnorderedAccess);
            RunOnGraphicsQueue([&](CommandList* pList) {
                // The u suffix matters: a plain 0 converts equally well to uint32_t and to
                // Buffer*, which would make the two Execute overloads ambiguous.
                m_sort->Execute(pList, 0u, pKeys.get(), nullptr);
                // 513 is one above the capacity. The exception is caught inside the lambda, so
                // recording goes on and the list is still run.
                EXPECT_ANY_THROW(m_sort->Execute(pList, 513u, pKeys.get(), nullptr));
                // A payload for a sort made without one is refused too.
                EXPECT_ANY_THROW(m_sort->Execute(pList, 4u, pKeys.get(), pKeys.get()));
            });
            EXPECT_EQ(ReadBack(pKeys.get(), 4), (std::vector<uint32_t>{ 5, 3, 9, 1 }));
        }
    } // namespace
} // namespace vessra

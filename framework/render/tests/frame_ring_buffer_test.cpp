/*
 * Drives FrameRingBuffer through its public calls: tests reserve ranges with Alloc, close frames
 * with EndFrame and compare the offsets and byte counts with values worked out by hand or by a
 * model. A frame's bytes come back at the EndFrame call that is frame-count calls on, counting its
 * own, and that delay shapes the sequences here. One randomised test checks placement over many
 * frames; the others pin down the skipped tail, the capacity limit and the refused constructor
 * arguments. Refusals arrive as a thrown int, and LogCapture reads back the message where its text
 * is checked.
 */
#include "render/frame_ring_buffer.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kKiB = 1024;
        constexpr uint32_t kMiB = 1024 * kKiB;
        constexpr uint32_t kAlignment = 256;

        struct Reservation
        {
            uint32_t Offset = 0;
            uint32_t Size   = 0;
        };

        bool Overlap(const Reservation& a, const Reservation& b)
        {
            // Ranges are half-open, so neighbours may touch: [0, +256) and [256, +256) compare 256
            // < 256 and do not overlap.
            return a.Offset < b.Offset + b.Size && b.Offset < a.Offset + a.Size;
        }
    } // namespace

    // A model of which reservations the GPU may still read: those of the last FrameCount frames.
    // Every new reservation must be aligned, inside the ring and clear of every live one.
    TEST(FrameRingBufferTest, LiveReservationsNeverOverlapAcrossFrameCounts)
    {
        constexpr uint32_t kCapacity   = 64 * kKiB;
        constexpr uint32_t kMaxRequest = 2 * kKiB;
        constexpr int      kFrames     = 400;

        for (uint32_t frameCount = 1; frameCount <= kMaxFramesInFlight; ++frameCount)
        {
            SCOPED_TRACE(testing::Message() << "frame count " << frameCount);
            std::mt19937    random(1234 + frameCount);
            FrameRingBuffer ring(kCapacity, frameCount);
            // Leaves room for every live frame plus one request and one skipped tail each.
            const uint32_t budgetLimit = kCapacity / (frameCount + 1) - 2 * kMaxRequest;
            // For one frame the limit is 32 - 4 = 28 KiB, and it shrinks as frames are added. The
            // arithmetic is unsigned, so a frame count above 15 would wrap it around to a huge
            // budget.
            std::uniform_int_distribution<uint32_t> budgetDist(0, budgetLimit);
            std::uniform_int_distribution<uint32_t> blocksDist(1, kMaxRequest / kAlignment);

            std::deque<std::vector<Reservation>> liveFrames; // oldest first, current frame last
            uint32_t wraps = 0;
            for (int frame = 0; frame < kFrames; ++frame)
            {
                liveFrames.emplace_back();
                const uint32_t budget     = budgetDist(random);
                uint32_t       frameBytes = 0;
                uint32_t       lastOffset = 0;
                // The last request may carry a frame past its budget by less than kMaxRequest. A
                // budget of 0 gives an empty frame, which is still ended.
                while (frameBytes < budget)
                {
                    Reservation r;
                    r.Size = blocksDist(random) * kAlignment;
                    ASSERT_TRUE(ring.Alloc(r.Size, &r.Offset));
                    EXPECT_EQ(r.Offset % kAlignment, 0u);
                    ASSERT_LE(r.Offset + r.Size, kCapacity) << "a reservation wrapped past the end";
                    for (const auto& live : liveFrames)
                        for (const Reservation& other : live)
                            ASSERT_FALSE(Overlap(r, other)) << "frame " << frame << ": [" << r.Offset << ", +" << r.Size
                                                            << ") overlaps [" << other.Offset << ", +" << other.Size << ")";
                    // lastOffset restarts at 0 in each frame, so a wrap on a frame's first request
                    // is not counted.
                    if (r.Offset < lastOffset)
                        ++wraps;
                    lastOffset = r.Offset;
                    liveFrames.back().push_back(r);
                    frameBytes += r.Size;
                }
                ring.EndFrame();
                // Keeps frameCount - 1 closed frames, because the next pass adds the current one.
                // With a frame count of 1 nothing stays live after EndFrame.
                while (liveFrames.size() >= frameCount)
                    liveFrames.pop_front();
                EXPECT_LE(ring.GetUsed(), kCapacity);
            }
            EXPECT_GT(wraps, 0u) << "the sequence never reached the end of the ring";
        }
    }

    TEST(FrameRingBufferTest, RequestThatDoesNotFitBeforeTheEndStartsAtZeroAndCountsTheTail)
    {
        FrameRingBuffer ring(4 * kKiB, 2);
        uint32_t        offset = 0;
        ring.Alloc(3 * kKiB, &offset);
        ring.EndFrame();
        ring.EndFrame(); // releases the 3 KiB frame
        ASSERT_EQ(ring.GetUsed(), 0u);
        ASSERT_EQ(ring.GetHead(), 3 * kKiB);

        // The head is at 3 KiB and 3 + 2 exceeds 4, so the last 1 KiB is skipped and the
        // reservation starts at 0.
        ring.Alloc(2 * kKiB, &offset);
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(ring.GetCurrentFrameTotal(), 3 * kKiB) << "1 KiB of skipped tail plus the 2 KiB reservation";
        EXPECT_EQ(ring.GetUsed(), 3 * kKiB);

        // Releasing the frame gives the skipped tail back too.
        ring.EndFrame();
        ring.EndFrame();
        EXPECT_EQ(ring.GetUsed(), 0u);
        EXPECT_EQ(ring.GetHead(), 2 * kKiB);
    }

    TEST(FrameRingBufferTest, TwoMebibytesForTwoFramesRunsAtOneMebibytePerFrameAndFailsBeyond)
    {
        {
            FrameRingBuffer ring(2 * kMiB, 2);
            for (int frame = 0; frame < 1000; ++frame)
            {
                uint32_t offset = 0;
                ring.Alloc(kMiB, &offset);
                // Each frame takes half the ring. Frame 2 can start at 0 again because the
                // EndFrame of frame 1 released frame 0.
                ASSERT_EQ(offset, frame % 2 == 0 ? 0u : kMiB);
                ring.EndFrame();
            }
        }
        {
            LogCapture      log;
            FrameRingBuffer ring(2 * kMiB, 2);
            uint32_t        offset = 0;
            ring.Alloc(3 * kMiB / 2, &offset);
            ring.EndFrame();
            // Only one EndFrame has run, so the first 1.5 MiB are still held. The request is
            // 629145 bytes and just 524288 are left.
            EXPECT_THROW(ring.Alloc(6 * kMiB / 10, &offset), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Ring buffer capacity exceeded"));
        }
    }

    TEST(FrameRingBufferTest, RefusesFrameCountsTheTablesCannotHold)
    {
        for (uint32_t frameCount : { 0u, kMaxFramesInFlight + 1, 255u })
        {
            SCOPED_TRACE(frameCount);
            // A new capture for each count, so a message logged for an earlier count cannot
            // satisfy this check.
            LogCapture log;
            EXPECT_THROW(FrameRingBuffer(kMiB, frameCount), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"BackBufferCount must be between 1 and 4"));
        }
        LogCapture log;
        EXPECT_THROW(FrameRingBuffer(0, 2), int);
        for (uint32_t frameCount = 1; frameCount <= kMaxFramesInFlight; ++frameCount)
            EXPECT_NO_THROW(FrameRingBuffer(kMiB, frameCount));
    }

} // namespace vessra

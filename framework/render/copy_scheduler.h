#pragma once

// Which copy of a parameter set's descriptors a change may be written into, from when the lists
// that bound each copy were submitted. Shared by the backends.

#include "render/device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vessra
{
    class CommandList;

    // When a copy that was bound on a command list may be written again: its list must have been
    // submitted and the queue must have passed the submission.
    struct CopyUse
    {
        bool               Bound       = false;
        const CommandList* pList       = nullptr; // compared, never followed: the list may be gone
        QueueType          Queue       = QueueType::Graphics;
        // The lists' own records of their submission (0 until submitted) of every list that bound
        // the copy and was not seen submitted yet; a list dropped unsubmitted keeps its copy out
        // of reuse, which costs a copy and never a rewrite.
        std::vector<std::shared_ptr<const std::atomic<uint64_t>>> Submissions;
        uint64_t           SubmittedValue = 0; // highest value of the lists already seen submitted
        uint64_t           RetireValue    = 0; // when every list is submitted, the last value; else 0

        // Notes a bind on one more list (kept once), forgetting lists seen submitted.
        void AddList(std::shared_ptr<const std::atomic<uint64_t>> submission);
    };

    // Decides, without the graphics API, which copy a change may be written into. Pure, for tests.
    class CopyScheduler
    {
    public:
        // What the scheduler needs to know about the device at one moment.
        struct QueueState
        {
            uint64_t           LatestSubmitted[kQueueTypeCount] = {};
            // Submissions a reused copy must lie behind, so that its work is complete by the
            // frame protocol (frames in flight) rather than by waiting.
            uint64_t           RecentSubmissions = 1;
        };

        enum class Choice : uint32_t
        {
            Reuse,        // Index names a copy whose use has retired (wait for RetireValue first)
            Grow,         // no copy can be reused without waiting for recent work: add one
        };

        struct Decision
        {
            Choice   Kind        = Choice::Grow;
            uint32_t Index       = 0;
            uint64_t WaitValue   = 0; // queue value to wait for before writing (0: none)
            QueueType WaitQueue  = QueueType::Graphics;
        };

        // Updates what is known about the copies' uses.
        static void Observe(std::vector<CopyUse>& uses, const QueueState& state);
        // The copy to write into next: never current itself, never a copy bound on a list that
        // is still recording or not yet submitted. A copy never bound comes first, then the
        // oldest retired one when it lies RecentSubmissions behind; otherwise grow. At maxCopies
        // the oldest retired copy is reused after waiting for it.
        static Decision Choose(const std::vector<CopyUse>& uses, uint32_t current, const QueueState& state,
                               const CommandList* pBindingList, uint32_t maxCopies);
    };

} // namespace vessra

/*
 * Picks which descriptor copy may be overwritten, judged by the queue values at which the lists
 * that bound it were submitted. AddList gathers the lists' submission records, Observe folds them
 * into one retire value once all are submitted, and Choose compares those values, so Observe has
 * to run first for a new submission to count. Nothing here waits: a wait that is needed goes back
 * to the caller in the decision.
 */
#include "copy_scheduler.h"

#include <algorithm>

namespace vessra
{
    void CopyUse::AddList(std::shared_ptr<const std::atomic<uint64_t>> submission)
    {
        // The predicate also folds each value into SubmittedValue, so a submission still counts
        // after its record is erased.
        std::erase_if(Submissions, [this](const std::shared_ptr<const std::atomic<uint64_t>>& pKnown) {
            const uint64_t submitted = pKnown->load(std::memory_order_acquire);
            SubmittedValue           = std::max(SubmittedValue, submitted);
            return submitted != 0;
        });
        if (std::find(Submissions.begin(), Submissions.end(), submission) == Submissions.end())
            Submissions.push_back(std::move(submission));
    }

    void CopyScheduler::Observe(std::vector<CopyUse>& uses, const QueueState& /*state*/)
    {
        for (CopyUse& use : uses)
        {
            if (!use.Bound || use.RetireValue != 0)
                continue;
            // Only the submissions themselves say when the lists' work ends: a queue that moved
            // on may have run other lists while one of these still records.
            uint64_t value = use.SubmittedValue;
            for (const auto& pSubmission : use.Submissions)
            {
                const uint64_t submitted = pSubmission->load(std::memory_order_acquire);
                if (submitted == 0)
                {
                    // One unsubmitted list voids the whole result: values 7 and 0 give 0, and the
                    // copy stays unavailable.
                    value = 0;
                    break;
                }
                value = std::max(value, submitted);
            }
            use.RetireValue = value;
        }
    }

    CopyScheduler::Decision CopyScheduler::Choose(const std::vector<CopyUse>& uses, uint32_t current, const QueueState& state,
                                                  const CommandList* pBindingList, uint32_t maxCopies)
    {
        const uint32_t count = static_cast<uint32_t>(uses.size());
        Decision       decision;

        // Starting at step 1 leaves out current: with count 3 and current 2 the order is 0, 1.
        for (uint32_t step = 1; step < count; ++step)
        {
            const uint32_t i = (current + step) % count;
            if (!uses[i].Bound)
            {
                decision.Kind  = Choice::Reuse;
                decision.Index = i;
                return decision;
            }
        }

        int64_t best = -1;
        for (uint32_t i = 0; i < count; ++i)
        {
            const CopyUse& use = uses[i];
            if (i == current || !use.Bound || use.RetireValue == 0 || use.pList == pBindingList)
                continue;
            // The sign test comes first so that -1 is never used as an index; on equal values the
            // lower index stays.
            if (best < 0 || use.RetireValue < uses[static_cast<size_t>(best)].RetireValue)
                best = i;
        }
        if (best < 0)
            return decision; // grow: every other copy may still be read

        const CopyUse& use    = uses[static_cast<size_t>(best)];
        const uint64_t latest = state.LatestSubmitted[static_cast<uint32_t>(use.Queue)];
        // With RetireValue 10 and RecentSubmissions 2, this grows while latest is 11 and reuses
        // from 12 on.
        if (count < maxCopies && use.RetireValue + state.RecentSubmissions > latest)
            return decision; // its work may still run: a new copy costs less than a stall

        decision.Kind      = Choice::Reuse;
        decision.Index     = static_cast<uint32_t>(best);
        decision.WaitValue = use.RetireValue;
        decision.WaitQueue = use.Queue;
        return decision;
    }

} // namespace vessra

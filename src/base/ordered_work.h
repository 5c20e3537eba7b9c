// Jobs that run side by side but are handed back in order: each member of an archive is coded
// or decoded on a thread of its own, and its output and messages reach the archive and the
// screen in archive order. Jobs start in order; at most `threads` of them are started and not yet
// handed back at once, so that what waits for its turn is bounded by the threads times one
// job's output.
#pragma once

#include <cstdint>
#include <functional>

namespace zarvo {

struct OrderedJobs {
    // Job i, on a thread of the pool (on the calling thread when there is one thread).
    std::function<void(int32_t)> work;
    // On the calling thread, in order, once every job before i was handed back: job i's turn,
    // while it may still be running (its held output and messages may go out now).
    std::function<void(int32_t)> turn;
    // On the calling thread, in order, after job i ended and had its turn.
    std::function<void(int32_t)> finished;
    // Asks the jobs under way to end early: another one failed. From any thread.
    std::function<void()> stop;
};

// Runs jobs 0 .. count-1. An exception out of a job is thrown again on the calling thread in
// that job's place in the order (after its turn, instead of its `finished`); then, and when a
// turn or finished throws, the jobs under way are stopped and waited for, and no more start.
void run_ordered(int32_t count, int threads, const OrderedJobs& jobs);

// The same for jobs whose number is not known at the start (members of a stream being read):
// `prepare`(i), on the calling thread, in order, makes job i ready before it may start, or
// returns false when there is no job i and none after it. At most `threads` jobs are prepared
// and not yet handed back at once, so what they hold stays bounded too.
void run_ordered_while(const std::function<bool(int32_t)>& prepare, int threads, const OrderedJobs& jobs);

}  // namespace zarvo

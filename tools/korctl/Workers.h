// Work spread over threads, for queries that wait on printers: each item on one thread,
// every item once, the calling thread free to show progress meanwhile.
#pragma once

#include <cstddef>
#include <functional>

namespace korctl {

// At most this many threads run items at once.
extern const unsigned kMostWorkers;

// Runs work(i) for every i below count, each on one of the worker threads and each once,
// and returns when all have run. Items are taken in order of i. waiting, when given, is
// called on the calling thread about ten times a second with the number of items done
// while some are not.
//
// Chosen: a few workers start; when items still wait for a worker a millisecond later,
// more start while items wait, up to kMostWorkers. Quick items then cost a few threads
// (starting one costs tens of microseconds), and items that wait on the network overlap
// widely: a fixed pool either starts threads a fast fleet never needs or makes a large,
// slow fleet wait in turns.
void RunOnWorkers(size_t count, const std::function<void(size_t)>& work,
                  const std::function<void(size_t)>& waiting = nullptr);

}  // namespace korctl

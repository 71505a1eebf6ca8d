#pragma once

#include <chrono>
#include <functional>

// One thread of its own that runs the blocking steps of a connect and of the start-up (the
// helper programs, the wait for the core's port) one after another, in the order they were
// posted, so that the main thread answers inputs meanwhile. A step must not wait for the main thread.
namespace RuntimeWorker {

// Runs `step` on the worker once every step posted before it has ended.
void post(std::function<void()> step);

// Runs `step` on the worker and returns once it has ended: at once when the caller is the
// worker, else after every step posted before it. What must happen on the worker's thread
// (the PAC server is made, started and stopped there only) and what a caller needs done
// before it goes on (the quit's own steps) run this way.
void runHere(const std::function<void()>& step);

// Waits until every posted step has ended or `bound` has passed; true when none is left.
bool waitIdle(std::chrono::milliseconds bound);

// Whether the caller runs on the worker.
bool onWorker();

// How many callers wait in waitIdle now: a test tells by it that a quit waits for a step.
int waitingForTesting();

}  // namespace RuntimeWorker

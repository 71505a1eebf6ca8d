/*
 * Runs posted functions one at a time on a detached thread that the first use of the queue starts.
 * post appends under the mutex and wakes the thread; runHere adds a signal of its own to wait for
 * its step, and waitIdle watches the queue and the running flag together. One condition variable
 * serves both the thread and the idle waiters, so it is notified with notify_all: a single wake-up
 * could reach the wrong one.
 */
#include "Quorrin/runtime/RuntimeWorker.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> steps;
    bool running = false;
    int waiting = 0;
    std::thread::id worker;
};

// Never destroyed: at exit a step may still run (a quit waits for it only so long), and
// the thread must not find its queue gone.
Queue& queue() {
    static Queue* q = [] {
        auto* made = new Queue;
        std::thread thread([made] {
            std::unique_lock lock(made->mutex);
            for (;;) {
                made->changed.wait(lock, [made] { return !made->steps.empty(); });
                std::function<void()> step = std::move(made->steps.front());
                made->steps.pop_front();
                made->running = true;
                lock.unlock();
                step();
                // Destroys what the step captured before running is cleared, so waitIdle doesn't
                // report idle while those captures are still alive.
                step = nullptr;
                lock.lock();
                made->running = false;
                made->changed.notify_all();
            }
        });
        made->worker = thread.get_id();
        thread.detach();
        return made;
    }();
    return *q;
}

}  // namespace

namespace RuntimeWorker {

void post(std::function<void()> step) {
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.steps.push_back(std::move(step));
    }
    q.changed.notify_all();
}

void runHere(const std::function<void()>& step) {
    if (onWorker()) return step();
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
    };
    // Shared, because the caller may wake and return while the worker is still releasing the lock.
    // `step` can go by reference, since the caller stays until it has run.
    const auto done = std::make_shared<Done>();
    post([&step, done] {
        step();
        const std::lock_guard lock(done->mutex);
        done->ended = true;
        done->changed.notify_all();
    });
    std::unique_lock lock(done->mutex);
    done->changed.wait(lock, [&done] { return done->ended; });
}

bool waitIdle(std::chrono::milliseconds bound) {
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    ++q.waiting;
    // Called from within a step this can't come true, since running stays set until that step
    // returns.
    const bool idle = q.changed.wait_for(lock, bound, [&q] { return q.steps.empty() && !q.running; });
    --q.waiting;
    return idle;
}

bool onWorker() { return std::this_thread::get_id() == queue().worker; }

int waitingForTesting() {
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.waiting;
}

}  // namespace RuntimeWorker

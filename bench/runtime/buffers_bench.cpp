// Pooled buffers against the general-purpose heap: one take and give, and
// a hand-off of 64-byte messages from one thread to another.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "lum/buffers/buffers.h"
#include "lum/os/interrupts.h"

namespace {

using lum::buffers::handle;
using lum::buffers::pool;
using lum::buffers::pool_setup;
using lum::buffers::queue;

// The serial device server's table for four ports.
pool_setup const table[] = {{64, 100}, {512, 320}, {2048, 60}, {-1, -1}};
// The pool request, the malloc call and the copied payload all use this one size, so both sides of
// each comparison handle equal blocks.
constexpr int message = 64;

void BM_PoolTakeGive(benchmark::State& state) {
    pool p("bench", table);
    // Pool and handle are made before the loop, so a round times only the request and the release.
    handle h(p);
    for (auto _ : state) {
        h.request(message, false);
        benchmark::DoNotOptimize(h[0]);
        h.release();
    }
}
BENCHMARK(BM_PoolTakeGive);

// The floor under every pool operation: the process-wide interrupt lock.
void BM_InterruptLock(benchmark::State& state) {
    for (auto _ : state) {
        lum::os::interrupts_guard g;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InterruptLock);

void BM_MallocFree(benchmark::State& state) {
    for (auto _ : state) {
        void* b = std::malloc(message);
        // Without this the compiler may drop the unused malloc and free pair and time an empty
        // loop.
        benchmark::DoNotOptimize(b);
        std::free(b);
    }
}
BENCHMARK(BM_MallocFree);

void BM_QueueHandOff(benchmark::State& state) {
    // Declared before the queue and the handle, so it is destroyed after them.
    pool p("bench", table);
    queue q(p);
    std::thread consumer([&] {
        handle h(p);
        while (q.pop_front(h, 0)) {
            benchmark::DoNotOptimize(h[0]);
            // Giving the buffer back is what ends the producer's wait once the pool has run dry.
            h.release();
        }
    });
    handle h(p);
    char payload[message] = {};
    for (auto _ : state) {
        // Wait for a buffer when the reader lags and the pool runs dry.
        for (;;) {
            h.request(message, false);
            if (!h.empty())
                break;
            std::this_thread::yield();
        }
        std::memcpy(h[0], payload, message);
        h.set_data_fill(message);
        q.push_back(h);
    }
    q.release_all();   // interrupts the reader
    consumer.join();
    state.SetItemsProcessed(state.iterations());
}
// Real time, because the main thread's CPU time would leave out its waits for the reader.
BENCHMARK(BM_QueueHandOff)->UseRealTime();

void BM_DequeHandOff(benchmark::State& state) {
    std::mutex m;
    std::condition_variable ready;
    // Unlike the pool, this line has no limit: the producer never waits, and a lagging reader lets
    // it grow.
    std::deque<char*> line;
    bool done = false;
    std::thread consumer([&] {
        for (;;) {
            char* b;
            {
                std::unique_lock<std::mutex> g(m);
                ready.wait(g, [&] { return done || !line.empty(); });
                // The wait is over, so an empty line means done is set. Blocks queued before that
                // are still taken and freed first.
                if (line.empty())
                    return;
                b = line.front();
                line.pop_front();
            }
            benchmark::DoNotOptimize(b[0]);
            std::free(b);
        }
    });
    char payload[message] = {};
    for (auto _ : state) {
        char* b = static_cast<char*>(std::malloc(message));
        std::memcpy(b, payload, message);
        bool was_empty;
        {
            std::lock_guard<std::mutex> g(m);
            // Only a push into an empty line needs a wake-up, since the single reader looks at the
            // line again under the mutex before it sleeps. Push A finds the line empty and
            // notifies; push B, before the reader wakes, does not, and the reader takes both. With
            // a second reader this would no longer hold.
            was_empty = line.empty();
            line.push_back(b);
        }
        if (was_empty)
            ready.notify_one();
    }
    {
        // Set under the mutex, or it could fall between the reader's test and its sleep, and the
        // join would hang.
        std::lock_guard<std::mutex> g(m);
        done = true;
    }
    ready.notify_one();
    consumer.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DequeHandOff)->UseRealTime();

}  // namespace

// MD5 against OpenSSL's; our mutex and condition against the standard ones.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lum/md5/md5.h"
#include "lum/os/condition.h"
#include "lum/os/mutex.h"

namespace {

std::vector<unsigned char> const& mebibyte() {
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(1 << 20);
        // The product is shifted before the cast, so each byte is bits 13 to 20 of i times the
        // constant: i = 0 gives 0, i = 1 gives 324027, whose low byte is 187.
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        return d;
    }();
    return data;
}

void md5_ours(benchmark::State& state) {
    // Fetched before the loop, so the one-time fill of the shared data is not timed.
    auto const& data = mebibyte();
    unsigned char digest[16];
    for (auto _ : state) {
        // Each round needs a fresh sum; its construction is timed, as EVP_DigestInit_ex is below.
        lum::md5::sum s;
        s.append(data.data(), static_cast<int>(data.size()));
        s.finish(digest, 16);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(md5_ours);

void md5_openssl(benchmark::State& state) {
    auto const& data = mebibyte();
    unsigned char digest[16];
    unsigned int size = 0;
    // One context serves all rounds: EVP_DigestInit_ex resets it, and its allocation stays out of
    // the timing.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, digest, &size);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(md5_openssl);

void mutex_lum(benchmark::State& state) {
    // Static, so that the four threads of the second run contend for one mutex; a local would give
    // each thread its own.
    static lum::os::mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(mutex_lum);
BENCHMARK(mutex_lum)->Threads(4);

void mutex_std(benchmark::State& state) {
    static std::recursive_mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(mutex_std);
BENCHMARK(mutex_std)->Threads(4);

// One round trip: the main thread signals, the partner wakes and answers.
void wake_lum(benchmark::State& state) {
    lum::os::event::condition there, back;
    lum::os::mutex m;
    int turn = 0;   // 1: partner's, 2: main's
    // Atomic because the main thread sets it without holding the mutex.
    std::atomic<bool> quit{false};
    std::thread partner([&] {
        lum::os::mutex_guard g(m);
        while (!quit) {
            // Testing turn under the mutex catches a signal sent before the partner waits: turn is
            // then already 1 and the wait is skipped.
            while (turn != 1 && !quit)
                there.wait(100000, &m);
            turn = 2;
            back.signal();
        }
    });
    for (auto _ : state) {
        lum::os::mutex_guard g(m);
        turn = 1;
        there.signal();
        // The partner can answer only while this wait has let go of the mutex; turn goes from 1 to
        // 2 once a round.
        while (turn != 2)
            back.wait(100000, &m);
    }
    quit = true;
    there.signal();
    partner.join();
}
// Real time, since the main thread sleeps through the partner's half of the trip.
BENCHMARK(wake_lum)->UseRealTime();

void wake_std(benchmark::State& state) {
    std::condition_variable there, back;
    std::mutex m;
    int turn = 0;
    bool quit = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> g(m);
        while (!quit) {
            there.wait(g, [&] { return turn == 1 || quit; });
            // Also reached once on quit, when nobody waits for the answer any more.
            turn = 2;
            back.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> g(m);
        turn = 1;
        there.notify_one();
        back.wait(g, [&] { return turn == 2; });
    }
    {
        // The partner tests quit and goes to sleep under this mutex, so setting it here cannot
        // slip in between and leave the join waiting.
        std::lock_guard<std::mutex> g(m);
        quit = true;
    }
    there.notify_one();
    partner.join();
}
BENCHMARK(wake_std)->UseRealTime();

}  // namespace

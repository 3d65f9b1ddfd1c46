// Save and load of a store of 500, 2000 and 5000 records (the daemon's
// limit) on the device's flash, against bare zlib and fsync of the same
// bytes (1.18 MB at 5000 records).  The flash is a tmpfs; to measure a
// disk, give the device a flash folder there:
//   sim/device --state /some/folder/on/disk -- build/bench/bench_runtime_configs_store_bench
//
// Each benchmark times the store and the bare work in turn and reports
//   ratio           store time / bare time
//   bare_ms         the bare work's time per round
//   bytes_written   bytes handed to write() per save
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lum/configs/agent.h"
#include "lum/configs/element.h"

namespace {

using clock_type = std::chrono::steady_clock;
using lum::configs::agent;
using lum::configs::element;

constexpr int record_limit = 5000;
char const base[] = "/etc/config/bench/zel";

class counting_agent : public agent {
public:
    using agent::agent;
    long long written = 0;

protected:
    int do_write(int fd, char* buffer, int size) override {
        int n = agent::do_write(fd, buffer, size);
        if (n > 0)
            written += n;
        return n;
    }
};

// The daemon's store with `records` records (the control record one of
// them): setting lists of typical length.
struct full_store {
    counting_agent store{base, 3, record_limit, true, false, true};
    std::vector<std::unique_ptr<element>> items;

    explicit full_store(long records) {
        std::system("rm -f /etc/config/bench/zel.*");
        char value[element::value_size];
        for (long i = 0; i < records - 1; ++i) {
            std::snprintf(value, sizeof value, "l=%ld;m=%ld;n=%ld;p=10.%ld.%ld.1;t=%s", i % 7,
                          i * 37 % 1000, i % 3, i % 250, i / 250, i % 5 ? "wan" : "lan-bridge");
            char key[40];
            std::snprintf(key, sizeof key, "record-%04ld", i);
            items.emplace_back(new element(store, key, value));
        }
    }
    void change(long round) {
        items[static_cast<size_t>(round) % items.size()]->formatted_set("l=%ld;", round);
    }
    // The bytes the next save writes, uncompressed.
    std::string content() {
        std::string out;
        char record[element::record_size];
        element control(store, "config-control", "ver=0");
        control.record(record, sizeof record);
        out.append(record, sizeof record);
        for (auto const& e : items) {
            e->record(record, sizeof record);
            out.append(record, sizeof record);
        }
        return out;
    }
};

double seconds(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void bare_save(std::string const& content, std::string& packed) {
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    packed.resize(size);
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<Bytef const*>(content.data()), static_cast<uLong>(content.size()),
              Z_DEFAULT_COMPRESSION);
    packed.resize(size);
    int fd = ::open("/etc/config/bench/bare", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::write(fd, packed.data(), packed.size()) != static_cast<ssize_t>(packed.size()))
        std::abort();
    ::fsync(fd);
    ::close(fd);
}

void bare_load(std::string& content, std::string& packed) {
    int fd = ::open("/etc/config/bench/bare", O_RDONLY);
    packed.resize(2 * 1024 * 1024);
    ssize_t n = ::read(fd, packed.data(), packed.size());
    ::close(fd);
    uLongf size = static_cast<uLongf>(content.size());
    if (uncompress(reinterpret_cast<Bytef*>(content.data()), &size,
                   reinterpret_cast<Bytef const*>(packed.data()), static_cast<uLong>(n)) != Z_OK)
        std::abort();
}

void StoreSave(benchmark::State& state) {
    full_store s(state.range(0));
    std::ostringstream out;
    s.store.write(out, false, false);
    std::string packed;
    double store_time = 0, bare_time = 0;
    long round = 0;
    long long written = 0;
    for (auto _ : state) {
        s.change(++round);
        std::string const content = s.content();   // what this save writes
        long long before = s.store.written;
        auto t0 = clock_type::now();
        if (!s.store.write(out, false, false))
            state.SkipWithError(out.str().c_str());
        auto t1 = clock_type::now();
        bare_save(content, packed);
        auto t2 = clock_type::now();
        written = s.store.written - before;
        state.SetIterationTime(seconds(t0, t1));
        store_time += seconds(t0, t1);
        bare_time += seconds(t1, t2);
    }
    state.counters["ratio"] = store_time / bare_time;
    state.counters["bare_ms"] = bare_time * 1000 / static_cast<double>(state.iterations());
    state.counters["bytes_written"] = static_cast<double>(written);
    state.counters["compressed_bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(StoreSave)->Arg(500)->Arg(2000)->Arg(record_limit)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);

void StoreLoad(benchmark::State& state) {
    full_store s(state.range(0));
    std::ostringstream out;
    for (long i = 0; i < 3; ++i) {   // three generations on the flash, as at a start-up
        s.change(i);
        s.store.write(out, false, false);
    }
    std::string content = s.content(), packed;
    bare_save(content, packed);
    double store_time = 0, bare_time = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        if (!s.store.read(out, false))
            state.SkipWithError("read failed");
        auto t1 = clock_type::now();
        bare_load(content, packed);
        auto t2 = clock_type::now();
        state.SetIterationTime(seconds(t0, t1));
        store_time += seconds(t0, t1);
        bare_time += seconds(t1, t2);
    }
    state.counters["ratio"] = store_time / bare_time;
}
BENCHMARK(StoreLoad)->Arg(500)->Arg(2000)->Arg(record_limit)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

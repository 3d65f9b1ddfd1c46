// Benchmark main: like the tests, benchmarks run inside the simulated device.
#include <benchmark/benchmark.h>

#include "support/device.h"

int main(int argc, char** argv) {
    lum::test::ensure_inside_device(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}

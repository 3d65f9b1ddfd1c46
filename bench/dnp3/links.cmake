set(LUM_BENCH_LINKS lum_monitor)

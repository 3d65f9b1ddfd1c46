# The managers run in the whole service.
set(LUM_BENCH_LINKS lum_monitor)

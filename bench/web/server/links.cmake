# The benchmark runs the core's test driver (tests/web/server) and
# lighttpd as separate servers inside the simulated device.
add_library(lum_web_bench_driver INTERFACE)
target_compile_definitions(lum_web_bench_driver INTERFACE
                           LUM_WEB_DRIVER="$<TARGET_FILE:web_server_driver>"
                           LUM_WEB_ROOT="${PROJECT_SOURCE_DIR}/web/root")
add_dependencies(lum_web_bench_driver web_server_driver)
set(LUM_BENCH_LINKS lum_web_bench_driver)

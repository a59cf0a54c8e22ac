# Sweep speed: trials (simulate, decode, compare) per second in one thread and on worker
# threads.
add_executable(bench_sweep ${CMAKE_CURRENT_LIST_DIR}/sweep_bench.cpp)
target_link_libraries(bench_sweep PRIVATE kalvar_cli benchmark::benchmark)
target_compile_options(bench_sweep PRIVATE -O2)

# bench_tick: the tick thread at recording rates (achieved rate, lateness, CPU).
add_executable(bench_tick ${CMAKE_CURRENT_LIST_DIR}/tick_bench.cpp)
target_link_libraries(bench_tick PRIVATE kalvar_machine benchmark::benchmark)

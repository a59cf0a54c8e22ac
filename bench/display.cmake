# bench_display: the display's scan-out of a whole frame and the text writer's 80-column line.
add_executable(bench_display ${CMAKE_CURRENT_LIST_DIR}/display_bench.cpp)
target_link_libraries(bench_display PRIVATE kalvar_platform benchmark::benchmark benchmark::benchmark_main)

# bench_presentation: the full signal view and a whole processing run with every panel on.
add_executable(bench_presentation ${CMAKE_CURRENT_LIST_DIR}/presentation_bench.cpp)
target_link_libraries(bench_presentation PRIVATE kalvar_presentation kalvar_machine benchmark::benchmark)

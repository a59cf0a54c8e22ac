# Synthesis speed: the default answer into the sample array, fast and literal.
add_executable(bench_signal ${CMAKE_CURRENT_LIST_DIR}/signal_bench.cpp)
target_link_libraries(bench_signal PRIVATE kalvar_signal benchmark::benchmark)
target_compile_options(bench_signal PRIVATE -O2)

# Every registered receiver alone over the same answers: one entry per row of the receiver table;
# the receivers of the line (5, spandsp) over the same answer's line at 8 kHz.
add_executable(bench_receivers ${CMAKE_CURRENT_LIST_DIR}/receivers_bench.cpp)
target_link_libraries(bench_receivers PRIVATE kalvar_processing kalvar_reference benchmark::benchmark)
target_compile_options(bench_receivers PRIVATE -O2)

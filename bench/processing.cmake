# Decoding speed: serial runs over simulated answers, with and without precomputed references.
add_executable(bench_processing ${CMAKE_CURRENT_LIST_DIR}/processing_bench.cpp)
target_link_libraries(bench_processing PRIVATE kalvar_processing benchmark::benchmark)
target_compile_options(bench_processing PRIVATE -O2)

# The stream receiver: times real time over long 15 kHz streams, and the memory a long scan keeps.
add_executable(bench_stream ${CMAKE_CURRENT_LIST_DIR}/stream_bench.cpp)
target_link_libraries(bench_stream PRIVATE kalvar_processing benchmark::benchmark)
target_compile_options(bench_stream PRIVATE -O2)

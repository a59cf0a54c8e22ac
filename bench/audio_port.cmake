# bench_audio_port: a sound card's capture input as the port the tick thread reads at the
# recording rates (block period, arrival jitter, the lag of the bit read, edge jitter).
add_executable(bench_audio_port ${CMAKE_CURRENT_LIST_DIR}/audio_port_bench.cpp)
target_link_libraries(bench_audio_port PRIVATE kalvar_machine benchmark::benchmark)

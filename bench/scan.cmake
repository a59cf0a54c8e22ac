# Scanning recordings: a 44.1 kHz 16-bit WAV through the line stream (rate conversion and
# comparator) and the stream receiver, in times real time, and the memory a ten-hour file needs.
add_executable(bench_scan ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
target_link_libraries(bench_scan PRIVATE kalvar_storage kalvar_processing PkgConfig::SNDFILE benchmark::benchmark)
target_compile_options(bench_scan PRIVATE -O2)

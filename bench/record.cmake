# bench_record: recording from the replayed parallel port through the tick routine at 15000 and
# 30000 samples per second (achieved rate, tick lateness, CPU).
add_executable(bench_record ${CMAKE_CURRENT_LIST_DIR}/record_bench.cpp)
target_link_libraries(bench_record PRIVATE kalvar_acquisition kalvar_machine benchmark::benchmark)

# Algorithm 4's cost: serial runs over a simulated answer with algorithm 4 against algorithm 1.
add_executable(bench_sign_fit ${CMAKE_CURRENT_LIST_DIR}/sign_fit_bench.cpp)
target_link_libraries(bench_sign_fit PRIVATE kalvar_processing benchmark::benchmark)
target_compile_options(bench_sign_fit PRIVATE -O2)

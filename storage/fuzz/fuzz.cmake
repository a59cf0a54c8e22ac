# libFuzzer targets for the signal-file loader, for a decode (load, then a processing run) and
# for the audio import.
# Built with -DKALVAR_FUZZ=ON and clang; run e.g. `fuzz_load -max_total_time=20 CORPUS_DIR`.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KALVAR_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()
foreach(target fuzz_load fuzz_decode fuzz_audio)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE kalvar_storage kalvar_processing kalvar_signal kalvar_base)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()

# libFuzzer targets for the key-script parsers and the playback rules.
# Built with -DKALVAR_FUZZ=ON and clang; run e.g. `fuzz_key_list -max_total_time=20 CORPUS_DIR`.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KALVAR_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()
foreach(target fuzz_key_list fuzz_key_script)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE kalvar_demoplayer)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()

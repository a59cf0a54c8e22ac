# libFuzzer target for what a user can type into the dialogs: every read routine on arbitrary
# texts and masks. Built with -DKALVAR_FUZZ=ON and clang.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KALVAR_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()
add_executable(fuzz_dialog_values ${CMAKE_CURRENT_LIST_DIR}/fuzz_dialog_values.cpp)
target_link_libraries(fuzz_dialog_values PRIVATE kalvar_shell atomic)
target_compile_options(fuzz_dialog_values PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_dialog_values PRIVATE -fsanitize=fuzzer,address,undefined)

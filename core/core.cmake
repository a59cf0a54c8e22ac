# kalvar_core: the program frame; kalvar: the executable around it.
add_library(kalvar_core STATIC ${CMAKE_CURRENT_LIST_DIR}/program.cpp)
target_include_directories(kalvar_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kalvar_core PUBLIC kalvar_shell kalvar_acquisition kalvar_platform kalvar_signal kalvar_machine kalvar_base)

add_executable(kalvar ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(kalvar PRIVATE kalvar_core)

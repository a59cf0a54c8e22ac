# find_package(kalvar): the imported target kalvar::kalvar (libkalvar and its include folder).
include(${CMAKE_CURRENT_LIST_DIR}/kalvarTargets.cmake)

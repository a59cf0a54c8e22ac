# The ROM font is made at build time from a console font of the console-data package: the
# fontgen tool reads the PSF1 file and writes the glyphs as an initialiser that font.cpp
# includes. Nothing generated is kept in the source tree.
set(KALVAR_ROM_FONT_PSF /usr/share/consolefonts/alt-8x8.psf.gz CACHE FILEPATH
    "PSF1 8x8 console font the machine's ROM font is made from")
if(NOT EXISTS ${KALVAR_ROM_FONT_PSF})
  message(FATAL_ERROR "ROM font ${KALVAR_ROM_FONT_PSF} not found (Debian package console-data)")
endif()

add_executable(fontgen ${CMAKE_CURRENT_LIST_DIR}/tools/fontgen.cpp)
target_link_libraries(fontgen PRIVATE ZLIB::ZLIB)

set(KALVAR_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(KALVAR_ROM_FONT_INC ${KALVAR_GENERATED_DIR}/rom_font.inc)
add_custom_command(
  OUTPUT ${KALVAR_ROM_FONT_INC}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KALVAR_GENERATED_DIR}
  COMMAND fontgen ${KALVAR_ROM_FONT_PSF} ${KALVAR_ROM_FONT_INC}
  DEPENDS fontgen ${KALVAR_ROM_FONT_PSF}
  COMMENT "Making the ROM font from ${KALVAR_ROM_FONT_PSF}"
  VERBATIM)

# The display, the mouse and the font join kalvar_machine once the folder has defined it,
# whatever order its CMakeLists.txt uses (sources it already lists are not added twice).
function(kalvar_attach_display_sources)
  if(NOT TARGET kalvar_machine)
    message(WARNING "font.cmake: no kalvar_machine target to attach the ROM font to")
    return()
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  get_target_property(present kalvar_machine SOURCES)
  set(wanted display.cpp display_sdl.cpp display_png.cpp mouse.cpp font.cpp)
  foreach(f ${wanted})
    if(NOT "${f}" IN_LIST present AND NOT "${dir}/${f}" IN_LIST present)
      target_sources(kalvar_machine PRIVATE ${dir}/${f})
    endif()
  endforeach()
  target_sources(kalvar_machine PRIVATE ${KALVAR_ROM_FONT_INC})
  set_source_files_properties(${dir}/font.cpp PROPERTIES OBJECT_DEPENDS ${KALVAR_ROM_FONT_INC})
  target_include_directories(kalvar_machine PRIVATE ${KALVAR_GENERATED_DIR})
  target_link_libraries(kalvar_machine PUBLIC PNG::PNG PkgConfig::SDL2 Threads::Threads)
endfunction()
cmake_language(DEFER CALL kalvar_attach_display_sources)

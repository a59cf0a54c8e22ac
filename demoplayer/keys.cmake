# rovel_compile_keys(TARGET IN OUT): compiles the readable key list IN into the key script OUT
# at build time, with rovel-keys. TARGET is a target of its own, built by default, that others
# can depend on. IN is relative to the calling folder, OUT to its build folder.
#
#   rovel_compile_keys(demo_keys demo.keys ${CMAKE_CURRENT_BINARY_DIR}/demo.key)
function(rovel_compile_keys target in out)
  get_filename_component(in_abs ${in} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(out_abs ${out} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  add_custom_command(
    OUTPUT ${out_abs}
    COMMAND $<TARGET_FILE:rovel-keys> compile ${in_abs} -o ${out_abs}
    DEPENDS ${in_abs} rovel-keys
    COMMENT "Compiling key script ${out}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out_abs})
endfunction()

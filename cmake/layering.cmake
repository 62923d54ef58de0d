# The layers' headers reach a target only through the folders the build gives
# it (pathmere_headers); a quoted include found beside its includer would
# bypass them, so the build refuses one before it compiles any layer.
file(GLOB_RECURSE pathmere_layer_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp)
set(pathmere_includes_checked ${CMAKE_BINARY_DIR}/includes_checked.stamp)
add_custom_command(OUTPUT ${pathmere_includes_checked}
  COMMAND ${CMAKE_COMMAND} "-DFILES=${pathmere_layer_sources}"
          -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${pathmere_includes_checked}
  DEPENDS ${pathmere_layer_sources} ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake
  COMMENT "Checking that no include reaches past its target's headers" VERBATIM)
add_custom_target(layer_includes ALL DEPENDS ${pathmere_includes_checked})

# pathmere_layer(TARGET): TARGET is built only once the includes are checked.
function(pathmere_layer target)
  add_dependencies(${target} layer_includes)
endfunction()

# Gzipped, as Debian's policy wants and every man reads: -9 for the smallest,
# -n for no name or time in the header, so that a rebuild gives the same bytes.
find_program(PATHMERE_GZIP gzip)
# pathmere_gzipped(SOURCE DESTINATION [NAME]): SOURCE installed gzipped in
# DESTINATION as NAME.gz (its own name by default).
function(pathmere_gzipped source destination)
  get_filename_component(name ${source} NAME)
  if(ARGC GREATER 2)
    set(name ${ARGV2})
  endif()
  set(copy ${CMAKE_BINARY_DIR}/gzipped/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${copy}
    COMMAND ${PATHMERE_GZIP} -9nf ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY pathmere_gzipped ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination})
endfunction()

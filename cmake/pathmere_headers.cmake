# Each library's headers reach its users only through a folder of the
# library's own in the build tree, of links to them: a source sees the
# headers of what its target links and no others, so the layers (the
# application, the kit, the PC's interface, the virtual PC, the host, the
# compiler, what they share) are kept by the build, not by discipline.
include(layering)

# pathmere_headers(TARGET SCOPE FOLDER_OR_HEADER...): the headers of each
# folder under src/ (or the one header named), spelled from src/, for TARGET
# and, with PUBLIC or INTERFACE, for what links it.
function(pathmere_headers target scope)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # Made afresh at each configure, so that a header moved away is gone.
  file(REMOVE_RECURSE ${root})
  foreach(folder ${ARGN})
    if(folder MATCHES "[.]h$")
      set(headers ${folder})
    else()
      file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR}/src CONFIGURE_DEPENDS
           ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
    endif()
    foreach(header ${headers})
      get_filename_component(directory ${root}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${directory})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${header} ${root}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    pathmere_layer(${target})
  endif()
endfunction()

# cmake -DFILES="a;b" [-DAS_IF_IN=folder] -P check_includes.cmake
#
# A quoted include is looked for first beside the file that includes it,
# before any folder the build gives, so "../platform/virtual_pc/seam.h"
# would reach past the layers the build keeps. Every quoted include in the
# layers' sources is spelled from src/ and found only through the folders
# the build gives a target: none may be found beside its includer. The one
# source at the root of src/, main.cpp, is the exception, since every
# spelling starts from its folder and its program links every layer. AS_IF_IN
# checks a file as if it lay in that folder (the layering test's probes).
set(refused "")
foreach(file ${FILES})
  if(DEFINED AS_IF_IN)
    set(folder ${AS_IF_IN})
  else()
    get_filename_component(folder ${file} DIRECTORY)
  endif()
  if(file MATCHES "(^|/)src/main[.]cpp$")
    continue()
  endif()
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(name ${CMAKE_MATCH_1})
      if(EXISTS ${folder}/${name})
        string(APPEND refused "${file}: #include \"${name}\" is found beside the file, "
               "not through the headers its target may see: spell it from src/\n")
      endif()
    endif()
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "${refused}")
endif()

# The layer rule, checked by the layer_includes test: a file of a layer includes headers of its
# own layer or of the layers below it, none of the headers its layer forbids (Qt below the
# session), and every file of a layer folder is in some layer's list, so none is left unbuilt or
# unchecked.
#
# The root list records the layers, lowest first, with zel_layer(); zel_layer_test() writes them
# to a manifest and adds the test, which runs this file in script mode over the manifest, so an
# include edited after configuring is still caught.

set(zel_layer_folders zel_market_escrow_lab zel_escrow_rehearsal zel_escrow_desktop)
list(JOIN zel_layer_folders "|" zel_layer_folders_pattern)
set(zel_layer_folders_pattern "^(${zel_layer_folders_pattern})/")

# zel_layer(name [FORBID regex] FILES file...): files relative to the project root.
function(zel_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "FORBID" "FILES")
  set_property(GLOBAL APPEND PROPERTY zel_layers ${name})
  set_property(GLOBAL PROPERTY zel_layer_${name}_forbid "${layer_FORBID}")
  set(files ${layer_FILES})
  list(REMOVE_DUPLICATES files)
  set_property(GLOBAL PROPERTY zel_layer_${name}_files ${files})
endfunction()

function(zel_layer_test)
  get_property(layers GLOBAL PROPERTY zel_layers)
  set(manifest "set(zel_layer_root [[${PROJECT_SOURCE_DIR}]])\nset(zel_layers ${layers})\n")
  foreach(layer IN LISTS layers)
    get_property(forbid GLOBAL PROPERTY zel_layer_${layer}_forbid)
    get_property(files GLOBAL PROPERTY zel_layer_${layer}_files)
    string(APPEND manifest "set(zel_layer_${layer}_forbid [[${forbid}]])\n"
                           "set(zel_layer_${layer}_files ${files})\n")
  endforeach()
  set(path ${PROJECT_BINARY_DIR}/layers.cmake)
  file(WRITE ${path} "${manifest}")
  add_test(NAME layer_includes
           COMMAND ${CMAKE_COMMAND} -DZEL_LAYER_MANIFEST=${path} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
endfunction()

# The rank of the layer that lists each header, as owner_<header> in the caller's scope.
macro(zel_layer_owners)
  set(rank 0)
  foreach(layer IN LISTS zel_layers)
    foreach(file IN LISTS zel_layer_${layer}_files)
      # A configured header is included by its generated name.
      string(REGEX REPLACE "\\.in$" "" header "${file}")
      string(MAKE_C_IDENTIFIER "${header}" key)
      set(owner_${key} ${rank})
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
endmacro()

# Appends to `problems` what is wrong with one include of a file of the layer of rank `rank`.
function(zel_layer_include_problem file layer rank header)
  set(forbid "${zel_layer_${layer}_forbid}")
  if(forbid AND header MATCHES "${forbid}")
    set(problem "${file}: ${layer} may not include <${header}>")
  elseif(header MATCHES "${zel_layer_folders_pattern}")
    string(MAKE_C_IDENTIFIER "${header}" key)
    if(DEFINED owner_${key} AND owner_${key} GREATER rank)
      list(GET zel_layers ${owner_${key}} owner)
      set(problem "${file}: ${layer} includes ${header} of the higher layer ${owner}")
    endif()
  endif()
  if(DEFINED problem)
    set(problems ${problems} "${problem}" PARENT_SCOPE)
  endif()
endfunction()

# Appends to `problems` every file of a layer folder that no layer lists.
function(zel_layer_unlisted_problems)
  foreach(folder IN LISTS zel_layer_folders)
    file(GLOB files RELATIVE ${zel_layer_root} ${zel_layer_root}/${folder}/*)
    foreach(file IN LISTS files)
      string(REGEX REPLACE "\\.in$" "" header "${file}")
      string(MAKE_C_IDENTIFIER "${header}" key)
      if(NOT DEFINED owner_${key})
        list(APPEND problems "${file} is in no layer's source list")
      endif()
    endforeach()
  endforeach()
  set(problems ${problems} PARENT_SCOPE)
endfunction()

# cmake -DZEL_LAYER_MANIFEST=<build>/layers.cmake -P ZelLayers.cmake
if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  include(${ZEL_LAYER_MANIFEST})
  zel_layer_owners()
  set(problems)
  set(rank 0)
  foreach(layer IN LISTS zel_layers)
    foreach(file IN LISTS zel_layer_${layer}_files)
      if(file MATCHES "\\.in$")
        continue()
      endif()
      file(STRINGS ${zel_layer_root}/${file} lines REGEX "^[ \t]*#[ \t]*include")
      foreach(line IN LISTS lines)
        if(line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
          zel_layer_include_problem(${file} ${layer} ${rank} "${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endforeach()
    math(EXPR rank "${rank} + 1")
  endforeach()
  zel_layer_unlisted_problems()
  if(problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "The layer rule is broken:\n${text}")
  endif()
endif()

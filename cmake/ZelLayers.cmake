# The layer rule, checked by the layer_includes test. Each layer is one folder, and a file's
# layer is the folder it sits in:
#   rank 0  zel_market_escrow_lab/           the lab: no Qt, no nlohmann-json
#   rank 1  zel_escrow_rehearsal/documents/  the documents and the identity: no Qt
#   rank 2  zel_escrow_rehearsal/session/    the identity session and the transfer requests
#   rank 3  zel_escrow_desktop/              the desktop adapters
#   rank 4  zel_escrow_rehearsal/screens/    the home screen and its panels
#   rank 5  zel_escrow_desktop/entry/        the entry, the Windows engine, the Linux launcher
# A file includes headers of its own folder or of lower layers' folders only, none of the
# headers its layer forbids; every file of a layer folder is built by its own layer's target,
# so none is left unbuilt or unchecked, and a file in the wrong folder is refused.
#
# The root list records each layer's build list with zel_layer(); zel_layer_test() writes them
# to a manifest and adds the test, which runs this file in script mode over the manifest, so an
# include edited after configuring is still caught.

# Run as a script the file gets no policies of the project; IN_LIST needs them.
cmake_policy(VERSION 3.25)

# zel_layer(name FOLDER folder [FORBID regex] FILES file...): paths relative to the project root.
function(zel_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "FOLDER;FORBID" "FILES")
  set_property(GLOBAL APPEND PROPERTY zel_layers ${name})
  set_property(GLOBAL PROPERTY zel_layer_${name}_folder "${layer_FOLDER}")
  set_property(GLOBAL PROPERTY zel_layer_${name}_forbid "${layer_FORBID}")
  set(files ${layer_FILES})
  list(REMOVE_DUPLICATES files)
  set_property(GLOBAL PROPERTY zel_layer_${name}_files ${files})
endfunction()

function(zel_layer_test)
  get_property(layers GLOBAL PROPERTY zel_layers)
  set(manifest "set(zel_layer_root [[${PROJECT_SOURCE_DIR}]])\nset(zel_layers ${layers})\n")
  foreach(layer IN LISTS layers)
    foreach(property folder forbid files)
      get_property(value GLOBAL PROPERTY zel_layer_${layer}_${property})
      string(APPEND manifest "set(zel_layer_${layer}_${property} [[${value}]])\n")
    endforeach()
  endforeach()
  set(path ${PROJECT_BINARY_DIR}/layers.cmake)
  file(WRITE ${path} "${manifest}")
  add_test(NAME layer_includes
           COMMAND ${CMAKE_COMMAND} -DZEL_LAYER_MANIFEST=${path} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
endfunction()

# The rank of the layer whose folder holds `path` (a file or an included header), or -1.
function(zel_layer_rank_of path out)
  get_filename_component(folder "${path}" DIRECTORY)
  list(FIND zel_layer_folders "${folder}" rank)
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

# Appends to `problems` what is wrong with one include of a file of the layer of rank `rank`.
function(zel_layer_include_problem file layer rank header)
  set(forbid "${zel_layer_${layer}_forbid}")
  zel_layer_rank_of("${header}" owner)
  if(forbid AND header MATCHES "${forbid}")
    set(problem "${file}: ${layer} may not include <${header}>")
  elseif(owner GREATER rank)
    list(GET zel_layers ${owner} higher)
    set(problem "${file}: ${layer} includes ${header} of the higher layer ${higher}")
  endif()
  if(DEFINED problem)
    set(problems ${problems} "${problem}" PARENT_SCOPE)
  endif()
endfunction()

# Appends to `problems` every listed file outside its layer's folder and every file of a layer
# folder that its layer does not list.
function(zel_layer_placement_problems layer)
  set(folder "${zel_layer_${layer}_folder}")
  foreach(file IN LISTS zel_layer_${layer}_files)
    get_filename_component(file_folder "${file}" DIRECTORY)
    if(NOT file_folder STREQUAL folder)
      list(APPEND problems "${file} is built by ${layer}, whose files live in ${folder}/")
    endif()
  endforeach()
  file(GLOB present LIST_DIRECTORIES false RELATIVE ${zel_layer_root} ${zel_layer_root}/${folder}/*)
  foreach(file IN LISTS present)
    if(NOT file IN_LIST zel_layer_${layer}_files)
      list(APPEND problems "${file} is in ${folder}/ but ${layer} does not build it")
    endif()
  endforeach()
  set(problems ${problems} PARENT_SCOPE)
endfunction()

# cmake -DZEL_LAYER_MANIFEST=<build>/layers.cmake -P ZelLayers.cmake
if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  include(${ZEL_LAYER_MANIFEST})
  set(zel_layer_folders)
  foreach(layer IN LISTS zel_layers)
    list(APPEND zel_layer_folders "${zel_layer_${layer}_folder}")
  endforeach()
  set(problems)
  set(rank 0)
  foreach(layer IN LISTS zel_layers)
    zel_layer_placement_problems(${layer})
    foreach(file IN LISTS zel_layer_${layer}_files)
      if(file MATCHES "\\.in$" OR NOT EXISTS ${zel_layer_root}/${file})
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
  if(problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "The layer rule is broken:\n${text}")
  endif()
endif()

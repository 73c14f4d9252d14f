# The Windows release: the version every artefact carries, the flags that make two builds of one
# commit give the same PE files, and what scripts/windows-package needs to know of this build.

# The project version (1.0.0.1 is shown as "1.0.0+1"). The installer's upgrade test packages a
# later version from the same sources; nothing else sets ZEL_PACKAGE_VERSION.
set(ZEL_PACKAGE_VERSION "" CACHE STRING "Only for the installer's upgrade test: another version")
if(ZEL_PACKAGE_VERSION)
  set(zel_version "${ZEL_PACKAGE_VERSION}")
else()
  set(zel_version "${PROJECT_VERSION}")
endif()
if(NOT zel_version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "The version must have four numbers, not '${zel_version}'")
endif()
set(ZEL_VERSION_MAJOR ${CMAKE_MATCH_1})
set(ZEL_VERSION_MINOR ${CMAKE_MATCH_2})
set(ZEL_VERSION_PATCH ${CMAKE_MATCH_3})
set(ZEL_VERSION_TWEAK ${CMAKE_MATCH_4})
set(ZEL_VERSION_SHOWN "${ZEL_VERSION_MAJOR}.${ZEL_VERSION_MINOR}.${ZEL_VERSION_PATCH}+${ZEL_VERSION_TWEAK}")
# Windows Installer compares only the first three numbers, each at most 255.255.65535.
if(ZEL_VERSION_MAJOR GREATER 255 OR ZEL_VERSION_MINOR GREATER 255 OR ZEL_VERSION_PATCH GREATER 65535)
  message(FATAL_ERROR "Version ${zel_version} does not fit an installer's product version")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/zel_version.h.in
               ${PROJECT_BINARY_DIR}/generated/zel_version.h @ONLY)

if(MINGW)
  # No link time stamp in the PE headers, and no clone's folder in what the compiler writes
  # (__FILE__, debug paths): two clones, one commit, the same bytes. A build folder inside the
  # clone is covered by the clone's map, and the flags then stay the same for every build folder
  # of a clone (which the compiler cache needs).
  add_link_options(-Wl,--no-insert-timestamp)
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=/zel-signer)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE zel_build_inside)
  if(NOT zel_build_inside)
    add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=/zel-signer/build)
  endif()
endif()

# The market settings and the version for the packaging script, one "name=value" a line.
set(zel_unconfigured no)
if(ZEL_MARKET_PUBLIC_KEY STREQUAL ZEL_UNCONFIGURED_MARKET_PUBLIC_KEY)
  set(zel_unconfigured yes)
endif()
file(WRITE ${PROJECT_BINARY_DIR}/release-settings.txt
     "version=${zel_version}\n"
     "version_shown=${ZEL_VERSION_SHOWN}\n"
     "market_origin=${ZEL_MARKET_ORIGIN}\n"
     "market_public_key=${ZEL_MARKET_PUBLIC_KEY}\n"
     "unconfigured=${zel_unconfigured}\n"
     "role=${ZEL_ROLE}\n")

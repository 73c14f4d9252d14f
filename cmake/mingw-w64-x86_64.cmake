# Cross-compiles for 64-bit Windows with mingw-w64 (posix thread model, so std::thread and
# std::mutex work) against the dependency prefix made by scripts/build-windows-prefix.
#   -DZEL_WINDOWS_PREFIX=<prefix>   where the Windows builds of Qt and the libraries live
#   -DZEL_WINE_RUN=<script>         runs a built program (tests, test discovery) under Wine
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(zel_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${zel_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zel_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${zel_triple}-windres)

# try_compile projects see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEL_WINDOWS_PREFIX ZEL_WINE_RUN)

set(CMAKE_FIND_ROOT_PATH /usr/${zel_triple})
if(ZEL_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${ZEL_WINDOWS_PREFIX})
  list(PREPEND CMAKE_PREFIX_PATH ${ZEL_WINDOWS_PREFIX})
  # pkg-config must see the prefix's files only, never the build machine's.
  set(ENV{PKG_CONFIG_LIBDIR} ${ZEL_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's code generators (moc, uic, rcc) run on the build machine: Debian's of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

if(ZEL_WINE_RUN)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_WINE_RUN})
endif()

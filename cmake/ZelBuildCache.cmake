# Builds of one clone share their compiled objects through ccache: the rehearsal build takes the
# default build's library, the installer test's build the Windows build's (a CI run compiles the
# signer five times, on two cores). Paths are rewritten relative to the clone and the build
# folder is not hashed, so two build folders of one clone hit the same entries; the cache lives
# in build/ccache, so a fresh clone starts empty. -DZEL_COMPILER_CACHE=OFF turns it off.
option(ZEL_COMPILER_CACHE "Share compiled objects between this clone's builds (ccache)" ON)
find_program(ZEL_CCACHE ccache)
if(ZEL_COMPILER_CACHE AND ZEL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_DIR=${PROJECT_SOURCE_DIR}/build/ccache
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=4G ${ZEL_CCACHE})
endif()

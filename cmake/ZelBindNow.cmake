# Fails unless the ELF file FILE is linked to bind every symbol at load time, with read-only
# relocations: readelf (READELF) shows BIND_NOW in the dynamic FLAGS, NOW in FLAGS_1 and a
# GNU_RELRO program header.
#   cmake -DREADELF=readelf -DFILE=libapp.so -P cmake/ZelBindNow.cmake
execute_process(COMMAND ${READELF} --wide --dynamic --program-headers ${FILE}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} could not read ${FILE}")
endif()
set(missing)
if(NOT listing MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW")
  list(APPEND missing "BIND_NOW in FLAGS")
endif()
if(NOT listing MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  list(APPEND missing "NOW in FLAGS_1")
endif()
if(NOT listing MATCHES "GNU_RELRO")
  list(APPEND missing "a GNU_RELRO segment")
endif()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "${FILE} lacks ${missing}: link it with -Wl,-z,now -Wl,-z,relro")
endif()
message(STATUS "${FILE}: BIND_NOW, FLAGS_1 NOW, GNU_RELRO")

# Checks of the build settings that CMake can make before anything is compiled.
function(zel_check_market_key key)
  string(LENGTH "${key}" length)
  if(NOT key MATCHES "^0[23][0-9a-f]+$" OR NOT length EQUAL 66)
    message(FATAL_ERROR "ZEL_MARKET_PUBLIC_KEY must be 66 lowercase hex digits starting 02 or 03")
  endif()
endfunction()

function(zel_check_market_origin origin)
  if(NOT origin MATCHES "^https://[^/?#@\"\\\\]+$")
    message(FATAL_ERROR "ZEL_MARKET_ORIGIN must be a bare https origin")
  endif()
endfunction()

# cmake -DZEL_CHECK_KEY=... -DZEL_CHECK_ORIGIN=... -P ZelSettings.cmake
if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(DEFINED ZEL_CHECK_KEY)
    zel_check_market_key("${ZEL_CHECK_KEY}")
  endif()
  if(DEFINED ZEL_CHECK_ORIGIN)
    zel_check_market_origin("${ZEL_CHECK_ORIGIN}")
  endif()
endif()

# Builds the text path probes of the project's own build (tests/CMakeLists.txt): each target's
# refused probe must fail to compile with the compiler's refusal of a path made from a
# std::string, and every accepted probe must compile.
#
#   cmake -DCMAKE_COMMAND=... -DBUILD_DIR=<build> -DTARGETS=<a,b,...> -P text_path_wiring_check.cmake
#
# The refused probes are built in one run that keeps going after failures (Ninja's -k 0), whose
# output holds one "FAILED: " section per probe that did not compile.
if(NOT BUILD_DIR OR NOT TARGETS)
  message(FATAL_ERROR "BUILD_DIR and TARGETS are required")
endif()
string(REPLACE "," ";" TARGETS "${TARGETS}")
set(refused)
set(accepted)
foreach(target IN LISTS TARGETS)
  list(APPEND refused ${target}_text_path_refused)
  list(APPEND accepted ${target}_text_path_accepted)
endforeach()

set(failures 0)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel 4 --target ${refused} -- -k 0
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
# Each failed probe's section, up to the next one.
string(REPLACE ";" "," sections "${output}")
string(REPLACE "FAILED: " ";" sections "${sections}")
foreach(target IN LISTS TARGETS)
  set(found "")
  foreach(section IN LISTS sections)
    if(section MATCHES "^[^\n]*/${target}_text_path_refused\\.dir/")
      set(found "${section}")
    endif()
  endforeach()
  if(found STREQUAL "")
    message("FAIL ${target}: a path made from a std::string compiled with this target's flags")
    math(EXPR failures "${failures} + 1")
  elseif(NOT found MATCHES "text_path_refused\\.cpp:[0-9]+:[0-9]+: error: no matching function for call to [^\n]*path::path\\(const std::")
    message("FAIL ${target}: the probe failed, but not on the path made from a std::string:\n${found}")
    math(EXPR failures "${failures} + 1")
  else()
    message("ok   ${target}: a path made from a std::string is refused")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel 4 --target ${accepted}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message("FAIL the accepted forms do not compile with the targets' flags:\n${output}")
  math(EXPR failures "${failures} + 1")
else()
  message("ok   the accepted forms compile with every target's flags")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} failed")
endif()

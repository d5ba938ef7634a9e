# Warnings are errors for our own code only.
function(vorpa_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  if(VORPA_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 warns that ThreadSanitizer does not model atomic_thread_fence, which Qt's headers
    # use; that warning alone stays a warning.
    target_compile_options(${target} PRIVATE -Wno-error=tsan)
  endif()
  if(VORPA_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Under -fsanitize=address g++ 12 sees "may be used uninitialized" in libstdc++'s std::regex
    # and std::function code that is not; that warning alone stays a warning.
    target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
  endif()
endfunction()

# vorpa_area(NAME <area> [DEPS targets...] [SOURCES extra...])
# One static library per area, from every .cpp in the area's folder (and its posix/ folder).
function(vorpa_area)
  cmake_parse_arguments(A "" "NAME" "DEPS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp)
  add_library(vorpa_${A_NAME} STATIC ${sources} ${A_SOURCES})
  target_include_directories(vorpa_${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(vorpa_${A_NAME} PUBLIC ${A_DEPS})
  vorpa_warnings(vorpa_${A_NAME})
endfunction()

# vorpa_test_area(<area> [DEPS targets...]): one GoogleTest executable per tests/<area> folder.
function(vorpa_test_area area)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${area} ${sources})
  target_link_libraries(test_${area} PRIVATE ${A_DEPS} vorpa_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  vorpa_warnings(test_${area})
  # The fault sweeps repeat a whole deployment once per failing call, each with its flushes; on a
  # busy disk one sweep takes minutes. The limit is there to end a hang, not to time them.
  math(EXPR timeout "900 * ${VORPA_TEST_TIMEOUT_SCALE}")
  gtest_discover_tests(test_${area} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()

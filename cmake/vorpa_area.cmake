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

# vorpa_refuse_text_paths(<target>): the installer's own code cannot make a std::filesystem::path
# from a std::string or std::string_view (src/core/no_text_paths.h); text becomes a path through
# path_from_utf8 only.
function(vorpa_refuse_text_paths target)
  target_compile_options(${target} PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/src/core/no_text_paths.h")
endfunction()

# vorpa_area(NAME <area> [DEPS targets...] [SOURCES extra...] [WINDOWS_REPLACES files...]
#            [WINDOWS_DEPS targets...])
# One static library per area, from every .cpp in the area's folder and its system folder:
# posix/ here, win32/ in the Windows build, where the WINDOWS_REPLACES files of the area's own
# folder (adapters of libraries the Windows build does without) give way to their win32/ versions.
function(vorpa_area)
  cmake_parse_arguments(A "" "NAME" "DEPS;SOURCES;WINDOWS_REPLACES;WINDOWS_DEPS" ${ARGN})
  if(WIN32)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/win32/*.cpp)
    foreach(replaced ${A_WINDOWS_REPLACES})
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${replaced})
    endforeach()
    list(APPEND A_DEPS ${A_WINDOWS_DEPS})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp)
  endif()
  add_library(vorpa_${A_NAME} STATIC ${sources} ${A_SOURCES})
  target_include_directories(vorpa_${A_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(vorpa_${A_NAME} PUBLIC ${A_DEPS})
  vorpa_warnings(vorpa_${A_NAME})
  vorpa_refuse_text_paths(vorpa_${A_NAME})
endfunction()

# vorpa_test_area(<area> [SERVER_HOST] [DEPS targets...] [POSIX_ONLY files...]
#                 [WINDOWS_TEST_FILTER filter]): one GoogleTest
# executable per tests/<area> folder. The POSIX_ONLY files test the POSIX stand-in itself (its
# store files, its desktop opener) and stay out of the Windows build. SERVER_HOST: in the Windows
# build every run of the program has the test server host of the Linux build beside it
# (cmake/with-test-server-host.sh), which runs the loopback servers of its tests.
function(vorpa_test_area area)
  cmake_parse_arguments(A "SERVER_HOST" "WINDOWS_TEST_FILTER" "DEPS;POSIX_ONLY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp)
  # *_win32_test.cpp files test the Win32 services and are built for Windows only.
  if(WIN32)
    foreach(file ${A_POSIX_ONLY})
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${area}/${file})
    endforeach()
  else()
    list(FILTER sources EXCLUDE REGEX "_win32_test\\.cpp$")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(test_${area} ${sources})
  target_link_libraries(test_${area} PRIVATE ${A_DEPS} vorpa_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  vorpa_warnings(test_${area})
  vorpa_windows_resources(test_${area})
  if(WIN32 AND A_SERVER_HOST)
    if(NOT VORPA_TEST_SERVER_HOST OR NOT EXISTS "${VORPA_TEST_SERVER_HOST}")
      message(FATAL_ERROR "The Windows build's network tests need the Linux build's test server host: build "
        "vorpa_test_server_host in the Linux build first and configure this one with "
        "-DVORPA_TEST_SERVER_HOST=<linux build>/tests/vorpa_test_server_host (tools/run-tests.sh does both), "
        "or -DVORPA_BUILD_TESTS=OFF")
    endif()
    set_property(TARGET test_${area} PROPERTY CROSSCOMPILING_EMULATOR
      ${PROJECT_SOURCE_DIR}/cmake/with-test-server-host.sh ${VORPA_TEST_SERVER_HOST} ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  # The fault sweeps repeat a whole deployment once per failing call, each with its flushes; on a
  # busy disk one sweep takes minutes. The limit is there to end a hang, not to time them.
  math(EXPR timeout "900 * ${VORPA_TEST_TIMEOUT_SCALE}")
  # Listing the tests starts each program once; under Wine a cold start can take over a minute.
  # WINDOWS_TEST_FILTER: in the Windows build only the tests this GoogleTest filter selects are
  # listed (the others of the program are built but not run).
  set(filter)
  if(WIN32 AND A_WINDOWS_TEST_FILTER)
    set(filter TEST_FILTER ${A_WINDOWS_TEST_FILTER})
  endif()
  gtest_discover_tests(test_${area} ${filter} DISCOVERY_TIMEOUT 300 PROPERTIES TIMEOUT ${timeout})
endfunction()

# vorpa_windows_resources(<target> [VERSION_INFO rc]): in the Windows build, the program carries the
# application manifest (run as the invoking user, per-monitor DPI aware, common controls 6, long
# paths) and, when given, a resource script with its version block and icon. Nothing elsewhere.
function(vorpa_windows_resources target)
  cmake_parse_arguments(A "" "VERSION_INFO" "" ${ARGN})
  if(NOT WIN32)
    return()
  endif()
  if(A_VERSION_INFO)
    # The manifest first, then the script with the version block (UTF-8 text).
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/windows/manifest_only.rc ${A_VERSION_INFO})
    set_source_files_properties(${A_VERSION_INFO} PROPERTIES COMPILE_OPTIONS "-c;65001")
  else()
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/windows/manifest_only.rc)
  endif()
endfunction()

# vorpa_qt_windows_program(<target>): in the Windows build, a Qt program run from the build tree
# (a test under Wine, its test listing too). The kit is static: the program carries its Qt, and
# the offscreen platform the tests draw on is linked in beside the Windows one. On Windows the
# offscreen platform reads fonts only from QT_QPA_FONTDIR: it gets the host's Noto CJK faces, the
# ones the Linux tests draw with. Nothing elsewhere.
function(vorpa_qt_windows_program target)
  if(NOT WIN32)
    return()
  endif()
  qt_import_plugins(${target} INCLUDE Qt6::QOffscreenIntegrationPlugin)
  string(REPLACE "/" "\\" font_dir "Z:${VORPA_OFFSCREEN_FONT_DIR}")
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;WINEQT_QPA_FONTDIR=${font_dir};${CMAKE_CROSSCOMPILING_EMULATOR}")
endfunction()

# vorpa_test_program_builds(<dir>): how every test program and test library of <dir> and the
# folders below it (those that link GoogleTest or the test support library) compiles its own
# sources, which most of a cold build's time goes to:
# - the headers that all its sources include (the standard library's, GoogleTest's and, on Qt
#   Quick, Qt's) once, as a precompiled header, instead of once in each source;
# - optimized at -O1: optimizing the test bodies at -O2 takes most of their compile time and
#   gains the tests nothing. The code under test (the areas, the window) keeps the build's own.
# - with line tables as their only debug info (a backtrace still names file and line): full
#   debug info of the tests' templates takes about a third of their compile time and makes the
#   links slow. The code under test keeps the build's full debug info.
# Called at the end of tests/ (deferred), so that a test program added anywhere below gets it
# without a line of its own.
set(VORPA_TEST_PRECOMPILED_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string>
  <string_view> <system_error> <thread> <utility> <vector>
  <gtest/gtest.h>)
set(VORPA_TEST_PRECOMPILED_GMOCK_HEADERS <gmock/gmock.h>)
set(VORPA_TEST_PRECOMPILED_QT_HEADERS
  <QtCore/QCoreApplication> <QtCore/QDir> <QtCore/QString> <QtCore/QStringList>
  <QtGui/QFont> <QtGui/QGuiApplication> <QtGui/QImage>
  <QtQuick/QQuickItem> <QtQuick/QQuickWindow> <QtTest/QSignalSpy> <QtTest/QTest>)
function(vorpa_test_program_builds dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    vorpa_test_program_builds(${subdir})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY)$")
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(NOT libs)
      set(libs "")
    endif()
    if(NOT target STREQUAL "vorpa_test_support" AND NOT "vorpa_test_support" IN_LIST libs
        AND NOT "GTest::gtest" IN_LIST libs AND NOT "GTest::gtest_main" IN_LIST libs)
      continue()
    endif()
    set(headers ${VORPA_TEST_PRECOMPILED_HEADERS})
    if("GTest::gmock" IN_LIST libs)
      list(APPEND headers ${VORPA_TEST_PRECOMPILED_GMOCK_HEADERS})
    endif()
    if("Qt6::Test" IN_LIST libs AND ("Qt6::Quick" IN_LIST libs OR "vorpa_shell_qt" IN_LIST libs))
      list(APPEND headers ${VORPA_TEST_PRECOMPILED_QT_HEADERS})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
    target_compile_options(${target} PRIVATE -O1 $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ 12 loses the system-header mark of what comes from a precompiled header, and then
      # reports libstdc++'s own std::string code inlined into a test as out of bounds or
      # overflowing (its known false reports, which it keeps quiet about when the same header is
      # read as text).
      target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
        -Wno-stringop-overread -Wno-restrict)
    endif()
    # ccache caches what uses a precompiled header only when told that the header's macros and
    # time macros cannot change its result unseen (which holds here: the header is made from the
    # same sources and flags as the target); otherwise it would compile every test source again.
    get_target_property(launcher ${target} CXX_COMPILER_LAUNCHER)
    if(launcher)
      list(GET launcher 0 launcher_program)
      get_filename_component(launcher_name "${launcher_program}" NAME)
      if(launcher_name STREQUAL "ccache")
        set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
          ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${launcher})
      endif()
    endif()
  endforeach()
endfunction()

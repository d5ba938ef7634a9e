# The libraries of the Windows build, from Debian's mingw-w64 packages and header-only sources.

# fmt and nlohmann-json from an include folder of their own: -isystem /usr/include would put
# glibc's headers in front of mingw's.
set(vorpa_win_include ${PROJECT_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${vorpa_win_include})
foreach(pair "fmt;/usr/include/fmt" "nlohmann;/usr/include/nlohmann")
  list(GET pair 0 name)
  list(GET pair 1 source)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing (run .ci/install-deps)")
  endif()
  file(CREATE_LINK ${source} ${vorpa_win_include}/${name} SYMBOLIC)
endforeach()
# fmt's formatting code compiled once (fmt_library.cpp), not in every source that formats text.
add_library(vorpa_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_library.cpp)
target_include_directories(vorpa_fmt SYSTEM PUBLIC ${vorpa_win_include})
add_library(fmt::fmt ALIAS vorpa_fmt)
add_library(vorpa_nlohmann_json INTERFACE)
target_include_directories(vorpa_nlohmann_json SYSTEM INTERFACE ${vorpa_win_include})
add_library(nlohmann_json::nlohmann_json ALIAS vorpa_nlohmann_json)

# zlib linked statically: the import library would make every program need zlib1.dll, which
# Wine ships and Windows does not.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

# GoogleTest built for mingw from Debian's sources.
if(VORPA_BUILD_TESTS)
  set(VORPA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest)")
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VORPA_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

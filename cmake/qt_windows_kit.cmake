# Qt 6 for the Windows build. Debian has no Qt built for Windows, so a kit cross-built with
# mingw-w64 is a dependency of the build: static libraries with the static mingw runtime (kit/)
# and the Linux host tools of the same version that drive it (host/), in one archive unpacked
# into the build directory once. Every Windows program that links it is one self-contained .exe:
# Qt, its plugins and QML modules are linked in, nothing is deployed beside it.
set(VORPA_QT_WINDOWS_KIT "${PROJECT_SOURCE_DIR}/../shared/qt-windows/qt6.8.2-mingw-w64-x86_64-static.tar.xz"
  CACHE FILEPATH "The Qt 6 for Windows kit (a .tar.xz holding the folders kit/ and host/)")
set(VORPA_QT_UNPACKED_DIR ${PROJECT_BINARY_DIR}/qt-windows)
set(VORPA_QT_KIT_DIR ${VORPA_QT_UNPACKED_DIR}/kit)
set(VORPA_QT_HOST_DIR ${VORPA_QT_UNPACKED_DIR}/host)

# Without a kit the Windows build makes everything but the window: the libraries, the programs
# and tests that need no Qt, the demo's Windows programs. The caller sees VORPA_WINDOWS_UI OFF;
# the note in the build directory is what the test command prints about it.
set(VORPA_WINDOWS_UI_NOTE ${PROJECT_BINARY_DIR}/window-not-built.txt)
if(NOT EXISTS ${VORPA_QT_WINDOWS_KIT})
  message(STATUS "No Qt for Windows kit at ${VORPA_QT_WINDOWS_KIT} (VORPA_QT_WINDOWS_KIT names it): "
    "the Windows build makes everything but the window (the libraries, the programs and tests without Qt, "
    "the demo's Windows programs)")
  file(WRITE ${VORPA_WINDOWS_UI_NOTE} "The window was not built for Windows, nor its tests: "
    "no Qt for Windows kit at ${VORPA_QT_WINDOWS_KIT}\n")
  set(VORPA_WINDOWS_UI OFF)
  return()
endif()
file(REMOVE ${VORPA_WINDOWS_UI_NOTE})
set(VORPA_WINDOWS_UI ON)
# The stamp names the archive it was unpacked from and that archive's time: another or a newer
# kit replaces the folder whole, a half-unpacked one (no stamp) too.
file(TIMESTAMP ${VORPA_QT_WINDOWS_KIT} vorpa_kit_time UTC)
set(vorpa_kit_stamp_text "${VORPA_QT_WINDOWS_KIT} ${vorpa_kit_time}")
set(vorpa_kit_stamp ${VORPA_QT_UNPACKED_DIR}.stamp)
set(vorpa_kit_unpacked "")
if(EXISTS ${vorpa_kit_stamp})
  file(READ ${vorpa_kit_stamp} vorpa_kit_unpacked)
endif()
if(NOT vorpa_kit_unpacked STREQUAL vorpa_kit_stamp_text OR NOT EXISTS ${VORPA_QT_KIT_DIR}/lib/cmake/Qt6
    OR NOT EXISTS ${VORPA_QT_HOST_DIR}/lib/cmake/Qt6)
  message(STATUS "Unpacking the Qt for Windows kit into ${VORPA_QT_UNPACKED_DIR}")
  file(REMOVE ${vorpa_kit_stamp})
  file(REMOVE_RECURSE ${VORPA_QT_UNPACKED_DIR})
  file(MAKE_DIRECTORY ${VORPA_QT_UNPACKED_DIR})
  file(ARCHIVE_EXTRACT INPUT ${VORPA_QT_WINDOWS_KIT} DESTINATION ${VORPA_QT_UNPACKED_DIR})
  foreach(part kit host)
    if(NOT EXISTS ${VORPA_QT_UNPACKED_DIR}/${part}/lib/cmake/Qt6)
      message(FATAL_ERROR "${VORPA_QT_WINDOWS_KIT} holds no ${part}/lib/cmake/Qt6")
    endif()
  endforeach()
  file(WRITE ${vorpa_kit_stamp} "${vorpa_kit_stamp_text}")
endif()

# The kit is found like a package of the mingw sysroot; its host tools are the archive's own
# (Debian's Qt tools are of another version and cannot drive it).
list(PREPEND CMAKE_PREFIX_PATH ${VORPA_QT_KIT_DIR})
list(PREPEND CMAKE_FIND_ROOT_PATH ${VORPA_QT_KIT_DIR})
set(QT_HOST_PATH ${VORPA_QT_HOST_DIR} CACHE PATH "The Qt host tools of the kit's version" FORCE)
set(QT_HOST_PATH_CMAKE_DIR ${VORPA_QT_HOST_DIR}/lib/cmake CACHE PATH "The host tools' CMake packages" FORCE)

# The offscreen platform of the test programs under Wine reads its fonts from one folder
# (QT_QPA_FONTDIR, vorpa_qt_windows_program), and only files named .ttf, .otf, .pfa or .pfb: the
# Noto Sans CJK collections (.ttc) are linked into a folder of the build under .ttf names, which
# FreeType opens as the collections they are.
set(VORPA_WINE_FONT_DIR /usr/share/fonts/opentype/noto CACHE PATH
  "Fonts for the offscreen platform of Qt programs under Wine (fonts-noto-cjk)")
set(VORPA_OFFSCREEN_FONT_DIR ${PROJECT_BINARY_DIR}/offscreen-fonts)
file(MAKE_DIRECTORY ${VORPA_OFFSCREEN_FONT_DIR})
foreach(face NotoSansCJK-Regular NotoSansCJK-Bold)
  if(NOT EXISTS ${VORPA_WINE_FONT_DIR}/${face}.ttc)
    message(FATAL_ERROR "${VORPA_WINE_FONT_DIR} has no ${face}.ttc (fonts-noto-cjk, run .ci/install-deps)")
  endif()
  file(CREATE_LINK ${VORPA_WINE_FONT_DIR}/${face}.ttc ${VORPA_OFFSCREEN_FONT_DIR}/${face}.ttf SYMBOLIC)
endforeach()

# Windows programs that draw on the Windows platform plugin need a display: they run on an Xvfb
# server of their own, in a Wine prefix of their own (a Wine desktop bound to a display that ends
# with the run must not be the one the other tests share).
set(VORPA_WINE_DISPLAY_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix-display)
set(VORPA_WINE_RUN_WITH_DISPLAY ${PROJECT_SOURCE_DIR}/cmake/with-display.sh
  ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${VORPA_WINE_DISPLAY_PREFIX})

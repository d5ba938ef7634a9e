# Qt 6 for the Windows build. Debian has no Qt built for Windows, so a kit cross-built with
# mingw-w64 (shared DLLs, the same Qt version as Debian's) is a dependency of the build: it is
# unpacked into the build directory once, and its host tools (moc, rcc, qmlcachegen,
# qmltyperegistrar) are Debian's own of the same version.
set(VORPA_QT_WINDOWS_KIT "${PROJECT_SOURCE_DIR}/../shared/qt-windows/qt6.4.2-mingw-w64-x86_64.tar.xz"
  CACHE FILEPATH "The Qt 6 for Windows kit (a .tar.xz holding one folder kit/)")
set(VORPA_QT_KIT_DIR ${PROJECT_BINARY_DIR}/kit)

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
set(vorpa_kit_stamp ${PROJECT_BINARY_DIR}/kit.stamp)
set(vorpa_kit_unpacked "")
if(EXISTS ${vorpa_kit_stamp})
  file(READ ${vorpa_kit_stamp} vorpa_kit_unpacked)
endif()
if(NOT vorpa_kit_unpacked STREQUAL vorpa_kit_stamp_text OR NOT EXISTS ${VORPA_QT_KIT_DIR}/lib/cmake/Qt6)
  message(STATUS "Unpacking the Qt for Windows kit into ${VORPA_QT_KIT_DIR}")
  file(REMOVE ${vorpa_kit_stamp})
  file(REMOVE_RECURSE ${VORPA_QT_KIT_DIR})
  file(ARCHIVE_EXTRACT INPUT ${VORPA_QT_WINDOWS_KIT} DESTINATION ${PROJECT_BINARY_DIR})
  if(NOT EXISTS ${VORPA_QT_KIT_DIR}/lib/cmake/Qt6)
    message(FATAL_ERROR "${VORPA_QT_WINDOWS_KIT} holds no kit/lib/cmake/Qt6")
  endif()
  file(WRITE ${vorpa_kit_stamp} "${vorpa_kit_stamp_text}")
endif()

# The kit is found like a package of the mingw sysroot; the host tools come from /usr.
list(PREPEND CMAKE_PREFIX_PATH ${VORPA_QT_KIT_DIR})
list(PREPEND CMAKE_FIND_ROOT_PATH ${VORPA_QT_KIT_DIR})
set(QT_HOST_PATH /usr CACHE PATH "Where the host's Qt tools of the kit's version live")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The host Qt's CMake packages")

# The offscreen platform of Qt programs run under Wine from the build tree (the tests) reads its
# fonts from this folder (vorpa_qt_windows_program).
set(VORPA_WINE_FONT_DIR /usr/share/fonts/opentype/noto CACHE PATH
  "Fonts for the offscreen platform of Qt programs under Wine (fonts-noto-cjk)")
if(NOT EXISTS ${VORPA_WINE_FONT_DIR}/NotoSansCJK-Regular.ttc)
  message(FATAL_ERROR "${VORPA_WINE_FONT_DIR} has no Noto Sans CJK (fonts-noto-cjk, run .ci/install-deps)")
endif()

# vorpa_deploy_qt_program(<target> DESTINATION <dir> QML_ROOT <dir> PLUGINS <kit plugin>...
#                         [SKIP_QML_MODULES <module path>...]):
# after each link of the program, its folder is laid anew by cmake/deploy_qt_program.cmake with
# the program, exactly the DLLs, plugins and QML modules it loads, and a qt.conf. The forms may
# import modules that Windows never loads (SKIP_QML_MODULES, as paths below the kit's qml
# folder: QtQuick/Dialogs); those stay out. The custom target <target>_deployed is part of the
# default build.
find_program(VORPA_QMLIMPORTSCANNER qmlimportscanner HINTS ${QT_HOST_PATH}/lib/qt6/libexec NO_DEFAULT_PATH)
if(NOT VORPA_QMLIMPORTSCANNER)
  message(FATAL_ERROR "qmlimportscanner is missing from ${QT_HOST_PATH}/lib/qt6/libexec (qt6-declarative-dev-tools)")
endif()
function(vorpa_deploy_qt_program target)
  cmake_parse_arguments(A "" "DESTINATION;QML_ROOT" "PLUGINS;SKIP_QML_MODULES" ${ARGN})
  # The mingw runtime DLLs that the kit's DLLs import, where the kit lacks one.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(gcc_dir "${libgcc}" DIRECTORY)
  string(JOIN "," plugins ${A_PLUGINS})
  string(JOIN "," skipped ${A_SKIP_QML_MODULES})
  file(GLOB qml_files CONFIGURE_DEPENDS ${A_QML_ROOT}/*.qml)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}-deployed.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DDESTINATION=${A_DESTINATION}
      -DKIT=${VORPA_QT_KIT_DIR} -DQML_ROOT=${A_QML_ROOT} -DPLUGINS=${plugins}
      -DSKIP_QML_MODULES=${skipped}
      -DOBJDUMP=${CMAKE_OBJDUMP} -DQMLIMPORTSCANNER=${VORPA_QMLIMPORTSCANNER}
      -DRUNTIME_DIRS=${gcc_dir},/usr/${VORPA_MINGW_TRIPLE}/lib
      -P ${PROJECT_SOURCE_DIR}/cmake/deploy_qt_program.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/deploy_qt_program.cmake ${qml_files}
    COMMENT "Deploying ${target} with its Qt into ${A_DESTINATION}"
    VERBATIM)
  add_custom_target(${target}_deployed ALL DEPENDS ${stamp})
endfunction()

# Windows programs that draw on the Windows platform plugin need a display: they run on an Xvfb
# server of their own, in a Wine prefix of their own (a Wine desktop bound to a display that ends
# with the run must not be the one the other tests share).
set(VORPA_WINE_DISPLAY_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix-display)
set(VORPA_WINE_RUN_WITH_DISPLAY ${PROJECT_SOURCE_DIR}/cmake/with-display.sh
  ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${VORPA_WINE_DISPLAY_PREFIX})

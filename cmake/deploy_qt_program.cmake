# Lays a Windows Qt program into a folder of its own with exactly what it loads, so that the
# folder runs on a Windows without Qt (the kit's windeployqt does not run on Linux):
#   - the program;
#   - the given plugins of the kit (platforms/qwindows, imageformats/qjpeg, ...);
#   - the QML modules that the forms under QML_ROOT import, as the host's qmlimportscanner names
#     them (with the modules they depend on), from the kit's qml folder, but for those named in
#     SKIP_QML_MODULES (imported by a form that Windows never shows);
#   - every DLL that any of these imports, recursively, from the kit's bin folder or the mingw
#     runtime; DLLs found in neither are the system's and stay out;
#   - a qt.conf that points Qt at the folder's own plugins and QML modules.
# The folder is emptied first: nothing left from an earlier deployment can hide a missing file.
#
#   cmake -DPROGRAM=<exe> -DDESTINATION=<dir> -DKIT=<kit dir> -DQML_ROOT=<dir> -DPLUGINS=<a,b>
#         -DOBJDUMP=<objdump> -DQMLIMPORTSCANNER=<tool> -DRUNTIME_DIRS=<a,b>
#         [-DSKIP_QML_MODULES=<a,b>] -P deploy_qt_program.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var PROGRAM DESTINATION KIT QML_ROOT OBJDUMP QMLIMPORTSCANNER)
  if(NOT ${var})
    message(FATAL_ERROR "deploy_qt_program: ${var} is not given")
  endif()
endforeach()
string(REPLACE "," ";" PLUGINS "${PLUGINS}")
string(REPLACE "," ";" RUNTIME_DIRS "${RUNTIME_DIRS}")
string(REPLACE "," ";" SKIP_QML_MODULES "${SKIP_QML_MODULES}")

file(REMOVE_RECURSE ${DESTINATION})
file(MAKE_DIRECTORY ${DESTINATION})
file(COPY ${PROGRAM} DESTINATION ${DESTINATION})

foreach(plugin ${PLUGINS})
  set(source ${KIT}/plugins/${plugin}.dll)
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "deploy_qt_program: the kit has no plugin ${plugin} (${source})")
  endif()
  get_filename_component(kind ${plugin} DIRECTORY)
  file(COPY ${source} DESTINATION ${DESTINATION}/plugins/${kind})
endforeach()

# QML modules: each module's own folder without the folders of its submodules (those are modules
# of their own, deployed when imported) and without the type descriptions only tools read.
execute_process(COMMAND ${QMLIMPORTSCANNER} -rootPath ${QML_ROOT} -importPath ${KIT}/qml
  OUTPUT_VARIABLE imports RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "deploy_qt_program: qmlimportscanner failed (${result}): ${errors}")
endif()
string(JSON count LENGTH "${imports}")
set(modules "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON type ERROR_VARIABLE no_type GET "${imports}" ${i} type)
    string(JSON path ERROR_VARIABLE no_path GET "${imports}" ${i} path)
    if(no_type OR no_path OR NOT type STREQUAL "module")
      continue()
    endif()
    # Modules outside the kit (the program's own, compiled in) have no folder to deploy.
    file(RELATIVE_PATH relative ${KIT}/qml ${path})
    if(relative MATCHES "^\\.\\./" OR IS_ABSOLUTE "${relative}")
      continue()
    endif()
    list(APPEND modules ${relative})
  endforeach()
endif()
list(REMOVE_DUPLICATES modules)
foreach(skipped ${SKIP_QML_MODULES})
  if(NOT skipped IN_LIST modules)
    message(FATAL_ERROR "deploy_qt_program: ${skipped} is to be skipped, but the forms do not import it")
  endif()
  list(REMOVE_ITEM modules ${skipped})
endforeach()
foreach(module ${modules})
  file(GLOB entries LIST_DIRECTORIES true ${KIT}/qml/${module}/*)
  foreach(entry ${entries})
    if(IS_DIRECTORY ${entry})
      if(NOT EXISTS ${entry}/qmldir)
        file(COPY ${entry} DESTINATION ${DESTINATION}/qml/${module} PATTERN "*.qmltypes" EXCLUDE)
      endif()
    elseif(NOT entry MATCHES "\\.qmltypes$")
      file(COPY ${entry} DESTINATION ${DESTINATION}/qml/${module})
    endif()
  endforeach()
endforeach()

# The DLL closure, to a fixed point: a copied DLL may import more.
set(search_dirs ${KIT}/bin ${RUNTIME_DIRS})
set(system_dlls "")
set(changed TRUE)
while(changed)
  set(changed FALSE)
  file(GLOB_RECURSE binaries ${DESTINATION}/*.exe ${DESTINATION}/*.dll)
  foreach(binary ${binaries})
    execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "deploy_qt_program: ${OBJDUMP} -p ${binary} failed")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${headers}")
    foreach(line ${names})
      string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
      string(STRIP "${dll}" dll)
      if(EXISTS ${DESTINATION}/${dll} OR dll IN_LIST system_dlls)
        continue()
      endif()
      set(found "")
      foreach(dir ${search_dirs})
        if(EXISTS ${dir}/${dll})
          set(found ${dir}/${dll})
          break()
        endif()
      endforeach()
      if(found)
        file(COPY ${found} DESTINATION ${DESTINATION})
        set(changed TRUE)
      else()
        list(APPEND system_dlls ${dll})
      endif()
    endforeach()
  endforeach()
endwhile()

file(WRITE ${DESTINATION}/qt.conf "[Paths]\nPrefix = .\nPlugins = plugins\nQmlImports = qml\n")

file(GLOB_RECURSE deployed RELATIVE ${DESTINATION} ${DESTINATION}/*)
list(LENGTH deployed files)
list(SORT system_dlls)
string(REPLACE ";" " " system_text "${system_dlls}")
message(STATUS "Deployed ${PROGRAM} into ${DESTINATION}: ${files} files; system DLLs left out: ${system_text}")

# The floors and the helpers of their libraries.

# vendrix_floor(library FILES regex [BELOW library...])
# One floor: its library, the files it holds (a regular expression matched
# from the start of a path from the root; a file belongs to the last floor
# in the table whose expression matches it) and the floors right below it.
function(vendrix_floor name)
  cmake_parse_arguments(arg "" "FILES" "BELOW" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VENDRIX_FLOORS ${name})
  set_property(GLOBAL PROPERTY VENDRIX_FLOOR_FILES_${name} "${arg_FILES}")
  set_property(GLOBAL PROPERTY VENDRIX_FLOOR_BELOW_${name} "${arg_BELOW}")
endfunction()

# The table, from the ground up: a graph, not one order. A floor includes and
# calls its own, the floors below it and theirs below them, nothing else.
# The build links by it; scripts/check_floors.py reads it for the includes.
# Outside the floors: tools/ (it links none of them), and tests/, fuzz/,
# bench/, soak/ (above them all).
vendrix_floor(vendrix_platform FILES "platform/")
vendrix_floor(vendrix_polish   FILES "polish/"      BELOW vendrix_platform)
vendrix_floor(vendrix_files    FILES "files/"       BELOW vendrix_polish)
vendrix_floor(vendrix_settings FILES "runcontrol/"  BELOW vendrix_files)
vendrix_floor(vendrix_link     FILES "link/"        BELOW vendrix_settings)
vendrix_floor(vendrix_dbase    FILES "dbase/"       BELOW vendrix_files)
vendrix_floor(vendrix_run      FILES "runcontrol/(unattended|interrupts|send_base)[^/]*$"
                               BELOW vendrix_link vendrix_dbase)
vendrix_floor(vendrix_app      FILES "ui/"          BELOW vendrix_run)
# The faces over the app, and the entries (main) that choose one.
vendrix_floor(vendrix_console  FILES "ui/console/"  BELOW vendrix_app)
vendrix_floor(vendrix_qt       FILES "ui/qt/"       BELOW vendrix_app)
vendrix_floor(vendrix_win32    FILES "ui/win32/"    BELOW vendrix_console)
vendrix_floor(vendrix          FILES "ui/(main|posix_entry|win32_entry|no_window_build)[.]cpp$|ui/entry[.]h$"
                               BELOW vendrix_console vendrix_qt vendrix_win32)

# The sources of this system among a folder's: name_win32.cpp on Windows,
# name_posix.cpp elsewhere, every other .cpp on both.
function(vendrix_floor_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(WIN32)
    list(FILTER all EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER all EXCLUDE REGEX "_win32\\.cpp$")
  endif()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Of the files given, those the table gives to floor name (where two floors
# share a folder).
function(vendrix_floor_pick out name)
  get_property(files GLOBAL PROPERTY VENDRIX_FLOOR_FILES_${name})
  set(picked "")
  foreach(file ${ARGN})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${file})
    if(relative MATCHES "^(${files})")
      list(APPEND picked ${file})
    endif()
  endforeach()
  set(${out} ${picked} PARENT_SCOPE)
endfunction()

# A floor's library, linking the floors right below it in the table, and
# every object of it linked into a program of its own against those floors
# only: a call that runs up to a higher floor leaves a symbol undefined and
# fails the build.
function(vendrix_floor_library name)
  cmake_parse_arguments(arg "" "" "SOURCES" ${ARGN})
  get_property(floors GLOBAL PROPERTY VENDRIX_FLOORS)
  if(NOT name IN_LIST floors)
    message(FATAL_ERROR "${name}: not a floor of cmake/floors.cmake")
  endif()
  get_property(below GLOBAL PROPERTY VENDRIX_FLOOR_BELOW_${name})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${below})
  add_executable(${name}_holds ${PROJECT_SOURCE_DIR}/cmake/floor_holds.cpp)
  set_target_properties(${name}_holds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/floors)
  target_link_libraries(${name}_holds PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
endfunction()

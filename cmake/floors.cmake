# Helpers of the floor libraries.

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

# A floor's library, every object of it linked into a program of its own
# against the floors below only: a call that runs up to a higher floor
# leaves a symbol undefined and fails the build.
function(vendrix_floor_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;BELOW" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_BELOW})
  add_executable(${name}_holds ${PROJECT_SOURCE_DIR}/cmake/floor_holds.cpp)
  set_target_properties(${name}_holds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/floors)
  target_link_libraries(${name}_holds PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>")
endfunction()

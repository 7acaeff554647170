# The Windows installer (NSIS; makensis of Debian's nsis package runs on the
# build machine) and a zip of the same programs for those who unpack by
# hand: build-win/vendrix-<version>-setup.exe and -win64.zip.
set(_dist ${PROJECT_SOURCE_DIR}/dist)
set(VENDRIX_INSTALLER ${CMAKE_BINARY_DIR}/vendrix-${PROJECT_VERSION}-setup.exe CACHE INTERNAL "")
set(VENDRIX_ZIP ${CMAKE_BINARY_DIR}/vendrix-${PROJECT_VERSION}-win64.zip CACHE INTERNAL "")

find_program(VENDRIX_MAKENSIS makensis)
if(VENDRIX_MAKENSIS)
  add_custom_command(OUTPUT ${VENDRIX_INSTALLER}
    COMMAND ${VENDRIX_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DBINDIR=$<TARGET_FILE_DIR:vendrix>
            -DSAMPLE=${_dist}/maltor.ini -DICON=${_dist}/icons/vendrix.ico -DOUTFILE=${VENDRIX_INSTALLER}
            ${_dist}/windows/vendrix.nsi
    DEPENDS vendrix ${_dist}/windows/vendrix.nsi ${_dist}/maltor.ini ${_dist}/icons/vendrix.ico
    VERBATIM)
  add_custom_target(windows_installer ALL DEPENDS ${VENDRIX_INSTALLER})
else()
  message(STATUS "vendrix: makensis not found (package nsis): no Windows installer")
endif()

# The zip holds the sample, not maltor.ini: unpacked over an older copy it
# must not replace the user's settings.
set(_stage ${CMAKE_BINARY_DIR}/zip/vendrix-${PROJECT_VERSION})
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/zip)
add_custom_command(OUTPUT ${VENDRIX_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vendrix> $<TARGET_FILE_DIR:vendrix>/vendrix-send.exe ${_stage}
  COMMAND ${CMAKE_COMMAND} -E copy ${_dist}/maltor.ini ${_stage}/maltor.ini.sample
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${_stage}/README.md
  COMMAND ${CMAKE_COMMAND} -E rm -f ${VENDRIX_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${VENDRIX_ZIP} --format=zip vendrix-${PROJECT_VERSION}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/zip
  DEPENDS vendrix ${_dist}/maltor.ini ${PROJECT_SOURCE_DIR}/README.md
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${VENDRIX_ZIP})

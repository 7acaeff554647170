# How the programs are installed and packaged: on Linux the files of the
# Debian package (CPack DEB: "cpack -G DEB" in the build directory gives
# vendrix_<version>_amd64.deb); on Windows the installer and the zip
# (cmake/windows-installer.cmake).
include(GNUInstallDirs)

set(VENDRIX_PACKAGE_MAINTAINER "vendrix developers <vendrix@example.org>" CACHE STRING
    "The maintainer named by the packages")

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-installer.cmake)
  return()
endif()
if(NOT UNIX OR APPLE)
  return()
endif()

set(_dist ${PROJECT_SOURCE_DIR}/dist)
set(_out ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${_out})

# Manual pages and the changelog are installed compressed, reproducibly
# (-n: no name or time stamp in the header).
find_program(VENDRIX_GZIP gzip REQUIRED)
configure_file(${_dist}/debian/changelog.in ${_out}/changelog @ONLY)
set(_compressed)
foreach(_source IN ITEMS ${_dist}/man/vendrix.1 ${_dist}/man/collector-sim.1 ${_out}/changelog)
  get_filename_component(_name ${_source} NAME)
  add_custom_command(OUTPUT ${_out}/${_name}.gz
    COMMAND ${VENDRIX_GZIP} -9nc ${_source} > ${_out}/${_name}.gz
    DEPENDS ${_source} VERBATIM)
  list(APPEND _compressed ${_out}/${_name}.gz)
endforeach()
# The settings as a Linux editor shows them: UTF-8 with LF line ends (the
# program reads both forms).
find_program(VENDRIX_ICONV iconv REQUIRED)
add_custom_command(OUTPUT ${_out}/maltor.ini
  COMMAND sh -c "${VENDRIX_ICONV} -f WINDOWS-1250 -t UTF-8 \"$1\" | tr -d '\\r' > \"$2\"" sh
          ${_dist}/maltor.ini ${_out}/maltor.ini
  DEPENDS ${_dist}/maltor.ini VERBATIM)
add_custom_target(vendrix_package_files ALL DEPENDS ${_compressed} ${_out}/maltor.ini)

install(FILES ${_out}/vendrix.1.gz ${_out}/collector-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(CODE "execute_process(COMMAND ${CMAKE_COMMAND} -E create_symlink vendrix.1.gz
  \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/vendrix-send.1.gz)")
install(FILES ${_dist}/vendrix.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_size IN ITEMS 16 32 48 64 128 256)
  install(FILES ${_dist}/icons/vendrix-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps RENAME vendrix.png)
endforeach()
install(FILES ${_dist}/icons/vendrix.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_dist}/debian/copyright ${_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_out}/maltor.ini DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME maltor.ini.sample)
# The system's settings belong to the package only: an install into a
# prefix leaves /etc alone.
install(FILES ${_out}/maltor.ini DESTINATION /etc/vendrix COMPONENT conffiles EXCLUDE_FROM_ALL)

# The Debian package.
file(WRITE ${_out}/conffiles "/etc/vendrix/maltor.ini\n")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vendrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VENDRIX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "moves records between a PC and a barcode data collector")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vendrix sends text records to a portable barcode data collector on a
serial port, by cable or through an infrared dock, and receives the
collector's records into a data file or a dBase table. An operator uses
its small window; a script uses its command line, an INI file and a log.
.
The package holds the program, the link vendrix-send under which it
sends, and collector-sim, a simulated collector on a pseudo-terminal.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own words in the window (the file dialogs, a box's buttons) come in
# the desktop's language only with Qt's translations.
if(TARGET vendrix_qt)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_out}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# One package of both components: the programs and the conffile.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified conffiles)
include(CPack)

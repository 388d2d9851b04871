# Installing and packaging. `cmake --install` puts the programs, mervok2's
# desktop entry and icons and the manual pages where a desktop looks for
# them; CPack makes a Debian package of the native tree and a ZIP of the
# Windows one. The programs' own install() lines are in their folders and
# use MERVOK_INSTALL_BINDIR.
include(GNUInstallDirs)

set(mervok_pkg_src ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(mervok_pkg_bin ${CMAKE_CURRENT_BINARY_DIR}/packaging)

if(WIN32)
  # One folder: Mervok.exe looks for its mervok.ini beside itself.
  set(MERVOK_INSTALL_BINDIR .)
  # CR LF, for Notepad on the older systems the exe still runs on. The
  # sample keeps its own name so that unpacking over an older folder never
  # replaces the user's mervok.ini.
  configure_file(${mervok_pkg_src}/mervok.ini ${mervok_pkg_bin}/mervok-sample.ini
                 @ONLY NEWLINE_STYLE CRLF)
  # The README for Windows users, and the licence beside it.
  configure_file(${mervok_pkg_src}/README-windows.txt ${mervok_pkg_bin}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${mervok_pkg_bin}/mervok-sample.ini ${mervok_pkg_bin}/README.txt DESTINATION .)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
    # Byte for byte but the line ends.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE mervok_licence)
    string(REPLACE "\r\n" "\n" mervok_licence "${mervok_licence}")
    string(REPLACE "\n" "\r\n" mervok_licence "${mervok_licence}")
    file(WRITE ${mervok_pkg_bin}/LICENSE.txt "${mervok_licence}")
    install(FILES ${mervok_pkg_bin}/LICENSE.txt DESTINATION .)
  endif()
else()
  set(MERVOK_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})

  # Manual pages compressed as Debian's policy wants them; man reads both.
  # -n keeps the name and time out of the file, so that builds are the same.
  function(mervok_man_page name)
    set(src ${mervok_pkg_src}/${name})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    file(MAKE_DIRECTORY ${mervok_pkg_bin})
    execute_process(COMMAND gzip -9n -c INPUT_FILE ${src} OUTPUT_FILE ${mervok_pkg_bin}/${name}.gz
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip of ${src} failed: ${rc}")
    endif()
    install(FILES ${mervok_pkg_bin}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endfunction()

  mervok_man_page(mervok-cli.1)
  if(MERVOK_BUILD_QT)
    mervok_man_page(mervok2.1)
    install(FILES ${mervok_pkg_src}/mervok2.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(DIRECTORY ${mervok_pkg_src}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  endif()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${mervok_pkg_src}/mervok.ini DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

set(MERVOK_PACKAGE_CONTACT "Mervok developers <mervok@example.org>" CACHE STRING
    "Maintainer of the Debian package: name <address>")

set(CPACK_PACKAGE_NAME mervok)
set(CPACK_PACKAGE_VENDOR "Mervok")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MERVOK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serverless text chat for the users of a local network")
# Lines of at most 79 characters, as in a Debian control file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Every running Mervok is a peer: it asks the network who is there over UDP,"
  "keeps the list of the users it has heard from and exchanges one-line"
  "messages with all of them or with the users selected, without a server."
  "mervok2 is the desktop program, mervok-cli a console peer for terminals and"
  "scripts; both talk to the Windows program Mervok.exe.")
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  # The libraries the executables link, each with the package that has it,
  # from dpkg-shlibdeps: Qt, sound and the rest follow what the build uses.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)

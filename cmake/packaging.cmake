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
  # The licence, and the notices of the libraries linked into the exes.
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${mervok_pkg_bin}/LICENSE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${mervok_pkg_src}/THIRD-PARTY.txt ${mervok_pkg_bin}/THIRD-PARTY.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${mervok_pkg_bin}/mervok-sample.ini ${mervok_pkg_bin}/README.txt
                ${mervok_pkg_bin}/LICENSE.txt ${mervok_pkg_bin}/THIRD-PARTY.txt DESTINATION .)
else()
  set(MERVOK_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})

  # Manual pages and the changelog compressed as Debian's policy wants them;
  # man reads both. -n keeps the name and time out of the file, so that
  # builds are the same.
  function(mervok_gzip src out)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    file(MAKE_DIRECTORY ${mervok_pkg_bin})
    execute_process(COMMAND gzip -9n -c INPUT_FILE ${src} OUTPUT_FILE ${out} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip of ${src} failed: ${rc}")
    endif()
  endfunction()
  function(mervok_man_page name)
    mervok_gzip(${mervok_pkg_src}/${name} ${mervok_pkg_bin}/${name}.gz)
    install(FILES ${mervok_pkg_bin}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endfunction()

  mervok_man_page(mervok-cli.1)
  if(MERVOK_BUILD_QT)
    mervok_man_page(mervok2.1)
    # One reverse-DNS id for the desktop entry, the icon and the metainfo:
    # the desktop matches the running window to its entry by it.
    install(FILES ${mervok_pkg_src}/org.example.Mervok.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${mervok_pkg_src}/org.example.Mervok.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(DIRECTORY ${mervok_pkg_src}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  endif()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The licence in Debian's machine-readable form, where every package has
  # its own; a second copy as LICENSE would be a duplicate there. The version
  # has a Debian revision (2.3-1), so the changelog is changelog.Debian.gz.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  mervok_gzip(${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog ${mervok_pkg_bin}/changelog.Debian.gz)
  install(FILES ${mervok_pkg_bin}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Only the tags that do not apply to us, each with its reason.
  install(FILES ${mervok_pkg_src}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME mervok)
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
  # The Debian revision from the changelog's newest entry, which must be of
  # this version: the package and its changelog never disagree.
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog mervok_changelog_top LIMIT_COUNT 1)
  if(NOT mervok_changelog_top MATCHES "^mervok \\(([^-)]+)-([^)]+)\\) ")
    message(FATAL_ERROR "debian/changelog: no version in its first line")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "debian/changelog is of ${CMAKE_MATCH_1}, the project of ${PROJECT_VERSION}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  # The libraries the executables link, each with the package that has it,
  # from dpkg-shlibdeps: Qt, sound and the rest follow what the build uses.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Qt's own dialogs (file, colour, font) in the user's language.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
endif()

include(CPack)

# A Debian package of the installed files: `cpack -G DEB` in the build
# folder writes dirtally_<version>_<arch>.deb. dpkg-shlibdeps works out its
# dependencies from the programs' libraries, so they name the library
# packages of the machine that built it (build on Debian 12 for Debian 12).
set(CPACK_PACKAGE_NAME dirtally)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The DirTally developers")
set(CPACK_PACKAGE_CONTACT "The DirTally developers <dirtally@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "lists of ZIP, MP3 and web shortcut collections, FILE_ID.DIZ editor")
set(CPACK_PACKAGE_DESCRIPTION
    "DirTally writes plain text lists of directory trees of downloaded files:
per file its name, size, date and a description, the FILE_ID.DIZ inside
a ZIP archive, the artist and title from an MP3 tag, or a web shortcut's
target. It also edits the FILE_ID.DIZ description of ZIP archives and
writes it into many archives at once, each keeping its date.
.
This package holds the window, dirtally, and the command dirtally-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://dirtally.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Added to what dpkg-shlibdeps finds: the window asks for DejaVu by name (the
# description editor's code page 437 glyphs, the About box).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# libzip and libarchive are loaded when first needed, so dpkg-shlibdeps does
# not see them: their packages are named here.
foreach(library IN ITEMS LIBZIP LIBARCHIVE)
  set(real "${DIRTALLY_${library}_REAL}")
  execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE owner_result ERROR_QUIET)
  if(owner_result EQUAL 0 AND owner MATCHES "^([^:,]+)")
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
  else()
    message(WARNING "no package owns ${real}: the package will not depend on it")
  endif()
endforeach()
# Help > Contents and a finished list open in the desktop's text viewer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

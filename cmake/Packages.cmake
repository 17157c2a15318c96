# Debian packages with `cpack -G DEB`: libkordlls1, libkordlls-dev and korctl, each with
# its copyright file and changelog; dependencies computed by dpkg-shlibdeps, shlibs and the
# ldconfig trigger for the libraries (our own control files: CPack's would call ldconfig
# from maintainer scripts, which Debian has replaced by the trigger), binaries stripped.
set(KORDLLS_DEB_RUNTIME libkordlls${PROJECT_VERSION_MAJOR})
set(KORDLLS_DEB_DEV libkordlls-dev)
set(KORDLLS_DEB_TOOL korctl)

# Each package's /usr/share/doc/<package>: the copyright file and a compressed changelog.
string(TIMESTAMP KORDLLS_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component runtime dev korctl)
    if(component STREQUAL "runtime")
        set(package ${KORDLLS_DEB_RUNTIME})
    elseif(component STREQUAL "dev")
        set(package ${KORDLLS_DEB_DEV})
    else()
        set(package ${KORDLLS_DEB_TOOL})
    endif()
    # A native package (no Debian revision) names it changelog.gz.
    set(changelog ${CMAKE_BINARY_DIR}/debian/${package}/changelog)
    file(WRITE ${changelog}
        "${package} (${PROJECT_VERSION}) stable; urgency=medium\n\n"
        "  * Release ${PROJECT_VERSION}.\n\n"
        " -- KORDLLS for Linux developers <kordlls@korvane.com>  ${KORDLLS_CHANGELOG_DATE}\n")
    add_custom_command(OUTPUT ${changelog}.gz
        COMMAND gzip -9nf -k ${changelog}
        DEPENDS ${changelog} VERBATIM)
    add_custom_target(changelog_${component} ALL DEPENDS ${changelog}.gz)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME kordlls)
set(CPACK_PACKAGE_VENDOR "KORDLLS for Linux")
set(CPACK_PACKAGE_CONTACT "KORDLLS for Linux developers <kordlls@korvane.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own synopsis; an empty summary keeps
# CPack from putting the project's in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev korctl)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvane.com/kordlls")
# The tool's dependency on our own libraries is found in the package being built.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/kordlls-${PROJECT_VERSION}-Linux/runtime${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})

set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_KORCTL_DEPENDS runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${KORDLLS_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(shlibs "")
foreach(library kordlls korfx korwin)
    string(APPEND shlibs "lib${library} ${PROJECT_VERSION_MAJOR} ${KORDLLS_DEB_RUNTIME} (>= ${PROJECT_VERSION})\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/debian/control/shlibs "${shlibs}")
file(WRITE ${CMAKE_BINARY_DIR}/debian/control/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${CMAKE_BINARY_DIR}/debian/control/shlibs ${CMAKE_BINARY_DIR}/debian/control/triggers)
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "support library of a printer-management application\n"
    "KORDLLS drives printers through a communication engine (KorZep.DLL):\n"
    "printer ports, a byte buffer, a queued log, registry and INI classes, with\n"
    "the Win32 and class-framework subsets it stands on. This package holds the\n"
    "shared libraries.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${KORDLLS_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
    "support library of a printer-management application (development files)\n"
    "Headers, the CMake package (find_package(kordlls)) and kordlls.pc for\n"
    "programs and engines built on KORDLLS.")

set(CPACK_DEBIAN_KORCTL_PACKAGE_NAME ${KORDLLS_DEB_TOOL})
set(CPACK_DEBIAN_KORCTL_PACKAGE_SECTION utils)
string(CONCAT CPACK_DEBIAN_KORCTL_DESCRIPTION
    "manage printers through the KORDLLS module from a shell\n"
    "Lists printers with live status, reads panels and DSA values, reads and\n"
    "writes network information, watches alerts, and reads, writes, exports and\n"
    "imports the registry. The simulated printer fleet is its default engine.")

include(CPack)

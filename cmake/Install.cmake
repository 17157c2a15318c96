# The installation, in three components that become the Debian packages: runtime (the
# three libraries), dev (headers, the .so links, the CMake package and kordlls.pc) and
# korctl (the tool, its man page and completion, the default engine).
include(CMakePackageConfigHelpers)

install(TARGETS korwin korfx kordlls EXPORT kordllsTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
kordlls_install_header(${PROJECT_SOURCE_DIR}/include/kordlls/kordlls.h .)

set(KORDLLS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kordlls)
install(EXPORT kordllsTargets NAMESPACE kordlls:: DESTINATION ${KORDLLS_CMAKE_DIR}
    COMPONENT dev)
configure_package_config_file(cmake/kordllsConfig.cmake.in
    ${CMAKE_BINARY_DIR}/kordllsConfig.cmake INSTALL_DESTINATION ${KORDLLS_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kordllsConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kordllsConfig.cmake ${CMAKE_BINARY_DIR}/kordllsConfigVersion.cmake
    DESTINATION ${KORDLLS_CMAKE_DIR} COMPONENT dev)

# kordlls.pc finds its prefix from where it lies, so a moved installation still works.
set(KORDLLS_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KORDLLS_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${KORDLLS_PC_DIR}
    ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KORDLLS_PC_TO_PREFIX "${KORDLLS_PC_TO_PREFIX}")
configure_file(cmake/kordlls.pc.in ${CMAKE_BINARY_DIR}/kordlls.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kordlls.pc DESTINATION ${KORDLLS_PC_DIR} COMPONENT dev)

include(cmake/Packages.cmake)

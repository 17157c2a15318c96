include(CMakePackageConfigHelpers)

install(TARGETS korwin korfx kordlls EXPORT kordllsTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR}/kordlls)
install(FILES include/kordlls/kordlls.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kordlls)

set(KORDLLS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kordlls)
install(EXPORT kordllsTargets NAMESPACE kordlls:: DESTINATION ${KORDLLS_CMAKE_DIR})
configure_package_config_file(cmake/kordllsConfig.cmake.in
    ${CMAKE_BINARY_DIR}/kordllsConfig.cmake INSTALL_DESTINATION ${KORDLLS_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kordllsConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kordllsConfig.cmake ${CMAKE_BINARY_DIR}/kordllsConfigVersion.cmake
    DESTINATION ${KORDLLS_CMAKE_DIR})

configure_file(cmake/kordlls.pc.in ${CMAKE_BINARY_DIR}/kordlls.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kordlls.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The installable object library: the static libraries objlib (installed as libkrvobj.a)
# and krvdefs, their headers under include/korvane, a CMake package (find_package(korvane),
# imported targets korvane::objlib and korvane::krvdefs) and a pkg-config file (korvane).
include(CMakePackageConfigHelpers)

set_target_properties(objlib PROPERTIES OUTPUT_NAME krvobj)
install(TARGETS objlib krvdefs EXPORT korvaneTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
        objlib/krvutil.h objlib/codebuffer.h objlib/symbol.h objlib/section.h
        objlib/objfile.h objlib/link.h objlib/outfile.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvane/objlib)
install(FILES common/krvdefs.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvane/common)

set(KRV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/korvane)
install(EXPORT korvaneTargets NAMESPACE korvane:: DESTINATION ${KRV_PACKAGE_DIR})
configure_package_config_file(cmake/korvaneConfig.cmake.in
    ${CMAKE_BINARY_DIR}/korvaneConfig.cmake INSTALL_DESTINATION ${KRV_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/korvaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/korvaneConfig.cmake
        ${CMAKE_BINARY_DIR}/korvaneConfigVersion.cmake DESTINATION ${KRV_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so an install into another
# prefix (cmake --install --prefix DIR) needs no edit.
file(RELATIVE_PATH KRV_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" KRV_PC_TO_PREFIX "${KRV_PC_TO_PREFIX}")
configure_file(cmake/korvane.pc.in ${CMAKE_BINARY_DIR}/korvane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/korvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

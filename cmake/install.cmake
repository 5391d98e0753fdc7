# Installs the library, its headers under include/quendral, a pkg-config file
# and a CMake package (find_package(quendral) gives quendral::reg_storage).
include(CMakePackageConfigHelpers)

install(TARGETS reg_storage EXPORT quendralTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/quendral/reg_storage.h include/quendral/sha256.h
              include/quendral/export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quendral)
install(EXPORT quendralTargets NAMESPACE quendral::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quendral)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quendralConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quendralConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quendral)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quendralConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quendralConfig.cmake
              ${PROJECT_BINARY_DIR}/quendralConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/quendral)
# The pkg-config file locates itself, so the installed tree can be moved.
file(RELATIVE_PATH PC_INCLUDE_REL /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     /prefix/${CMAKE_INSTALL_INCLUDEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/quendral-reg-storage.pc.in
  ${PROJECT_BINARY_DIR}/quendral-reg-storage.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quendral-reg-storage.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

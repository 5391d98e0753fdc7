# The systemd unit and the service's settings, and a Debian package of the
# whole install (cpack -G DEB): the library, its headers and development
# files, the command, its man pages and completion, the unit, and the
# maintainer scripts that make the system user and start the service.
# Build it with scripts/package, which configures for the /usr prefix.
set(QUENDRAL_CONFIG_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/quendral/serve.toml)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QUENDRAL_CONFIG_FILE /etc/quendral/serve.toml)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/quendral.service.in
  ${PROJECT_BINARY_DIR}/quendral.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quendral.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/serve.toml DESTINATION ${CMAKE_INSTALL_DATADIR}/quendral)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quendral)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quendral maintainers <maintainers@quendral.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "container image registry storage and server")
set(CPACK_PACKAGE_DESCRIPTION "The quendral registry storage library (libreg_storage), the quendral
command that operates a store, and quendral serve, a registry server for
docker, podman, skopeo, buildah and containerd, with its systemd unit.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_FULL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# yyjson's symbols date from older releases, so the shlibs of Debian's
# package ask for less than the 0.12 the store is built against.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libyyjson0 (>= 0.12)")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

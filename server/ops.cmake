# The server's operations pieces: authentication, TLS material, the access
# log and the metrics. Clients of the public interface only.
pkg_check_modules(LIBCRYPT REQUIRED IMPORTED_TARGET libcrypt)

add_library(quendral_server_ops STATIC
  ${CMAKE_CURRENT_LIST_DIR}/text_file.cc
  ${CMAKE_CURRENT_LIST_DIR}/htpasswd.cc
  ${CMAKE_CURRENT_LIST_DIR}/auth.cc
  ${CMAKE_CURRENT_LIST_DIR}/tls.cc
  ${CMAKE_CURRENT_LIST_DIR}/access_log.cc
  ${CMAKE_CURRENT_LIST_DIR}/metrics.cc)
# What plugs them into the server: needs the server's own headers.
target_sources(quendral_server PRIVATE ${CMAKE_CURRENT_LIST_DIR}/operations.cc)
target_include_directories(quendral_server_ops PUBLIC
  ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(quendral_server_ops PUBLIC PkgConfig::MICROHTTPD PkgConfig::LIBCRYPT)

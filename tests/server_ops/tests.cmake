# Tests of the server's operations pieces: unit tests of authentication, TLS
# material, the access log and the metrics.
foreach(t htpasswd_test auth_test metrics_test access_log_test tls_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE quendral_server_ops)
  endif()
endforeach()

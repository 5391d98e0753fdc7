# Tests of the server's operations: unit tests of authentication, TLS
# material, the access log and the metrics; and shell tests that run
# `quendral serve` with users, with TLS, and under a collection and a
# retention run from another process.
foreach(t htpasswd_test auth_test metrics_test access_log_test tls_test)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE quendral_server_ops)
  endif()
endforeach()

if(TARGET quendral)
  foreach(t auth tls maintenance)
    add_test(NAME serve_ops.${t}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${t}_test.sh $<TARGET_FILE:quendral>)
    set_tests_properties(serve_ops.${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)
  endforeach()
endif()

# Tests of `quendral serve`: shell scripts that start the server on a free
# loopback port over a scratch store and drive it with curl and real
# registry clients.
if(TARGET quendral)
  set(QUENDRAL_SERVER_TESTS ${CMAKE_CURRENT_LIST_DIR})
  foreach(t protocol skopeo parallel hostile podman)
    add_test(NAME server.${t}
      COMMAND bash ${QUENDRAL_SERVER_TESTS}/${t}_test.sh $<TARGET_FILE:quendral>)
    set_tests_properties(server.${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()

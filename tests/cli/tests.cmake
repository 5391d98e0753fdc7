# Tests of the quendral command, run as a user runs it: shell scripts that
# drive the built binary (and umoci and skopeo for real image layouts).
if(TARGET quendral)
  set(QUENDRAL_CLI_TESTS ${CMAKE_CURRENT_LIST_DIR})
  foreach(t commands usage layout roundtrip multiarch gc retention docs)
    add_test(NAME cli.${t}
      COMMAND bash ${QUENDRAL_CLI_TESTS}/${t}_test.sh $<TARGET_FILE:quendral>)
    set_tests_properties(cli.${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)
  endforeach()
endif()

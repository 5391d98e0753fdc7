# Tests of `quendral serve`: unit tests of the server's pieces against the
# real library, in process; and shell scripts that start the server on a
# free loopback port over a scratch store and drive it with curl and real
# registry clients.
quendral_add_tests(LABEL server LIBRARIES quendral_server
                   SCRIPTS server SCRIPT_TIMEOUT 300 SCRIPT_ARGS $<TARGET_FILE:quendral>)

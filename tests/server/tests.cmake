# Tests of `quendral serve`: shell scripts that start the server on a free
# loopback port over a scratch store and drive it with curl and real
# registry clients.
quendral_add_tests(LABEL server SCRIPTS server SCRIPT_TIMEOUT 300 SCRIPT_ARGS $<TARGET_FILE:quendral>)

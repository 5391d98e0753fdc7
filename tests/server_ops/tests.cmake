# Tests of the server's operations: unit tests of authentication, TLS
# material, the access log and the metrics; and shell tests that run
# `quendral serve` with users, with TLS, and under a collection and a
# retention run from another process.
quendral_add_tests(LABEL server LIBRARIES quendral_server
                   SCRIPTS serve_ops SCRIPT_TIMEOUT 240 SCRIPT_ARGS $<TARGET_FILE:quendral>)

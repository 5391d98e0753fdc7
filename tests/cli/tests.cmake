# Tests of the quendral command, run as a user runs it: shell scripts that
# drive the built binary (and umoci and skopeo for real image layouts).
quendral_add_tests(LABEL cli SCRIPTS cli SCRIPT_TIMEOUT 240 SCRIPT_ARGS $<TARGET_FILE:quendral>)

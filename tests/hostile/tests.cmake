# Every exported function called with hostile arguments.
quendral_add_tests(LABEL unit)

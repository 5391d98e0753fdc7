# Unit tests of SHA-256, each block variant against the same vectors.
quendral_add_tests(LABEL unit)

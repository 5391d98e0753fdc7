# Unit tests of uploads and blob queries.
quendral_add_tests(LABEL unit)

# Unit tests of listings, statistics and referrers.
quendral_add_tests(LABEL unit)

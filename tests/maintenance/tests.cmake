# Unit tests of garbage collection, its progress and cancellation, and retention.
quendral_add_tests(LABEL unit)

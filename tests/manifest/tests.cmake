# Unit tests of manifests, tags, deletion and tag protection.
quendral_add_tests(LABEL unit)

# Unit tests of the storage core: context, paths, validation, file-system
# primitives, repository discovery and JSON output.
quendral_add_tests(LABEL unit)

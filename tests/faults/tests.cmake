# Fault tests: a store on a small tmpfs that fills up or turns read-only
# (mounted by the test, so they skip unless run as root), and on
# directories that a user other than root may not write, driven through a
# small probe program.
add_library(reg_fault_support STATIC ${CMAKE_CURRENT_LIST_DIR}/scratch_mount.cc
  ${CMAKE_CURRENT_LIST_DIR}/probe_runner.cc)
target_link_libraries(reg_fault_support PUBLIC reg_stress_support)

quendral_add_tests(LIBRARIES reg_fault_support LABEL faults)

# One library call per run, as whatever user runs it; prints its result.
add_executable(permission_probe ${CMAKE_CURRENT_LIST_DIR}/permission_probe.cc)
target_link_libraries(permission_probe PRIVATE reg_storage_static)
add_dependencies(reg_fault_support permission_probe)
target_compile_definitions(reg_fault_support PRIVATE
  QUENDRAL_PERMISSION_PROBE="$<TARGET_FILE:permission_probe>")

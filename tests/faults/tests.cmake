# Fault tests: a store on a small tmpfs that fills up or turns read-only
# (mounted by the test, so they skip unless run as root), and on
# directories that a user other than root may not write, driven through a
# small probe program.
add_library(reg_fault_support STATIC ${CMAKE_CURRENT_LIST_DIR}/scratch_mount.cc)
target_link_libraries(reg_fault_support PUBLIC reg_stress_support)

file(GLOB QUENDRAL_FAULT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cc)
foreach(src IN LISTS QUENDRAL_FAULT_TESTS)
  get_filename_component(name ${src} NAME_WE)
  target_link_libraries(${name} PRIVATE reg_fault_support)
endforeach()

# One library call per run, as whatever user runs it; prints its result.
add_executable(permission_probe ${CMAKE_CURRENT_LIST_DIR}/permission_probe.cc)
target_link_libraries(permission_probe PRIVATE reg_storage_static)
if(TARGET permission_test)
  add_dependencies(permission_test permission_probe)
  target_compile_definitions(permission_test PRIVATE
    QUENDRAL_PERMISSION_PROBE="$<TARGET_FILE:permission_probe>")
endif()

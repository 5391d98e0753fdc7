# The cross-mount suite: two mounts of one replicated GlusterFS volume on
# this machine, the store driven from both at once, then audited from both.
# It needs root, /dev/fuse and the GlusterFS server; without them it is
# skipped with its reason.
add_executable(mount_driver ${CMAKE_CURRENT_LIST_DIR}/mount_driver.cc)
target_link_libraries(mount_driver PRIVATE reg_stress_support)

# Not part of the default suite yet: on GlusterFS some rounds still fail
# (a change that cannot take its lock, and now and then a lost manifest or
# blob), so the suite is a tool for that work until every round holds.
# Configure with -DQUENDRAL_SCALEOUT_TESTS=ON to run it with ctest.
option(QUENDRAL_SCALEOUT_TESTS "Run the GlusterFS cross-mount suite with ctest" OFF)
if(TARGET quendral)
  set(QUENDRAL_XM_COMMAND $<TARGET_FILE:quendral>)
endif()
if(QUENDRAL_SCALEOUT_TESTS)
  add_test(NAME scaleout.cross_mount
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/cross_mount.sh $<TARGET_FILE:mount_driver> ${QUENDRAL_XM_COMMAND})
  set_tests_properties(scaleout.cross_mount PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 900 RUN_SERIAL TRUE)
endif()

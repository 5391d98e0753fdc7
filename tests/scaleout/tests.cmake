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
if(QUENDRAL_SCALEOUT_TESTS)
  quendral_add_test(scaleout.cross_mount LABEL scaleout TIMEOUT 900
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/cross_mount.sh $<TARGET_FILE:mount_driver>
            $<TARGET_FILE:quendral>
    PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()

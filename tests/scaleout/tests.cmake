# The cross-mount suite: two mounts of one replicated GlusterFS volume on
# this machine, the store driven from both at once, then audited from both.
# It needs root, /dev/fuse and the GlusterFS server; without them it is
# skipped with its reason.
add_executable(mount_driver ${CMAKE_CURRENT_LIST_DIR}/mount_driver.cc)
target_link_libraries(mount_driver PRIVATE reg_stress_support)

# Not part of the default ctest run: they mount file systems, need the
# machine's GlusterFS to themselves and take minutes. Configure with
# -DQUENDRAL_SCALEOUT_TESTS=ON to run them with ctest.
option(QUENDRAL_SCALEOUT_TESTS "Run the GlusterFS cross-mount suites with ctest" OFF)
if(QUENDRAL_SCALEOUT_TESTS)
  quendral_add_test(scaleout.cross_mount LABEL scaleout TIMEOUT 900
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/cross_mount.sh $<TARGET_FILE:mount_driver>
            $<TARGET_FILE:quendral>
    PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
  quendral_add_test(scaleout.two_servers LABEL scaleout TIMEOUT 600
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/two_servers.sh $<TARGET_FILE:quendral>
            $<TARGET_FILE:mount_driver>
    PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endif()

# The power-cut test (scripts/powercut): a program that runs inside a QEMU
# guest, linked against the shared library, and an nbdkit plugin that gives
# the guest's store a disk with a volatile write cache. Neither is a ctest
# test: the script boots the guest, cuts its power and checks the store.
file(GLOB QUENDRAL_POWERCUT_GUEST CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/guest/*.cc)
add_executable(powercut_guest ${QUENDRAL_POWERCUT_GUEST})
target_link_libraries(powercut_guest PRIVATE reg_storage PkgConfig::YYJSON)

include(CheckIncludeFile)
check_include_file(nbdkit-plugin.h QUENDRAL_HAVE_NBDKIT_PLUGIN_H)
if(QUENDRAL_HAVE_NBDKIT_PLUGIN_H)
  add_library(powercut_disk MODULE ${CMAKE_CURRENT_LIST_DIR}/disk/cut_cache.c)
  set_target_properties(powercut_disk PROPERTIES PREFIX "")
endif()

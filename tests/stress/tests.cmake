# Multi-process stress tests: forked children share one storage root while
# the test kills them, races them and audits the tree they leave. Their
# helpers live in a library of their own, which the fault tests use too.
file(GLOB QUENDRAL_STRESS_SUPPORT CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/support/*.cc)
add_library(reg_stress_support STATIC ${QUENDRAL_STRESS_SUPPORT})
target_include_directories(reg_stress_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(reg_stress_support PUBLIC reg_test_support OpenSSL::Crypto)

quendral_add_tests(LIBRARIES reg_stress_support LABEL stress)

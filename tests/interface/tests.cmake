# Tests of the shared library as its users see it.
set(QUENDRAL_IFACE ${CMAKE_CURRENT_LIST_DIR})
if(NOT QUENDRAL_SANITIZE)
  add_test(NAME interface.exported_symbols
    COMMAND ${QUENDRAL_IFACE}/check_symbols.sh $<TARGET_FILE:reg_storage>
            ${QUENDRAL_IFACE}/exported_symbols.txt)
  add_test(NAME interface.install_and_consume
    COMMAND ${QUENDRAL_IFACE}/install_test.sh ${PROJECT_BINARY_DIR} ${QUENDRAL_IFACE})
  set_tests_properties(interface.install_and_consume PROPERTIES DEPENDS interface.exported_symbols)
endif()
add_executable(headers_c ${QUENDRAL_IFACE}/headers.c)
target_include_directories(headers_c PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(headers_c PRIVATE -pedantic -Werror)
add_executable(headers_cxx ${QUENDRAL_IFACE}/headers_cxx.cc)
target_link_libraries(headers_cxx PRIVATE reg_storage)
add_test(NAME interface.headers_link COMMAND headers_cxx)

# Tests of the shared library as its users see it.
set(QUENDRAL_IFACE ${CMAKE_CURRENT_LIST_DIR})
if(NOT QUENDRAL_SANITIZE)
  quendral_add_test(interface.exported_symbols LABEL interface
    COMMAND ${QUENDRAL_IFACE}/check_symbols.sh $<TARGET_FILE:reg_storage>
            ${QUENDRAL_IFACE}/exported_symbols.txt)
  quendral_add_test(interface.install_and_consume LABEL interface
    COMMAND ${QUENDRAL_IFACE}/install_test.sh ${PROJECT_BINARY_DIR} ${QUENDRAL_IFACE}
    PROPERTIES DEPENDS interface.exported_symbols)
endif()
add_executable(headers_c ${QUENDRAL_IFACE}/headers.c)
target_include_directories(headers_c PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(headers_c PRIVATE -pedantic -Werror)
add_executable(headers_cxx ${QUENDRAL_IFACE}/headers_cxx.cc)
target_link_libraries(headers_cxx PRIVATE reg_storage)
quendral_add_test(interface.headers_link LABEL interface COMMAND headers_cxx)

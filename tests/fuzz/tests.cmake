# libFuzzer targets, one program per tests/fuzz/<name>_fuzz.cc. They are built
# only by a clang build configured with -DQUENDRAL_FUZZ=ON (scripts/fuzz does
# that together with -DQUENDRAL_SANITIZE=ON); the library objects then carry
# the coverage instrumentation that guides the fuzzer.
option(QUENDRAL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(QUENDRAL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUENDRAL_FUZZ needs clang: configure with CC=clang-14 CXX=clang++-14")
  endif()
  if(NOT QUENDRAL_SANITIZE)
    message(WARNING "QUENDRAL_FUZZ without QUENDRAL_SANITIZE finds crashes only")
  endif()
  target_compile_options(reg_objects PRIVATE -fsanitize=fuzzer-no-link)

  add_library(reg_fuzz_support STATIC ${CMAKE_CURRENT_LIST_DIR}/fuzz_support.cc)
  target_link_libraries(reg_fuzz_support PUBLIC reg_test_support OpenSSL::Crypto)

  add_custom_target(fuzz_targets)
  file(GLOB QUENDRAL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cc)
  foreach(src IN LISTS QUENDRAL_FUZZ_SOURCES)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE reg_fuzz_support)
    add_dependencies(fuzz_targets ${name})
  endforeach()
endif()

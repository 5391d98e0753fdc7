# Fuzz targets, one per tests/fuzz/<name>_fuzz.cc. A clang build configured
# with -DQUENDRAL_FUZZ=ON (scripts/fuzz does that together with
# -DQUENDRAL_SANITIZE=ON) links them with libFuzzer; the library objects then
# carry the coverage instrumentation that guides the fuzzer. Every other
# build links each with a replay driver instead, and ctest runs it over the
# target's seed corpus in tests/fuzz/corpus/<name>/ as fuzz.<name>.
option(QUENDRAL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(QUENDRAL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUENDRAL_FUZZ needs clang: configure with CC=clang-14 CXX=clang++-14")
  endif()
  if(NOT QUENDRAL_SANITIZE)
    message(WARNING "QUENDRAL_FUZZ without QUENDRAL_SANITIZE finds crashes only")
  endif()
  target_compile_options(reg_objects PRIVATE -fsanitize=fuzzer-no-link)
  add_custom_target(fuzz_targets)
endif()

add_library(reg_fuzz_support STATIC ${CMAKE_CURRENT_LIST_DIR}/fuzz_support.cc)
target_link_libraries(reg_fuzz_support PUBLIC reg_test_support OpenSSL::Crypto)

file(GLOB QUENDRAL_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cc)
foreach(src IN LISTS QUENDRAL_FUZZ_SOURCES)
  get_filename_component(name ${src} NAME_WE)
  if(QUENDRAL_FUZZ)
    add_executable(${name} ${src})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE reg_fuzz_support)
    add_dependencies(fuzz_targets ${name})
  else()
    add_executable(${name}_replay ${src} ${CMAKE_CURRENT_LIST_DIR}/replay_main.cc)
    target_link_libraries(${name}_replay PRIVATE reg_fuzz_support)
    quendral_add_test(fuzz.${name} LABEL fuzz
      COMMAND ${name}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
  endif()
endforeach()

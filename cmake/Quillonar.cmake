# Shared build helpers for areas, tests and fuzz targets.

set(QN_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough)
if(QUILLONAR_WERROR)
  list(APPEND QN_WARNINGS -Werror)
endif()
# GCC 12 reports false positives from libstdc++'s own string and vector code at -O2 (GCC bugs
# 105329, 105651, 107852); the sanitizer runs catch real out-of-bounds accesses.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND QN_WARNINGS -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)
endif()

# With the fuzz targets, every library is built with coverage for libFuzzer to follow.
if(QUILLONAR_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QUILLONAR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUILLONAR_TSAN)
  if(QUILLONAR_SANITIZE)
    message(FATAL_ERROR "QUILLONAR_TSAN and QUILLONAR_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# quillonar_warnings(target): our own warning set (not applied to third-party code).
function(quillonar_warnings target)
  target_compile_options(${target} PRIVATE ${QN_WARNINGS})
endfunction()

# quillonar_area(NAME [DEPS lib...]): static library qn_NAME from every .cpp/.c in the
# calling folder (recursively). Headers are included as "area/Unit.h" from src/.
function(quillonar_area name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(qn_${name} STATIC ${srcs})
    target_include_directories(qn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qn_${name} PUBLIC ${A_DEPS})
    quillonar_warnings(qn_${name})
  else()
    add_library(qn_${name} INTERFACE)
    target_include_directories(qn_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qn_${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# quillonar_tests(AREA [LIBS lib...]): two executables from tests/AREA/:
#   AREA_unit_tests from *.cpp in the folder and its sub-folders (those that mirror the
#   area's sub-folders; not integration/, support/, threaded/ or prompt/) (label "unit"),
#   AREA_integration_tests from integration/*.cpp (label "integration", needs the test server).
# Support files shared by the tests of an area go in tests/AREA/support/ (compiled into both).
function(quillonar_tests area)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE unit_srcs CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER unit_srcs EXCLUDE REGEX "^(integration|support|threaded|prompt)/")
  list(TRANSFORM unit_srcs PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  file(GLOB support_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  file(GLOB int_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/integration/*.cpp)
  # Under ThreadSanitizer the unit tests of the areas that run threads (cancel, the
  # read-ahead reader, timeouts) carry the label tsan, the one the tsan preset runs.
  set(unit_label unit)
  if(QUILLONAR_TSAN AND area IN_LIST QUILLONAR_TSAN_UNIT_TESTS)
    set(unit_label tsan)
  endif()
  if(unit_srcs)
    add_executable(${area}_unit_tests ${unit_srcs} ${support_srcs})
    target_link_libraries(${area}_unit_tests PRIVATE ${A_LIBS} qn_testsupport GTest::gmock GTest::gtest_main)
    quillonar_warnings(${area}_unit_tests)
    gtest_discover_tests(${area}_unit_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${unit_label} TIMEOUT 300)
  endif()
  if(int_srcs)
    add_executable(${area}_integration_tests ${int_srcs} ${support_srcs})
    target_link_libraries(${area}_integration_tests PRIVATE ${A_LIBS} qn_testsupport GTest::gmock GTest::gtest_main)
    quillonar_warnings(${area}_integration_tests)
    gtest_discover_tests(${area}_integration_tests DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS integration FIXTURES_REQUIRED redshift_server TIMEOUT 600
                 ENVIRONMENT "QUILLONAR_TEST_SERVER_ENV=${QN_TEST_SERVER_ENV}")
  endif()
endfunction()

# quillonar_fuzzer(NAME SOURCES... LIBS...): a libFuzzer target when QUILLONAR_FUZZ is on.
function(quillonar_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(QUILLONAR_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  endif()
endfunction()

# Build helpers shared by every unit of the tree.
#
#   qel_library(<name> [DEPS <targets>...])
#       Static library from the *.cpp files of the current directory.
#   qel_test(<name> [DEPS <targets>...])
#       GoogleTest binary from the *.cpp files of the current directory,
#       registered with ctest.
#   qel_fuzzer(<name> SOURCE <file> [DEPS <targets>...])
#       libFuzzer target (only with QEL_FUZZ).
#   qel_bench(<name> [DEPS <targets>...])
#       Google Benchmark binary from the *.cpp files of the current directory.

macro(qel_setup_dependencies)
  find_package(PkgConfig REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
  # src/core/json/json_value.h replaces the JSON library's teardown by
  # specialising one of its private members, written against these versions;
  # the header also refuses any other. The library's package file takes no
  # version range, so the upper bound is checked here.
  find_package(nlohmann_json 3.11.2 REQUIRED)
  if(nlohmann_json_VERSION VERSION_LESS 3.11.2 OR nlohmann_json_VERSION VERSION_GREATER_EQUAL 3.12)
    message(FATAL_ERROR "nlohmann_json ${nlohmann_json_VERSION} found; the JSON teardown in "
                        "src/core/json/json_value.h is written for 3.11.2 up to 3.12")
  endif()
  find_package(absl REQUIRED)
  find_package(Threads REQUIRED)
  pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
  pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  # The LLM client lets libcurl give up a host-name lookup at once when a
  # transfer ends during it (CURLOPT_QUICK_EXIT, libcurl 7.87.0).
  if(CURL_VERSION VERSION_LESS 7.87.0)
    message(FATAL_ERROR "libcurl ${CURL_VERSION} found; the LLM client needs libcurl 7.87.0 "
                        "or newer (CURLOPT_QUICK_EXIT)")
  endif()
  pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
  if(QEL_TESTS OR QEL_BENCH)
    # The interpreter that runs tests/support/fake_provider.py.
    if(Python3_EXECUTABLE)
      set(QEL_TEST_PYTHON "${Python3_EXECUTABLE}" CACHE FILEPATH "Python 3 for test helpers")
    else()
      find_program(QEL_TEST_PYTHON NAMES python3 REQUIRED)
    endif()
  endif()
  if(QEL_TESTS)
    find_package(GTest REQUIRED)
    enable_testing()
  endif()
  if(QEL_BENCH)
    find_package(benchmark QUIET)
    if(NOT benchmark_FOUND)
      message(STATUS "Google Benchmark not found: benchmarks are skipped")
      set(QEL_BENCH OFF)
    endif()
  endif()

  set(QEL_WARNINGS -Wall -Wextra)
  if(QEL_WERROR)
    list(APPEND QEL_WARNINGS -Werror)
  endif()
  if(QEL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
  if(QEL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QEL_FUZZ needs clang")
  endif()
  if(QEL_PYTHON)
    # Only the module is exported; everything else stays inside it.
    set(CMAKE_CXX_VISIBILITY_PRESET hidden)
    set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
  endif()
endmacro()

function(qel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

function(qel_test name)
  if(NOT QEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src"
                                             "${PROJECT_SOURCE_DIR}/tests")
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  # A binary still running after 5 minutes is stopped and fails; its output
  # ends with the test it was in. The slowest takes under 30 s in the
  # sanitizer build.
  set_tests_properties(${name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "QEL_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;QEL_TEST_PYTHON=${QEL_TEST_PYTHON}")
endfunction()

function(qel_fuzzer name)
  if(NOT QEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY QEL_FUZZERS ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                           "${PROJECT_BINARY_DIR}/fuzzers")
endfunction()

function(qel_bench name)
  if(NOT QEL_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src"
                                             "${PROJECT_SOURCE_DIR}/bench")
  target_compile_options(${name} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                           "${PROJECT_BINARY_DIR}/benchmarks")
endfunction()

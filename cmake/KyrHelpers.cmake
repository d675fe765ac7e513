# kyr_library(NAME <target> [DEPS <targets...>])
#   A static library of every .cpp in the calling folder. Files ending in
#   _avx2.cpp are compiled for AVX2; callers pick that path at run time.
function(kyr_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    # One translation unit per batch of a folder's files: the heavy headers
    # are parsed once per batch (files with their own flags stay apart).
    set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ${KYR_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
    set(scope PUBLIC)
  else()
    add_library(${ARG_NAME} INTERFACE)
    set(scope INTERFACE)
  endif()
  foreach(src ${sources})
    if(src MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma;-mbmi;-mbmi2;-mpopcnt")
    endif()
  endforeach()
  target_include_directories(${ARG_NAME} ${scope} ${PROJECT_SOURCE_DIR}/module ${PROJECT_SOURCE_DIR}/api/include)
  target_link_libraries(${ARG_NAME} ${scope} Eigen3::Eigen Threads::Threads ${ARG_DEPS})
  if(KYR_PROFILING)
    target_compile_definitions(${ARG_NAME} ${scope} KYR_PROFILING=1)
  endif()
endfunction()

# kyr_test(NAME <target> SOURCES <files...> LIBS <targets...> [LABELS asan tsan])
#   One GoogleTest executable registered with CTest. The label "asan" marks
#   suites that read outside input, "tsan" suites that exercise threads; the
#   sanitizer runs build and run only those.
function(kyr_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ${KYR_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # The test programs only check results; the code under test (libraries and
  # fixtures) keeps -O2. At -O1 they compile in about two thirds of the time.
  target_compile_options(${ARG_NAME} PRIVATE -O1)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} kyr_test_support GTest::gtest GTest::gtest_main)
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "KYR_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS "all;${ARG_LABELS}")
  foreach(label ${ARG_LABELS})
    set_property(GLOBAL APPEND PROPERTY KYR_SANITIZER_TARGETS_${label} ${ARG_NAME})
  endforeach()
endfunction()

# kyr_bench(NAME <target> SOURCES <files...> LIBS <targets...>)
function(kyr_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} kyr_test_support benchmark::benchmark benchmark::benchmark_main)
  # A short smoke run keeps every benchmark working; timings come from running it by hand.
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} --benchmark_min_time=0.001)
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 300 LABELS "bench")
endfunction()

# The sanitizer scripts read these lists, and build the target kyr_sanitizer_<label>,
# to build only the suites they run.
function(kyr_write_sanitizer_lists)
  foreach(label asan tsan)
    get_property(targets GLOBAL PROPERTY KYR_SANITIZER_TARGETS_${label})
    string(REPLACE ";" "\n" text "${targets}")
    file(WRITE ${PROJECT_BINARY_DIR}/sanitizer-targets-${label}.txt "${text}\n")
    # One goal for all of them: make builds several command-line goals one
    # after another, but the dependencies of one goal in parallel.
    if(targets)
      add_custom_target(kyr_sanitizer_${label} DEPENDS ${targets})
    endif()
  endforeach()
endfunction()

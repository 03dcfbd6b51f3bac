# qv_add_library(name [STATIC|SHARED] SOURCES ... [LIBS ...] [PUBLIC_INCLUDE dir])
# Static component libraries; the include root of a component is the folder
# above it, so code includes "proto_v2/frame.h", "base/clock.h" and so on.
function(qv_add_library name)
  cmake_parse_arguments(A "SHARED;STATIC" "INCLUDE_ROOT" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  if(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  if(NOT A_INCLUDE_ROOT)
    get_filename_component(A_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  endif()
  target_include_directories(${name} PUBLIC ${A_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC ${A_LIBS} PRIVATE qv_warnings ${A_PRIVATE_LIBS})
endfunction()

# qv_add_test(name SOURCES ... LIBS ... [QT])
# One gtest executable per component; cases are discovered when ctest runs,
# not at build time, so building stays quick. QT tests run under a
# QApplication on the offscreen platform (link qv_test_main_qt).
function(qv_add_test name)
  cmake_parse_arguments(A "QT" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  # Tests live in build/tests and find the shared libraries in build/bin.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    INSTALL_RPATH "$ORIGIN/../bin")
  if(A_QT)
    target_link_libraries(${name} PRIVATE qv_warnings ${A_LIBS} qv_test_main_qt GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE qv_warnings ${A_LIBS} GTest::gmock GTest::gtest_main)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${A_TIMEOUT})
endfunction()

# qv_add_fuzzer(name SOURCES ... LIBS ...)
# The sources define LLVMFuzzerTestOneInput. With QV_FUZZ=ON (a clang build,
# see scripts/fuzz) this is a libFuzzer binary under ASan/UBSan. Otherwise it
# links a small replay driver, and ctest replays every seed in corpus/ so the
# corpus keeps passing in ordinary builds.
function(qv_add_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
  target_link_libraries(${name} PRIVATE qv_warnings ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  if(QV_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME ${name}.corpus COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    set_tests_properties(${name}.corpus PROPERTIES TIMEOUT 120)
  endif()
endfunction()

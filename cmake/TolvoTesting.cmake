include(GoogleTest)
find_package(GTest REQUIRED)

# No test may touch the machine's own working root: every test starts with
# settings whose data folder lies in the build tree (a test that needs other
# settings names its own file through TOLVO_SETTINGS).
set(TOLVO_TEST_DATA_DIR ${PROJECT_BINARY_DIR}/test-data)
file(MAKE_DIRECTORY ${TOLVO_TEST_DATA_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/test-settings.conf "[paths]\ndata_dir=${TOLVO_TEST_DATA_DIR}\n")
set(TOLVO_TEST_ENV TOLVO_SETTINGS=${PROJECT_BINARY_DIR}/test-settings.conf)

# tolvo_gtest(NAME n SOURCES ... LIBS ... [LABELS unit|integration|system] [ENV K=V ...] [LOCK name]
#             [OWN_MAIN])
# One GoogleTest executable with tests/support's headers; its cases are
# discovered when ctest runs, so a test binary that needs a display or a
# server never runs at build time. OWN_MAIN: the main() comes from LIBS
# (tolvo_qt_test_main, tavimo_net_test) or SOURCES, not GoogleTest's.
# LOCK: its cases share fixed folders, so ctest runs them one at a time.
function(tolvo_gtest)
  cmake_parse_arguments(T "OWN_MAIN" "NAME;LOCK" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  tolvo_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tolvo_test_support GTest::gtest GTest::gmock)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    TOLVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TOLVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The environment goes in front of the command (env A=1 B=2 test ...): a
  # property list would split at the separators between the variables.
  # No empty element: CMake 3.31 keeps it as an argument of its own.
  set(launcher /usr/bin/env ${TOLVO_TEST_ENV} ${T_ENV})
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  set(properties LABELS "${T_LABELS}")
  if(T_LOCK)
    list(APPEND properties RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
  # A program that was not built stands in ctest as one test, <name>_NOT_BUILT,
  # which fails; GoogleTest gives it no label, so a run by label would pass
  # without it. It gets the program's labels.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(GENERATE OUTPUT ${labels_file} CONTENT
"if(NOT EXISTS [==[$<TARGET_FILE:${T_NAME}>]==])
  set_tests_properties([==[${T_NAME}_NOT_BUILT]==] PROPERTIES LABELS [==[${T_LABELS}]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

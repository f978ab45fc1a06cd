include(GoogleTest)
find_package(GTest REQUIRED)

# tolvo_gtest(NAME n SOURCES ... LIBS ... [LABELS unit|integration|system] [ENV K=V ...] [OWN_MAIN])
# One GoogleTest executable; its cases are discovered when ctest runs, so a
# test binary that needs a display or a server never runs at build time.
function(tolvo_gtest)
  cmake_parse_arguments(T "OWN_MAIN" "NAME" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  tolvo_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    TOLVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TOLVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}")
endfunction()

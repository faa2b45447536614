# tm84d_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [QT])
# Builds one test program and registers it with CTest. QT marks a test that uses Qt's GUI
# parts: it runs on the offscreen platform. A test program exits with 77 for "skipped".
function(tm84d_add_test)
  cmake_parse_arguments(T "QT" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tm84d_warnings)
  if(NOT T_QT)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # The windows speak Russian in the tests whatever the locale of the machine running them; a
  # test of another language or of the locale's choice sets its own.
  set(env "QT_QPA_PLATFORM=offscreen" "QTEST_DISABLE_STACK_DUMP=1" "TM84D_LANGUAGE=ru"
          "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
          "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}" SKIP_RETURN_CODE 77 TIMEOUT 300 ENVIRONMENT "${env}")
  # The ThreadSanitizer run builds only what its tests need.
  if("tsan" IN_LIST T_LABELS)
    if(NOT TARGET tm84d_tsan_tests)
      add_custom_target(tm84d_tsan_tests)
    endif()
    add_dependencies(tm84d_tsan_tests ${T_NAME})
  endif()
endfunction()

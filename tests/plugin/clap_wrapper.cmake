# The CLAP wrapper linked in directly, so a test can act as the editor on the
# processor behind it.
add_executable(clap_wrapper_tests
  ${CMAKE_CURRENT_LIST_DIR}/clap_wrapper_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clap_test_host.cpp
  $<TARGET_OBJECTS:qel_clap_wrapper>)
target_include_directories(clap_wrapper_tests PRIVATE ${QEL_CLAP_INCLUDE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(clap_wrapper_tests PRIVATE qel_plugin_core GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
gtest_discover_tests(clap_wrapper_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS asan)

# Loads the built CLAP module as a host would (dlopen) and drives it through
# the CLAP interface only; no JUCE in this program. X11 gives the editor a
# host window to live in.
find_package(X11 REQUIRED)
add_executable(clap_host_tests
  ${CMAKE_CURRENT_LIST_DIR}/clap_host_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clap_test_host.cpp)
target_include_directories(clap_host_tests PRIVATE ${QEL_CLAP_INCLUDE_DIR} ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(clap_host_tests PRIVATE GTest::gtest_main Threads::Threads X11::X11 ${CMAKE_DL_LIBS})
target_compile_definitions(clap_host_tests PRIVATE QEL_CLAP_PATH="$<TARGET_FILE:CutoffVelvanne_CLAP>")
add_dependencies(clap_host_tests CutoffVelvanne_CLAP)
gtest_discover_tests(clap_host_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS asan)

# The same concurrency test once more under its own label, for the ThreadSanitizer build.
add_test(NAME clap_host_tests.concurrency_tsan
  COMMAND clap_host_tests --gtest_filter=ClapConcurrency.*)
set_tests_properties(clap_host_tests.concurrency_tsan PROPERTIES LABELS tsan)

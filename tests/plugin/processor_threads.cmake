# The processor under concurrent audio, host, editor and message threads; its
# own small program so that CI can build it alone under ThreadSanitizer.
add_executable(processor_thread_tests ${CMAKE_CURRENT_SOURCE_DIR}/processor_threads_test.cpp)
target_link_libraries(processor_thread_tests PRIVATE qel_plugin_core GTest::gtest_main Threads::Threads)
gtest_discover_tests(processor_thread_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS tsan)

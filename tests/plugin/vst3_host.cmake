# vst3_host_tests: loads the built VST3 module through JUCE's own VST3 hosting,
# as a host would, without a display but for one test that opens its view.
# Every vst3_*_test.cpp here joins the program; vst3_host_fixture.h is the
# shared loader.
#
# The host side compiles a small JUCE of its own (the plug-in's copy stays
# inside the module, with hidden symbols, as with any third-party host).

file(GLOB QEL_VST3_HOST_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/vst3_*_test.cpp)

juce_add_console_app(vst3_host_tests PRODUCT_NAME "vst3_host_tests")
# The plug-in's view opens a real window: the window-manager atoms that a bare
# X server lacks are made first, as for the editor tests.
target_sources(vst3_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/vst3_host_main.cpp ${QEL_VST3_HOST_TEST_SOURCES}
  ${PROJECT_SOURCE_DIR}/tests/editor/x_display_setup_test.cpp)
target_include_directories(vst3_host_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(vst3_host_tests PRIVATE
  JUCE_PLUGINHOST_VST3=1
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  # the tests wait for the plug-in's messages with runDispatchLoopUntil
  JUCE_MODAL_LOOPS_PERMITTED=1
  QEL_VST3_MODULE_FILE="$<TARGET_FILE:CutoffVelvanne_VST3>")
target_link_libraries(vst3_host_tests PRIVATE
  juce::juce_audio_processors
  juce::juce_recommended_config_flags
  GTest::gtest
  Threads::Threads
  X11)
add_dependencies(vst3_host_tests CutoffVelvanne_VST3)
gtest_discover_tests(vst3_host_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS vst3)

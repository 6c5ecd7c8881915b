# ardour_like_vst3_host_tests: the built VST3 module in a host of our own that
# acts as Ardour does, written on the VST3 interface headers that JUCE ships
# (no JUCE in this program). Its editor needs a display: ctest runs under
# xvfb-run.
find_package(X11 REQUIRED)
set(QEL_VST3_SDK_DIR ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)

add_executable(ardour_like_vst3_host_tests
  ${CMAKE_CURRENT_LIST_DIR}/ardour_like_vst3_host_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ardour_like_vst3_host.cpp
  ${QEL_VST3_SDK_DIR}/pluginterfaces/base/funknown.cpp)
target_include_directories(ardour_like_vst3_host_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_include_directories(ardour_like_vst3_host_tests SYSTEM PRIVATE ${QEL_VST3_SDK_DIR})
target_compile_definitions(ardour_like_vst3_host_tests PRIVATE QEL_VST3_MODULE_FILE="$<TARGET_FILE:CutoffVelvanne_VST3>")
target_link_libraries(ardour_like_vst3_host_tests PRIVATE GTest::gtest_main Threads::Threads X11::X11 ${CMAKE_DL_LIBS})
add_dependencies(ardour_like_vst3_host_tests CutoffVelvanne_VST3)
gtest_discover_tests(ardour_like_vst3_host_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS vst3)

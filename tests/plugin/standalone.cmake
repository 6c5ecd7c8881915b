# The standalone program starts without an audio device and quits cleanly.
add_test(NAME standalone_starts_and_quits
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/standalone_run.sh $<TARGET_FILE:CutoffVelvanne_Standalone> 3)
set_tests_properties(standalone_starts_and_quits PROPERTIES LABELS "standalone;asan" TIMEOUT 60)

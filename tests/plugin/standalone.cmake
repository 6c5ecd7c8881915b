# The standalone program starts without an audio device and quits cleanly.
add_test(NAME standalone_starts_and_quits
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/standalone_run.sh $<TARGET_FILE:CutoffVelvanne_Standalone> 3)
# Under AddressSanitizer, leak checking is off for this one program: the system
# display libraries that JUCE loads and unloads at run time leave allocations
# that can no longer be attributed (their frames are gone with the library).
# Memory errors and undefined behaviour are still fatal; the processor's own
# leaks are checked by the other sanitizer tests.
set_tests_properties(standalone_starts_and_quits PROPERTIES
  LABELS "standalone;asan"
  TIMEOUT 60
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1")

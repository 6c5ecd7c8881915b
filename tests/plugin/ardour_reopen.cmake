# A session of headless Ardour 7 (Debian's ardour package) with the built VST3
# plug-in is saved and reopened: every parameter and the sound must come back
# as saved. Choosing a factory program through Ardour's preset list first makes
# Ardour set that program again on reopen, before it restores the saved state.
#
# Each case: program number (0: none), parameter moved afterwards, its
# normalised value, and how far (dB) the reopened sound may be off. Program 19
# modulates its cutoff with a random sample-and-hold, so its level is compared
# loosely.
set(QEL_ARDOUR_REOPEN_CASES
  "without_program|0|Initial Frequency|0.75|0.5"
  "after_program_56|56|Initial Frequency|0.75|0.5"
  "after_program_19|19|Resonance|0.33|3")

foreach(case ${QEL_ARDOUR_REOPEN_CASES})
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields name)
  add_test(NAME ardour_reopen_keeps_state_${name}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/ardour_reopen.sh $<TARGET_FILE:CutoffVelvanne_VST3> ${fields})
  set_tests_properties(ardour_reopen_keeps_state_${name} PROPERTIES LABELS vst3 TIMEOUT 300)
endforeach()

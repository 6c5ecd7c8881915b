#pragma once

// Test displays run no window manager, so the atoms a manager would create
// (WM_PROTOCOLS and its kin) do not exist, and the framework's window creation
// hands the server atom 0, which ends the process. Call this before a test
// opens a real window.
void createWindowManagerAtoms();

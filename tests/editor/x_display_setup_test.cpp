// JUCE looks up some window-manager atoms with "only if it exists" and then
// uses them unchecked: on a bare X server without a window manager (Xvfb in
// CI) the first window aborts the program with BadAtom. Creating the atoms
// before any test runs gives JUCE a display like a desktop's. The connection
// stays open: an X server that loses its last client resets and forgets them.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
struct WindowManagerAtoms : ::testing::Environment
{
    ::Display* display = nullptr;

    void SetUp() override
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_WM_STATE_ABOVE", "_NET_FRAME_EXTENTS", "_NET_WORKAREA" })
            XInternAtom (display, name, False);
        XFlush (display);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment (new WindowManagerAtoms);
} // namespace

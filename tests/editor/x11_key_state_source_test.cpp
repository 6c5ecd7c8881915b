#include "editor/computer_keyboard.h"

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <X11/Xlib.h>

// A window that closes before the poll walks up its tree must cost nothing
// but a "not in front": Xlib's default error handler would end the process.
TEST (X11KeyStateSource, ClosedWindowIsNotInFrontAndDoesNotEndTheProcess)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "no X display";
    XSetErrorHandler (nullptr); // the default handler, which exits on any error

    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
    XSync (display, False);
    XDestroyWindow (display, window);
    XSync (display, False);

    auto source = qel::createSystemKeyStateSource();
    source->poll();
    EXPECT_FALSE (source->isInForeground (static_cast<std::uintptr_t> (window)));
    XCloseDisplay (display);
}

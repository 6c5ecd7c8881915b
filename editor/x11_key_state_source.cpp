// The computer keyboard as the X server sees it. The poll runs on its own
// thread, so it keeps an X connection of its own and never touches the
// toolkit's: one keymap query and one focus query per poll, and a walk up the
// window tree only when the focused or the editor's window changes.

#include "editor/computer_keyboard.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <utility>

namespace qel
{
namespace
{
KeySym keySymFor (int keyCode)
{
    if (keyCode >= 'A' && keyCode <= 'Z')
        return static_cast<KeySym> (XK_a + (keyCode - 'A'));
    if (keyCode == 188)
        return XK_comma;
    if (keyCode == 190)
        return XK_period;
    return NoSymbol;
}

// Xlib sends every failed request to one process-wide handler, and the default
// one ends the process. The window a walk up the tree starts from can close
// between the focus query and the walk, so errors on our own connections are
// dropped; any other goes on to the handler that was there before.
std::array<std::atomic<Display*>, 8> quietDisplays {};
std::atomic<XErrorHandler> chainedHandler { nullptr };

int quietErrorHandler (Display* display, XErrorEvent* error)
{
    for (const auto& quiet : quietDisplays)
        if (quiet.load() == display)
            return 0;
    const auto next = chainedHandler.load();
    return next != nullptr ? next (display, error) : 0;
}

// Called before each walk: whoever set a handler since is chained, not lost.
void keepQuietHandler()
{
    const auto previous = XSetErrorHandler (quietErrorHandler);
    if (previous != quietErrorHandler)
        chainedHandler.store (previous);
}

class X11KeyStateSource final : public KeyStateSource
{
public:
    X11KeyStateSource() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        for (auto& quiet : quietDisplays)
        {
            Display* empty = nullptr;
            if (quiet.compare_exchange_strong (empty, display))
                break;
        }

        for (const auto sym : { XK_Control_L, XK_Control_R, XK_Alt_L, XK_Alt_R, XK_Super_L, XK_Super_R, XK_Meta_L, XK_Meta_R })
            modifierCodes[modifierCount++] = XKeysymToKeycode (display, sym);
    }

    ~X11KeyStateSource() override
    {
        if (display == nullptr)
            return;
        for (auto& quiet : quietDisplays)
        {
            Display* ours = display;
            quiet.compare_exchange_strong (ours, nullptr);
        }
        XCloseDisplay (display);
    }

    void poll() override
    {
        if (display == nullptr)
            return;

        XQueryKeymap (display, keymap.data());

        Window focus = None;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);
        if (focus != lastFocus)
        {
            lastFocus = focus;
            lastFocusTopLevel = topLevelOf (focus);
        }
    }

    bool isKeyDown (int keyCode) const override
    {
        if (display == nullptr)
            return false;
        const auto sym = keySymFor (keyCode);
        return sym != NoSymbol && isCodeDown (XKeysymToKeycode (display, sym));
    }

    bool isModifierDown() const override
    {
        for (int i = 0; i < modifierCount; ++i)
            if (isCodeDown (modifierCodes[static_cast<std::size_t> (i)]))
                return true;
        return false;
    }

    bool isInForeground (std::uintptr_t nativeWindow) override
    {
        if (display == nullptr || nativeWindow == 0)
            return false;

        // Inside a host the editor is a child window: compare top-level windows.
        const auto window = static_cast<Window> (nativeWindow);
        if (window != lastWindow)
        {
            lastWindow = window;
            lastWindowTopLevel = topLevelOf (window);
        }
        return lastWindowTopLevel != None && lastWindowTopLevel == lastFocusTopLevel;
    }

private:
    bool isCodeDown (KeyCode code) const
    {
        return code != 0 && (keymap[static_cast<std::size_t> (code >> 3)] & (1 << (code & 7))) != 0;
    }

    // The child of the root window that holds w; None for no window.
    Window topLevelOf (Window w) const
    {
        if (w == None || w == PointerRoot)
            return None;
        keepQuietHandler();

        for (int depth = 0; depth < 64; ++depth)
        {
            Window root = None, parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, w, &root, &parent, &children, &count) == 0)
                return None;
            if (children != nullptr)
                XFree (children);
            if (parent == root || parent == None)
                return w;
            w = parent;
        }
        return None;
    }

    Display* display;
    std::array<char, 32> keymap {};
    std::array<KeyCode, 8> modifierCodes {};
    int modifierCount = 0;
    Window lastFocus = None, lastFocusTopLevel = None;
    Window lastWindow = None, lastWindowTopLevel = None;
};
} // namespace

std::unique_ptr<KeyStateSource> createSystemKeyStateSource()
{
    return std::make_unique<X11KeyStateSource>();
}
} // namespace qel

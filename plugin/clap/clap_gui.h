#pragma once

// The processor's editor embedded in the host's X11 window, sized in the
// host's pixels, with JUCE's message loop run by the host while it is open.

#include "plugin/clap/juce_message_loop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <clap/ext/gui.h>

#include <memory>

namespace qel
{
class ClapGui
{
public:
    ClapGui (juce::AudioProcessor& processor, const clap_host_t& host);
    ~ClapGui();

    static bool isApiSupported (const char* api, bool isFloating) noexcept;

    bool create (const char* api, bool isFloating);
    void destroy();
    bool isCreated() const noexcept { return content != nullptr; }

    bool setScale (double scale);
    bool getSize (uint32_t& width, uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clap_gui_resize_hints_t& hints) const;
    bool adjustSize (uint32_t& width, uint32_t& height) const;
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap_window_t& window);
    bool show();
    bool hide();

    void onTimer (clap_id id);
    void onFd (int fd);

private:
    class Content;

    juce::AudioProcessor& processor;
    const clap_host_t& host;
    std::unique_ptr<HostLoopAttachment> loop;
    std::unique_ptr<Content> content;
    double scale = 1.0;
};
} // namespace qel

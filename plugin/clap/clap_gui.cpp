/*
 * Carries the host's CLAP GUI calls into the processor's JUCE editor. ClapGui owns a
 * HostLoopAttachment, made first in create and released last in destroy, and a Content that owns
 * the editor, sizes itself to the editor's scaled bounds and asks the host to resize when the
 * editor resizes itself. Host sizes are physical pixels; dividing by the stored scale gives the
 * editor's logical size.
 */
#include "plugin/clap/clap_gui.h"

#include <cmath>
#include <cstring>
#include <numeric>

namespace qel
{
// Holds the editor at the host's scale and tells the host when the editor
// resizes itself.
class ClapGui::Content : public juce::Component, private juce::ComponentListener
{
public:
    Content (juce::AudioProcessorEditor* editorIn, const clap_host_t& hostIn) : editor (editorIn), host (hostIn)
    {
        // May be null when the host offers no GUI extension; every use checks it.
        hostGui = static_cast<const clap_host_gui_t*> (host.get_extension (&host, CLAP_EXT_GUI));
        setOpaque (true);
        addAndMakeVisible (*editor);
        editor->addComponentListener (this);
        // Recorded so a later resize can tell whether the fixed aspect ratio changed.
        aspectRatio = currentAspectRatio();
        fitToEditor();
    }

    ~Content() override
    {
        // Removed first so that destroying the editor cannot notify this listener.
        editor->removeComponentListener (this);
        editor.reset();
    }

    juce::AudioProcessorEditor& getEditor() const noexcept { return *editor; }

    void setEditorScale (float scale)
    {
        // While set, componentMovedOrResized ignores the resize, so a change the host asked for is
        // not sent back as a resize request.
        const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
        editor->setScaleFactor (scale);
        fitToEditor();
    }

    void setEditorSize (int logicalWidth, int logicalHeight)
    {
        const juce::ScopedValueSetter<bool> fromHost (resizingForHost, true);
        editor->setSize (logicalWidth, logicalHeight);
        fitToEditor();
    }

private:
    double currentAspectRatio() const
    {
        auto* constrainer = editor->getConstrainer();
        return constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;
    }

    void fitToEditor()
    {
        // Bounds in parent include the editor's scale transform: a 400x300 editor at scale 1.5
        // gives 600x450 here.
        const auto area = editor->getBoundsInParent();
        editor->setTopLeftPosition (0, 0);
        setSize (area.getWidth(), area.getHeight());
    }

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // Only resizes the editor makes itself are reported to the host.
        if (! wasResized || resizingForHost)
            return;

        fitToEditor();

        // A change of view may bring a new shape with it.
        if (const auto ratio = currentAspectRatio(); ratio != aspectRatio)
        {
            aspectRatio = ratio;

            // The hints change is reported before the resize request below.
            if (hostGui != nullptr && hostGui->resize_hints_changed != nullptr)
                hostGui->resize_hints_changed (&host);
        }

        if (hostGui != nullptr && hostGui->request_resize != nullptr)
            hostGui->request_resize (&host, (uint32_t) getWidth(), (uint32_t) getHeight());
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const clap_host_t& host;
    const clap_host_gui_t* hostGui = nullptr;
    bool resizingForHost = false;
    double aspectRatio = 0.0;
};

ClapGui::ClapGui (juce::AudioProcessor& processorIn, const clap_host_t& hostIn) : processor (processorIn), host (hostIn)
{
}

ClapGui::~ClapGui() { destroy(); }

bool ClapGui::isApiSupported (const char* api, bool isFloating) noexcept
{
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! isFloating;
}

bool ClapGui::create (const char* api, bool isFloating)
{
    // Fails for an unsupported API, a second create without destroy, or a processor with no
    // editor.
    if (! isApiSupported (api, isFloating) || content != nullptr || ! processor.hasEditor())
        return false;

    loop = std::make_unique<HostLoopAttachment> (host);

    // No editor is made unless the host can drive the loop.
    if (! loop->isDriven())
    {
        loop.reset();
        return false;
    }

    auto* editor = processor.createEditorIfNeeded();

    if (editor == nullptr)
    {
        loop.reset();
        return false;
    }

    content = std::make_unique<Content> (editor, host);

    // A scale the host set before create takes effect now.
    if (scale != 1.0)
        content->setEditorScale ((float) scale);

    return true;
}

void ClapGui::destroy()
{
    // Content, and with it the editor, is released before the loop attachment.
    content.reset();
    loop.reset();
}

bool ClapGui::setScale (double newScale)
{
    // Refuses zero, negatives, NaN (which fails the comparison) and infinity.
    if (! (newScale > 0.0) || ! std::isfinite (newScale))
        return false;

    scale = newScale;

    if (content != nullptr)
        content->setEditorScale ((float) scale);

    return true;
}

bool ClapGui::getSize (uint32_t& width, uint32_t& height) const
{
    if (content == nullptr)
        return false;

    width = (uint32_t) content->getWidth();
    height = (uint32_t) content->getHeight();
    return true;
}

bool ClapGui::canResize() const { return content != nullptr && content->getEditor().isResizable(); }

bool ClapGui::getResizeHints (clap_gui_resize_hints_t& hints) const
{
    if (content == nullptr)
        return false;

    auto& editor = content->getEditor();
    hints = {};
    hints.can_resize_horizontally = editor.isResizable();
    hints.can_resize_vertically = editor.isResizable();

    if (auto* constrainer = editor.getConstrainer(); constrainer != nullptr && constrainer->getFixedAspectRatio() > 0.0)
    {
        const auto ratio = constrainer->getFixedAspectRatio();
        // The ratio becomes a reduced fraction over 10000: 1.5 gives 15000, gcd 5000, so 3:2; 4/3
        // rounds to 13333 and stays 13333:10000.
        const auto w = (uint32_t) juce::roundToInt (ratio * 10000.0);
        const auto divisor = std::gcd (w, 10000u);
        hints.preserve_aspect_ratio = true;
        hints.aspect_ratio_width = w / divisor;
        hints.aspect_ratio_height = 10000u / divisor;
    }

    return true;
}

bool ClapGui::adjustSize (uint32_t& width, uint32_t& height) const
{
    if (! canResize())
        return false;

    auto& editor = content->getEditor();
    // Host pixels to logical units: a width of 1001 at scale 2 becomes 500.5.
    auto w = (double) width / scale;
    auto h = (double) height / scale;

    if (auto* constrainer = editor.getConstrainer())
    {
        const auto ratio = constrainer->getFixedAspectRatio();
        // Width is clamped first and height follows from the ratio; clamping height can then pull
        // width back to the ratio.
        w = juce::jlimit ((double) constrainer->getMinimumWidth(), (double) constrainer->getMaximumWidth(), w);

        if (ratio > 0.0)
            h = w / ratio;

        h = juce::jlimit ((double) constrainer->getMinimumHeight(), (double) constrainer->getMaximumHeight(), h);

        if (ratio > 0.0)
            w = h * ratio;
    }

    // Logical sizes are floored before scaling back, so 500.5 returns as 1000; neither side drops
    // below 1.
    width = (uint32_t) juce::jmax (1, juce::roundToInt (std::floor (w) * scale));
    height = (uint32_t) juce::jmax (1, juce::roundToInt (std::floor (h) * scale));
    return true;
}

bool ClapGui::setSize (uint32_t width, uint32_t height)
{
    if (content == nullptr)
        return false;

    // A fixed-size editor accepts only its current size.
    if (! canResize())
        return width == (uint32_t) content->getWidth() && height == (uint32_t) content->getHeight();

    auto w = width, h = height;
    // The requested size is snapped to the constraints before dividing by scale.
    adjustSize (w, h);
    content->setEditorSize (juce::roundToInt (w / scale), juce::roundToInt (h / scale));
    return true;
}

bool ClapGui::setParent (const clap_window_t& window)
{
    if (content == nullptr || window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_X11) != 0
        || window.x11 == 0)
        return false;

    // Embeds the content in the host's X11 window as its native parent.
    content->addToDesktop (0, (void*) window.x11);
    content->setVisible (true);
    return true;
}

bool ClapGui::show()
{
    if (content == nullptr)
        return false;

    content->setVisible (true);
    return true;
}

bool ClapGui::hide()
{
    if (content == nullptr)
        return false;

    content->setVisible (false);
    return true;
}

void ClapGui::onTimer (clap_id id)
{
    if (loop != nullptr)
        loop->onTimer (id);
}

void ClapGui::onFd (int fd)
{
    if (loop != nullptr)
        loop->onFd (fd);
}
} // namespace qel

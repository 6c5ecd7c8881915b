#pragma once

// JUCE's message loop inside a host, the way JUCE's own Linux plug-in wrappers
// run it: a background thread dispatches JUCE's messages until an editor is
// shown; while one is, the host's main thread becomes JUCE's message thread and
// the host drives the loop from its timer and file-descriptor callbacks.

#include "plugin/clap/clap_extensions.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <clap/ext/timer-support.h>

#include <vector>

namespace qel
{
// Runs JUCE's messages on a thread of its own (one per process, shared).
class JuceMessageThread : private juce::Thread
{
public:
    JuceMessageThread();
    ~JuceMessageThread() override;

    void start();
    void stop();
    bool isRunning() const noexcept { return isThreadRunning(); }

private:
    void run() override;

    juce::WaitableEvent started;
};

// What every plug-in instance holds: JUCE initialised, its messages dispatched.
struct JuceForPlugin
{
    juce::ScopedJuceInitialiser_GUI initialiser;
    juce::SharedResourcePointer<JuceMessageThread> messageThread;
};

// While one exists, the thread that made it is JUCE's message thread and the
// background thread rests (shared by every instance that shows an editor).
class HostDrivenLoop
{
public:
    HostDrivenLoop();
    ~HostDrivenLoop();

    void dispatchPending();

private:
    juce::SharedResourcePointer<JuceMessageThread> messageThread;
};

// Hooks the host's timer and file-descriptor support up to JUCE's loop for as
// long as an editor is open. Main thread only.
class HostLoopAttachment
{
public:
    explicit HostLoopAttachment (const clap_host_t& host);
    ~HostLoopAttachment();

    // False when the host offers no timer: then there is nothing to drive the loop with.
    bool isDriven() const noexcept { return timerId != CLAP_INVALID_ID; }

    void onTimer (clap_id id);
    void onFd (int fd);

private:
    struct FdWatcher;

    void registerFds();
    void unregisterFds();

    const clap_host_t& host;
    const clap_host_timer_support_t* timers = nullptr;
    const clapext::HostPosixFdSupport* fds = nullptr;
    clap_id timerId = CLAP_INVALID_ID;
    std::vector<int> registeredFds;
    std::unique_ptr<FdWatcher> watcher;
    juce::SharedResourcePointer<HostDrivenLoop> loop;
};
} // namespace qel

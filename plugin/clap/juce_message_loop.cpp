/*
 * Runs JUCE's Linux message dispatch either on a shared background thread or, while a
 * HostDrivenLoop exists, on the host's own thread. Creating a HostDrivenLoop stops the shared
 * thread and makes the calling thread JUCE's message thread; destroying it starts the thread
 * again. HostLoopAttachment asks the host for a 16 ms timer, whose ticks drain pending messages
 * through the shared HostDrivenLoop. It also hands JUCE's current file descriptors to the host and
 * re-registers them whenever JUCE's set changes. onFd then runs JUCE's callback for a descriptor
 * the host reports.
 */
#include "plugin/clap/juce_message_loop.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
// JUCE's Linux message dispatch; it has no public declaration.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace qel
{
JuceMessageThread::JuceMessageThread() : juce::Thread ("Cutoff Velvanne messages") { start(); }

JuceMessageThread::~JuceMessageThread()
{
    // The dispatch loop is asked to stop before waiting on the thread, and stopThread (-1) waits
    // with no timeout.
    juce::MessageManager::getInstance()->stopDispatchLoop();
    stop();
}

void JuceMessageThread::start()
{
    started.reset();
    startThread (juce::Thread::Priority::high);
    // Waits up to 10 s for run to take the message-thread role, so start normally returns only
    // once messages dispatch there.
    started.wait (10000);
}

void JuceMessageThread::stop()
{
    signalThreadShouldExit();
    stopThread (-1);
}

void JuceMessageThread::run()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    started.signal();

    // When nothing is pending, it sleeps 1 ms so an idle loop does not spin.
    while (! threadShouldExit())
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

HostDrivenLoop::HostDrivenLoop()
{
    // The background thread stops before this thread takes over, so two threads never dispatch at
    // once.
    messageThread->stop();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

HostDrivenLoop::~HostDrivenLoop() { messageThread->start(); }

void HostDrivenLoop::dispatchPending()
{
    // The role is claimed again on each call, as onFd does, so dispatch always runs with the
    // calling thread as message thread.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    // Drains every pending message and returns once the queue reports none.
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// JUCE adds and removes descriptors (its message queue, the X display) as it
// goes; the host must always watch the current set.
struct HostLoopAttachment::FdWatcher : juce::LinuxEventLoopInternal::Listener
{
    explicit FdWatcher (HostLoopAttachment& ownerIn) : owner (ownerIn)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    }

    ~FdWatcher() override { juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this); }

    void fdCallbacksChanged() override
    {
        // Every descriptor registered so far is dropped, and JUCE's current set is registered
        // anew.
        owner.unregisterFds();
        owner.registerFds();
    }

    HostLoopAttachment& owner;
};

HostLoopAttachment::HostLoopAttachment (const clap_host_t& hostIn) : host (hostIn)
{
    timers = static_cast<const clap_host_timer_support_t*> (host.get_extension (&host, CLAP_EXT_TIMER_SUPPORT));
    fds = static_cast<const clapext::HostPosixFdSupport*> (host.get_extension (&host, clapext::posixFdSupportId));

    // If registration fails, timerId stays invalid, so isDriven reports false and onTimer ignores
    // every tick.
    if (timers != nullptr && timers->register_timer != nullptr
        && ! timers->register_timer (&host, 16, &timerId))
        timerId = CLAP_INVALID_ID;

    if (fds != nullptr && fds->register_fd != nullptr && fds->unregister_fd != nullptr)
    {
        registerFds();
        watcher = std::make_unique<FdWatcher> (*this);
    }
}

HostLoopAttachment::~HostLoopAttachment()
{
    // The watcher goes first, so a change callback cannot re-register descriptors after they have
    // been removed.
    watcher.reset();
    unregisterFds();

    if (timerId != CLAP_INVALID_ID && timers->unregister_timer != nullptr)
        timers->unregister_timer (&host, timerId);
}

void HostLoopAttachment::registerFds()
{
    for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        if (fds->register_fd (&host, fd, clapext::fdRead | clapext::fdError))
            registeredFds.push_back (fd);
}

void HostLoopAttachment::unregisterFds()
{
    for (auto fd : registeredFds)
        fds->unregister_fd (&host, fd);

    registeredFds.clear();
}

void HostLoopAttachment::onTimer (clap_id id)
{
    if (id == timerId && timerId != CLAP_INVALID_ID)
        loop->dispatchPending();
}

void HostLoopAttachment::onFd (int fd)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}
} // namespace qel

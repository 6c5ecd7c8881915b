#pragma once

// Tells the host that a program changed and that every parameter moved with it.
//
// On the message thread the wrapper passes parameter changes straight to the
// host. From any other thread (a host's own UI thread while the plug-in's
// messages run elsewhere, as in Linux VST3 hosts without an open editor) the
// VST3 wrapper only queues them for the next audio block, and the host, asked
// to read the parameters again, reads the old values. So there the
// announcement is repeated on the message thread.

#include <juce_audio_processors/juce_audio_processors.h>

namespace qel
{
class ProgramChangeNotifier : private juce::AsyncUpdater
{
public:
    explicit ProgramChangeNotifier (juce::AudioProcessor& processorToAnnounce) : processor (processorToAnnounce) {}
    ~ProgramChangeNotifier() override { cancelPendingUpdate(); }

    // Call after the program's values are set and announced on the calling thread.
    void programChanged();

private:
    void handleAsyncUpdate() override;
    void announceProgram();

    juce::AudioProcessor& processor;
};
} // namespace qel

/*
 * Announces a program change to the host. On the message thread it does so at once. From any other
 * thread it queues an async update, which first re-sends every parameter's current value from the
 * message thread and then announces.
 */
#include "processor/program_change_notifier.h"

namespace qel
{
void ProgramChangeNotifier::programChanged()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        announceProgram();
    else
        triggerAsyncUpdate();
}

void ProgramChangeNotifier::handleAsyncUpdate()
{
    for (auto* parameter : processor.getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());

    announceProgram();
}

void ProgramChangeNotifier::announceProgram()
{
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails {}.withProgramChanged (true));
}
} // namespace qel

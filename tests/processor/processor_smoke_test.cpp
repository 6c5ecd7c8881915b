/*
 * Creates the processor through the plugin entry point and checks its name, its stereo buses and
 * its two-second tail.
 */
#include "processor/qel_vcf_audio_processor.h"

#include <gtest/gtest.h>

TEST (ProcessorClass, NameAndBuses)
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    EXPECT_EQ (p->getName(), "Cutoff Velvanne");
    EXPECT_EQ (p->getTotalNumInputChannels(), 2);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 2.0);
}

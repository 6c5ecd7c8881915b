// Factory programs and saved state as a host meets them through the VST3
// module: the program list, program changes read back, state round trips.

#include "tests/plugin/vst3_host_fixture.h"

#include <gtest/gtest.h>

using qel::test::Vst3Plugin;

namespace
{
float realValueOf (juce::AudioProcessorParameter* p)
{
    // The host knows only the normalised value and the plug-in's text for it.
    return p->getText (p->getValue(), 64).getFloatValue();
}

std::unique_ptr<juce::XmlElement> pluginXmlOf (const juce::MemoryBlock& hostState)
{
    // JUCE's host wraps the component's state as base64 in its own XML.
    auto host = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (host == nullptr)
        return {};
    juce::MemoryBlock component;
    if (auto* e = host->getChildByName ("IComponent"))
        component.fromBase64Encoding (e->getAllSubText());
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

juce::MemoryBlock hostStateWith (const juce::MemoryBlock& hostState, const juce::XmlElement& pluginXml)
{
    auto host = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    juce::AudioProcessor::copyXmlToBinary (pluginXml, component);
    host->getChildByName ("IComponent")->deleteAllTextElements();
    host->getChildByName ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*host, result);
    return result;
}
} // namespace

TEST (Vst3Programs, HostListsTheFactoryPrograms)
{
    Vst3Plugin plugin;
    ASSERT_TRUE (plugin.loaded());
    auto& p = plugin.instance();

    ASSERT_EQ (p.getNumPrograms(), 56);
    EXPECT_EQ (p.getProgramName (0), "01 Init - 4012 Discrete Ladder");
    EXPECT_EQ (p.getProgramName (13), "14 Analog Micro-Wide (VA|EE L/R)");
    EXPECT_EQ (p.getProgramName (55), "56 Lab - 307 OTA VA|EE 6-Diode");
    EXPECT_EQ (p.getCurrentProgram(), 0);
}

TEST (Vst3Programs, ProgramChosenByTheHostPlaysAndIsStored)
{
    Vst3Plugin plugin;
    ASSERT_TRUE (plugin.loaded());
    auto& p = plugin.instance();

    // The host hands the program to the plug-in from its message loop. With no
    // editor ever opened that is not the plug-in's message thread: the program
    // takes effect with the next block, which reports its values to the host
    // (this host passes them to the plug-in's controller, not to its own list).
    p.setCurrentProgram (54);
    Vst3Plugin::pumpMessages (50);
    const auto out = plugin.render (4096, 512, 48);
    EXPECT_LT (qel::test::peakOrInfinity (out), 64.0f);

    // The state the host stores holds the program.
    const auto xml = pluginXmlOf (plugin.getState());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("presetIndex"), 54);
    const auto stored = [&] (const char* id)
    {
        auto* child = xml->getChildByAttribute ("id", id);
        return child != nullptr ? child->getDoubleAttribute ("value") : -1.0;
    };
    EXPECT_NEAR (stored ("coarse"), 95.0, 0.5);
    EXPECT_NEAR (stored ("hpf"), 6200.0, 0.5);
    EXPECT_EQ (stored ("instrument"), 6.0);
}

TEST (Vst3Programs, ProgramChosenByTheHostWithTheEditorOpenIsReadBack)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display to open the view on";
    Vst3Plugin plugin;
    ASSERT_TRUE (plugin.loaded());
    auto& p = plugin.instance();
    // With its view open the plug-in's messages run on the host's message
    // thread: the program is applied once the host's call has returned, and
    // its values are announced to the host there.
    std::unique_ptr<juce::AudioProcessorEditor> window (p.createEditor());
    ASSERT_NE (window, nullptr);
    window->addToDesktop (0);
    window->setVisible (true);
    Vst3Plugin::pumpMessages (50);

    auto* highPass = plugin.parameter ("High-Pass Filter");
    auto* lineage = plugin.parameter ("Circuit Lineage");
    ASSERT_TRUE (highPass != nullptr && lineage != nullptr);
    p.setCurrentProgram (54);
    Vst3Plugin::pumpMessagesUntil ([&] { return lineage->getCurrentValueAsText() == "Suginami 307-OTA"; });

    EXPECT_EQ (lineage->getCurrentValueAsText(), "Suginami 307-OTA");
    EXPECT_EQ (highPass->getCurrentValueAsText(), "6.20 kHz");
    EXPECT_EQ (pluginXmlOf (plugin.getState())->getIntAttribute ("presetIndex"), 54);

    Vst3Plugin::pumpMessages (200);
    window.reset();
}

TEST (Vst3Programs, SavedAndReloadedStateIsByteIdentical)
{
    Vst3Plugin plugin;
    ASSERT_TRUE (plugin.loaded());
    plugin.instance().setCurrentProgram (27);
    // The program takes effect with the next block the host processes.
    Vst3Plugin::pumpMessages (50);
    plugin.render (512, 512);
    Vst3Plugin::setParameter (plugin.parameter ("Resonance"), 0.61f);
    Vst3Plugin::pumpMessages (50);
    const auto saved = plugin.getState();

    Vst3Plugin other;
    ASSERT_TRUE (other.loaded());
    other.setState (saved);
    Vst3Plugin::pumpMessages (50);

    const auto again = other.getState();
    const auto savedXml = pluginXmlOf (saved), againXml = pluginXmlOf (again);
    ASSERT_TRUE (savedXml != nullptr && againXml != nullptr);
    EXPECT_EQ (againXml->toString(), savedXml->toString());
    EXPECT_EQ (again, saved);
    EXPECT_EQ (other.instance().getCurrentProgram(), 27);
}

TEST (Vst3Programs, StoredProgramIndexOutsideTheListDoesNotSwitchProgram)
{
    Vst3Plugin plugin;
    ASSERT_TRUE (plugin.loaded());
    plugin.instance().setCurrentProgram (5);
    Vst3Plugin::pumpMessages (50);
    plugin.render (512, 512);
    Vst3Plugin::setParameter (plugin.parameter ("Resonance"), 0.33f);
    Vst3Plugin::pumpMessages (50);
    plugin.render (512, 512);
    const auto saved = plugin.getState();
    auto xml = pluginXmlOf (saved);
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("presetIndex", 99);

    Vst3Plugin other;
    ASSERT_TRUE (other.loaded());
    other.setState (hostStateWith (saved, *xml));
    Vst3Plugin::pumpMessages (50);

    // The stored parameters, not those of the last program (55) the wrapper
    // would otherwise have switched to.
    auto* resonance = other.parameter ("Resonance");
    EXPECT_NEAR (resonance->getValue(), 0.33f, 1e-4f);
    EXPECT_EQ (other.parameter ("Circuit Lineage")->getCurrentValueAsText(), "Needham 4012/72");
    EXPECT_EQ (other.instance().getCurrentProgram(), 55);
    EXPECT_EQ (pluginXmlOf (other.getState())->getIntAttribute ("presetIndex"), 55);
}

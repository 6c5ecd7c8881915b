#include "processor/adaa_saturator.h"
#include "processor/test_voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (TestVoices, PitchClampedToTheSourceRange)
{
    struct Case
    {
        int note;
        double hz;
    };
    for (const auto& c : { Case { 69, 440.0 }, Case { 60, 261.6255653 }, Case { 127, 4000.0 }, Case { 0, 20.0 } })
    {
        qel::TestVoices voices {};
        const int notes[8] = { c.note, -1, -1, -1, -1, -1, -1, -1 };
        qel::assignTestVoices (voices, notes, 1, 1.0 / 96000.0);
        EXPECT_NEAR (voices[0].phaseIncrement * 96000.0, c.hz, 1e-6) << "note " << c.note;
        EXPECT_EQ (voices[1].note, -1);
    }
}

TEST (TestVoices, NewNoteContinuesTheWaveform)
{
    qel::TestVoices voices {};
    const int first[8] = { 60, -1, -1, -1, -1, -1, -1, -1 };
    qel::assignTestVoices (voices, first, 1, 1.0 / 48000.0);
    for (int i = 0; i < 1000; ++i)
        qel::nextTestVoicesSample (voices, 0, 1.0, [] { return 0.0; });
    const double phase = voices[0].phase;
    const int second[8] = { 67, -1, -1, -1, -1, -1, -1, -1 };
    qel::assignTestVoices (voices, second, 1, 1.0 / 48000.0);
    EXPECT_EQ (voices[0].phase, phase);
}

TEST (TestVoices, SawAndSquareStayWithinUnitRange)
{
    for (int wave : { 0, 1 })
    {
        qel::TestVoices voices {};
        const int notes[8] = { 100, -1, -1, -1, -1, -1, -1, -1 };
        qel::assignTestVoices (voices, notes, 1, 1.0 / 44100.0);
        double peak = 0.0, sum = 0.0;
        for (int i = 0; i < 44100; ++i)
        {
            const double y = qel::nextTestVoicesSample (voices, wave, 1.0, [] { return 0.0; });
            peak = std::max (peak, std::abs (y));
            sum += y;
        }
        EXPECT_LE (peak, 1.0 + 1e-9) << "wave " << wave;
        EXPECT_NEAR (sum / 44100.0, 0.0, 0.01) << "wave " << wave;
    }
}

TEST (AdaaSaturator, FollowsTanhAndSurvivesAnyInput)
{
    qel::AdaaTanhState state;
    // A slow input: the mean of tanh over each small step is tanh at its middle.
    double previous = 0.0;
    for (int i = 1; i <= 2000; ++i)
    {
        const double v = 3.0 * std::sin (i * 0.001);
        EXPECT_NEAR (qel::adaaTanh (state, v), std::tanh (0.5 * (v + previous)), 1e-6) << i;
        previous = v;
    }

    // Far beyond where cosh overflows, and back.
    EXPECT_NEAR (qel::adaaTanh (state, 1e6), 1.0, 1e-5);
    EXPECT_NEAR (qel::adaaTanh (state, -1e6), 0.0, 1e-5);
    EXPECT_NEAR (qel::adaaTanh (state, -1e6), -1.0, 1e-12);

    // Not a number: silence, and the state starts over.
    EXPECT_EQ (qel::adaaTanh (state, std::numeric_limits<double>::quiet_NaN()), 0.0);
    EXPECT_EQ (state.lastInput, 0.0);
    EXPECT_NEAR (qel::adaaTanh (state, 1e-7), std::tanh (0.5e-7), 1e-15);
}

// The mean of tanh over each step, worked out in long double: the fast
// exponential and logarithm must not show through the difference quotient,
// where a small step magnifies any error of ln cosh.
TEST (AdaaSaturator, MeanOfTanhOverEachStepIsExact)
{
    const auto lnCosh = [] (long double v)
    {
        const long double a = std::fabs (v);
        return a + std::log1p (std::exp (-2.0L * a)) - std::log (2.0L);
    };
    struct Case
    {
        double from, to;
    };
    const Case cases[] = { { 0.0, 2e-5 }, { 0.3, 0.30002 }, { -1.0, 1.0 }, { 2.5, 2.49997 }, { 11.9, -11.9 },
                           { 6.0, 6.00005 }, { -0.01, 0.02 }, { 20.0, 19.0 } };
    for (const auto& c : cases)
    {
        qel::AdaaTanhState state;
        qel::adaaTanh (state, c.from);
        const long double exact = (lnCosh (c.to) - lnCosh (c.from)) / ((long double) c.to - (long double) c.from);
        EXPECT_NEAR (qel::adaaTanh (state, c.to), (double) exact, 2e-11) << c.from << " -> " << c.to;
    }
}

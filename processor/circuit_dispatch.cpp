/*
 * Builds, for a circuit's lineage and variant, the table of per-sample steps that the block loop
 * calls. There are VA and EE steps for one channel, optional pair steps that run both channels in
 * lanes, and stereo steps for the state-variable lineage. Each circuit is a struct with a
 * templated engine, which scales the input and output around runEngine on its records, and post
 * stages for saturators, high-passes and non-finite guards. channelStep and pairStep compose these
 * two parts. A process-wide PairSteps setting decides whether pair steps are kept, removed, or
 * filled in for every non-stereo circuit by running the channel step on each record in turn.
 */
#include "processor/circuit_dispatch.h"

#include "processor/record_pairs.h"
#include "processor/tama2069_va_ladder.h"

#include "dsp/dsp_common.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>

namespace qel
{
namespace
{
// The engines' own switches that follow the sample's controls.
void setVaControls (VaCore& core, const SampleControls& s) noexcept { core.vcaGain = clamp (s.vca, 0.0, 1.35); }

double k35HighPassAmount (const SampleControls& s) noexcept
{
    return s.hpf > 24.0 ? clamp ((s.hpf - 24.0) / 56.0, 0.0, 1.0) * 0.6 * s.resonance : 0.0;
}

// The 307's two sections by revision: the HPF build sweeps the high-pass
// with the cutoff, the others the low-pass, with the hpf knob on the other.
// The cutoffs are the channel's (T = double) or both channels' (T = LanePair).
template <class T>
struct ThreeOhSevenSections
{
    // The cutoffs follow T so that a lane pair can carry each channel's own cutoff; the resonances
    // are single values shared by both lanes.
    T highPassHz;
    double highPassResonance;
    T lowPassHz;
    double lowPassResonance;
};

template <class T>
ThreeOhSevenSections<T> threeOhSevenSections (T cutoffHz, const SampleControls& s, int revision) noexcept
{
    // Revision 2: the high-pass follows the cutoff with full resonance, and the low-pass sits at
    // twice the hpf knob, never below 1200 Hz, with a fixed 0.12 resonance. For example, hpf 400
    // gives 1200 Hz and hpf 800 gives 1600 Hz.
    if (revision == 2)
        return { cutoffHz, s.resonance, T (std::max (2.0 * s.hpf, 1200.0)), 0.12 };
    // Revision 1: the high-pass sits at the knob with resonance scaled by 0.92 and capped at 0.96,
    // and the low-pass takes the cutoff.
    if (revision == 1)
        return { T (s.hpf), clamp (0.92 * s.resonance, 0.0, 0.96), cutoffHz, s.resonance };
    // Other revisions ramp the high-pass emphasis as k35HighPassAmount does, but with 0.45 in
    // place of 0.6.
    const double emphasis = s.hpf > 24.0 ? clamp ((s.hpf - 24.0) / 56.0, 0.0, 1.0) * 0.45 * s.resonance : 0.0;
    return { T (s.hpf), emphasis, cutoffHz, s.resonance };
}

// One channel's saturator states with its sample, or both channels' with both in lanes.
template <typename States, typename T>
T lineage0Saturation (States& first, States& second, T y) noexcept
{
    // The knees are fixed: 0.21 scales the input to the first stage, and 2.7 scales the second
    // stage and the output.
    return adaaSaturatorPair (first, second, y, 0.21, 2.7);
}

// One trapezoidal one-pole high-pass section on state s.
double onePoleHighPass (double& s, double x, double b) noexcept
{
    // lp is the trapezoidal low-pass of x with coefficient b. The state advances to 2·lp − s, and
    // the high-pass output is what remains of x.
    const double lp = s + (x - s) * b;
    s = 2.0 * lp - s;
    return x - lp;
}

// ---- channel and pair steps ----

// A circuit's step in two parts: engine<T>, the engine call with its input
// and output scaling, written once for one record (T = double) and for both
// in lanes (T = LanePair, record_pairs.h); and post, the per-channel stages
// after it (saturators, high-passes, guards), which stay scalar per lane.
template <class Circuit>
double channelStep (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                    const CircuitSettings& c) noexcept
{
    // The engine's output for record e goes straight into the same circuit's post stage for that
    // record.
    return Circuit::post (en, e, Circuit::template engine<double> (en, e, d, fc, s, c), s, c);
}

// Needs the engine's pair function (record_pairs.h).
template <class Circuit>
LanePair pairStep (CircuitEngines& en, LanePair d, LanePair fc, const SampleControls& s,
                   const CircuitSettings& c) noexcept
{
    const LanePair y = Circuit::template engine<LanePair> (en, 0, d, fc, s, c);
    // A circuit whose post stages have a lane form gives it as postPair.
    if constexpr (requires { Circuit::postPair (en, y, s, c); })
        return Circuit::postPair (en, y, s, c);
    // Lane 0 goes through record 0's post state and lane 1 through record 1's. Left is computed
    // first, so record 0 advances first.
    const double left = Circuit::post (en, 0, y[0], s, c);
    return { left, Circuit::post (en, 1, y[1], s, c) };
}

struct NoPost
{
    // Circuits with no stages after the engine pass its output through unchanged.
    static double post (CircuitEngines&, int, double y, const SampleControls&, const CircuitSettings&) noexcept
    {
        return y;
    }
};

// ---- VA steps ----

template <class T, class Cores>
T processVaCore (Cores&& cores, T d, T fc, double resonance, const SampleControls& s, const CircuitSettings& c) noexcept
{
    // Each record takes the sample's VCA gain, clamped to 0..1.35, before the engine runs.
    forEachRecord (cores, [&] (VaCore& core, int) { setVaControls (core, s); });
    return runEngine (cores, d, fc, resonance, c.rate, s.drift);
}

struct VaNeedham4012Lineage
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        return processVaCore (records<T> (en.vaCores, e), d, fc, s.resonance, s, c);
    }

    static double post (CircuitEngines& en, int e, double y, const SampleControls&, const CircuitSettings&) noexcept
    {
        // Lineage 0 sends the VA output through the two-stage ADAA saturator, with one saturator
        // state pair per record.
        return lineage0Saturation (en.vaSaturator1[e], en.vaSaturator2[e], y);
    }

    static LanePair postPair (CircuitEngines& en, LanePair y, const SampleControls&, const CircuitSettings&) noexcept
    {
        return lineage0Saturation (en.vaSaturator1, en.vaSaturator2, y);
    }
};

struct VaNeedham4023Lineage
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        return processVaCore (records<T> (en.vaCores, e), d, fc, s.resonance, s, c);
    }

    static double post (CircuitEngines& en, int e, double y, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        // The output is high-passed first, then saturated with a knee set by the revision and an
        // output scale of 2.2.
        return adaaSaturatorPair (en.vaSaturator1[e], en.vaSaturator2[e], highPassed (en, e, y, s, c),
                                  saturationKnee (c), 2.2);
    }

    static LanePair postPair (CircuitEngines& en, LanePair y, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        // Each lane is high-passed on its own record's state; only the saturator then runs in
        // lanes.
        const double left = highPassed (en, 0, y[0], s, c);
        return adaaSaturatorPair (en.vaSaturator1, en.vaSaturator2, LanePair (left, highPassed (en, 1, y[1], s, c)),
                                  saturationKnee (c), 2.2);
    }

    // Revision 0 bends much earlier, at 0.127, than the other revisions, at 0.62.
    static double saturationKnee (const CircuitSettings& c) noexcept { return c.revision == 0 ? 0.127 : 0.62; }

    // The post high-pass of this lineage, its corners as the circuit sets them.
    static double highPassed (CircuitEngines& en, int e, double y, const SampleControls& s,
                              const CircuitSettings& c) noexcept
    {
        // Only revision 0 cascades a second one-pole high-pass section.
        const bool twoPole = c.revision == 0;
        auto& k = en.vaHighPassCoefficients;
        // The coefficients are cached on hpf, rate and pole count and recomputed only when one of
        // them changes. The cache is shared, so both records reuse one computation.
        if (s.hpf != k.hpf || c.rate != k.rate || twoPole != k.twoPole)
        {
            const auto corners = postHpfCorners (twoPole, s.hpf);
            // Both corners are capped at 0.44 of the rate, for example 21120 Hz at 48 kHz.
            const double ceiling = 0.44 * c.rate;
            // The second coefficient stays 0 when postHpfCorners gives no second corner.
            k = { s.hpf, c.rate, twoPole, onePoleCoefficient (std::min (corners.mainHz, ceiling), c.rate),
                  corners.secondHz > 0.0 ? onePoleCoefficient (std::min (corners.secondHz, ceiling), c.rate) : 0.0 };
        }
        y = onePoleHighPass (en.vaHighPass1[e], y, k.main);
        if (twoPole)
            y = onePoleHighPass (en.vaHighPass2[e], y, k.second);
        return y;
    }
};

// The 2069 VA ladder runs on the EE record's ladder states, not on a VA core.
double vaTama2069 (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                   const CircuitSettings& c) noexcept
{
    // The VA core's VCA setting is still updated here, even though the ladder runs on the EE
    // record's states.
    setVaControls (en.vaCores[e], s);
    auto& states = en.tama2069Ee[e].ladderStates;
    auto& gain = en.tama2069VaGain;
    // The stage gain is cached on cutoff, rate and cap82 and recomputed only when one of them
    // differs.
    if (fc != gain.cutoffHz || c.rate != gain.rate || c.cap82 != gain.cap82)
        gain = { fc, c.rate, c.cap82, tama2069VaStageGain (fc, c.cap82, c.rate) };
    const double y = tama2069VaLadder (states, d, gain.G, s.resonance, c.slope24);
    if (std::isfinite (y))
        return y;
    // A non-finite output zeroes every ladder state, so the next sample starts from rest instead
    // of carrying the bad value forward.
    std::fill (std::begin (states), std::end (states), 0.0);
    return 0.0;
}

struct VaPlain : NoPost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        return processVaCore (records<T> (en.vaCores, e), d, fc, s.resonance, s, c);
    }
};

struct VaInagiK35 : NoPost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        auto&& cores = records<T> (en.vaCores, e);
        forEachRecord (cores,
                       [&] (VaCore& core, int)
                       {
                           // The K35 VA high-pass takes the hpf knob, clamped to 5 Hz..20 kHz,
                           // with the same amount the EE K35 uses.
                           core.hpfCutoffHz = clamp (s.hpf, 5.0, 20000.0);
                           core.hpfAmount = clamp (k35HighPassAmount (s), 0.0, 1.0);
                       });
        return processVaCore (cores, d, fc, s.resonance, s, c);
    }
};

struct VaSuginami307 : NoPost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        auto&& cores = records<T> (en.vaCores, e);
        // The revision decides whether the cutoff drives the high-pass or the low-pass section;
        // laneOf picks each record's own high-pass cutoff.
        const auto sections = threeOhSevenSections (fc, s, c.revision);
        forEachRecord (cores,
                       [&] (VaCore& core, int lane)
                       {
                           core.hpfCutoffHz = clamp (laneOf (sections.highPassHz, lane), 5.0, 20000.0);
                           core.hpfAmount = clamp (sections.highPassResonance, 0.0, 1.0);
                       });
        // The core's main filter takes the low-pass section's cutoff and resonance.
        return processVaCore (cores, d, sections.lowPassHz, sections.lowPassResonance, s, c);
    }
};

// ---- EE steps ----

struct Lineage0EePost
{
    static double post (CircuitEngines& en, int e, double y, const SampleControls&, const CircuitSettings&) noexcept
    {
        return lineage0Saturation (en.eeSaturator1[e], en.eeSaturator2[e], y);
    }
};

struct EeNeedham4012L : Lineage0EePost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        // The engine sees a signal five times hotter, and its output is scaled back by 0.2, so the
        // scaling outside the engine nets to 1.
        return 0.2 * runEngine (records<T> (en.needham4012LEe, e), 5.0 * d, fc, s.resonance, c.rate, s.drift);
    }
};

struct EeHartwell4072 : Lineage0EePost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        return 0.2 * runEngine (records<T> (en.hartwell4072Ee, e), 5.0 * d, fc, s.resonance, c.rate, s.drift);
    }
};

// The lineage-1 EEs: their output normalised by the record's own parts, then
// the post high-pass.
template <class T, class Engines, class Normalisation>
T lineage1EeEngine (Engines&& engines, Normalisation normalisation, T d, T fc, const SampleControls& s,
                    const CircuitSettings& c) noexcept
{
    // The input is tripled, and the output is divided by the record's own normalisation, taken per
    // record by perRecord.
    return runEngine (engines, 3.0 * d, fc, s.resonance, c.rate, s.drift) / perRecord (engines, normalisation);
}

struct Lineage1EePost
{
    static double post (CircuitEngines& en, int e, double y, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        // The flag passed to the post high-pass is true only for revision 0.
        return en.postHighPass[e].process (c.revision == 0, y, s.hpf, c.rate);
    }
};

struct EeNeedham4023B : Lineage1EePost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        return lineage1EeEngine (records<T> (en.needham4023BEe, e),
                                 [] (const Needham4023BEe& r) { return r.parts->outputNormalisation; }, d, fc, s, c);
    }
};

struct EeNeedham4035L : Lineage1EePost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        return lineage1EeEngine (records<T> (en.needham4035LEe, e),
                                 [] (const Needham4035LEe& r) { return r.parts->outputNormalisation; }, d, fc, s, c);
    }
};

struct EeHartwell4075N : Lineage1EePost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        return lineage1EeEngine (records<T> (en.hartwell4075NEe, e),
                                 [] (const Hartwell4075NEe& r) { return r.network->outputNormalisation; }, d, fc, s,
                                 c);
    }
};

struct EeTama2069
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        // Indexed by revision, so the revision must be 0, 1 or 2.
        constexpr double revisionGain[3] = { 1.05, 1.15, 0.96 };
        // The cutoff is remapped for the cap82 setting, lane by lane.
        const T cutoff = perLane (fc, [&] (double hz) { return tama2069CutoffForCap (hz, c.cap82); });
        // The input is 2.5 times the revision's gain. Drive maps 0.25..4 onto 0..1 and is clamped
        // there; for example, drive 2.125 gives 1.875 / 3.75 = 0.5.
        return runEngine (records<T> (en.tama2069Ee, e), 2.5 * d * revisionGain[c.revision], 0.0, cutoff,
                          s.resonance, c.slope24, 1.0, c.rate, s.drift, c.revision,
                          clamp ((s.drive - 0.25) / 3.75, 0.0, 1.0));
    }

    static double post (CircuitEngines& en, int e, double y, const SampleControls&, const CircuitSettings&) noexcept
    {
        // A finite output gets a gain of 3.25; otherwise this record's stage states are zeroed and
        // the sample gives 0.
        if (std::isfinite (y))
            return 3.25 * y;
        auto& engine = en.tama2069Ee[e];
        std::fill (std::begin (engine.stageStates), std::end (engine.stageStates), 0.0);
        return 0.0;
    }
};

struct EeLondon2045Q : NoPost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        auto&& engines = records<T> (en.london2045QEe, e);
        // The input is scaled by the record's input gain and the output divided by it, so the
        // scaling outside the engine nets to 1.
        const T g = perRecord (engines, [] (const London2045QEe& r) { return r.parts->inputGain; });
        // VCA drive runs linearly from 0.615 at vca 0 to 5.56 at vca 1, and on to about 7.29 at
        // the 1.35 clamp.
        const double vcaDrive = 0.615 + (5.56 - 0.615) * clamp (s.vca, 0.0, 1.35);
        return runEngine (engines, d * g, fc, s.resonance, c.rate, s.drift, vcaDrive) / g;
    }
};

struct EeInagiK35 : NoPost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        auto&& engines = records<T> (en.inagiK35Ee, e);
        const T inputGain = perRecord (engines, [] (const InagiK35Ee& r) { return r.parts->inputGain; });
        const T normalisation = perRecord (engines, [] (const InagiK35Ee& r) { return r.parts->outputNormalisation; });
        // The processor always gives the VCA its 5 V control.
        return runEngine (engines, d * inputGain, fc, s.resonance, c.rate, s.hpf, k35HighPassAmount (s), s.drift, 5.0)
               / normalisation;
    }
};

struct EeSuginami307 : NoPost
{
    template <class T>
    static T engine (CircuitEngines& en, int e, T d, T fc, const SampleControls& s, const CircuitSettings& c) noexcept
    {
        const auto sections = threeOhSevenSections (fc, s, c.revision);
        // The EE 307 takes both sections directly, with no separate high-pass settings on the
        // record.
        return runEngine (records<T> (en.suginami307Ee, e), d, sections.highPassHz, sections.highPassResonance,
                          sections.lowPassHz, sections.lowPassResonance, c.rate, s.drift);
    }
};

// ---- the state-variable lineage ----

// The filter output, or 0 with the state cleared when it is not finite.
double guardedSvf (VictoriaSvfState& state, double x, double fc, const SampleControls& s, const CircuitSettings& c,
                   double period, double maxHz) noexcept
{
    const double y = processVictoriaSvf (state, x, fc, s.resonance, c.svfMode, period, maxHz);
    if (std::isfinite (y))
        return y;
    state = {};
    return 0.0;
}

void vaVictoria (CircuitEngines& en, double& left, double& right, double fc, const SampleControls& s,
                 const CircuitSettings& c) noexcept
{
    // The rate is floored at 8 kHz for the period, so a zero or very low rate still gives a finite
    // period.
    const double period = 1.0 / std::max (c.rate, 8000.0);
    // Revision 2 caps the filter at 20 kHz; the other revisions cap it at 40 kHz.
    const double maxHz = c.revision == 2 ? 20000.0 : 40000.0;
    double yL, yR;
    if (c.revision == 1)
    {
        // Four poles in series on the mono sum.
        const double first = guardedSvf (en.victoriaSvfStates[0], 0.5 * (left + right), fc, s, c, period, maxHz);
        // Both channels carry the same mono output; state 1 here is the second stage, not the
        // right channel.
        yL = yR = guardedSvf (en.victoriaSvfStates[1], first, fc, s, c, period, maxHz);
    }
    else
    {
        yL = guardedSvf (en.victoriaSvfStates[0], left, fc, s, c, period, maxHz);
        yR = guardedSvf (en.victoriaSvfStates[1], right, fc, s, c, period, maxHz);
    }
    // The dry/wet mix is clamped to 0..1; m = 0 leaves both inputs as they were.
    const double m = clamp (s.mix, 0.0, 1.0);
    left = left * (1.0 - m) + yL * m;
    right = right * (1.0 - m) + yR * m;
}

void eeVictoria (CircuitEngines& en, double& left, double& right, double fc, const SampleControls& s,
                 const CircuitSettings& c) noexcept
{
    auto& engine = en.victoriaSvfEe;
    // The engine filters and mixes both channels in place; the two revision comparisons pass
    // revision 1 and revision 2 as separate flags.
    engine.process (left, right, fc, s.resonance, c.svfMode, c.revision == 1, s.buzz, s.mix, c.rate, s.drift,
                    c.revision == 2);
    // If either channel is non-finite, both SVF states are cleared and both outputs are silenced.
    if (std::isfinite (left) && std::isfinite (right))
        return;
    engine.svfStates[0] = engine.svfStates[1] = {};
    left = right = 0.0;
}

// The EE of lineages 0 and 1 by variant; engines with a pair function add
// theirs here as d.eePair = pairStep<...>.
void selectEeForVariant (CircuitDispatch& d, int variant) noexcept
{
    // Variants that get no pair step here leave eePair unset, so selectCircuitDispatch can replace
    // it with the fallback.
    switch (variant)
    {
        case needham4012L: d.ee = channelStep<EeNeedham4012L>; break;
        case hartwell4072N:
        case hartwell4072MN:
            d.ee = channelStep<EeHartwell4072>;
            d.eePair = pairStep<EeHartwell4072>;
            break;
        case needham4023B: d.ee = channelStep<EeNeedham4023B>; break;
        case needham4035L: d.ee = channelStep<EeNeedham4035L>; break;
        default:
            // Any variant not listed above uses the 4075N.
            d.ee = channelStep<EeHartwell4075N>;
            d.eePair = pairStep<EeHartwell4075N>;
            break;
    }
}

// Tests of the block loop: both records through the circuit's channel
// step, one after the other.
LanePair vaByRecords (CircuitEngines& en, LanePair d, LanePair fc, const SampleControls& s,
                      const CircuitSettings& c) noexcept
{
    // The circuit is looked up again on every call from the settings' lineage and variant, and
    // only its channel step is used.
    const ChannelStep step = selectCircuitDispatch (c.lineage, c.variant, PairSteps::none).va;
    const double left = step (en, 0, d[0], fc[0], s, c);
    return { left, step (en, 1, d[1], fc[1], s, c) };
}

LanePair eeByRecords (CircuitEngines& en, LanePair d, LanePair fc, const SampleControls& s,
                      const CircuitSettings& c) noexcept
{
    const ChannelStep step = selectCircuitDispatch (c.lineage, c.variant, PairSteps::none).ee;
    const double left = step (en, 0, d[0], fc[0], s, c);
    return { left, step (en, 1, d[1], fc[1], s, c) };
}

// Relaxed ordering, because the setting is a lone value read only when a dispatch is selected.
std::atomic<PairSteps> pairStepsSetting { PairSteps::engines };
} // namespace

void setPairSteps (PairSteps steps) noexcept { pairStepsSetting.store (steps, std::memory_order_relaxed); }

CircuitDispatch selectCircuitDispatch (int lineage, int variant) noexcept
{
    // Uses the value setPairSteps last stored, which starts as engines.
    return selectCircuitDispatch (lineage, variant, pairStepsSetting.load (std::memory_order_relaxed));
}

CircuitDispatch selectCircuitDispatch (int lineage, int variant, PairSteps pairs) noexcept
{
    CircuitDispatch d;
    switch (lineage)
    {
        case 0:
            d.va = channelStep<VaNeedham4012Lineage>;
            d.vaPair = pairStep<VaNeedham4012Lineage>;
            selectEeForVariant (d, variant);
            break;
        case 1:
            d.va = channelStep<VaNeedham4023Lineage>;
            d.vaPair = pairStep<VaNeedham4023Lineage>;
            selectEeForVariant (d, variant);
            break;
        case 2:
            d.va = vaTama2069;
            d.ee = channelStep<EeTama2069>;
            // Lineage 2 has no pair step of its own, so it gets one only through the fallback
            // below.
            d.vaOnEveryChannelWhenEeOnly = true;
            break;
        case 3:
            // Lineage 3 sets only its stereo steps, leaving every channel and pair step unset.
            d.stereoVa = vaVictoria;
            d.stereoEe = eeVictoria;
            break;
        case 4:
            d.va = channelStep<VaPlain>;
            d.vaPair = pairStep<VaPlain>;
            d.ee = channelStep<EeLondon2045Q>;
            break;
        case 5:
            d.va = channelStep<VaInagiK35>;
            d.vaPair = pairStep<VaInagiK35>;
            d.ee = channelStep<EeInagiK35>;
            d.eePair = pairStep<EeInagiK35>;
            break;
        // Lineage 6 and any other value use the 307.
        default:
            d.va = channelStep<VaSuginami307>;
            d.vaPair = pairStep<VaSuginami307>;
            d.ee = channelStep<EeSuginami307>;
            d.eePair = pairStep<EeSuginami307>;
            d.vaOnEveryChannelWhenEeOnly = true;
            break;
    }
    // none strips the pair steps and keeps only the channel and stereo steps.
    if (pairs == PairSteps::none)
        d.vaPair = d.eePair = nullptr;
    // everyCircuit fills each missing pair step with the record-by-record fallback. For example,
    // lineage 2 gets both fallbacks, while lineage 4 gets only eeByRecords.
    if (pairs == PairSteps::everyCircuit && ! d.isStereo())
    {
        if (d.vaPair == nullptr)
            d.vaPair = vaByRecords;
        if (d.eePair == nullptr)
            d.eePair = eeByRecords;
    }
    return d;
}
} // namespace qel

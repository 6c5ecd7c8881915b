#include "processor/circuit_dispatch.h"

#include "processor/tama2069_va_ladder.h"

#include "dsp/dsp_common.h"

#include <algorithm>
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
struct ThreeOhSevenSections
{
    double highPassHz, highPassResonance, lowPassHz, lowPassResonance;
};

ThreeOhSevenSections threeOhSevenSections (double cutoffHz, const SampleControls& s, int revision) noexcept
{
    if (revision == 2)
        return { cutoffHz, s.resonance, std::max (2.0 * s.hpf, 1200.0), 0.12 };
    if (revision == 1)
        return { s.hpf, clamp (0.92 * s.resonance, 0.0, 0.96), cutoffHz, s.resonance };
    const double emphasis = s.hpf > 24.0 ? clamp ((s.hpf - 24.0) / 56.0, 0.0, 1.0) * 0.45 * s.resonance : 0.0;
    return { s.hpf, emphasis, cutoffHz, s.resonance };
}

double lineage0Saturation (AdaaTanhState& first, AdaaTanhState& second, double y) noexcept
{
    return adaaSaturatorPair (first, second, y, 0.21, 2.7);
}

// One trapezoidal one-pole high-pass section on state s.
double onePoleHighPass (double& s, double x, double b) noexcept
{
    const double lp = s + (x - s) * b;
    s = 2.0 * lp - s;
    return x - lp;
}

// ---- VA steps ----

double vaNeedham4012Lineage (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                             const CircuitSettings& c) noexcept
{
    setVaControls (en.vaCores[e], s);
    const double y = en.vaCores[e].process (d, fc, s.resonance, c.rate, s.drift);
    return lineage0Saturation (en.vaSaturator1[e], en.vaSaturator2[e], y);
}

double vaNeedham4023Lineage (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                             const CircuitSettings& c) noexcept
{
    setVaControls (en.vaCores[e], s);
    double y = en.vaCores[e].process (d, fc, s.resonance, c.rate, s.drift);

    // The post high-pass of this lineage, its corners as the circuit sets them.
    const bool twoPole = c.revision == 0;
    auto& k = en.vaHighPassCoefficients;
    if (s.hpf != k.hpf || c.rate != k.rate || twoPole != k.twoPole)
    {
        const auto corners = postHpfCorners (twoPole, s.hpf);
        const double ceiling = 0.44 * c.rate;
        k = { s.hpf, c.rate, twoPole, onePoleCoefficient (std::min (corners.mainHz, ceiling), c.rate),
              corners.secondHz > 0.0 ? onePoleCoefficient (std::min (corners.secondHz, ceiling), c.rate) : 0.0 };
    }
    y = onePoleHighPass (en.vaHighPass1[e], y, k.main);
    if (twoPole)
        y = onePoleHighPass (en.vaHighPass2[e], y, k.second);
    return adaaSaturatorPair (en.vaSaturator1[e], en.vaSaturator2[e], y, twoPole ? 0.127 : 0.62, 2.2);
}

double vaTama2069 (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                   const CircuitSettings& c) noexcept
{
    setVaControls (en.vaCores[e], s);
    auto& states = en.tama2069Ee[e].ladderStates;
    auto& gain = en.tama2069VaGain;
    if (fc != gain.cutoffHz || c.rate != gain.rate || c.cap82 != gain.cap82)
        gain = { fc, c.rate, c.cap82, tama2069VaStageGain (fc, c.cap82, c.rate) };
    const double y = tama2069VaLadder (states, d, gain.G, s.resonance, c.slope24);
    if (std::isfinite (y))
        return y;
    std::fill (std::begin (states), std::end (states), 0.0);
    return 0.0;
}

double vaPlain (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                const CircuitSettings& c) noexcept
{
    setVaControls (en.vaCores[e], s);
    return en.vaCores[e].process (d, fc, s.resonance, c.rate, s.drift);
}

double vaInagiK35 (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                   const CircuitSettings& c) noexcept
{
    auto& core = en.vaCores[e];
    setVaControls (core, s);
    core.hpfCutoffHz = clamp (s.hpf, 5.0, 20000.0);
    core.hpfAmount = clamp (k35HighPassAmount (s), 0.0, 1.0);
    return core.process (d, fc, s.resonance, c.rate, s.drift);
}

double vaSuginami307 (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                      const CircuitSettings& c) noexcept
{
    auto& core = en.vaCores[e];
    setVaControls (core, s);
    const auto sections = threeOhSevenSections (fc, s, c.revision);
    core.hpfCutoffHz = clamp (sections.highPassHz, 5.0, 20000.0);
    core.hpfAmount = clamp (sections.highPassResonance, 0.0, 1.0);
    return core.process (d, sections.lowPassHz, sections.lowPassResonance, c.rate, s.drift);
}

// ---- EE steps ----

double eeNeedham4012L (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                       const CircuitSettings& c) noexcept
{
    const double y = 0.2 * en.needham4012LEe[e].process (5.0 * d, fc, s.resonance, c.rate, s.drift);
    return lineage0Saturation (en.eeSaturator1[e], en.eeSaturator2[e], y);
}

double eeHartwell4072 (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                       const CircuitSettings& c) noexcept
{
    const double y = 0.2 * en.hartwell4072Ee[e].process (5.0 * d, fc, s.resonance, c.rate, s.drift);
    return lineage0Saturation (en.eeSaturator1[e], en.eeSaturator2[e], y);
}

double lineage1EePost (CircuitEngines& en, int e, double y, const SampleControls& s, const CircuitSettings& c) noexcept
{
    return en.postHighPass[e].process (c.revision == 0, y, s.hpf, c.rate);
}

double eeNeedham4023B (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                       const CircuitSettings& c) noexcept
{
    auto& engine = en.needham4023BEe[e];
    const double y = engine.process (3.0 * d, fc, s.resonance, c.rate, s.drift) / engine.parts->outputNormalisation;
    return lineage1EePost (en, e, y, s, c);
}

double eeNeedham4035L (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                       const CircuitSettings& c) noexcept
{
    auto& engine = en.needham4035LEe[e];
    const double y = engine.process (3.0 * d, fc, s.resonance, c.rate, s.drift) / engine.parts->outputNormalisation;
    return lineage1EePost (en, e, y, s, c);
}

double eeHartwell4075N (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                        const CircuitSettings& c) noexcept
{
    auto& engine = en.hartwell4075NEe[e];
    const double y = engine.process (3.0 * d, fc, s.resonance, c.rate, s.drift) / engine.network->outputNormalisation;
    return lineage1EePost (en, e, y, s, c);
}

double eeTama2069 (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                   const CircuitSettings& c) noexcept
{
    constexpr double revisionGain[3] = { 1.05, 1.15, 0.96 };
    auto& engine = en.tama2069Ee[e];
    const double y = engine.process (2.5 * d * revisionGain[c.revision], 0.0, tama2069CutoffForCap (fc, c.cap82),
                                     s.resonance, c.slope24, 1.0, c.rate, s.drift, c.revision,
                                     clamp ((s.drive - 0.25) / 3.75, 0.0, 1.0));
    if (std::isfinite (y))
        return 3.25 * y;
    std::fill (std::begin (engine.stageStates), std::end (engine.stageStates), 0.0);
    return 0.0;
}

double eeLondon2045Q (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                      const CircuitSettings& c) noexcept
{
    auto& engine = en.london2045QEe[e];
    const double g = engine.parts->inputGain;
    const double vcaDrive = 0.615 + (5.56 - 0.615) * clamp (s.vca, 0.0, 1.35);
    return engine.process (d * g, fc, s.resonance, c.rate, s.drift, vcaDrive) / g;
}

double eeInagiK35 (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                   const CircuitSettings& c) noexcept
{
    auto& engine = en.inagiK35Ee[e];
    const auto& parts = *engine.parts;
    // The processor always gives the VCA its 5 V control.
    return engine.process (d * parts.inputGain, fc, s.resonance, c.rate, s.hpf, k35HighPassAmount (s), s.drift, 5.0)
           / parts.outputNormalisation;
}

double eeSuginami307 (CircuitEngines& en, int e, double d, double fc, const SampleControls& s,
                      const CircuitSettings& c) noexcept
{
    const auto sections = threeOhSevenSections (fc, s, c.revision);
    return en.suginami307Ee[e].process (d, sections.highPassHz, sections.highPassResonance, sections.lowPassHz,
                                        sections.lowPassResonance, c.rate, s.drift);
}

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
    const double period = 1.0 / std::max (c.rate, 8000.0);
    const double maxHz = c.revision == 2 ? 20000.0 : 40000.0;
    double yL, yR;
    if (c.revision == 1)
    {
        // Four poles in series on the mono sum.
        const double first = guardedSvf (en.victoriaSvfStates[0], 0.5 * (left + right), fc, s, c, period, maxHz);
        yL = yR = guardedSvf (en.victoriaSvfStates[1], first, fc, s, c, period, maxHz);
    }
    else
    {
        yL = guardedSvf (en.victoriaSvfStates[0], left, fc, s, c, period, maxHz);
        yR = guardedSvf (en.victoriaSvfStates[1], right, fc, s, c, period, maxHz);
    }
    const double m = clamp (s.mix, 0.0, 1.0);
    left = left * (1.0 - m) + yL * m;
    right = right * (1.0 - m) + yR * m;
}

void eeVictoria (CircuitEngines& en, double& left, double& right, double fc, const SampleControls& s,
                 const CircuitSettings& c) noexcept
{
    auto& engine = en.victoriaSvfEe;
    engine.process (left, right, fc, s.resonance, c.svfMode, c.revision == 1, s.buzz, s.mix, c.rate, s.drift,
                    c.revision == 2);
    if (std::isfinite (left) && std::isfinite (right))
        return;
    engine.svfStates[0] = engine.svfStates[1] = {};
    left = right = 0.0;
}

ChannelStep eeStepForVariant (int variant) noexcept
{
    switch (variant)
    {
        case needham4012L: return eeNeedham4012L;
        case hartwell4072N:
        case hartwell4072MN: return eeHartwell4072;
        case needham4023B: return eeNeedham4023B;
        case needham4035L: return eeNeedham4035L;
        default: return eeHartwell4075N;
    }
}
} // namespace

CircuitDispatch selectCircuitDispatch (int lineage, int variant) noexcept
{
    CircuitDispatch d;
    switch (lineage)
    {
        case 0:
            d.va = vaNeedham4012Lineage;
            d.ee = eeStepForVariant (variant);
            break;
        case 1:
            d.va = vaNeedham4023Lineage;
            d.ee = eeStepForVariant (variant);
            break;
        case 2:
            d.va = vaTama2069;
            d.ee = eeTama2069;
            d.vaOnEveryChannelWhenEeOnly = true;
            break;
        case 3:
            d.stereoVa = vaVictoria;
            d.stereoEe = eeVictoria;
            break;
        case 4:
            d.va = vaPlain;
            d.ee = eeLondon2045Q;
            break;
        case 5:
            d.va = vaInagiK35;
            d.ee = eeInagiK35;
            break;
        default:
            d.va = vaSuginami307;
            d.ee = eeSuginami307;
            d.vaOnEveryChannelWhenEeOnly = true;
            break;
    }
    return d;
}
} // namespace qel

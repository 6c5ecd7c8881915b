#pragma once

// Component-level model of the two-stage OTA filter: a high-pass stage and a
// low-pass stage, each two OTA integrators with a diode-string clipper and a
// resonance pot in the feedback, each followed by a 0.6 Hz DC blocker, then
// an output shaper. Each stage's two node voltages are solved per sample by a
// two-dimensional Newton iteration. Every channel keeps its own part values.

#include "lane_pair.h"
#include "slow_trig.h"

#include <cstdint>
#include <limits>

namespace qel
{
struct Suginami307Parts
{
    double integratorCapacitance;     // F, every OTA integrator
    double attenuatorLower;           // ohm, carried only (see inputAttenuation)
    double attenuatorUpper;           // ohm, carried only
    double inputAttenuation;          // OTA input attenuation
    double thermalVoltage;            // V
    double resonanceSeriesResistance; // ohm
    double resonancePot;              // ohm
    double resonancePotShunt;         // ohm, across the pot's lower part
    double clipperFeedbackResistance; // ohm
    double clipperInputResistance;    // ohm
    double diodeSaturationCurrent;    // A
    double diodeStringEmission;       // emission coefficient of the six-diode string
    double unusedValue;               // carried only
    double railVoltage;               // V, amplifier output limit
};

void initSuginami307Parts (Suginami307Parts& parts) noexcept;

// Feedback fraction of the resonance network at pot position r.
double suginami307ResonancePot (double position, const Suginami307Parts& parts) noexcept;

struct Suginami307ClipperOutput
{
    double output;
    double slope; // d output / d x
};

// Where a clipper solve starts: the last solution for |x| and its slope,
// so the next solve lands within a step of its root.
struct Suginami307ClipperStart
{
    bool valid = false;
    double input = 0.0;    // |x| of the last solve
    double junction = 0.0; // the string's voltage u there
    double slope = 0.0;    // du / d|x| there
};

// Non-inverting amplifier with the diode string across its feedback resistor,
// then the soft rail limit. Exactly odd in x, from a cold start or from the
// last solution, which it updates.
Suginami307ClipperOutput suginami307DiodeClipper (double x, const Suginami307Parts& parts) noexcept;
Suginami307ClipperOutput suginami307DiodeClipper (double x, const Suginami307Parts& parts,
                                                  Suginami307ClipperStart& start) noexcept;

// A stage's last solve linearised at its solution: the first-stage input, the
// clipper output and OTA tanh values there, the string voltage, and the last
// pass's Jacobian (the string's slope against v in dwdv, 0 without clipping).
struct Suginami307StageLinearisation
{
    bool valid = false;
    double in1 = 0.0, clip = 0.0, t1 = 0.0, t2 = 0.0, w = 0.0;
    double j11 = 0.0, j12 = 0.0, j21 = 0.0, j22 = 0.0, invDet = 0.0, dwdv = 0.0;
};

struct Suginami307StageState
{
    double lastU = 0.0; // last Newton solution, start of the next sample
    double lastV = 0.0;
    double integratorA = 0.0; // trapezoidal histories
    double integratorB = 0.0;
    Suginami307ClipperStart clipper;
    Suginami307StageLinearisation linearisation;
};

struct Suginami307DcBlock
{
    double previousInput = 0.0;
    double previousOutput = 0.0;
};

struct Suginami307Ee
{
    Suginami307Parts parts {};
    std::int32_t outputShaper = 0; // 0 the shaper in use; 1 and 2 alternatives nothing selects yet
    double fallbackRate = 96000.0; // used when the call passes a rate <= 0
    double tolerance = 0.0;
    Suginami307StageState highPassStage;
    Suginami307StageState lowPassStage;
    Suginami307DcBlock highPassDcBlock;
    Suginami307DcBlock lowPassDcBlock;

    // The blockers' pole and the resonance pots' fractions kept while their
    // arguments repeat; the stages' tangents and the drift's sine derived
    // from their last library values.
    struct Memo
    {
        double argument = std::numeric_limits<double>::quiet_NaN(); // equal to nothing
        double value = 0.0;
    };
    Memo blockerPole, highPassFeedback, lowPassFeedback;
    SlowTan highPassTangent, lowPassTangent;
    SlowSinCos driftSine;

    Suginami307Ee() noexcept;

    void reset() noexcept;
    double process (double input, double highPassHz, double highPassResonance, double lowPassHz,
                    double lowPassResonance, double sampleRate, double driftTime) noexcept;

    // Two records (the channels) advanced together, their stages' Newton
    // passes in the lanes; each lane is what process() gives on its record.
    static LanePair processPair (Suginami307Ee& lane0, Suginami307Ee& lane1, LanePair input, LanePair highPassHz,
                                 double highPassResonance, LanePair lowPassHz, double lowPassResonance,
                                 double sampleRate, double driftTime) noexcept;

private:
    // A sample's stage coefficients (integrator gains, feedback) and blocker pole.
    struct SampleTerms
    {
        double hA1, hA2, kH, hC1, hC2, kL, pole;
    };
    SampleTerms sampleTerms (double highPassHz, double highPassResonance, double lowPassHz, double lowPassResonance,
                             double sampleRate, double driftTime, double veff) noexcept;
    double finish (double y2) noexcept; // the output shaper; a record that went non-finite restarts
    double shapeOutput (double y) const noexcept;
};
} // namespace qel

#include "london2045q_ee.h"

#include "dsp_common.h"
#include "fast_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel
{
London2045QParts deriveLondon2045QParts (const London2045QParts& values) noexcept
{
    auto p = values;
    p.sumConductance = 1.0 / p.summingShunt + 1.0 / p.dampingResistor + 1.0 / p.inputResistor;
    p.mixConductance = 1.0 / p.mixShunt + 1.0 / p.mixResistor1 + 1.0 / p.mixResistor2;
    p.vcaInputRatio = p.vcaInputLower / (p.vcaInputUpper + p.vcaInputLower);
    p.outputScale = p.inputResistor / p.dampingResistor;
    p.referenceCurrentMilliamps = (std::abs (p.supplyNegative) - std::abs (p.referenceVoltage)) / p.referenceResistor * 1000.0;
    p.referenceVoltage2 = p.referenceVoltage;
    return p;
}

const London2045QParts& getLondon2045QParts()
{
    static const London2045QParts parts = deriveLondon2045QParts (London2045QParts {});
    return parts;
}

double London2045QParts::cutoffCeiling (double cutoffHz) const noexcept
{
    const double x = std::exp2 (std::log2 (clamp (cutoffHz, 5.0, 64000.0) / 1000.0)) * cutoffScale;
    const double b = x / cutoffCorner;
    const double b2 = b * b;
    return x / std::sqrt (std::sqrt (b2 * b2 + 1.0));
}

double London2045QParts::resonanceGain (double resonance) const noexcept
{
    const double b = clamp (resonance, 0.0, 1.0) * resonanceScale;
    return b <= 0.625 ? 0.0 : (b - 0.625) / (resonanceResistor1 + resonanceResistor2);
}

London2045QStage london2045QStageNewton (double vIn, double g, double j, double c, double linearRange) noexcept
{
    const double l = linearRange;
    const double invL = 1.0 / l; // off the Newton chain's critical path
    double v = (c * vIn + j) / (c + g);
    double h = 0.0;
    bool converged = false;
    for (int iteration = 0; iteration < 5 && ! converged; ++iteration)
    {
        h = fastTanh (clamp ((vIn - v) * invL, -15.0, 15.0));
        const double step = (v * g - j - h * c * l) / ((1.0 - h * h) * c + g);
        v -= step;
        if (std::abs (step) < 1e-12)
        {
            // Moves the tanh to the final v; what this leaves out is of
            // order (step / l)^2, below rounding.
            h += (1.0 - h * h) * step * invL;
            converged = true;
        }
    }
    if (! converged)
        h = fastTanh (clamp ((vIn - v) * invL, -15.0, 15.0));
    const double slope = (1.0 - h * h) * c / ((1.0 - h * h) * c + g);
    return { v, slope };
}

namespace
{
// The OTA output stage sags for sinking currents.
double sagged (double voltage, double otaCurrent, const London2045QSections& s) noexcept
{
    if (otaCurrent >= 0.0)
        return voltage;
    const double a = -otaCurrent / s.sagCurrent;
    return voltage - s.linearRange * 0.018 * a * a / (a + 1.0);
}

struct IntegratorStage
{
    double voltage, sagged, slope; // slope = d voltage / d follower output
};

double integratorTanh (double followerVoltage, const London2045QSections& s) noexcept
{
    return fastTanh (clamp (-followerVoltage * s.invLinearRange, -15.0, 15.0));
}

// The integrator stage driven by a follower output; t is the tanh of its
// OTA's input (the follower output, inverted, over the linear range).
IntegratorStage integrator (double t, double g, double j, const London2045QSections& s) noexcept
{
    const double invG = 1.0 / g; // independent of t: leaves the chain
    const double u = t * s.c * s.linearRange;
    const double voltage = (u + j) * invG;
    return { voltage, sagged (voltage, u, s), -(1.0 - t * t) * s.c * invG };
}

// 11 = mixResistor1 x mixConductance: two 8100 ohm inputs over a 900 ohm
// shunt, so each input carries a share of 1/11.
constexpr double kMixShare = 1.0 / 11.0;

// Moves a follower output by dv, and its integrator's tanh with it. Only
// used for moves of a converged solve (|dv| about 1e-12 V), where the second
// order left out is below rounding, in place of solving again.
void nudgeFollower (double& voltage, double& integratorTanhValue, double dv, const London2045QSections& s) noexcept
{
    voltage += dv;
    integratorTanhValue -= (1.0 - integratorTanhValue * integratorTanhValue) * dv * s.invLinearRange;
}

// A converged section solve moved to x + dx.
void nudgeSections (London2045QSectionSolution& v, London2045QSections& s, double dx) noexcept
{
    nudgeFollower (v.v1, v.t1, v.s1 * dx, s);
    const auto second = integrator (v.t1, s.g[1], s.j[1], s);
    const double dm = (second.sagged - v.v2Sagged) * kMixShare / (1.0 - v.s4 * kMixShare);
    v.v2 = second.voltage;
    v.v2Sagged = second.sagged;
    s.mixNode += dm;
    nudgeFollower (v.v3, v.t3, v.s3 * dm, s);
    const auto fourth = integrator (v.t3, s.g[3], s.j[3], s);
    v.v4 = fourth.voltage;
    v.v4Sagged = fourth.sagged;
}

// A joint pass whose steps sum below this ends the solve. The iteration
// converges quadratically, and the tanh curvature over the 0.105 V linear
// range leaves an error of about ten times the step's square.
constexpr double kSettledStep = 1e-6;

// What the loop's equations need of the sample beyond the sections: the
// first summing node's terms and the integrator stages' inverse conductances.
struct LoopTerms
{
    double sumConductance, dampingConductance, input, feedback, saturation, invSaturation, feedbackMix;
    double invG2, invG4;
};

// Slope of the sag's voltage drop against the OTA current (zero when sourcing).
double sagSlope (double otaCurrent, const London2045QSections& s) noexcept
{
    if (otaCurrent >= 0.0)
        return 0.0;
    const double a = -otaCurrent / s.sagCurrent;
    return s.linearRange * 0.018 * a * (a + 2.0) / ((a + 1.0) * (a + 1.0) * s.sagCurrent);
}

// A point of the loop's joint iteration, or a step of it: the first summing
// node f, the follower outputs v1 and v3 and the second summing node m.
struct LoopPoint
{
    double f, v1, m, v3;
};

// The tanh values a pass needs at a point: the followers' OTAs (h1, h3), the
// integrators' OTAs (t1, t3) and the feedback, with the feedback's argument.
struct LoopTanh
{
    double h1, t1, h3, t3, feedbackArgument, feedback;
};

// One Newton step of the whole loop at x, given its stage tanh values;
// feedbackTanh gives the feedback's tanh of its argument, which moves with
// the sample's histories. Fills in the feedback's pair.
template <typename FeedbackTanh>
LoopPoint loopStep (const London2045QSections& s, const LoopTerms& loop, const LoopPoint& x, LoopTanh& th,
                    FeedbackTanh feedbackTanh) noexcept
{
    const double cl = s.c * s.linearRange;
    const double invG2 = loop.invG2;
    const double invG4 = loop.invG4;
    const double u2 = th.t1 * cl;
    const double u4 = th.t3 * cl;
    const double v2 = (u2 + s.j[1]) * invG2;
    const double v4 = (u4 + s.j[3]) * invG4;
    const double v2s = sagged (v2, u2, s);
    const double v4s = sagged (v4, u4, s);
    th.feedbackArgument = (loop.feedbackMix * v2s + v4s) * loop.invSaturation;
    const double tf = th.feedback = feedbackTanh (th.feedbackArgument);

    const double r1 = s.g[0] * x.v1 - s.j[0] - cl * th.h1;
    const double r3 = s.g[2] * x.v3 - s.j[2] - cl * th.h3;
    const double rm = x.m - (v2s + v4s) * kMixShare;
    const double rf = x.f * loop.sumConductance
                      - (v2s * loop.dampingConductance + loop.input - loop.feedback * loop.saturation * tf);

    // Jacobian, eliminated stage by stage down to f.
    const double b1 = (1.0 - th.h1 * th.h1) * s.c;
    const double b3 = (1.0 - th.h3 * th.h3) * s.c;
    const double e2 = -(1.0 - th.t1 * th.t1) * s.c * (invG2 + sagSlope (u2, s)); // d v2s / d v1
    const double e4 = -(1.0 - th.t3 * th.t3) * s.c * (invG4 + sagSlope (u4, s)); // d v4s / d v3
    const double inv1 = 1.0 / (s.g[0] + b1);
    const double inv3 = 1.0 / (s.g[2] + b3);
    const double p1 = r1 * inv1, q1 = b1 * inv1; // dv1 = p1 + q1 df
    const double p3 = r3 * inv3, q3 = b3 * inv3; // dv3 = p3 + q3 dm
    const double invD = 1.0 / (1.0 - e4 * q3 * kMixShare);
    const double pm = (rm + (e4 * p3 + e2 * p1) * kMixShare) * invD; // dm = pm + qm df
    const double qm = e2 * q1 * kMixShare * invD;
    const double fbSlope = loop.feedback * (1.0 - tf * tf);
    const double a1 = e2 * (fbSlope * loop.feedbackMix - loop.dampingConductance);
    const double a3 = fbSlope * e4;
    const double df = clamp ((rf - a1 * p1 - a3 * (p3 + q3 * pm)) / (loop.sumConductance + a1 * q1 + a3 * q3 * qm),
                             -0.5, 0.5);
    const double dm = pm + qm * df;
    return { df, p1 + q1 * df, dm, p3 + q3 * dm };
}

// The whole loop as one Newton iteration on f, v1, m and v3. Nesting the
// stage and node solves inside the loop's iteration solves them to the last
// bit at points the loop then leaves; one joint iteration converges
// quadratically with five tanh per pass. It starts from the last sample's
// solution moved by a step of the tanh values kept there (the feedback's
// carried by its slope): no tanh, and the first full pass then starts close
// enough to be the last. Returns false when it has not settled, for the
// nested solve to take over.
bool solveJointly (London2045QSections& s, const LoopTerms& loop, LoopPoint x, London2045QLoopTanh& kept,
                   double& f, London2045QSectionSolution& out) noexcept
{
    const auto step = [&x] (const LoopPoint& d) {
        x.f -= d.f;
        x.v1 -= d.v1;
        x.m -= d.m;
        x.v3 -= d.v3;
    };
    if (kept.valid)
    {
        LoopTanh th { kept.h1, kept.t1, kept.h3, kept.t3, 0.0, 0.0 };
        step (loopStep (s, loop, x, th, [&kept] (double argument) {
            return kept.feedback + (1.0 - kept.feedback * kept.feedback) * (argument - kept.feedbackArgument);
        }));
    }
    kept.valid = false;

    for (int iteration = 0; iteration < 6; ++iteration)
    {
        LoopTanh th { fastTanh ((x.f - x.v1) * s.invLinearRange), fastTanh (-x.v1 * s.invLinearRange),
                      fastTanh ((x.m - x.v3) * s.invLinearRange), fastTanh (-x.v3 * s.invLinearRange), 0.0, 0.0 };
        const auto d = loopStep (s, loop, x, th, [] (double argument) { return fastTanh (argument); });
        step (d);
        if (! (std::abs (d.f) + std::abs (d.v1) + std::abs (d.m) + std::abs (d.v3) < kSettledStep))
            continue;

        // Settled: the last step is carried to the tanh values by their
        // slopes, exact to rounding at this size, instead of another pass.
        const auto moved = [&s] (double t, double dx) { return t + (1.0 - t * t) * dx * s.invLinearRange; };
        kept = { true, moved (th.h1, d.v1 - d.f), moved (th.t1, d.v1), moved (th.h3, d.v3 - d.m), moved (th.t3, d.v3),
                 th.feedbackArgument, th.feedback };
        const auto second = integrator (kept.t1, s.g[1], s.j[1], s);
        const auto fourth = integrator (kept.t3, s.g[3], s.j[3], s);
        out.v1 = x.v1;
        out.v2 = second.voltage;
        out.v2Sagged = second.sagged;
        out.v3 = x.v3;
        out.v4 = fourth.voltage;
        out.v4Sagged = fourth.sagged;
        s.mixNode = x.m;
        f = x.f;
        return true;
    }
    return false;
}
} // namespace

London2045QSectionSolution london2045QStageSolve (London2045QSections& s, double x) noexcept
{
    const auto [v1, s1] = london2045QStageNewton (x, s.g[0], s.j[0], s.c, s.linearRange);
    const double t1 = integratorTanh (v1, s);
    const auto second = integrator (t1, s.g[1], s.j[1], s);
    const double d2 = second.slope * s1;

    double m = s.mixNode;
    London2045QStage third {};
    double t3 = 0.0;
    bool converged = false;
    for (int iteration = 0; iteration < 5 && ! converged; ++iteration)
    {
        third = london2045QStageNewton (m, s.g[2], s.j[2], s.c, s.linearRange);
        t3 = integratorTanh (third.voltage, s);
        const auto fourth = integrator (t3, s.g[3], s.j[3], s);
        const double s4 = fourth.slope * third.slope;
        const double step = (m - (fourth.sagged + second.sagged) * kMixShare) / (1.0 - s4 * kMixShare);
        m -= step;
        if (std::abs (step) < 1e-12)
        {
            nudgeFollower (third.voltage, t3, -third.slope * step, s);
            converged = true;
        }
    }
    if (! converged)
    {
        third = london2045QStageNewton (m, s.g[2], s.j[2], s.c, s.linearRange);
        t3 = integratorTanh (third.voltage, s);
    }
    const auto fourth = integrator (t3, s.g[3], s.j[3], s);
    const double s4 = fourth.slope * third.slope;
    const double d4 = kMixShare / (1.0 - s4 * kMixShare) * s4 * d2;
    s.mixNode = m;
    return { v1, second.voltage, second.sagged, d2, third.voltage, fourth.voltage, fourth.sagged, d4,
             s1, t1, third.slope, t3, s4, converged };
}

void London2045QEe::reset() noexcept
{
    for (auto& cap : capacitors)
        cap = {};
    inputFilterState = 0.0;
    vcaState = 0.0;
    loopInput = 0.0;
    mixNode = 0.0;
    preparedRate = 0.0;
    prepared = false;
    prewarpTangent.forget();
    driftSine.forget();
    loopTanh = {};
}

double London2045QEe::process (double input, double cutoffHz, double resonance, double sampleRate,
                               double driftTime, double vcaDrive) noexcept
{
    const auto& p = *parts;
    const double fs = std::isfinite (sampleRate) ? sampleRate : 48000.0;
    const double fsEff = std::max (1000.0, fs);
    if (! prepared || std::abs (fsEff - preparedRate) > 1.0)
    {
        // A rate change keeps the signal state.
        samplePeriod = 1.0 / fsEff;
        const double t = std::tan (std::min (0.4 * fsEff, 1.5915) * kPi * samplePeriod);
        inputFilterCoefficient = t / (t + 1.0);
        const double t2 = std::tan (std::min (0.5 / (p.vcaLoad * p.vcaCapacitor) * samplePeriod, 1.35));
        vcaFilterCoefficient = t2 / (t2 + 1.0);
        preparedRate = fsEff;
        prepared = true;
        tuning.cutoffHz = std::numeric_limits<double>::quiet_NaN();
    }

    const double x = std::isfinite (input) ? clamp (input, -24.0, 24.0) : 0.0;

    // DC blocker at 1.5915 Hz.
    const double o = (x - inputFilterState) * inputFilterCoefficient + inputFilterState;
    const double hp = x - o;
    inputFilterState = clamp (2.0 * o - inputFilterState, -24.0, 24.0);
    const double hpC = clamp (hp, -13.55, 13.55);

    if (! (cutoffHz == tuning.cutoffHz && fsEff == tuning.rate))
    {
        tuning.cutoffHz = cutoffHz;
        tuning.rate = fsEff;
        tuning.transconductance = p.cutoffCeiling (cutoffHz);
        const double fEff = tuning.transconductance / p.cutoffScale * 1000.0;
        const double omega = kTwoPi * std::min (0.44 * fsEff, fEff);
        tuning.prewarp = omega > 10.0 ? omega / prewarpTangent (std::min (omega * 0.5 * samplePeriod, 1.42))
                                      : 2.0 * fsEff;
    }

    London2045QSections sections;
    sections.c = tuning.transconductance;
    sections.linearRange = p.otaLinearRange;
    sections.invLinearRange = 1.0 / p.otaLinearRange;
    sections.sagCurrent = p.sagCurrent;
    sections.mixNode = mixNode;
    const double kFb = p.resonanceGain (resonance) * p.feedbackGain;

    // No tolerance, no drift: the sine would only be multiplied by zero.
    const double w = 0.025 * tolerance;
    const double a = w == 0.0 ? 0.0 : 0.12 * w * driftSine (driftTime).sin;
    const double capacitance[4] = { (1.0 - 1.2 * w + a) * p.stageCapacitor1, (1.0 + 0.8 * w - a) * p.stageCapacitor2,
                                    (1.0 + 1.1 * w + 0.7 * a) * p.stageCapacitor3,
                                    (1.0 - 0.9 * w - 0.7 * a) * p.stageCapacitor4 };

    for (int k = 0; k < 4; ++k)
    {
        sections.g[k] = tuning.prewarp * capacitance[k];
        sections.j[k] = sections.g[k] * capacitors[k].voltage + capacitors[k].current;
    }

    const double sat = p.feedbackSaturation;
    const double invSat = 1.0 / sat;
    const double dampingConductance = 1.0 / p.dampingResistor;
    const double input1 = hpC / p.inputResistor;
    double f = loopInput;
    London2045QSectionSolution v {};
    const LoopTerms loop { p.sumConductance, dampingConductance, input1, kFb, sat, invSat, p.feedbackMix,
                           1.0 / sections.g[1], 1.0 / sections.g[3] };
    bool converged = solveJointly (sections, loop, { loopInput, capacitors[0].voltage, mixNode, capacitors[2].voltage },
                                   loopTanh, f, v);
    v.mixConverged = converged;
    for (int iteration = 0; iteration < 7 && ! converged; ++iteration)
    {
        v = london2045QStageSolve (sections, f);
        const double t = fastTanh (clamp ((p.feedbackMix * v.v2Sagged + v.v4Sagged) * invSat, -15.0, 15.0));
        const double residual = f * p.sumConductance - (v.v2Sagged * dampingConductance + input1 - kFb * sat * t);
        const double slope = p.sumConductance
                             - (v.d2 * dampingConductance - kFb * (1.0 - t * t) * (p.feedbackMix * v.d2 + v.d4));
        double step = std::isfinite (slope) && std::abs (slope) > 1e-9 ? residual / slope : 0.5 * residual;
        step = clamp (step, -0.5, 0.5);
        f -= step;
        converged = std::abs (step) < 1e-12 && std::abs (residual) < 1e-12;
        if (converged && v.mixConverged)
            nudgeSections (v, sections, -step);
    }
    if (! converged || ! v.mixConverged)
        v = london2045QStageSolve (sections, f);
    loopInput = clamp (f, -8.0, 8.0);
    mixNode = clamp (sections.mixNode, -8.0, 8.0);

    const double solved[4] = { v.v1, v.v2, v.v3, v.v4 };
    for (int k = 0; k < 4; ++k)
    {
        auto& cap = capacitors[k];
        cap.current = clamp ((solved[k] - cap.voltage) * sections.g[k] - cap.current, -1.0, 1.0);
        cap.voltage = clamp (solved[k], -15.0, 15.0);
    }

    const double y = v.v4Sagged;
    double result;
    if (! vcaIn)
        result = clamp (y * p.outputScale, -13.55, 13.55);
    else
    {
        const double g = vcaDrive <= 0.615 ? 0.0 : (vcaDrive - 0.615) / (p.vcaDriveResistor2 + p.vcaDriveResistor1);
        const double tv = fastTanh (clamp (y * p.vcaInputRatio / p.vcaLinearRange, -15.0, 15.0));
        const double target = tv * g * p.vcaCurrentGain * p.vcaLinearRange * p.vcaLoad;
        const double wv = vcaState + (target - vcaState) * vcaFilterCoefficient;
        vcaState = clamp (2.0 * wv - vcaState, -20.0, 20.0);
        result = clamp (wv, -13.55, 13.55);
    }

    if (! std::isfinite (result))
    {
        reset();
        return 0.0;
    }
    return result;
}
} // namespace qel

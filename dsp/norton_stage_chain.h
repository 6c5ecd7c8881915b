#pragma once

// The four integrator stages' solve, written once for one record (T = double)
// and for both channel records in lockstep (T = LanePair). A lane whose
// Newton pass has stopped is frozen while the other goes on, and a lane the
// closed-form pair does not cover takes the scalar long way on its own, so
// each lane gives exactly what the scalar solve gives on that record.

#include "norton_amp.h"
#include "ota_pair_lanes.h"

namespace qel
{
// One Newton pass of a Norton stage: its pair at the given input, the current
// balance against the mirrored pair current, and the step on the stage
// output. The pair's closed form, its tail correction, the mirror's roll-off
// and the step each end in a division; taken over one common denominator
// they need one on the way to the step (the pair's currents follow off that
// path). Only where the closed form holds and the mirror is neither off nor
// limited; elsewhere valid is false and the caller takes the long way.
template <typename T>
struct NortonStagePassOf
{
    MaskOf<T> valid;
    T step;
    T base1, base2, transconductance;
    T denominator; // max (g_m x feedback + g_c, 1e-12)
};
using NortonStagePass = NortonStagePassOf<double>;

template <typename T, typename Pair>
[[gnu::always_inline]] inline NortonStagePassOf<T> nortonStagePass (OtaPairInputOf<T> in, T balanceWithoutPair,
                                                                    double feedback, T gc, double mirrorRatio,
                                                                    const Pair& k, const NortonAmpModel& amp,
                                                                    const NortonPairCurves& curves) noexcept
{
    const auto shares = nortonPairShares (in.x, curves);
    const T share1 = shares.share1;
    // ln cosh = t + remainder, and t is known before the table is read: what
    // follows is linear in the remainder on top of terms taken from t.
    const T remainder = shares.remainder;
    const T i1Base = (k.nominalCurrent + in.drive * k.driveConductance) + shares.t * k.lnCoshCurrent;
    const T relBase = in.drive * k.driveRelative + shares.t * k.lnCoshRelative;
    const T i1 = i1Base + remainder * k.lnCoshCurrent;
    const T rel = relBase + remainder * k.lnCoshRelative;

    // e = (Vt + R i1)(1 + 2 rel / 3): the tail correction's denominator; the
    // currents below are all scaled by it.
    const T e = ((k.thermalVoltage + k.tailResistance * i1Base) + remainder * (k.tailResistance * k.lnCoshCurrent))
                * ((1.0 + relBase * (2.0 / 3.0)) + remainder * (k.lnCoshRelative * (2.0 / 3.0)));
    const T totalE = i1 * (e + (k.halfThermalVoltage * rel) * rel);
    const T share2 = 1.0 - share1;
    const T collector1E = totalE * (share1 * k.alpha1);
    const T collector2E = totalE * (share2 * k.alpha2);
    const T gmE = k.transconductanceScale * totalE * (share1 * share2);

    // Mirror knee = 1 + 500 c1 and its denominator knee + 48000 c1^2, times e and e^2.
    const T kneeE = e + 500.0 * collector1E;
    const T mirrorDenominatorE2 = e * kneeE + 48000.0 * (collector1E * collector1E);
    const T stageDenominatorE = gmE * feedback + gc * e;
    const T numerator = (collector2E + e * balanceWithoutPair) * mirrorDenominatorE2
                        - e * (mirrorRatio * collector1E) * kneeE;
    const T step = numerator / (stageDenominatorE * mirrorDenominatorE2);

    const MaskOf<T> valid = shares.valid & (laneAbs (rel) <= 0.3) & (i1 > 1e-12) & (collector1E > 0.0)
                       & (collector1E <= 0.2 * amp.outputCurrentLimit * e) & (stageDenominatorE > 1e-12 * e);
    const T inverseE = 1.0 / e;
    const T total = totalE * inverseE;
    const T gm = gmE * inverseE;
    return { valid, step, total * share1 * (1.0 - k.alpha1), total * share2 * (1.0 - k.alpha2), gm,
             gm * feedback + gc };
}

// The long way of one stage pass on one record: the pair solved in full and
// the mirror with its limit.
inline NortonStagePass nortonStagePassLongWay (OtaPairInput input, double vB1, double vB2, double balanceWithoutPair,
                                               double feedback, double gc, double mirrorRatio,
                                               const OtaPairConstants& k, const NortonAmpModel& amp,
                                               const NortonPairCurves& curves) noexcept
{
    const auto pair = nortonPairAt (input, vB1, vB2, k, curves);
    const double gm = pair.transconductance;
    const double denominator = std::max (gm * feedback + gc, 1e-12);
    // step = (balance - mirror) / denominator, with one division.
    const double balance = pair.collector2 + balanceWithoutPair;
    const auto mirror = nortonMirrorFraction (pair.collector1, mirrorRatio, amp);
    return { false, (balance * mirror.denominator - mirror.numerator) / (denominator * mirror.denominator), pair.base1,
             pair.base2, gm, denominator };
}

// The chain's inputs of two records (same network, tolerance and rate), the
// per-sample ones lane by lane.
struct NortonStageChainLanes
{
    const double* nodeResistanceA;
    const double* nodeResistanceB;
    const double* feedbackCoefficient;
    const double* stageBiasCurrent;
    const double* interstageConductance;
    const double* nodeOffsetA;
    double stageReference;
    double integratorInputVoltage;
    double openLoopConductance;
    double openLoopOffset;
    double mirrorRatio[4];
    SoftClampShape output;
    OtaPairLanes stagePairs[4];
    const NortonPairCurves* curves;
    const NortonAmpModel* amp;
    LanePair capConductance[4];
    LanePair capHistory[4];
    double slewUp, slewDown;
    LanePair previousVoltages[4];
};

inline NortonStageChainLanes loadNortonChainLanes (const NortonStageChainInputs& a,
                                                   const NortonStageChainInputs& b) noexcept
{
    NortonStageChainLanes in;
    in.nodeResistanceA = a.nodeResistanceA;
    in.nodeResistanceB = a.nodeResistanceB;
    in.feedbackCoefficient = a.feedbackCoefficient;
    in.stageBiasCurrent = a.stageBiasCurrent;
    in.interstageConductance = a.interstageConductance;
    in.nodeOffsetA = a.nodeOffsetA;
    in.stageReference = a.stageReference;
    in.integratorInputVoltage = a.integratorInputVoltage;
    in.openLoopConductance = a.openLoopConductance;
    in.openLoopOffset = a.openLoopOffset;
    in.output = a.output;
    in.curves = a.curves;
    in.amp = a.amp;
    in.slewUp = a.slewUp;
    in.slewDown = a.slewDown;
    for (int i = 0; i < 4; ++i)
    {
        in.mirrorRatio[i] = a.mirrorRatio[i];
        in.stagePairs[i] = loadOtaPairLanes (a.stagePairs[i], b.stagePairs[i]);
        in.capConductance[i] = { a.capConductance[i], b.capConductance[i] };
        in.capHistory[i] = { a.capHistory[i], b.capHistory[i] };
        in.previousVoltages[i] = { a.previousVoltages[i], b.previousVoltages[i] };
    }
    return in;
}

// The long way on the lanes that need it.
inline void takeLongWay (NortonStagePass& pass, OtaPairInput input, double vB1, double vB2, double balanceWithoutPair,
                         double feedback, double gc, double mirrorRatio, const OtaPairConstants& k,
                         const NortonAmpModel& amp, const NortonPairCurves& curves) noexcept
{
    if (! pass.valid)
        pass = nortonStagePassLongWay (input, vB1, vB2, balanceWithoutPair, feedback, gc, mirrorRatio, k, amp, curves);
}

[[gnu::noinline]] inline void takeLongWayPerLane (NortonStagePassOf<LanePair>& pass, OtaPairInputLanes input,
                                                   LanePair vB1, LanePair vB2, LanePair balanceWithoutPair,
                                                   double feedback, LanePair gc, double mirrorRatio,
                                                   const OtaPairLanes& k, const NortonAmpModel& amp,
                                                   const NortonPairCurves& curves) noexcept
{
    for (int lane = 0; lane < 2; ++lane)
    {
        if (pass.valid[lane])
            continue;
        const auto one = nortonStagePassLongWay ({ input.x[lane], input.drive[lane] }, vB1[lane], vB2[lane],
                                                 balanceWithoutPair[lane], feedback, gc[lane], mirrorRatio,
                                                 pairOfLane (k, lane), amp, curves);
        pass.step.set (lane, one.step);
        pass.base1.set (lane, one.base1);
        pass.base2.set (lane, one.base2);
        pass.transconductance.set (lane, one.transconductance);
        pass.denominator.set (lane, one.denominator);
    }
}

[[gnu::always_inline]] inline void takeLongWay (NortonStagePassOf<LanePair>& pass, OtaPairInputLanes input,
                                                LanePair vB1, LanePair vB2, LanePair balanceWithoutPair,
                                                double feedback, LanePair gc, double mirrorRatio,
                                                const OtaPairLanes& k, const NortonAmpModel& amp,
                                                const NortonPairCurves& curves) noexcept
{
    if (! allLanes (pass.valid))
        takeLongWayPerLane (pass, input, vB1, vB2, balanceWithoutPair, feedback, gc, mirrorRatio, k, amp, curves);
}

// Solves the stages in order with passes Newton steps each; stage 0 is driven
// by its A and B node voltages driveA and driveB. slope is d(input pair
// current)/dy on entry; the returned value is d(stage 3 output)/dy.
template <typename T, typename Inputs>
T solveNortonStageChainOf (const Inputs& in, T* voltages, T* baseCurrentsA, T* baseCurrentsB, T driveA, T driveB,
                           T slope, int passes) noexcept
{
    const NortonAmpModel& amp = *in.amp;
    const NortonPairCurves& curves = *in.curves;
    for (int i = 0; i < 4; ++i)
    {
        // A-node drive c = upstreamGain x upstream + aOffset: the previous
        // stage's output through the interstage resistor (stage 0: as given).
        const T upstream = i == 0 ? T (0.0) : voltages[i - 1];
        const double upstreamGain = i == 0 ? 0.0 : in.interstageConductance[i] * in.nodeResistanceA[i];
        const T aOffset = i == 0 ? driveA : T (in.nodeOffsetA[i]);
        const T d = i == 0 ? driveB : T (in.stageReference);
        const double mu = in.mirrorRatio[i];
        const auto& stagePair = in.stagePairs[i];
        const double feedback = in.feedbackCoefficient[i];
        const double rA = in.nodeResistanceA[i];
        const double rB = in.nodeResistanceB[i];
        const T gc = in.capConductance[i];
        // Everything in the stage's current balance that does not move with v
        // or the pair: bias, input bias, capacitor history, open-loop offset.
        const T fixedCurrent = in.stageBiasCurrent[i] - amp.inputBiasCurrent - in.capHistory[i]
                               - in.integratorInputVoltage * gc - in.openLoopOffset * in.openLoopConductance;
        const T currentPerVolt = gc + in.openLoopConductance;

        // The pair's input is linear in its A base, which moves with the
        // upstream output and with v: both terms join last, off the chain.
        const T xPerVolt = feedback * stagePair.halfInverseThermalVoltage;
        const double drivePerVolt = 0.5 * feedback;
        const T upstreamDrive = upstreamGain * upstream;
        const T xFromUpstream = upstreamGain * stagePair.halfInverseThermalVoltage * upstream;

        T v = voltages[i];
        T denominator = 1e-12, gm = 0.0;
        auto active = allTrue<T>();
        for (int pass = 0; pass < passes; ++pass)
        {
            const T aFixed = aOffset + rA * baseCurrentsA[i];
            const T b = d + rB * baseCurrentsB[i];
            const auto atRest = otaPairInput (aFixed, b, stagePair);
            const OtaPairInputOf<T> input { (atRest.x - xFromUpstream) - xPerVolt * v,
                                            (atRest.drive - 0.5 * upstreamDrive) - drivePerVolt * v };
            const T balanceWithoutPair = v * currentPerVolt + fixedCurrent;
            auto fast = nortonStagePass<T> (input, balanceWithoutPair, feedback, gc, mu, stagePair, amp, curves);
            takeLongWay (fast, input, feedback * v + upstreamDrive + aFixed, b, balanceWithoutPair, feedback, gc, mu,
                         stagePair, amp, curves);
            baseCurrentsA[i] = whereActive (active, fast.base1, baseCurrentsA[i]);
            baseCurrentsB[i] = whereActive (active, fast.base2, baseCurrentsB[i]);
            gm = whereActive (active, fast.transconductance, gm);
            denominator = whereActive (active, fast.denominator, denominator);
            const T step = clampRarely (fast.step, 1.5);
            v = whereActive (active, v - step, v);
            active = active & ! (laneAbs (step) < 1e-7);
            if (! anyLane (active))
                break;
        }

        const T numerator = i == 0 ? (in.nodeResistanceB[0] + in.nodeResistanceA[0]) * slope * gm
                                   : in.nodeResistanceA[i] * in.interstageConductance[i] * gm * slope;

        const T rise = v - in.previousVoltages[i];
        const auto up = rise > in.slewUp;
        const auto down = rise < in.slewDown;
        v = selectRarely (up, in.previousVoltages[i] + in.slewUp,
                          selectRarely (down, in.previousVoltages[i] + in.slewDown, v));
        const auto out = softClampWithSlopeOf (v, in.output);
        voltages[i] = out.value;
        slope = -numerator / denominator * selectRarely (up | down, T (0.0), out.slope);
    }
    return slope;
}
} // namespace qel

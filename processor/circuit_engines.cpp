/*
 * Puts the processor's engine records and their post stages into known states. prepare starts
 * every record from rest, writes fixed per-channel noise seeds and derives the fallback rates from
 * the host rate; the narrower resets clear only the records that a lineage change, an EE restart,
 * the end of EE-only mode or the first use of lineage 1 affects. The two setters copy the block's
 * variant, revision and tolerance into each record that reads them. All state lives in
 * CircuitEngines; these functions only write it.
 */
#include "processor/circuit_engines.h"

#include <algorithm>

namespace qel
{
namespace
{
// The Victoria EE is one record for both channels, so its two internal states and the two VA
// states kept beside it are cleared together.
void clearSvfStates (Victoria8VSvfEe& ee, VictoriaSvfState (&va)[2]) noexcept
{
    ee.svfStates[0] = ee.svfStates[1] = {};
    va[0] = va[1] = {};
}
} // namespace

void CircuitEngines::prepare (double hostSampleRate) noexcept
{
    // Fixed seeds per channel, so a prepared processor always sounds the same.
    constexpr std::uint64_t vaSeed = 0x56414B333530ULL;
    constexpr std::uint64_t eeSeed = 0x45454B333530ULL;
    for (int c = 0; c < 2; ++c)
    {
        // The seed is written after reset, so whatever reset does to the record, this seed is the
        // one the channel starts from.
        vaCores[c].reset();
        // Adding the channel index gives the two channels different noise streams: channel 0 gets
        // vaSeed and channel 1 gets vaSeed + 1.
        vaCores[c].noiseState = vaSeed + (std::uint64_t) c;
        inagiK35Ee[c].reset();
        inagiK35Ee[c].noiseState = eeSeed + (std::uint64_t) c;
    }

    for (int c = 0; c < 2; ++c)
    {
        needham4012LEe[c].reset();
        hartwell4072Ee[c].reset();
        needham4023BEe[c].reset();
        needham4035LEe[c].reset();
        hartwell4075NEe[c].reset();
        postHighPass[c] = {};
    }

    // Only used when an engine is called without a rate, which the processor never does.
    const double fallbackRate = std::max (4.0 * hostSampleRate, 8000.0);
    for (int c = 0; c < 2; ++c)
    {
        tama2069Ee[c].fallbackRate = fallbackRate;
        tama2069Ee[c].reset();
        london2045QEe[c].reset();
        suginami307Ee[c].fallbackRate = fallbackRate;
        suginami307Ee[c].reset();
    }
    victoriaSvfEe.fallbackRate = fallbackRate;
    clearSvfStates (victoriaSvfEe, victoriaSvfStates);

    for (int c = 0; c < 2; ++c)
    {
        vaHighPass1[c] = vaHighPass2[c] = 0.0;
        vaSaturator1[c] = vaSaturator2[c] = eeSaturator1[c] = eeSaturator2[c] = {};
    }
}

// Leaves the Needham and Hartwell records, the post high-passes and the saturators as they are.
void CircuitEngines::resetOnLineageChange() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        vaCores[c].reset();
        tama2069Ee[c].reset();
        london2045QEe[c].reset();
        inagiK35Ee[c].reset();
        suginami307Ee[c].reset();
    }
    clearSvfStates (victoriaSvfEe, victoriaSvfStates);
}

// Clears every EE record, the post high-passes and the EE saturators, but not the VA cores, VA
// high-passes or VA saturators.
void CircuitEngines::resetEeEngines() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        needham4012LEe[c].reset();
        hartwell4072Ee[c].reset();
        needham4023BEe[c].reset();
        needham4035LEe[c].reset();
        hartwell4075NEe[c].reset();
        postHighPass[c] = {};
        tama2069Ee[c].reset();
    }
    clearSvfStates (victoriaSvfEe, victoriaSvfStates);
    for (int c = 0; c < 2; ++c)
    {
        london2045QEe[c].reset();
        inagiK35Ee[c].reset();
        suginami307Ee[c].reset();
        eeSaturator1[c] = eeSaturator2[c] = {};
    }
}

// Only channel 1 is touched; channel 0's VA kept running in EE-only mode.
void CircuitEngines::resetRightVa() noexcept
{
    vaCores[1].reset();
    vaHighPass1[1] = vaHighPass2[1] = 0.0;
    vaSaturator1[1] = vaSaturator2[1] = {};
}

// Zeroes the high-pass states only; the saturators keep their state.
void CircuitEngines::clearLineage1HighPasses() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        vaHighPass1[c] = vaHighPass2[c] = 0.0;
        postHighPass[c] = {};
    }
}

void CircuitEngines::setVaVariantAndTolerance (int variant, double tolerance) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        // Clamped to 0..14, the range engineVariant returns; for example, 20 becomes 14 and -1
        // becomes 0.
        vaCores[c].variant = static_cast<EngineVariant> (std::clamp (variant, 0, 14));
        vaCores[c].stageTolerance = tolerance;
        tama2069Ee[c].tolerance = tolerance;
        suginami307Ee[c].tolerance = tolerance;
    }
    victoriaSvfEe.tolerance = tolerance;
}

void CircuitEngines::configureEe (int variant, int revision, double tolerance) noexcept
{
    // Any variant other than hartwell4072MN selects the N network.
    const Hartwell4072Network& network =
        variant == hartwell4072MN ? getHartwell4072MNNetwork() : getHartwell4072NNetwork();
    for (int c = 0; c < 2; ++c)
    {
        needham4012LEe[c].tolerance = tolerance;
        // The record is reset only when its network actually changes, so a call with the same
        // variant each block keeps its state, while a switch of network starts it from rest.
        if (hartwell4072Ee[c].network != &network)
        {
            hartwell4072Ee[c].network = &network;
            hartwell4072Ee[c].reset();
        }
        hartwell4072Ee[c].tolerance = tolerance;
        needham4023BEe[c].tolerance = tolerance;
        needham4035LEe[c].tolerance = tolerance;
        hartwell4075NEe[c].tolerance = tolerance;
        london2045QEe[c].tolerance = tolerance;
        london2045QEe[c].vcaIn = variant == london2045VcaIn;
        inagiK35Ee[c].tolerance = tolerance;
        // A revision outside 0..2 is clamped; for example, 5 becomes 2.
        inagiK35Ee[c].revision = std::clamp (revision, 0, 2);
    }
}
} // namespace qel

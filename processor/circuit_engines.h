#pragma once

// Every engine record the processor owns, two channels each (the Victoria EE
// is one record for both), with the post stages of the VA and EE paths and
// the resets that start them from rest.

#include "processor/adaa_saturator.h"

#include "dsp/hartwell4072_ee.h"
#include "dsp/hartwell4075n_ee.h"
#include "dsp/inagi_k35_ee.h"
#include "dsp/london2045q_ee.h"
#include "dsp/needham4012l_ee.h"
#include "dsp/needham4023b_ee.h"
#include "dsp/needham4035l_ee.h"
#include "dsp/post_vcf_high_pass.h"
#include "dsp/suginami307_ee.h"
#include "dsp/tama2069.h"
#include "dsp/va_core.h"
#include "dsp/victoria_svf.h"

namespace qel
{
struct CircuitEngines
{
    VaCore vaCores[2];
    Needham4012LEe needham4012LEe[2];
    Hartwell4072Ee hartwell4072Ee[2];
    Needham4023BEe needham4023BEe[2];
    Needham4035LEe needham4035LEe[2];
    Hartwell4075NEe hartwell4075NEe[2];
    PostVcfHighPass postHighPass[2];
    Tama2069Ee tama2069Ee[2]; // ladderStates hold the 2069 VA ladder
    Victoria8VSvfEe victoriaSvfEe;
    VictoriaSvfState victoriaSvfStates[2];
    London2045QEe london2045QEe[2];
    InagiK35Ee inagiK35Ee[2];
    Suginami307Ee suginami307Ee[2];

    // Post stages of the VA path (lineages 0 and 1) and the lineage-0 EE path.
    double vaHighPass1[2] {};
    double vaHighPass2[2] {};
    AdaaTanhState vaSaturator1[2];
    AdaaTanhState vaSaturator2[2];
    AdaaTanhState eeSaturator1[2];
    AdaaTanhState eeSaturator2[2];

    // The VA high-pass coefficients of lineage 1: both channels share them,
    // and they hold while the knob and the rate do (two tangents a sample otherwise).
    struct HighPassCoefficients
    {
        double hpf = -1.0;
        double rate = 0.0;
        bool twoPole = false;
        double main = 0.0;
        double second = 0.0;
    };
    HighPassCoefficients vaHighPassCoefficients;

    // The 2069 VA ladder's stage gain, kept while cutoff, bank and rate hold.
    struct LadderGain
    {
        double cutoffHz = -1.0;
        double rate = 0.0;
        bool cap82 = false;
        double G = 0.0;
    };
    LadderGain tama2069VaGain;

    // Every record at rest, with fixed noise seeds; fallback rates from the host rate.
    void prepare (double hostSampleRate) noexcept;

    // A new lineage: the engines that lineages share or that carry no
    // per-lineage reset of their own start from rest.
    void resetOnLineageChange() noexcept;

    // EE processing starts or the circuit changes under it.
    void resetEeEngines() noexcept;

    // The right channel's VA after EE-only mode, where it did not run.
    void resetRightVa() noexcept;

    // The lineage-1 high-passes when that lineage comes into use.
    void clearLineage1HighPasses() noexcept;

    // Block switches every engine that uses them gets, whatever runs.
    void setVaVariantAndTolerance (int variant, double tolerance) noexcept;

    // Switches of the EE records, written while EE runs.
    void configureEe (int variant, int revision, double tolerance) noexcept;
};
} // namespace qel

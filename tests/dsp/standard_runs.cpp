/*
 * Builds the fixed, named list of engine runs that the reference dump writes out. Each entry's run
 * function builds a fresh engine, sets its tolerance and any options, and feeds it the standard
 * signal through runStandard. Repeated calls to run() therefore all start from the same state. The
 * list is built once, on the first call to standardRuns(), but no run is computed until its run()
 * is called. Most engines get a drift time that grows by 0.11/rate per sample, so it reaches about
 * 0.11 after the one-second run.
 */
#include "standard_runs.h"

#include "hartwell4072_ee.h"
#include "hartwell4075n_ee.h"
#include "inagi_k35_ee.h"
#include "k35_307_drive.h"
#include "london2045q_ee.h"
#include "needham4012l_ee.h"
#include "needham4023b_ee.h"
#include "needham4035l_ee.h"
#include "post_vcf_high_pass.h"
#include "standard_signal.h"
#include "suginami307_ee.h"
#include "tama2069.h"
#include "va_core.h"
#include "va_variant_names.h"
#include "victoria_svf.h"

namespace qel::test
{
namespace
{
constexpr double kResonance = 0.5;
constexpr double kTolerance = 0.5;

// Feeds one second of the standard signal through tick(input, cutoffHz, rate).
template <typename Tick>
std::vector<double> runStandard (Tick&& tick)
{
    StandardSignal signal;
    // The run is exactly one second long, because the sample count equals the sample rate,
    // truncated to a whole number: 192000 Hz gives 192000 samples.
    const auto n = static_cast<std::size_t> (signal.sampleRate());
    std::vector<double> y (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto s = signal.next();
        // The signal's own rate is passed on every sample, so each engine's rate always matches
        // the rate the signal was generated at.
        y[i] = tick (s.input, s.cutoffHz, signal.sampleRate());
    }
    return y;
}
} // namespace

const std::vector<StandardRun>& standardRuns()
{
    // The list is built by a lambda that is called at once, so the static vector is initialised
    // only once and later calls reuse it.
    static const std::vector<StandardRun> runs = [] {
        std::vector<StandardRun> r;
        // Miller biquad and 2045 EE engines (drift time runs with the signal)
        r.push_back ({ "Needham4023BEe/default", [] {
                          Needham4023BEe e;
                          e.tolerance = kTolerance;
                          // The normalisation is read before the run starts, and every output
                          // sample is divided by it.
                          const double norm = e.parts->outputNormalisation;
                          double drift = 0.0;
                          return runStandard ([&] (double d, double fc, double rate) {
                              // At 192000 Hz each step adds about 5.73e-7, so drift advances with
                              // the signal rather than being fixed.
                              drift += 0.11 / rate;
                              return e.process (3.0 * d, fc, kResonance, rate, drift) / norm;
                          });
                      } });
        // This adds two entries, with and without vcaIn, and each entry's name is chosen from the
        // flag it captures.
        for (const bool vcaIn : { false, true })
            r.push_back ({ vcaIn ? "London2045QEe/vcaIn" : "London2045QEe/default", [vcaIn] {
                              London2045QEe e;
                              e.tolerance = kTolerance;
                              e.vcaIn = vcaIn;
                              // The input is multiplied by g and the output divided by g, so the
                              // result is back in the signal's units.
                              const double g = e.parts->inputGain;
                              double drift = 0.0;
                              return runStandard ([&] (double d, double fc, double rate) {
                                  drift += 0.11 / rate;
                                  return e.process (d * g, fc, kResonance, rate, drift, 5.56) / g;
                              });
                          } });

        // Victoria VA, Victoria EE, 2069 EE, post-VCF high-pass
        r.push_back ({ "VictoriaSvfVa/lowPass", [] {
                          VictoriaSvfState state;
                          return runStandard ([&] (double d, double fc, double rate) {
                              // The sample period (1/rate) is passed here rather than the rate.
                              return processVictoriaSvf (state, d, fc, kResonance, lowPass, 1.0 / rate, 40000.0);
                          });
                      } });
        r.push_back ({ "VictoriaSvfEe/default", [] {
                          Victoria8VSvfEe engine;
                          engine.tolerance = kTolerance;
                          double drift = 0.0;
                          return runStandard ([&] (double d, double fc, double rate) {
                              // The engine processes left and right in place; both are fed the
                              // same sample, and only left is returned.
                              double left = d, right = d;
                              drift += 0.11 / rate;
                              engine.process (left, right, fc, kResonance, lowPass, false, 0.0, 1.0, rate, drift, false);
                              return left;
                          });
                      } });
        r.push_back ({ "Tama2069Ee/rev0", [] {
                          Tama2069Ee engine;
                          engine.tolerance = kTolerance;
                          double drift = 0.0;
                          return runStandard ([&] (double d, double fc, double rate) {
                              drift += 0.11 / rate;
                              // The input is scaled by 2.5 × 1.05 and the output by 3.25. The last
                              // argument evaluates to 0.75/3.75 = 0.2.
                              return 3.25 * engine.process (2.5 * d * 1.05, 0.0, fc, kResonance, true, 1.0, rate, drift, 0,
                                                            (1.0 - 0.25) / 3.75);
                          });
                      } });
        // The swept cutoff drives the high-pass corner.
        r.push_back ({ "PostVcfHighPass/twoPole", [] {
                          PostVcfHighPass hp;
                          // The first argument, true, together with the run's name, selects the
                          // two-pole form.
                          return runStandard ([&] (double d, double fc, double rate) { return hp.process (true, d, fc, rate); });
                      } });

        // Hartwell Norton cascades, with the processor's input and output scaling.
        const auto hartwell4072 = [] (const Hartwell4072Network& network) {
            Hartwell4072Ee e;
            // The engine keeps only a pointer to the network, so the network passed in must stay
            // alive for the whole run.
            e.network = &network;
            e.tolerance = kTolerance;
            // reset() is called only after the network and tolerance have been set.
            e.reset();
            return runStandard ([&] (double x, double fc, double rate) {
                // Input ×5 and output ×0.2 multiply to 1, so a linear response keeps unit scale.
                return 0.2 * e.process (5.0 * x, fc, kResonance, rate, 0.0);
            });
        };
        // The helper is captured by value because the run function outlives the builder lambda in
        // which the helper is a local.
        r.push_back ({ "Hartwell4072Ee/4072N", [=] { return hartwell4072 (getHartwell4072NNetwork()); } });
        r.push_back ({ "Hartwell4072Ee/4072MN", [=] { return hartwell4072 (getHartwell4072MNNetwork()); } });
        r.push_back ({ "Hartwell4075NEe/default", [] {
                          Hartwell4075NEe e;
                          e.tolerance = kTolerance;
                          // The reciprocal is computed once, so each sample costs a multiply
                          // instead of a divide.
                          const double scale = 1.0 / e.network->outputNormalisation;
                          return runStandard ([&] (double x, double fc, double rate) {
                              return e.process (3.0 * x, fc, kResonance, rate, 0.0) * scale;
                          });
                      } });

        // Transistor-ladder EE engines (input and output at the processor's scaling)
        r.push_back ({ "Needham4012LEe/default", [] {
                          Needham4012LEe e;
                          e.tolerance = kTolerance;
                          return runStandard ([&] (double x, double fc, double rate) {
                              return 0.2 * e.process (5.0 * x, fc, kResonance, rate, 0.0);
                          });
                      } });
        r.push_back ({ "Needham4035LEe/default", [] {
                          Needham4035LEe e;
                          e.tolerance = kTolerance;
                          return runStandard ([&] (double x, double fc, double rate) {
                              return e.process (3.0 * x, fc, kResonance, rate, 0.0) / e.parts->outputNormalisation;
                          });
                      } });

        // K35 and 307 EE
        for (const auto& [name, revision] : { std::pair { "lpf", 0 }, std::pair { "dual", 1 }, std::pair { "hpf", 2 } })
            r.push_back ({ std::string ("Suginami307Ee/") + name, [revision] {
                              // revision is captured by value, since the loop's binding ends
                              // before run() is called. Here it is passed to the tick on every
                              // sample rather than stored on the engine.
                              Suginami307Ee e;
                              e.tolerance = kTolerance;
                              return runStandard ([&] (double d, double fc, double rate) {
                                  return suginami307Tick (e, revision, d, fc, kResonance, rate);
                              });
                          } });
        for (const auto& [name, revision] : { std::pair { "vcaIn", 0 }, std::pair { "c32Direct", 1 }, std::pair { "studioMod", 2 } })
            r.push_back ({ std::string ("InagiK35Ee/") + name, [revision] {
                              InagiK35Ee e;
                              // Unlike the 307 runs, the K35 revision is stored on the engine
                              // before the run starts.
                              e.revision = revision;
                              e.tolerance = kTolerance;
                              return runStandard ([&] (double d, double fc, double rate) {
                                  return inagiK35Tick (e, d, fc, kResonance, rate);
                              });
                          } });

        // VaCore: every variant, driven input unscaled
        for (std::uint32_t v = 0; v < kVaVariantNames.size(); ++v)
            r.push_back ({ "VaCore/" + std::string (kVaVariantNames[v]), [v] {
                              VaCore core;
                              // Variant v's name comes from kVaVariantNames[v], so the order of
                              // the name table must match the EngineVariant values.
                              core.variant = static_cast<EngineVariant> (v);
                              core.stageTolerance = kTolerance;
                              return runStandard ([&core] (double input, double cutoffHz, double rate) {
                                  return core.process (input, cutoffHz, kResonance, rate, 0.0);
                              });
                          } });
        return r;
    }();
    // The returned reference points at the static vector, so it stays valid for the rest of the
    // program.
    return runs;
}
} // namespace qel::test

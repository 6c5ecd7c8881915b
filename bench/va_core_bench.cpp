// Every VA core variant on the standard signal, stage tolerance 0.5; the
// driven input goes in unscaled.
//
// VaCorePair: every variant's two channel records in one call, the
// right channel at 0.8 of the left's level (the lanes then stop their
// solves at different passes now and then). Its ns_per_tick is one tick of
// both records: against twice VaCore's.

#include "engine_bench.h"
#include "va_core.h"
#include "va_variant_names.h"

#include <cstdint>
#include <string>

namespace
{
qel::VaCore configuredCore (std::uint32_t variant)
{
    qel::VaCore core;
    core.variant = static_cast<qel::EngineVariant> (variant);
    core.stageTolerance = 0.5;
    return core;
}

struct CorePair
{
    qel::VaCore left, right;
};

const bool registered = [] {
    for (std::uint32_t v = 0; v < qel::test::kVaVariantNames.size(); ++v)
        qel::bench::registerEngine (
            "VaCore/" + std::string (qel::test::kVaVariantNames[v]), [v] { return configuredCore (v); },
            [] (qel::VaCore& core, double input, double cutoffHz, double resonance, double rate) {
                return core.process (input, cutoffHz, resonance, rate, 0.0);
            });
    for (std::uint32_t v = 0; v < qel::test::kVaVariantNames.size(); ++v)
        qel::bench::registerEngine (
            "VaCorePair/" + std::string (qel::test::kVaVariantNames[v]),
            [v] { return CorePair { configuredCore (v), configuredCore (v) }; },
            [] (CorePair& pair, double input, double cutoffHz, double resonance, double rate) {
                const qel::LanePair y = qel::VaCore::processPair (pair.left, pair.right, { input, 0.8 * input },
                                                                cutoffHz, resonance, rate, 0.0);
                return y[0] + y[1];
            });
    return true;
}();
} // namespace

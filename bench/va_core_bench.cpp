// Every VA core variant on the standard signal, stage tolerance 0.5; the
// driven input goes in unscaled.

#include "engine_bench.h"
#include "va_core.h"
#include "va_variant_names.h"

#include <cstdint>
#include <string>

namespace
{
const bool registered = [] {
    for (std::uint32_t v = 0; v < qel::test::kVaVariantNames.size(); ++v)
        qel::bench::registerEngine (
            "VaCore/" + std::string (qel::test::kVaVariantNames[v]),
            [v] {
                qel::VaCore core;
                core.variant = static_cast<qel::EngineVariant> (v);
                core.stageTolerance = 0.5;
                return core;
            },
            [] (qel::VaCore& core, double input, double cutoffHz, double resonance, double rate) {
                return core.process (input, cutoffHz, resonance, rate, 0.0);
            });
    return true;
}();
} // namespace

#pragma once

// A VaCore of one variant wrapped as an engine tick for the shared harness.

#include "engine_harness.h"
#include "va_core.h"

#include <memory>

namespace qel::test
{
inline TickFn makeVaTick (EngineVariant variant, double stageTolerance = 0.0)
{
    auto core = std::make_shared<VaCore>();
    core->variant = variant;
    core->stageTolerance = stageTolerance;
    return [core] (double input, double cutoffHz, double resonance, double rate) {
        return core->process (input, cutoffHz, resonance, rate, 0.0);
    };
}
} // namespace qel::test

#include "va_core.h"

namespace qel
{
// Placeholder until the K35 and 307 topologies land.
double VaCore::processInagiK35 (double, double, double, double, double, double) noexcept { return 0.0; }
double VaCore::processSuginami307 (double, double, double, double, double, double) noexcept { return 0.0; }
} // namespace qel

#include "va_core.h"

namespace qel
{
double VaCore::processNeedham4023B (double, double, double, double, double, double) noexcept { return 0.0; }
double VaCore::processLondon2045 (double, double, double, double, double, double, bool) noexcept { return 0.0; }
} // namespace qel

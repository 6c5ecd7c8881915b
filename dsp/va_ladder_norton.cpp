#include "va_core.h"

namespace qel
{
double VaCore::processNeedham4012L (double, double, const double (&)[4], double) noexcept { return 0.0; }
double VaCore::processNeedham4035L (double, double, const double (&)[4], double) noexcept { return 0.0; }
double VaCore::processHartwellNorton (double, double, const double (&)[4], double, bool) noexcept { return 0.0; }
} // namespace qel

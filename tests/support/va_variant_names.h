#pragma once

// The VA core's variants by name, for test, run and benchmark labels.

#include <array>
#include <string_view>

namespace qel::test
{
inline constexpr std::array<std::string_view, 15> kVaVariantNames {
    "needham4012L",     "hartwell4072N",   "hartwell4075N",     "needham4023B",  "needham4035L",
    "hartwell4072MN",   "london2045VcaOut", "london2045VcaIn",  "london2045LinkInv", "inagiK35VcaIn",
    "inagiK35C32Direct", "inagiK35StudioMod", "suginami307Lpf", "suginami307Dual", "suginami307Hpf",
};
} // namespace qel::test

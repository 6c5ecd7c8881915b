#pragma once

// The plot asks for its curves point by point, each call with the same
// circuit and operating point; what depends on those alone is kept from the
// call before instead of being solved again at every frequency. Inputs are
// compared byte for byte, so a kept value is only ever reused for inputs
// identical to the ones it was computed from.

#include <cstring>
#include <type_traits>

namespace qel::response
{
template <typename Inputs, typename Value>
class LastCallMemo
{
    static_assert (std::is_trivially_copyable_v<Inputs>);

public:
    template <typename Compute>
    const Value& get (const Inputs& inputs, Compute&& compute)
    {
        if (! valid || std::memcmp (&last, &inputs, sizeof (Inputs)) != 0)
        {
            std::memcpy (&last, &inputs, sizeof (Inputs));
            value = compute();
            valid = true;
        }
        return value;
    }

private:
    bool valid = false;
    Inputs last {};
    Value value {};
};
} // namespace qel::response

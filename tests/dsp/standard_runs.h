#pragma once

// Every engine over one second of the standard signal at 192 kHz, stage
// tolerance 0.5, resonance 0.5, as a named run. The same list is built once
// with the fast maths and once with std:: maths.

#include <functional>
#include <string>
#include <vector>

namespace qel::test
{
struct StandardRun
{
    std::string name;
    std::function<std::vector<double>()> run;
};

const std::vector<StandardRun>& standardRuns();
} // namespace qel::test

// The engines with fast maths against the same engines with std:: maths, over
// the standard signal: the difference stays below -120 dB of the signal.

#include "standard_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
// Set from the single command-line argument in main before any test runs.
std::string referencePath;

// Reads records of a uint32 name length, the name bytes, a uint64 sample count and that many
// doubles, in native byte order, until a length read fails. A later record with the same name
// replaces an earlier one, and a missing file yields an empty map.
std::map<std::string, std::vector<double>> readReference()
{
    std::map<std::string, std::vector<double>> runs;
    std::ifstream in (referencePath, std::ios::binary);
    std::uint32_t nameLength = 0;
    while (in.read (reinterpret_cast<char*> (&nameLength), sizeof nameLength))
    {
        std::string name (nameLength, '\0');
        std::uint64_t count = 0;
        in.read (name.data(), nameLength);
        in.read (reinterpret_cast<char*> (&count), sizeof count);
        std::vector<double> y (count);
        in.read (reinterpret_cast<char*> (y.data()), static_cast<std::streamsize> (count * sizeof (double)));
        runs[name] = std::move (y);
    }
    return runs;
}

TEST (MathAgreement, FastMathMatchesStdMathOnEveryEngine)
{
    const auto reference = readReference();
    // An empty or mismatched reference file fails here rather than silently skipping engines.
    ASSERT_EQ (reference.size(), qel::test::standardRuns().size()) << "reference file " << referencePath;
    for (const auto& run : qel::test::standardRuns())
    {
        SCOPED_TRACE (run.name);
        const auto it = reference.find (run.name);
        ASSERT_NE (it, reference.end());
        const auto y = run.run();
        ASSERT_EQ (y.size(), it->second.size());
        double signal = 0.0, error = 0.0;
        for (std::size_t i = 0; i < y.size(); ++i)
        {
            signal += it->second[i] * it->second[i];
            error += (y[i] - it->second[i]) * (y[i] - it->second[i]);
        }
        ASSERT_GT (signal, 0.0);
        // Error energy over signal energy in dB must be under -120; the 1e-300 floor keeps the
        // logarithm finite when the runs agree exactly.
        EXPECT_LT (10.0 * std::log10 (std::max (error, 1e-300) / signal), -120.0);
    }
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // InitGoogleTest strips its own flags, so exactly one argument, the reference path, must
    // remain; otherwise the program exits with 2.
    if (argc != 2)
        return 2;
    referencePath = argv[1];
    return RUN_ALL_TESTS();
}

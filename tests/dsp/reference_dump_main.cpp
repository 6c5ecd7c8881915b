// Writes every standard run, computed with std:: maths, to the file named on
// the command line: per run its name, sample count and samples.

#include "standard_runs.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: dsp_reference_dump OUTPUT\n");
        return 2;
    }
    std::ofstream out (argv[1], std::ios::binary);
    for (const auto& run : qel::test::standardRuns())
    {
        const auto y = run.run();
        const auto nameLength = static_cast<std::uint32_t> (run.name.size());
        const auto count = static_cast<std::uint64_t> (y.size());
        out.write (reinterpret_cast<const char*> (&nameLength), sizeof nameLength);
        out.write (run.name.data(), nameLength);
        out.write (reinterpret_cast<const char*> (&count), sizeof count);
        out.write (reinterpret_cast<const char*> (y.data()), static_cast<std::streamsize> (count * sizeof (double)));
    }
    return out ? 0 : 1;
}

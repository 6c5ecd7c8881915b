#pragma once

// Moves the benchmark's thread to CPUs whose cores it has to itself. The slow
// mode tanh_overlap_probe.h describes belongs to a CPU, not to the program:
// at any moment some of this machine's CPUs are in it, for seconds at a time,
// and others are not. Choosing before each timed run keeps most figures out
// of it; tanh_overlap still tells those that were not.

#include "tanh_overlap_probe.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace qel::bench
{
namespace detail
{
// Busy and total time of every CPU from /proc/stat, in clock ticks; empty
// where it cannot be read.
inline std::vector<std::pair<long long, long long>> cpuTimes()
{
    std::vector<std::pair<long long, long long>> times;
    if (std::FILE* f = std::fopen ("/proc/stat", "r"))
    {
        char line[512];
        while (std::fgets (line, sizeof line, f))
        {
            if (std::strncmp (line, "cpu", 3) != 0 || ! std::isdigit (static_cast<unsigned char> (line[3])))
                continue; // not a CPU's line, or the machine's total ("cpu  ...")
            int cpu = 0;
            long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
            if (std::sscanf (line, "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &user, &nice, &system, &idle,
                             &iowait, &irq, &softirq, &steal)
                != 9)
                continue;
            if (cpu >= static_cast<int> (times.size()))
                times.resize (static_cast<std::size_t> (cpu) + 1);
            const long long busy = user + nice + system + irq + softirq + steal;
            times[static_cast<std::size_t> (cpu)] = { busy, busy + idle + iowait };
        }
        std::fclose (f);
    }
    return times;
}
} // namespace detail

// Restricts the thread to the quiet CPUs of those it was first allowed: the
// ones whose tanh_overlap is within 15 % of the best, among those no other
// task keeps busy (two benchmark programs must not end up sharing one). More
// than one where it can, so that the scheduler can still move the thread
// when something else lands on its CPU. Within a quarter second of the last
// choice it keeps that (a benchmark's trial runs come in quick succession).
// Returns how many CPUs the thread may now run on, 0 where its affinity could
// not be set.
inline int moveToQuietCpus()
{
    static const cpu_set_t allowed = [] {
        cpu_set_t set;
        CPU_ZERO (&set);
        sched_getaffinity (0, sizeof set, &set);
        return set;
    }();
    static std::chrono::steady_clock::time_point lastChoice {};
    static int lastCount = 0;

    const auto start = std::chrono::steady_clock::now();
    if (lastCount > 0 && start - lastChoice < std::chrono::milliseconds (250))
        return lastCount;
    const auto before = detail::cpuTimes();
    std::vector<std::pair<int, double>> overlaps;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    {
        if (! CPU_ISSET (cpu, &allowed))
            continue;
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (cpu, &one);
        if (sched_setaffinity (0, sizeof one, &one) != 0)
            continue;
        TanhOverlapProbe probe;
        probe.sample();
        overlaps.emplace_back (cpu, probe.overlap());
    }
    // /proc/stat counts in ticks of 10 ms: a busy CPU shows after a few.
    std::this_thread::sleep_until (start + std::chrono::milliseconds (60));
    const auto after = detail::cpuTimes();

    auto idle = [&] (int cpu) {
        const auto c = static_cast<std::size_t> (cpu);
        if (c >= before.size() || c >= after.size() || after[c].second <= before[c].second)
            return true;
        return 2 * (after[c].first - before[c].first) < after[c].second - before[c].second;
    };
    cpu_set_t quiet;
    CPU_ZERO (&quiet);
    for (const bool idleOnly : { true, false })
    {
        double best = 0.0;
        for (const auto& [cpu, overlap] : overlaps)
            if (! idleOnly || idle (cpu))
                best = std::max (best, overlap);
        for (const auto& [cpu, overlap] : overlaps)
            if ((! idleOnly || idle (cpu)) && overlap >= 0.85 * best)
                CPU_SET (cpu, &quiet);
        if (CPU_COUNT (&quiet) > 0)
            break;
    }
    if (CPU_COUNT (&quiet) == 0 || sched_setaffinity (0, sizeof quiet, &quiet) != 0)
    {
        sched_setaffinity (0, sizeof allowed, &allowed);
        lastCount = 0;
        return 0;
    }
    lastChoice = std::chrono::steady_clock::now();
    lastCount = CPU_COUNT (&quiet);
    return lastCount;
}
} // namespace qel::bench

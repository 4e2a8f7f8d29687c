#pragma once

// Small pieces that the benchmarks share: the cores to run on and the instance filter.

#include <algorithm>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// The cores this process may run on, as nproc counts them.
inline int AllCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// True when no filter is given or the name contains one of them.
inline bool MatchesFilters(const std::string& name, const std::vector<std::string>& filters)
{
    if (filters.empty())
        return true;
    return std::any_of(filters.begin(), filters.end(),
        [&](const std::string& f) { return name.find(f) != std::string::npos; });
}

} // namespace kv::test

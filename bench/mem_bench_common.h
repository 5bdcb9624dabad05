// What the parts of mem_bench share: the cost of a pair as one thread sees
// it, the statistics over repetitions and pinning a benchmark thread to a
// core.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace membench {

// Each thread's own wall time from the start of its first iteration to the
// start of its last, over the iterations between: reported as the counter
// ns_pair_thread, averaged over the threads of the run.  (Waiting for the
// other threads at the end of a run is left out.)
class PerThreadClock {
public:
    void tick(const benchmark::State &state)
    {
        if (count_ == 0)
            t0_ = std::chrono::steady_clock::now();
        else if (count_ + 1 == (int64_t)state.max_iterations)
            t1_ = std::chrono::steady_clock::now();
        ++count_;
    }
    void report(benchmark::State &state) const
    {
        double ns = std::chrono::duration<double, std::nano>(t1_ - t0_).count();
        double per = count_ > 1 ? ns / (double)(count_ - 1) : 0.0;
        state.counters["ns_pair_thread"] = benchmark::Counter(per, benchmark::Counter::kAvgThreads);
    }

private:
    int64_t count_ = 0;
    std::chrono::steady_clock::time_point t0_{}, t1_{};
};

inline double min_of(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}
inline double max_of(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Pins the calling thread to core (modulo the cores there are).
inline void pin_to_core(int core)
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET((int)(core % (cores > 0 ? cores : 1)), &set);
    (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

}  // namespace membench

// Five repetitions, reported as their mean, median, spread, least and
// greatest value (of the time columns and of the counters).
#define GEN_MEM_BENCH_STATS                                                   \
    ->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", membench::min_of) \
        ->ComputeStatistics("max", membench::max_of)

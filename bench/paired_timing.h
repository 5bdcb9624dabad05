// paired_timing.h - our operation and its reference timed side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

// Each iteration runs one pass of each side (in turn order, so neither
// always runs first); the counters give each side's nanoseconds per call
// (a pass makes calls_per_pass calls) and their ratio for the repetition,
// so that a slow moment of the machine touches both sides alike.
template <class Gen, class Ref>
void time_paired(benchmark::State &state, int64_t calls_per_pass, Gen gen_pass, Ref ref_pass)
{
    using clock = std::chrono::steady_clock;
    clock::duration tg{}, tr{};
    int64_t passes = 0;
    bool gen_first = true;
    for (auto _ : state) {
        for (int side = 0; side < 2; side++) {
            const bool g = (side == 0) == gen_first;
            auto t0 = clock::now();
            if (g)
                gen_pass();
            else
                ref_pass();
            (g ? tg : tr) += clock::now() - t0;
        }
        gen_first = !gen_first;
        passes++;
    }
    const double calls = static_cast<double>(passes) * static_cast<double>(calls_per_pass);
    const double g_ns = std::chrono::duration<double, std::nano>(tg).count() / calls;
    const double r_ns = std::chrono::duration<double, std::nano>(tr).count() / calls;
    state.counters["gen_ns"] = g_ns;
    state.counters["ref_ns"] = r_ns;
    state.counters["ratio"] = g_ns / r_ns;
}

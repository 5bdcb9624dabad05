// The 100,000 generated file names the regular-expression and wildcard
// benchmarks filter (one list per program, built on first use).
#pragma once

#include <random>
#include <string>
#include <vector>

inline const std::vector<std::string> &names()
{
    static std::vector<std::string> v = [] {
        std::mt19937 rng(7);
        const char *words[] = {"top", "bot", "drill", "mask", "paste", "silk", "inner", "outline"};
        const char *exts[] = {".gbr", ".drl", ".txt", ".GBR", ".out"};
        std::vector<std::string> out;
        for (int i = 0; i < 100000; ++i) {
            std::string n;
            if (rng() % 3 == 0)
                n += "job";
            n += words[rng() % 8];
            n += "_" + std::to_string(rng() % 1000);
            if (rng() % 4 == 0)
                n += "_l" + std::to_string(rng() % 20);
            n += exts[rng() % 5];
            out.push_back(n);
        }
        return out;
    }();
    return v;
}

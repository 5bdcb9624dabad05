// Message-catalog benchmark: resolving a key through a loaded catalog of
// 20,000 entries in 20 modules (every entry translated) against a
// std::unordered_map<std::string, std::string> lookup of the same English
// text.  The string files are written into a private temporary directory.
// The "allocs" counter is the number of tracked allocations made during the
// timed loop of the catalog lookup (it must stay 0 once the part buffers
// have grown).
//
//   nls_bench --benchmark_counters_tabular=true
#include <gen.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kModules = 20;
constexpr int kPerModule = 1000;

const char *const kWords[] = {"file", "layer", "panel", "drill", "net", "step", "symbol", "job",
                              "cannot", "open", "read", "write", "missing", "invalid", "value",
                              "for", "in", "of", "the", "profile"};

std::string english_text(int m, int i)
{
    std::string t;
    unsigned x = (unsigned)(m * kPerModule + i) * 2654435761u;
    int words = 4 + (int)(x % 5);
    for (int w = 0; w < words; ++w) {
        if (w)
            t += ' ';
        t += kWords[(x >> (w * 3)) % 20];
    }
    t += " %s (" + std::to_string(m) + "." + std::to_string(i) + ") %d";
    return t;
}

struct Fixture {
    std::string dir;
    std::vector<std::string> keys;       // lookup order
    std::vector<std::string> english;    // the same entries in the same order
    std::unordered_map<std::string, std::string> map;

    Fixture()
    {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/nls_bench_XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            abort();
        dir = buf.data();
        std::filesystem::create_directories(dir + "/C/strings");
        std::filesystem::create_directories(dir + "/fr/strings");
        for (int m = 0; m < kModules; ++m) {
            std::string module = "gen_mod" + std::to_string(m);
            std::string eng, tr;
            for (int i = 1; i <= kPerModule; ++i) {
                std::string text = english_text(m, i);
                std::string trans = "fr: " + text;
                eng += "$@" + std::to_string(i) + ",GENERAL,\"" + text + "\"\n";
                tr += "$@" + std::to_string(i) + ",GENERAL,\"" + trans + "\"\n";
                keys.push_back(GEN_KEY_MARK + module + GEN_KEY_MARK "GENERAL" GEN_KEY_MARK +
                               std::to_string(i) + GEN_KEY_MARK + text);
                english.push_back(text);
                map.emplace(text, trans);
            }
            gen__fs_file_write((dir + "/C/strings/" + module + ".str").c_str(), eng.data(), (int)eng.size());
            gen__fs_file_write((dir + "/fr/strings/" + module + ".str").c_str(), tr.data(), (int)tr.size());
        }
        if (gen__nls_load_catalog((dir + "/C/strings").c_str(), (dir + "/fr/strings").c_str()) != 0)
            abort();
        gen__nls_set_lang(6);
        // Same shuffled order for both lookups.
        std::vector<size_t> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        std::vector<std::string> k2, e2;
        for (size_t i : order) {
            k2.push_back(keys[i]);
            e2.push_back(english[i]);
        }
        keys.swap(k2);
        english.swap(e2);
        // Check the catalog answers as the map does.
        for (size_t i = 0; i < keys.size(); ++i)
            if (map.at(english[i]) != gen__nls_nlst(keys[i].c_str()))
                abort();
    }
    ~Fixture()
    {
        gen__nls_free_catalog();
        std::filesystem::remove_all(dir);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_NlsLookup(benchmark::State &state)
{
    Fixture &f = fixture();
    size_t n = f.keys.size();
    std::vector<const char *> keys(n);
    for (size_t i = 0; i < n; ++i)
        keys[i] = f.keys[i].c_str();
    // Let the part buffers grow before counting.
    for (size_t i = 0; i < n; ++i)
        benchmark::DoNotOptimize(gen__nls_nlst(keys[i]));
    gen_mem_info before{}, after{};
    gen__mem_get_info(&before);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gen__nls_nlst(keys[i]));
        if (++i == n)
            i = 0;
    }
    gen__mem_get_info(&after);
    state.counters["allocs"] = (double)(after.serial - before.serial);
}
BENCHMARK(BM_NlsLookup);

// The same keys with English selected: splitting only.
void BM_NlsEnglish(benchmark::State &state)
{
    Fixture &f = fixture();
    size_t n = f.keys.size();
    gen__nls_set_lang(0);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gen__nls_nlst(f.keys[i].c_str()));
        if (++i == n)
            i = 0;
    }
    gen__nls_set_lang(6);
}
BENCHMARK(BM_NlsEnglish);

void BM_HashMapLookup(benchmark::State &state)
{
    Fixture &f = fixture();
    size_t n = f.english.size();
    size_t i = 0;
    for (auto _ : state) {
        auto it = f.map.find(f.english[i]);
        benchmark::DoNotOptimize(it->second.c_str());
        if (++i == n)
            i = 0;
    }
}
BENCHMARK(BM_HashMapLookup);

}  // namespace

BENCHMARK_MAIN();

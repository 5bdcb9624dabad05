// The installation environment against plain references.
//
//   build/<dir>/install_bench --benchmark_min_time=1
//
// - BM_get_dir_5_layers searches a name through the five layers (user,
//   design center, host, system, installation) where only the last holds
//   it; BM_access_5 makes the five bare access(2) calls on the same
//   candidates.  Ratio: time(BM_get_dir_5_layers) / time(BM_access_5).
// - BM_convert_gen converts 10 million inch values towards millimetres with
//   gen__ombra_units_convert_d; BM_convert_ref does the same arithmetic
//   inline (the system test and the multiplication).  BM_pixels_gen turns
//   10 million millimetre values into internal units with
//   gen__ombra_units_convert_to_pixels; BM_pixels_ref inlines the same
//   arithmetic (inch conversion, scale, "+0.5 then truncate", saturation).
//   Ratio: time(ref) / time(gen).  BM_call_floor calls a trivial exported
//   operation once per value: the least any per-value call costs.
// - BM_env_file/N applies an env file of N lines (assignments with a
//   reference, OMBRA_ names with their mirror, comments, removals) over a
//   set of 100 names; time per line must stay flat from 1,000 to 10,000.
//   BM_env_file_distinct/N assigns N different names: the C library keeps
//   the environment as one list searched by every assignment, so that case
//   grows with the number of variables the process holds.
//
// The layout and the env files live in the benchmark's own temporary
// directory (under TMPDIR or /tmp), created at start and removed at the end.
#include <benchmark/benchmark.h>

#include <gen.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kValues = 10000000;

struct BenchDir {
    std::string path;
    std::vector<std::string> candidates;   // the five candidates, in search order
    BenchDir()
    {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gen_install_bench_XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            perror("mkdtemp");
            exit(1);
        }
        path = tmpl;
        std::string root = path + "/root";
        std::string edir = path + "/edir";
        std::string home = path + "/home";
        std::string dcs = path + "/dcs";
        char host[256] = {};
        gethostname(host, sizeof(host) - 1);
        std::string shorthost = std::string(host).substr(0, std::string(host).find('.'));
        for (const std::string &d : {root + "/sys", root + "/hosts/" + shorthost, edir + "/all",
                                     home + "/.peridot", dcs + "/dc1"})
            std::filesystem::create_directories(d);
        FILE *fp = fopen((edir + "/all/layered.cfg").c_str(), "w");
        if (fp)
            fclose(fp);
        setenv("OMBRA_DIR", root.c_str(), 1);
        setenv("OMBRA_EDIR", edir.c_str(), 1);
        setenv("OMBRA_HOME", home.c_str(), 1);
        setenv("OMBRA_DC_DIR", dcs.c_str(), 1);
        gen__ombra_set_current_dc("dc1");
        candidates = {home + "/.peridot/layered.cfg", dcs + "/dc1/layered.cfg",
                      root + "/hosts/" + shorthost + "/layered.cfg", root + "/sys/layered.cfg",
                      edir + "/all/layered.cfg"};
    }
    ~BenchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

BenchDir &bench_dir()
{
    static BenchDir d;
    return d;
}

// ---------------------------------------------------------------------------
// File search
// ---------------------------------------------------------------------------

void BM_get_dir_5_layers(benchmark::State &state)
{
    bench_dir();
    char path[GEN_OMBRA_PATH_SIZE];
    unsigned char found = 0;
    for (auto _ : state) {
        gen__ombra_get_dir(31, "layered.cfg", path, sizeof(path), &found);
        benchmark::DoNotOptimize(path);
    }
    if (!found)
        state.SkipWithError("not found in the last layer");
}

void BM_access_5(benchmark::State &state)
{
    BenchDir &d = bench_dir();
    for (auto _ : state) {
        int hits = 0;
        for (const std::string &c : d.candidates)
            hits += access(c.c_str(), F_OK) == 0;
        benchmark::DoNotOptimize(hits);
    }
}

// ---------------------------------------------------------------------------
// Units
// ---------------------------------------------------------------------------

const std::vector<double> &values()
{
    static std::vector<double> v = [] {
        std::vector<double> out(kValues);
        uint64_t x = 88172645463325252ULL;
        for (double &d : out) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            d = (double)(x % 2000000) / 1000.0 - 1000.0;   // -1000 .. 1000
        }
        return out;
    }();
    return v;
}

void BM_convert_gen(benchmark::State &state)
{
    const std::vector<double> &in = values();
    std::vector<double> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) {
            double v = in[i];
            int code = 0;
            gen__ombra_units_convert_d(&v, &code, 1);
            out[i] = v;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)in.size());
}

void BM_convert_ref(benchmark::State &state)
{
    const std::vector<double> &in = values();
    std::vector<double> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) {
            double v = in[i];
            int code = 0;
            const int target = 1;
            benchmark::DoNotOptimize(code);
            if (code != -1 && target != -1 && (code & 1) != (target & 1) && code < 43 &&
                code == 0)
                v = v * 25.4;
            out[i] = v;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)in.size());
}

// The floor of any per-value call into the library: a trivial exported
// operation (the unit kind of a code) called once per value.
void BM_call_floor(benchmark::State &state)
{
    const std::vector<double> &in = values();
    std::vector<double> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = in[i] + gen__ombra_get_unit_type(0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)in.size());
}

void BM_pixels_gen(benchmark::State &state)
{
    const std::vector<double> &in = values();
    std::vector<int32_t> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = gen__ombra_units_convert_to_pixels(in[i], 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)in.size());
}

void BM_pixels_ref(benchmark::State &state)
{
    const std::vector<double> &in = values();
    std::vector<int32_t> out(in.size());
    for (auto _ : state) {
        for (size_t i = 0; i < in.size(); ++i) {
            double v = in[i] / 25.4;
            v = v * 1.016e7;
            int32_t r;
            if (v >= 0) {
                v = v + 0.5;
                r = v < 2147483648.0 ? (int32_t)v : INT32_MAX;
            } else if (v < 0) {
                v = v - 0.5;
                r = v > -2147483649.0 ? (int32_t)v : INT32_MIN;
            } else {
                r = 0;
            }
            out[i] = r;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)in.size());
}

// ---------------------------------------------------------------------------
// Env files
// ---------------------------------------------------------------------------

std::string env_file(int lines, bool distinct)
{
    BenchDir &d = bench_dir();
    std::string path = d.path + "/env_" + std::to_string(lines) + (distinct ? "_d" : "");
    FILE *fp = fopen(path.c_str(), "w");
    if (!fp)
        exit(1);
    setenv("BENCH_BASE", "/opt/cam/base", 1);
    for (int i = 0; i < lines; ++i) {
        int n = distinct ? i : i % 100;
        switch (i % 8) {
        case 0: fprintf(fp, "# comment line %d\n", i); break;
        case 1: fprintf(fp, "OMBRA_B%d=%%BENCH_BASE%%/lib%d\n", n, i); break;
        case 2: fprintf(fp, "rem B%d=%d\n", n, i); break;
        case 3: fprintf(fp, "B%d=\n", n); break;
        default: fprintf(fp, "B%d = %%BENCH_BASE%%/bin/%d:%%HOME%%\n", n, i); break;
        }
    }
    fclose(fp);
    return path;
}

void run_env(benchmark::State &state, bool distinct)
{
    const int lines = (int)state.range(0);
    std::string path = env_file(lines, distinct);
    setenv("OMBRA_ENV_FILE", path.c_str(), 1);
    for (auto _ : state) {
        if (gen__ombra_init_env_vars() != 0)
            state.SkipWithError("application failed");
    }
    unsetenv("OMBRA_ENV_FILE");
    state.SetItemsProcessed(state.iterations() * lines);
}

void BM_env_file(benchmark::State &state)
{
    run_env(state, false);
}

void BM_env_file_distinct(benchmark::State &state)
{
    run_env(state, true);
}

}  // namespace

BENCHMARK(BM_get_dir_5_layers);
BENCHMARK(BM_access_5);
BENCHMARK(BM_convert_gen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_convert_ref)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_call_floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pixels_gen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pixels_ref)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_env_file)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_env_file_distinct)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// Messages per second of gen__log_write into a log file at the default
// threshold, against the floor of a one-write-per-message log: snprintf of
// the same bytes plus one write.
//
//   build/<dir>/log_bench --benchmark_min_time=2
//
// Both are timed in wall-clock time (the reduction of the log waits for the
// disk).  The ratio to report is items_per_second(BM_log_write) /
// items_per_second(BM_snprintf_write).
#include <benchmark/benchmark.h>

#include <gen.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// A private directory for the log and the reference file.
struct BenchDir {
    std::string path;
    BenchDir()
    {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gen_log_bench_XXXXXX";
        path = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    }
    ~BenchDir()
    {
        unlink((path + "/bench.log").c_str());
        unlink((path + "/plain.log").c_str());
        rmdir(path.c_str());
    }
};

BenchDir &bench_dir()
{
    static BenchDir d;
    return d;
}

void BM_log_write(benchmark::State &state)
{
    std::string path = bench_dir().path + "/bench.log";
    unlink(path.c_str());
    gen__log_set_version(3, 1, 2047, "01Jan2024", "12:00:00", "p5", "Linux");
    if (gen__log_open(path.c_str(), "camtool", 0, "operator") != 0) {
        state.SkipWithError("log cannot be opened");
        return;
    }
    gen__log_disable_stdout();
    int i = 0;
    for (auto _ : state) {
        gen__log_write("WARNING", "Layer %s: %d features checked in %.3f s, %d violations",
                       "top_copper", i, 1.25, i & 63);
        ++i;
    }
    gen__log_close(nullptr);
    gen__log_enable_stdout();
    state.SetItemsProcessed(state.iterations());
}

// The same bytes (a header line of the same shape and the same text)
// formatted with one snprintf and written with one write; the file is
// emptied at the same size limit the log keeps.
void BM_snprintf_write(benchmark::State &state)
{
    std::string path = bench_dir().path + "/plain.log";
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC, 0664);
    if (fd < 0) {
        state.SkipWithError("file cannot be opened");
        return;
    }
    int pid = getpid();
    long size = 0;
    int i = 0;
    char buf[5000];
    for (auto _ : state) {
        int n = snprintf(buf, sizeof buf,
                         "*********** %s %s %s %s %d %s %d.%d%s(%d) %s\n"
                         "Layer %s: %d features checked in %.3f s, %d violations\n",
                         "WARNING", "", "01Jan2024.120000.000", "camtool", pid, "operator", 3, 1,
                         "p5", 2047, "Linux", "top_copper", i, 1.25, i & 63);
        if (write(fd, buf, (size_t)n) != n)
            state.SkipWithError("write failed");
        size += n;
        if (size > 1000000) {
            if (ftruncate(fd, 0) != 0)
                state.SkipWithError("truncate failed");
            size = 0;
        }
        ++i;
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

// A message below the threshold: the cost of a dropped debug line.
void BM_log_write_dropped(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        gen__log_write("DEBUG", "dropped %d", i);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_log_write)->UseRealTime();
BENCHMARK(BM_snprintf_write)->UseRealTime();
BENCHMARK(BM_log_write_dropped);

}  // namespace

BENCHMARK_MAIN();

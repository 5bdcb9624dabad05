// Reports against their plain references, in one run:
//  - a repeated-message limiter call for a message already suppressed
//    against one keyed-table lookup of its format;
//  - gen__mem_validate over 1,000,000 live blocks (the time is the figure);
//  - the memory file of 1,000,000 blocks against fprintf of lines of the
//    same shape;
//  - the version texts (product line, full title): the time of one call.
// Run: build/release/report_bench --benchmark_repetitions=5
//      --benchmark_report_aggregates_only=true
#include <gen.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Times calls on state prepared beforehand: tables, live blocks and version texts are set up
// before the timed loop, and tables and blocks are released after it. The limiter and memory file
// benchmarks switch logging off for their run and must switch it on again, because the setting
// outlasts the function. The two block benchmarks each build their own set of a million blocks.
void BM_GenLimiterSuppressed(benchmark::State &state)
{
    gen__log_enable(0);
    gen_log_climit rec = {1, 3, 0, 0, 0, nullptr};
    gen__sort_tcreate(&rec.table, "limits", 1024, 1);
    // These untimed calls bring the message to the suppressed state, so the loop measures only
    // that path. The number changes from call to call, but the format stays the same.
    for (int i = 0; i < 5; ++i)
        gen__log_write_c(&rec, "Record %d has no tool number", i);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(gen__log_write_c(&rec, "Record %d has no tool number", i++));
    gen__sort_tdestroy(rec.table);
    gen__log_enable(1);
}
BENCHMARK(BM_GenLimiterSuppressed);

void BM_KeyedLookupOfTheFormat(benchmark::State &state)
{
    int td = 0;
    gen__sort_tcreate(&td, "limits", 1024, 1);
    // The key is the limiter's format text and the table is created with the same arguments, which
    // keeps the two times comparable.
    gen__sort_tadd(td, "Record %d has no tool number", 5);
    int value = 0;
    unsigned char found = 0;
    for (auto _ : state) {
        gen__sort_tfind(td, "Record %d has no tool number", &value, &found);
        benchmark::DoNotOptimize(value);
    }
    gen__sort_tdestroy(td);
}
BENCHMARK(BM_KeyedLookupOfTheFormat);

constexpr int kBlocks = 1000000;

// Owns its blocks: the destructor frees them all, so an object must not be copied, or both copies
// would free the same pointers.
struct Blocks {
    std::vector<void *> p;
    Blocks()
    {
        p.reserve(kBlocks);
        for (int i = 0; i < kBlocks; ++i)
            p.push_back(gen__mem_malloc(16 + i % 64, 1, "report_bench.cpp", i % 1000));
    }
    ~Blocks()
    {
        for (void *b : p)
            gen__mem_free(b, 1, __FILE__, __LINE__);
    }
};

void BM_GenValidateMillionBlocks(benchmark::State &state)
{
    Blocks b;
    for (auto _ : state)
        benchmark::DoNotOptimize(gen__mem_validate());
}
BENCHMARK(BM_GenValidateMillionBlocks)->Unit(benchmark::kMillisecond);

void BM_GenMemoryFileMillionBlocks(benchmark::State &state)
{
    Blocks b;
    char path[] = "/tmp/report_bench_XXXXXX";
    int fd = mkstemp(path);
    // mkstemp is used for its unique name; the report gets the path, so the descriptor is not
    // needed.
    close(fd);
    gen__log_enable(0);
    for (auto _ : state)
        gen__mem_report(path);
    gen__log_enable(1);
    unlink(path);
}
BENCHMARK(BM_GenMemoryFileMillionBlocks)->Unit(benchmark::kMillisecond);

void BM_FprintfMillionLines(benchmark::State &state)
{
    char path[] = "/tmp/report_bench_XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    for (auto _ : state) {
        // Mode "w" empties the file, so passes do not add up. Opening and the final flush in
        // fclose are part of the time.
        FILE *fp = fopen(path, "w");
        for (int i = 0; i < kBlocks; ++i)
            fprintf(fp, "%7lld Mem %7d: r=%3d s=%6lld %s - %d\n", (long long)i, i, 0, (long long)(44 + i % 64),
                    "report_bench.cpp", i % 1000);
        fclose(fp);
    }
    unlink(path);
}
BENCHMARK(BM_FprintfMillionLines)->Unit(benchmark::kMillisecond);

void BM_GenProductLine(benchmark::State &state)
{
    gen__ver_set_version("11", "0", "1234", "05Mar26", "120000");
    for (auto _ : state)
        benchmark::DoNotOptimize(app__ver_get_product(15));
}
BENCHMARK(BM_GenProductLine);

void BM_GenFullVersionTitle(benchmark::State &state)
{
    gen__ver_set_version("11", "0", "1234", "05Mar26", "120000");
    // One buffer serves all iterations, each call writing into it again.
    char dst[GEN_APP_VER_TEXT];
    for (auto _ : state) {
        app__ver_get_full_version_title("CAM", dst);
        benchmark::DoNotOptimize(dst);
    }
}
BENCHMARK(BM_GenFullVersionTitle);

}  // namespace

BENCHMARK_MAIN();

// The tree walk and the whole-file read against their plain references.
//
//   build/<dir>/fs_bench --benchmark_min_time=2
//
// - BM_parse_dir walks a generated tree of 20,000 files in 2,000 directories
//   with gen__fs_parse_dir; BM_nftw walks the same tree with nftw and
//   collects the same fields (leaf name, level, parent id, directory flag,
//   size with directory sums, access and modification time) into records of
//   the same layout.  Ratio: time(BM_parse_dir) / time(BM_nftw).
// - BM_file_read reads a 64 MiB file whole with gen__fs_file_read;
//   BM_bare_read opens the file, allocates a buffer of its size and reads it
//   with one read.  Ratio: time(BM_file_read) / time(BM_bare_read).
// - BM_copy_file copies the 64 MiB file onto an existing copy with
//   gen__fs_copy_file (a new file beside the target, renamed over it);
//   BM_bare_copy truncates the target and copies in 64 KiB reads and
//   writes.  Ratio: time(BM_copy_file) / time(BM_bare_copy).
//
// Both trees and the file live in the benchmark's own temporary directory
// (under TMPDIR or /tmp), created at start and removed at the end; they are
// read from the page cache after the first iteration.
#include <benchmark/benchmark.h>

#include <gen.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTopDirs = 40;          // directories below the root
constexpr int kSubDirs = 49;          // directories below each of them
constexpr int kFilesPerDir = 10;      // files in each of the 2,000 directories
constexpr int64_t kBigFile = 64LL << 20;

struct BenchDir {
    std::string path;
    std::string tree;
    std::string big;
    BenchDir()
    {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gen_fs_bench_XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            perror("mkdtemp");
            exit(1);
        }
        path = tmpl;
        tree = path + "/tree";
        big = path + "/big.bin";
        make_tree();
        make_big();
    }
    ~BenchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }

    void make_files(const std::string &dir, int seed)
    {
        for (int f = 0; f < kFilesPerDir; ++f) {
            std::string p = dir + "/file" + std::to_string(f) + ".dat";
            int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ftruncate(fd, (seed * 7 + f * 131) % 5000) != 0) {
                perror(p.c_str());
                exit(1);
            }
            close(fd);
        }
    }
    // 40 directories of 49 subdirectories each, plus the 40: 2,000
    // directories with 10 files each (the root holds none).
    void make_tree()
    {
        mkdir(tree.c_str(), 0755);
        int seed = 0;
        for (int t = 0; t < kTopDirs; ++t) {
            std::string top = tree + "/top" + std::to_string(t);
            mkdir(top.c_str(), 0755);
            make_files(top, seed++);
            for (int s = 0; s < kSubDirs; ++s) {
                std::string sub = top + "/sub" + std::to_string(s);
                mkdir(sub.c_str(), 0755);
                make_files(sub, seed++);
            }
        }
    }
    void make_big()
    {
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = (char)(i * 2654435761u >> 24);
        int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (int64_t done = 0; fd >= 0 && done < kBigFile; done += (int64_t)chunk.size())
            if (write(fd, chunk.data(), chunk.size()) != (ssize_t)chunk.size()) {
                perror("write");
                exit(1);
            }
        close(fd);
    }
};

BenchDir &bench_dir()
{
    static BenchDir d;
    return d;
}

// ---------------------------------------------------------------------------
// Walk
// ---------------------------------------------------------------------------

void BM_parse_dir(benchmark::State &state)
{
    const std::string &root = bench_dir().tree;
    int records = 0;
    for (auto _ : state) {
        gen_fs_parse_dir_rec *recs = nullptr;
        int num = 0;
        if (gen__fs_parse_dir(root.c_str(), &recs, &num) != 0) {
            state.SkipWithError("walk failed");
            break;
        }
        benchmark::DoNotOptimize(recs);
        records = num;
        gen__mem_free(recs, 1, __FILE__, __LINE__);
    }
    state.counters["records"] = records;
}

// The nftw reference fills records of the same layout.
std::vector<gen_fs_parse_dir_rec> *g_recs;
std::vector<int> *g_dir_at_level;

int collect(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
    gen_fs_parse_dir_rec r;
    memset(&r, 0, sizeof r);
    const char *leaf = path + ftw->base;
    size_t n = std::min(strlen(leaf), sizeof r.name - 1);
    memcpy(r.name, leaf, n);
    r.id = (int16_t)g_recs->size();
    r.level = (int16_t)ftw->level;
    r.parent_id = (int16_t)(ftw->level == 0 ? -1 : (*g_dir_at_level)[ftw->level - 1]);
    r.is_dir = flag == FTW_D ? 1 : 0;
    r.size = r.is_dir ? 0 : (int32_t)st->st_size;
    r.atime = st->st_atime;
    r.mtime = st->st_mtime;
    if (r.is_dir) {
        if ((int)g_dir_at_level->size() <= ftw->level)
            g_dir_at_level->resize(ftw->level + 1);
        (*g_dir_at_level)[ftw->level] = r.id;
    }
    g_recs->push_back(r);
    return 0;
}

void BM_nftw(benchmark::State &state)
{
    const std::string &root = bench_dir().tree;
    int records = 0;
    for (auto _ : state) {
        std::vector<gen_fs_parse_dir_rec> recs;
        std::vector<int> dirs;
        g_recs = &recs;
        g_dir_at_level = &dirs;
        if (nftw(root.c_str(), collect, 64, 0) != 0) {
            state.SkipWithError("nftw failed");
            break;
        }
        // Directory sums, children after their parents.
        std::vector<int64_t> sums(recs.size(), 0);
        for (size_t i = recs.size(); i-- > 1;) {
            int64_t s = recs[i].is_dir ? sums[i] : recs[i].size;
            sums[recs[i].parent_id] += s;
            if (recs[i].is_dir)
                recs[i].size = (int32_t)std::min<int64_t>(s, INT32_MAX);
        }
        recs[0].size = (int32_t)std::min<int64_t>(sums[0], INT32_MAX);
        benchmark::DoNotOptimize(recs.data());
        records = (int)recs.size();
    }
    state.counters["records"] = records;
}

// ---------------------------------------------------------------------------
// Whole-file read
// ---------------------------------------------------------------------------

void BM_file_read(benchmark::State &state)
{
    const std::string &path = bench_dir().big;
    for (auto _ : state) {
        char *buf = nullptr;
        int len = 0;
        if (gen__fs_file_read(path.c_str(), &buf, &len) != 0 || len != kBigFile) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
        gen__mem_free(buf, 1, __FILE__, __LINE__);
    }
    state.SetBytesProcessed(state.iterations() * kBigFile);
}

void BM_bare_read(benchmark::State &state)
{
    const std::string &path = bench_dir().big;
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        char *buf = static_cast<char *>(malloc((size_t)st.st_size));
        ssize_t got = read(fd, buf, (size_t)st.st_size);
        close(fd);
        if (got != st.st_size) {
            state.SkipWithError("short read");
            free(buf);
            break;
        }
        benchmark::DoNotOptimize(buf);
        free(buf);
    }
    state.SetBytesProcessed(state.iterations() * kBigFile);
}

// ---------------------------------------------------------------------------
// File copy
// ---------------------------------------------------------------------------

void BM_copy_file(benchmark::State &state)
{
    const std::string &path = bench_dir().big;
    std::string target = bench_dir().path + "/copy_gen.bin";
    for (auto _ : state) {
        if (gen__fs_copy_file(path.c_str(), target.c_str()) != 0) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBigFile);
}

void BM_bare_copy(benchmark::State &state)
{
    const std::string &path = bench_dir().big;
    std::string target = bench_dir().path + "/copy_bare.bin";
    std::vector<char> buf(65536);
    for (auto _ : state) {
        int in = open(path.c_str(), O_RDONLY);
        int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664);
        bool ok = in >= 0 && out >= 0;
        ssize_t n;
        while (ok && (n = read(in, buf.data(), buf.size())) > 0)
            ok = write(out, buf.data(), (size_t)n) == n;
        if (in >= 0)
            close(in);
        if (out >= 0 && close(out) != 0)
            ok = false;
        if (!ok) {
            state.SkipWithError("copy failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kBigFile);
}

}  // namespace

BENCHMARK(BM_parse_dir)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nftw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_file_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_copy_file)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_copy)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

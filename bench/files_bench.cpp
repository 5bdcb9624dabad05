// Protected files, tree copy / delete, compare, byte sum and temporary
// names against their plain references, in one run:
//
//   build/<dir>/files_bench
//
// - BM_protected_save writes a 64 MiB job buffer as a compressed protected
//   file (new file beside, fsync, rename); BM_mem_save compresses and
//   encrypts the same buffer in memory and writes the result with one
//   write.  Goal: time(save) <= 1.15 x time(mem_save).  BM_protected_read /
//   BM_mem_read: the reverse (one read, decrypt, decompress).  The _fresh
//   references allocate their areas each time, as the library must.
// - BM_copy_tree copies a tree of 20,000 files in 2,000 directories (1 GB)
//   with gen__fs_copy_dir, which flushes the copy to the disk before it
//   returns; BM_cp_r runs "cp -r", BM_cp_r_sync "cp -r" and "sync -f" of
//   the copy.  Goal: throughput >= 0.9 x.
// - BM_delete_tree / BM_rm_rf remove a copy of the tree (written and
//   flushed before the clock runs).  Goal: <= 1.2 x.
// - BM_comp_files / BM_cmp compare two equal 1 GB files.  Goal: >= 0.9 x.
// - BM_checksum / BM_read_only: the byte sum of a 1 GB file against reading
//   it.  Goal: >= 0.8 x the speed.
// - BM_tempname: the cost of one name in a directory that holds 10,000.
//
// Everything lives in the benchmark's own directory under TMPDIR or /tmp
// and is read from the page cache after the first iteration.
#include <benchmark/benchmark.h>

#include <gen.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTopDirs = 40;
constexpr int kSubDirs = 49;          // 40 + 40 x 49 = 2,000 directories with files
constexpr int kFilesPerDir = 10;      // 20,000 files
constexpr int64_t kTreeBytes = 1LL << 30;
constexpr int64_t kBigFile = 1LL << 30;
// 67,108,864 bytes, which fits the int lengths that the library calls take.
constexpr int kJob = 64 << 20;

// Replaces the file's content with a single write. A short write counts as a failure like any
// other, and a failure ends the program, so callers have nothing to check.
void write_bytes(const std::string &path, const char *data, size_t n)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, n) != (ssize_t)n) {
        perror(path.c_str());
        exit(1);
    }
    close(fd);
}

// The generator starts from a fixed seed and its unsigned arithmetic wraps in a defined way, so
// every run compresses the same bytes and the times of different runs can be compared.
std::string job_buffer()
{
    std::string s;
    // The loop stops after the line that reaches kJob. A line has at most 33 bytes, as in "pad
    // 4999 x=99999 y=77776 sym r39" with its newline, so the overrun stays below the 100 spare
    // bytes and the string never has to move.
    s.reserve(kJob + 100);
    unsigned r = 12345;
    while (s.size() < (size_t)kJob) {
        r = r * 1103515245u + 12345u;
        s += "pad " + std::to_string((r >> 8) % 5000) + " x=" + std::to_string((r >> 4) % 100000) +
             " y=" + std::to_string(r % 77777) + " sym r" + std::to_string((r >> 12) % 40) + "\n";
    }
    // Cuts the overrun off, so the last line may be incomplete but the length is exactly kJob.
    s.resize(kJob);
    return s;
}

// Owns the scratch directory and all the input data: the constructor builds everything, the
// destructor removes the whole directory, including what the benchmarks left in it.
struct BenchDir {
    std::string path, tree, big, big2, job;
    std::string data;
    BenchDir()
    {
        const char *base = getenv("TMPDIR");
        // An empty TMPDIR is treated like an unset one. mkdtemp replaces the six X characters in
        // place, so path can only be taken from tmpl after the call.
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gen_files_bench_XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            perror("mkdtemp");
            exit(1);
        }
        path = tmpl;
        tree = path + "/tree";
        big = path + "/big1";
        big2 = path + "/big2";
        job = path + "/job";
        gen__log_enable(0);
        make_tree();
        std::vector<char> b(1 << 20);
        // i * 131 alone would repeat every 256 bytes; the second term shifts the pattern by one
        // every 512. Byte 0 is 0, and byte 512 is 1 because 512 * 131 is a multiple of 256.
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = (char)(i * 131 + (i >> 9));
        int f1 = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int f2 = open(big2.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 1,024 passes of 1 MiB. Both files receive the same block, which makes them equal, as
        // BM_comp_files and BM_cmp require: they have to read to the end and must find no
        // difference.
        for (int64_t done = 0; done < kBigFile; done += (int64_t)b.size())
            if (write(f1, b.data(), b.size()) != (ssize_t)b.size() || write(f2, b.data(), b.size()) != (ssize_t)b.size())
                exit(1);
        close(f1);
        close(f2);
        data = job_buffer();
    }
    ~BenchDir() { std::filesystem::remove_all(path); }
    void make_tree()
    {
        // 2^30 / (40 * 50 * 10) is 53,687 after rounding down. The tree therefore holds
        // 1,073,740,000 bytes, 1,824 fewer than the kTreeBytes used for the rates; the copy
        // benchmarks all count the same figure, so their ratio is not affected.
        int64_t per_file = kTreeBytes / (kTopDirs * (1 + kSubDirs) * kFilesPerDir);
        std::vector<char> content((size_t)per_file, 'q');
        // The fill value is overwritten here with letters that advance by 7 and slip one further
        // every 300 bytes: offsets 0, 1 and 300 give a, h and v. All files of the tree share this
        // content.
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = (char)('a' + (i * 7 + i / 300) % 26);
        std::filesystem::create_directories(tree);
        for (int t = 0; t < kTopDirs; ++t) {
            std::string top = tree + "/d" + std::to_string(t);
            // The value -1 stands for the top directory itself, which gets its own ten files. It
            // comes first, so each top directory exists before its 49 subdirectories.
            for (int s = -1; s < kSubDirs; ++s) {
                std::string dir = s < 0 ? top : top + "/s" + std::to_string(s);
                std::filesystem::create_directories(dir);
                for (int f = 0; f < kFilesPerDir; ++f)
                    write_bytes(dir + "/f" + std::to_string(f), content.data(), content.size());
            }
        }
    }
};

// The directory is built on the first call and shared from then on. The benchmarks call this
// before their timed loop, so the long set-up is not measured, and a run whose filter selects none
// of them builds nothing.
BenchDir &dirs()
{
    static BenchDir d;
    return d;
}

// The command goes through the shell, which is what makes the && in some callers work: a failed
// first half gives a non-zero status and ends the program.
void run(const std::string &cmd)
{
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "failed: %s\n", cmd.c_str());
        exit(1);
    }
}

void BM_protected_save(benchmark::State &state)
{
    BenchDir &d = dirs();
    for (auto _ : state)
        if (gen__fs_write_protected_file(3, 0x2000, 0, d.data.data(), kJob, d.job.c_str(), 0) != 0)
            state.SkipWithError("write failed");
}

void BM_mem_save(benchmark::State &state)
{
    BenchDir &d = dirs();
    // The compressed area is a fifth larger than the input, 80,530,636 bytes, and is allocated
    // once, outside the loop. The encrypted area keeps its memory between passes, so from the
    // second pass on assign only clears it.
    std::vector<char> comp((size_t)kJob * 6 / 5), encr;
    int32_t max_len = 0;
    for (auto _ : state) {
        uint32_t clen = 0, elen = 0;
        gen__compress_gzip_buffer(-1, 1, d.data.data(), kJob, (int)comp.size(), comp.data(), &clen);
        // The order is fixed: the size needed for encryption depends on clen, which is known only
        // after the compression.
        gen__crypt_encrypt_max_len(3 | 0x2000, (int)clen, &max_len);
        encr.assign((size_t)max_len, 0);
        gen__crypt_encrypt_buffer(3 | 0x2000, comp.data(), (int)clen, max_len, encr.data(), &elen);
        // This is a plain write with no flush and no rename, so the difference to
        // BM_protected_save includes what those steps cost.
        write_bytes(d.path + "/mem", encr.data(), elen);
    }
}

void BM_protected_read(benchmark::State &state)
{
    BenchDir &d = dirs();
    // Writes its own input, so the benchmark also works when a filter leaves out
    // BM_protected_save.
    gen__fs_write_protected_file(3, 0x2000, 0, d.data.data(), kJob, d.job.c_str(), 0);
    for (auto _ : state) {
        void *buf = nullptr;
        uint32_t len = 0;
        unsigned char flag = 0;
        gen__fs_read_and_check_protected_file(3, 0, 0, d.job.c_str(), &buf, &len, &flag);
        if (!flag || len != (uint32_t)kJob)
            state.SkipWithError("read failed");
        // The library allocates a new buffer for each read and the caller has to give it back
        // through gen__mem_free. Otherwise each pass would keep another 64 MiB.
        gen__mem_free(buf, 1, __FILE__, __LINE__);
    }
}

void BM_mem_read(benchmark::State &state)
{
    BenchDir &d = dirs();
    gen__fs_write_protected_file(3, 0x2000, 0, d.data.data(), kJob, d.job.c_str(), 0);
    struct stat st;
    stat(d.job.c_str(), &st);
    // All three areas are sized from the file and from kJob once, before the loop, so no pass pays
    // for allocation. BM_mem_read_fresh measures the same work with that cost.
    std::vector<char> encr((size_t)st.st_size), decr((size_t)st.st_size + 10), orig((size_t)kJob + 2048);
    for (auto _ : state) {
        int fd = open(d.job.c_str(), O_RDONLY);
        if (read(fd, encr.data(), encr.size()) != (ssize_t)encr.size())
            state.SkipWithError("read failed");
        close(fd);
        uint32_t dlen = 0, olen = 0;
        // The decrypted length that comes back in dlen, not the size of the area, tells the
        // decompression how much input it has.
        gen__crypt_decrypt_buffer(0, encr.data(), (int)encr.size(), (int)decr.size(), decr.data(), &dlen);
        gen__compress_gunzip_buffer(decr.data(), (int)dlen, (int)orig.size(), orig.data(), &olen);
        benchmark::DoNotOptimize(orig.data());
    }
}

// The same with the areas allocated afresh each time, as the library must
// (it hands a new buffer to its caller).
void BM_mem_save_fresh(benchmark::State &state)
{
    BenchDir &d = dirs();
    for (auto _ : state) {
        uint32_t clen = 0, elen = 0;
        int32_t max_len = 0;
        size_t cap = (size_t)kJob * 6 / 5;
        char *comp = static_cast<char *>(malloc(cap));
        gen__compress_gzip_buffer(-1, 1, d.data.data(), kJob, (int)cap, comp, &clen);
        gen__crypt_encrypt_max_len(3 | 0x2000, (int)clen, &max_len);
        // The area is cleared as assign does in BM_mem_save, so both variants hand the encryption
        // a zeroed buffer.
        char *encr = static_cast<char *>(calloc((size_t)max_len, 1));
        gen__crypt_encrypt_buffer(3 | 0x2000, comp, (int)clen, max_len, encr, &elen);
        free(comp);
        write_bytes(d.path + "/mem", encr, elen);
        free(encr);
    }
}

void BM_mem_read_fresh(benchmark::State &state)
{
    BenchDir &d = dirs();
    gen__fs_write_protected_file(3, 0x2000, 0, d.data.data(), kJob, d.job.c_str(), 0);
    for (auto _ : state) {
        // The size lookup and the three allocations are inside the loop on purpose: a reader that
        // starts with nothing but a file name has to do them each time.
        struct stat st;
        stat(d.job.c_str(), &st);
        char *encr = static_cast<char *>(malloc((size_t)st.st_size));
        char *decr = static_cast<char *>(malloc((size_t)st.st_size + 10));
        char *orig = static_cast<char *>(malloc((size_t)kJob + 2048));
        int fd = open(d.job.c_str(), O_RDONLY);
        if (read(fd, encr, (size_t)st.st_size) != (ssize_t)st.st_size)
            state.SkipWithError("read failed");
        close(fd);
        uint32_t dlen = 0, olen = 0;
        gen__crypt_decrypt_buffer(0, encr, (int)st.st_size, (int)st.st_size + 10, decr, &dlen);
        // Each area is released as soon as the next stage has its result, so the encrypted copy is
        // gone before the decompression starts.
        free(encr);
        gen__compress_gunzip_buffer(decr, (int)dlen, kJob + 2048, orig, &olen);
        free(decr);
        benchmark::DoNotOptimize(orig);
        free(orig);
    }
}

void BM_copy_tree(benchmark::State &state)
{
    BenchDir &d = dirs();
    std::string target = d.path + "/copy";
    for (auto _ : state) {
        // Removing the previous copy and flushing the disk happen with the clock stopped, so dirty
        // pages of an earlier pass do not slow down the timed copy. On the first pass there may be
        // nothing to remove, which remove_all accepts.
        state.PauseTiming();
        std::filesystem::remove_all(target);
        run("sync");
        state.ResumeTiming();
        if (gen__fs_copy_dir(d.tree.c_str(), target.c_str()) != 0)
            state.SkipWithError("copy failed");
    }
    state.SetBytesProcessed(state.iterations() * kTreeBytes);
}

void BM_cp_r(benchmark::State &state)
{
    BenchDir &d = dirs();
    std::string target = d.path + "/copy";
    for (auto _ : state) {
        state.PauseTiming();
        // The target has to be gone for correctness too: cp -r into an existing directory would
        // create target/tree instead of target.
        std::filesystem::remove_all(target);
        run("sync");
        state.ResumeTiming();
        run("cp -r " + d.tree + " " + target);
    }
    state.SetBytesProcessed(state.iterations() * kTreeBytes);
}

// cp -r and the flush of what it wrote: what gen__fs_copy_dir does.
void BM_cp_r_sync(benchmark::State &state)
{
    BenchDir &d = dirs();
    std::string target = d.path + "/copy";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(target);
        run("sync");
        state.ResumeTiming();
        // sync -f flushes the whole file system that holds the target. The sync before the clock
        // started keeps older data out of that flush.
        run("cp -r " + d.tree + " " + target + " && sync -f " + target);
    }
    state.SetBytesProcessed(state.iterations() * kTreeBytes);
}

void BM_delete_tree(benchmark::State &state)
{
    BenchDir &d = dirs();
    std::string target = d.path + "/del";
    for (auto _ : state) {
        state.PauseTiming();
        // The copy relies on the previous pass having deleted the target, since cp -r would
        // otherwise nest the tree inside it. The sync puts the files on the disk before the
        // deletion is timed.
        run("cp -r " + d.tree + " " + target + " && sync");
        state.ResumeTiming();
        // The call receives a writable pointer, so it gets a fresh string and target stays usable
        // for the next pass.
        std::string t = target;
        if (gen__fs_deldir(&t[0], 0) != 0)
            state.SkipWithError("delete failed");
    }
}

void BM_rm_rf(benchmark::State &state)
{
    BenchDir &d = dirs();
    std::string target = d.path + "/del";
    for (auto _ : state) {
        state.PauseTiming();
        run("cp -r " + d.tree + " " + target + " && sync");
        state.ResumeTiming();
        run("rm -rf " + target);
    }
}

void BM_comp_files(benchmark::State &state)
{
    BenchDir &d = dirs();
    // The result 1 means equal. Anything else stops the benchmark with an error, because a
    // comparison that ended early would look fast.
    for (auto _ : state)
        if (gen__fs_comp_files(d.big.c_str(), d.big2.c_str()) != 1)
            state.SkipWithError("files differ");
    // Counts the size of one file although two are compared. BM_cmp counts the same way, so the
    // two rates can be set against each other.
    state.SetBytesProcessed(state.iterations() * kBigFile);
}

void BM_cmp(benchmark::State &state)
{
    BenchDir &d = dirs();
    for (auto _ : state)
        run("cmp " + d.big + " " + d.big2);
    state.SetBytesProcessed(state.iterations() * kBigFile);
}

void BM_checksum(benchmark::State &state)
{
    BenchDir &d = dirs();
    for (auto _ : state) {
        uint32_t sum = 0;
        gen__fs_file_checksum(d.big.c_str(), &sum);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kBigFile);
}

void BM_read_only(benchmark::State &state)
{
    BenchDir &d = dirs();
    // With 64 KiB per read, one pass takes 16,384 full reads and a last one that returns 0 and
    // ends the loop.
    std::vector<char> buf(65536);
    for (auto _ : state) {
        int fd = open(d.big.c_str(), O_RDONLY);
        while (read(fd, buf.data(), buf.size()) > 0)
            benchmark::ClobberMemory();
        close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kBigFile);
}

void BM_tempname(benchmark::State &state)
{
    BenchDir &d = dirs();
    std::string dir = d.path + "/names";
    std::filesystem::create_directories(dir);
    // Each name is turned into a real file before the next is asked for, so the timed calls meet a
    // directory full of names of the same kind.
    for (int i = 0; i < 10000; ++i) {
        char name[600];
        gen__fs_tempname(dir.c_str(), nullptr, name);
        close(open(name, O_WRONLY | O_CREAT | O_EXCL, 0600));
    }
    for (auto _ : state) {
        char name[600];
        gen__fs_tempname(dir.c_str(), nullptr, name);
        benchmark::DoNotOptimize(name);
    }
}

}  // namespace

// The fixed count gives both sides of a comparison the same number of passes over the 64 MiB
// buffer.
BENCHMARK(BM_protected_save)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_mem_save)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_protected_read)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_mem_read)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_mem_save_fresh)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_mem_read_fresh)->Unit(benchmark::kMillisecond)->Iterations(5);
// The tree benchmarks do much untimed work in each pass. Left to choose the count itself, the
// framework would repeat that work many times to gather enough timed seconds.
BENCHMARK(BM_copy_tree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_cp_r)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_cp_r_sync)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_rm_rf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_delete_tree)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_comp_files)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_cmp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_checksum)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_read_only)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_tempname)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

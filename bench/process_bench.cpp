// Process starts, run-as-pipe and archiving against their plain references.
//
//   build/<dir>/process_bench --benchmark_min_time=2
//
// - BM_execute1_true starts /bin/true and waits for it through
//   gen__unix_execute1; BM_bare_spawn_true does the same with a bare
//   posix_spawn and waitpid.  Ratio: time(BM_execute1_true) /
//   time(BM_bare_spawn_true).
// - BM_pipe_cat sends 64 MiB through cat and reads it back through
//   gen__unix_run_as_pipe (writer thread on fp_write, reader on fp_read);
//   BM_bare_pipe_cat does the same with two pipe2 pipes, posix_spawn file
//   actions and plain read/write.  Ratio: bytes/s(BM_pipe_cat) /
//   bytes/s(BM_bare_pipe_cat).
// - BM_fs_tar_pack packs a job tree of 5,000 files (200 MB) with gen__fs_tar
//   (code 0, 7z missing so tar runs after its precondition, as a host
//   without 7z sees it) and BM_fs_tar_unpack unpacks it (code 1);
//   BM_bare_tar_pack / BM_bare_tar_unpack run the same tar commands
//   directly.  Ratios: time(gen) / time(bare).
//
// The tree lives in the benchmark's own temporary directory (under TMPDIR
// or /tmp), created at start and removed at the end.
#include <benchmark/benchmark.h>

#include <gen.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr size_t kPipeBytes = 64u << 20;
constexpr int kFiles = 5000;
constexpr size_t kFileBytes = 40000;   // 5,000 x 40 kB = 200 MB

int spawn_wait(const char *prog, char *const *argv, posix_spawn_file_actions_t *fa = nullptr)
{
    pid_t pid;
    if (posix_spawn(&pid, prog, fa, nullptr, argv, environ) != 0)
        return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
}

void BM_execute1_true(benchmark::State &state)
{
    const char *argv[] = {"true", nullptr};
    for (auto _ : state)
        benchmark::DoNotOptimize(gen__unix_execute1("/bin/true", -1, -1, argv, 1));
}
BENCHMARK(BM_execute1_true);

void BM_bare_spawn_true(benchmark::State &state)
{
    char *argv[] = {(char *)"true", nullptr};
    for (auto _ : state)
        benchmark::DoNotOptimize(spawn_wait("/bin/true", argv));
}
BENCHMARK(BM_bare_spawn_true);

std::vector<char> pipe_data()
{
    std::vector<char> d(kPipeBytes);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = (char)(i * 131 + (i >> 12));
    return d;
}

void BM_pipe_cat(benchmark::State &state)
{
    static std::vector<char> data = pipe_data();
    std::vector<char> buf(1 << 16);
    for (auto _ : state) {
        gen_unix_pipe rec;
        const char *argv[] = {"cat", nullptr};
        if (gen__unix_run_as_pipe("cat", argv, &rec, nullptr) != 0) {
            state.SkipWithError("run_as_pipe");
            return;
        }
        std::thread writer([&] {
            fwrite(data.data(), 1, data.size(), rec.fp_write);
            fclose(rec.fp_write);
            rec.fp_write = nullptr;
            rec.fd_write = -1;
        });
        size_t got = 0, n;
        while ((n = fread(buf.data(), 1, buf.size(), rec.fp_read)) > 0)
            got += n;
        writer.join();
        gen__unix_close_pipe(&rec, nullptr);
        if (got != data.size())
            state.SkipWithError("short");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kPipeBytes);
}
BENCHMARK(BM_pipe_cat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_bare_pipe_cat(benchmark::State &state)
{
    static std::vector<char> data = pipe_data();
    std::vector<char> buf(1 << 16);
    for (auto _ : state) {
        int a[2], b[2];
        if (pipe2(a, O_CLOEXEC) != 0 || pipe2(b, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, b[0], 0);
        posix_spawn_file_actions_adddup2(&fa, a[1], 1);
        posix_spawn_file_actions_adddup2(&fa, a[1], 2);
        pid_t pid;
        char *argv[] = {(char *)"cat", nullptr};
        posix_spawnp(&pid, "cat", &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(a[1]);
        close(b[0]);
        int wfd = b[1];
        std::thread writer([&] {
            size_t off = 0;
            while (off < data.size()) {
                ssize_t w = write(wfd, data.data() + off, data.size() - off);
                if (w <= 0)
                    break;
                off += (size_t)w;
            }
            close(wfd);
        });
        size_t got = 0;
        ssize_t n;
        while ((n = read(a[0], buf.data(), buf.size())) > 0)
            got += (size_t)n;
        writer.join();
        close(a[0]);
        int st;
        waitpid(pid, &st, 0);
        if (got != data.size())
            state.SkipWithError("short");
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kPipeBytes);
}
BENCHMARK(BM_bare_pipe_cat)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Job {
    std::string dir, job, tar, dest;
    Job()
    {
        const char *base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/gen_process_bench_XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            perror("mkdtemp");
            exit(1);
        }
        dir = tmpl;
        job = dir + "/job";
        tar = dir + "/job.tar";
        dest = dir + "/dest";
        std::vector<char> content(kFileBytes);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = (char)(i * 7 + 3);
        for (int d = 0; d < 50; ++d) {
            std::string sub = job + "/d" + std::to_string(d);
            std::filesystem::create_directories(sub);
            for (int f = 0; f < kFiles / 50; ++f) {
                FILE *fp = fopen((sub + "/f" + std::to_string(f)).c_str(), "wb");
                fwrite(content.data(), 1, content.size(), fp);
                fclose(fp);
            }
        }
        mkdir(dest.c_str(), 0755);
        sync();   // the written tree goes to disk before anything is timed
        std::string no7z = dir + "/no-7z";
        gen_var vars[] = {{"Gen_fsNtarFilePath", "/usr/bin/tar"}, {"Gen_fsN7zFilePath", no7z.c_str()}};
        gen__fs_set_vars(vars, 2);
    }
    ~Job() { std::filesystem::remove_all(dir); }
};

Job &job()
{
    static Job j;
    return j;
}

void BM_fs_tar_pack(benchmark::State &state)
{
    Job &j = job();
    for (auto _ : state)
        if (gen__fs_tar(j.job.c_str(), j.tar.c_str(), 0, 0) != 0)
            state.SkipWithError("gen__fs_tar");
}
BENCHMARK(BM_fs_tar_pack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_bare_tar_pack(benchmark::State &state)
{
    Job &j = job();
    std::string directory = "--directory=" + j.dir;
    char *argv[] = {(char *)"tar", (char *)"--warning=file-changed", (char *)"-cf", j.tar.data(),
                    directory.data(), (char *)"job", (char *)"--force-local", nullptr};
    for (auto _ : state)
        spawn_wait("/usr/bin/tar", argv);
}
BENCHMARK(BM_bare_tar_pack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_fs_tar_unpack(benchmark::State &state)
{
    Job &j = job();
    gen__fs_tar(j.job.c_str(), j.tar.c_str(), 0, 0);
    for (auto _ : state)
        if (gen__fs_tar(j.tar.c_str(), j.dest.c_str(), 0, 1) != 0)
            state.SkipWithError("gen__fs_tar");
}
BENCHMARK(BM_fs_tar_unpack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_bare_tar_unpack(benchmark::State &state)
{
    Job &j = job();
    std::string directory = "--directory=" + j.dest;
    char *argv[] = {(char *)"tar", (char *)"-o", directory.data(), (char *)"-xf", j.tar.data(),
                    (char *)"--force-local", (char *)"--no-same-owner", nullptr};
    for (auto _ : state)
        spawn_wait("/usr/bin/tar", argv);
}
BENCHMARK(BM_bare_tar_unpack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

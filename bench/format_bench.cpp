// Buffer formats against the plain references, one run each on 64 MiB
// corpora (bench/format_corpus.h): CAM-like text and binary records.
//
// Compressed buffers:
//   zlib_chunks_compress  zlib directly on the same 64 KiB chunks (tail rule,
//                         deflateReset between chunks, the writer's settings)
//   gen_compress/T        gen__compress_gzip_buffer with T threads
//   zlib_chunks_inflate   zlib inflating the streams of the gen buffer
//   gen_gunzip/T          gen__compress_gunzip_buffer on the same buffer with
//                         T threads (1, and kReadThreads: the threaded runs
//                         are meant for four cores, e.g. `taskset -c 7-10`)
//   gen_compress_verify/T gen__compress_gzip_buffer with verify, T threads
//                         (its check reads on T threads too)
// bytes_per_second counts uncompressed bytes; ratio = compressed/original.
// A summary of the throughput ratios is printed after the runs: for each
// pair, the ratio of every repetition (the n-th run of one side against the
// n-th run of the other), then their median and range.  Without
// --benchmark_repetitions the program runs 5 repetitions, interleaved in
// random order so that both sides of a ratio see the same machine state.
//
// Run: build/<dir>/format_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
#include <gen.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "format_corpus.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kReadThreads = 4;

// Every repetition's time of one benchmark, in the order they ran, and its
// compression ratio.
struct Result {
    // One entry per repetition, in seconds per pass. The position matters, since ratio_text pairs
    // entry i of one benchmark with entry i of another.
    std::vector<double> seconds;
    double ratio = 0;
};
// The keys are the strings that the benchmarks pass to finish, and print_summary builds the same
// strings again. A key changed on one side only makes its part of the summary disappear without an
// error.
std::map<std::string, Result> g_results;

// Every name other than "text" selects the binary corpus, so a misspelt name is not noticed.
const Bytes &corpus(const std::string &name)
{
    return name == "text" ? format_corpus::cam_text() : format_corpus::cam_binary();
}

// A steady clock is not moved by changes of the system time. Its zero point is arbitrary, so only
// differences of two calls mean anything.
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A tail shorter than 16,384 bytes joins the last chunk instead of forming its own. With 81,919
// bytes left the chunk takes them all; with 81,920 it takes 65,536 and leaves 16,384 for the next.
int64_t chunk_length(int64_t rest) { return rest < 65536 + 16384 ? rest : 65536; }

// zlib on the chunks directly, into one output area.
size_t zlib_chunks(const Bytes &in, int level, Bytes &out)
{
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    s.next_out = out.data();
    s.avail_out = (uInt)out.size();
    int64_t off = 0;
    // The body runs at least once, so an empty input still produces one valid, empty stream.
    do {
        const int64_t n = chunk_length((int64_t)in.size() - off);
        s.next_in = const_cast<Bytef *>(in.data() + off);
        s.avail_in = (uInt)n;
        // Z_FINISH ends the stream in one call if the output has room. Any other result means that
        // the area was too small, and the size 0 reports it to the caller.
        if (deflate(&s, Z_FINISH) != Z_STREAM_END)
            return 0;
        // The reset keeps the allocated state and leaves the output pointer and the remaining room
        // alone, so the next stream is written directly behind this one.
        deflateReset(&s);
        off += n;
    } while (off < (int64_t)in.size());
    const size_t total = out.size() - s.avail_out;
    deflateEnd(&s);
    return total;
}

// gen__compress_gzip_buffer output for a corpus and level (one thread),
// made once.
const Bytes &gen_buffer(const std::string &name, int level)
{
    static std::map<std::pair<std::string, int>, Bytes> made;
    // References into a std::map survive later insertions, so the returned reference stays valid
    // while buffers for other corpora and levels are added. An empty entry means that it has not
    // been made yet.
    Bytes &b = made[{name, level}];
    if (b.empty()) {
        const Bytes &in = corpus(name);
        // Leaves room for data that does not shrink: 64 MiB of input gets an area of 75,563,008
        // bytes.
        b.resize(in.size() + in.size() / 8 + 65536);
        uint32_t len = 0;
        gen__compress_set_threads(0);
        gen__compress_gzip_buffer(level, 0, in.data(), (int32_t)in.size(), (int32_t)b.size(),
                                  b.data(), &len);
        // Callers take the compressed length from size(), so the spare room has to be cut off.
        b.resize(len);
    }
    return b;
}

// Finds the offset of the first zlib stream: the first '#' from byte 23 on, plus that character
// and one more. A '#' at index 30 gives 32. The search has no end check, so it may only be used on
// buffers made by gen_buffer.
size_t header_length(const Bytes &b)
{
    size_t i = 23;
    while (b[i] != '#')
        ++i;
    return i + 2;
}

void finish(benchmark::State &state, const std::string &key, size_t in_bytes, size_t out_bytes,
            double seconds)
{
    state.SetBytesProcessed((int64_t)in_bytes * state.iterations());
    // An output size of 0, as zlib_chunks returns on failure, is shown as ratio 0.
    const double ratio = out_bytes ? (double)out_bytes / in_bytes : 0;
    state.counters["ratio"] = ratio;
    Result &r = g_results[key];
    // With one iteration per repetition this adds exactly one time per repetition, which the
    // pairing in the summary relies on.
    r.seconds.push_back(seconds / (double)state.iterations());
    r.ratio = ratio;
}

void BM_zlib_chunks_compress(benchmark::State &state, std::string name, int level)
{
    const Bytes &in = corpus(name);
    Bytes out(in.size() + in.size() / 8 + 65536);
    size_t n = 0;
    double secs = 0;
    for (auto _ : state) {
        const auto t0 = now();
        n = zlib_chunks(in, level, out);
        secs += now() - t0;
    }
    finish(state, "zlib_chunks_compress/" + name + "/" + std::to_string(level), in.size(), n, secs);
}

// The writer, with its check of what it wrote when verify is set.
void BM_gen_compress(benchmark::State &state, std::string name, int level, int threads, int verify)
{
    const Bytes &in = corpus(name);
    Bytes out(in.size() + in.size() / 8 + 65536);
    uint32_t len = 0;
    gen__compress_set_threads(threads);
    double secs = 0;
    for (auto _ : state) {
        const auto t0 = now();
        if (gen__compress_gzip_buffer(level, verify, in.data(), (int32_t)in.size(), (int32_t)out.size(),
                                      out.data(), &len) != 0)
            state.SkipWithError("compression failed");
        secs += now() - t0;
    }
    gen__compress_set_threads(0);
    finish(state,
           std::string(verify ? "gen_compress_verify/" : "gen_compress/") + name + "/" + std::to_string(level) +
               "/" + std::to_string(threads),
           in.size(), len, secs);
}

void BM_zlib_chunks_inflate(benchmark::State &state, std::string name, int level)
{
    const Bytes &in = corpus(name);
    const Bytes &buf = gen_buffer(name, level);
    Bytes out(in.size());
    // Plain zlib does not know the header in front of the streams, so the input starts behind it.
    const size_t start = header_length(buf);
    double secs = 0;
    for (auto _ : state) {
        const auto t0 = now();
        z_stream s{};
        inflateInit2(&s, 15);
        s.next_in = const_cast<Bytef *>(buf.data() + start);
        s.avail_in = (uInt)(buf.size() - start);
        s.next_out = out.data();
        s.avail_out = (uInt)out.size();
        // Every chunk is a complete stream, so inflate must report its end each time. The reset
        // prepares for the next stream without touching the input and output positions, and the
        // loop ends when the input is used up.
        while (s.avail_in > 0) {
            if (inflate(&s, Z_NO_FLUSH) != Z_STREAM_END) {
                state.SkipWithError("inflate failed");
                break;
            }
            inflateReset(&s);
        }
        inflateEnd(&s);
        secs += now() - t0;
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, "zlib_chunks_inflate/" + name + "/" + std::to_string(level), in.size(), buf.size(),
           secs);
}

void BM_gen_gunzip(benchmark::State &state, std::string name, int level, int threads)
{
    const Bytes &in = corpus(name);
    const Bytes &buf = gen_buffer(name, level);
    Bytes out(in.size());
    uint32_t len = 0;
    gen__compress_set_threads(threads);
    double secs = 0;
    for (auto _ : state) {
        const auto t0 = now();
        if (gen__compress_gunzip_buffer(buf.data(), (int32_t)buf.size(), (int32_t)out.size(),
                                        out.data(), &len) != 0 ||
            len != in.size())
            state.SkipWithError("gunzip failed");
        secs += now() - t0;
    }
    gen__compress_set_threads(0);
    finish(state, "gen_gunzip/" + name + "/" + std::to_string(level) + "/" + std::to_string(threads),
           in.size(), buf.size(), secs);
}

// The per-repetition ratios slow->seconds[i] / fast->seconds[i], printed as
// "median (min-max)".
std::string ratio_text(const Result &slow, const Result &fast)
{
    // If one side has fewer repetitions, its surplus partners are ignored.
    const size_t n = std::min(slow.seconds.size(), fast.seconds.size());
    std::vector<double> r;
    for (size_t i = 0; i < n; ++i)
        if (fast.seconds[i] > 0)
            r.push_back(slow.seconds[i] / fast.seconds[i]);
    if (r.empty())
        return "-";
    std::sort(r.begin(), r.end());
    // Five runs give the third value, four runs the mean of the second and third.
    const double median = r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
    char text[64];
    snprintf(text, sizeof(text), "%.2fx (%.2f-%.2f, %zu runs)", median, r.front(), r.back(), r.size());
    return text;
}

void print_summary()
{
    auto get = [](const std::string &k) -> const Result * {
        auto it = g_results.find(k);
        return it == g_results.end() || it->second.seconds.empty() ? nullptr : &it->second;
    };
    if (g_results.empty())
        return;
    printf("\nCompressed-buffer summary: medians of the per-repetition throughput ratios "
           "(range); ratio = compressed/original\n");
    for (const char *name : {"text", "binary"}) {
        for (const int level : {1, 6}) {
            const std::string suffix = std::string(name) + "/" + std::to_string(level);
            const Result *zc = get("zlib_chunks_compress/" + suffix);
            const Result *g1 = get("gen_compress/" + suffix + "/1");
            const Result *g8 = get("gen_compress/" + suffix + "/8");
            const Result *zi = get("zlib_chunks_inflate/" + suffix);
            const Result *gi = get("gen_gunzip/" + suffix + "/1");
            const Result *gt = get("gen_gunzip/" + suffix + "/" + std::to_string(kReadThreads));
            const Result *v1 = get("gen_compress_verify/" + suffix + "/1");
            const Result *v8 = get("gen_compress_verify/" + suffix + "/8");
            if (!zc && !g1 && !zi && !gi)
                continue;
            printf("%-6s level %d:", name, level);
            if (zc && g1)
                printf("  write 1 thread %s zlib (ratio %.4f vs %.4f)", ratio_text(*zc, *g1).c_str(),
                       g1->ratio, zc->ratio);
            if (g1 && g8)
                printf("  write 8 threads %s 1 thread", ratio_text(*g1, *g8).c_str());
            if (zi && gi)
                printf("  read 1 thread %s zlib", ratio_text(*zi, *gi).c_str());
            if (zi && gt)
                printf("  read %d threads %s zlib", kReadThreads, ratio_text(*zi, *gt).c_str());
            if (gi && gt)
                printf(" (%s 1 thread)", ratio_text(*gi, *gt).c_str());
            if (g8 && v8)
                printf("  write+verify 8 threads takes %s the time of writing", ratio_text(*v8, *g8).c_str());
            if (g1 && v1)
                printf("  write+verify 1 thread takes %s the time of writing", ratio_text(*v1, *g1).c_str());
            printf("\n");
        }
    }
}

void register_all()
{
    for (const char *name : {"text", "binary"}) {
        for (const int level : {1, 6}) {
            const std::string suffix = std::string(name) + "/" + std::to_string(level);
            benchmark::RegisterBenchmark(("zlib_chunks_compress/" + suffix).c_str(),
                                         BM_zlib_chunks_compress, name, level)
                ->Iterations(1);
            for (const int threads : {1, 8})
                benchmark::RegisterBenchmark(
                    ("gen_compress/" + suffix + "/threads:" + std::to_string(threads)).c_str(),
                    BM_gen_compress, name, level, threads, 0)
                    ->UseRealTime()
                    ->Iterations(1);
            benchmark::RegisterBenchmark(("zlib_chunks_inflate/" + suffix).c_str(),
                                         BM_zlib_chunks_inflate, name, level)
                ->Iterations(1);
            for (const int threads : {1, kReadThreads})
                benchmark::RegisterBenchmark(
                    ("gen_gunzip/" + suffix + "/threads:" + std::to_string(threads)).c_str(),
                    BM_gen_gunzip, name, level, threads)
                    ->UseRealTime()
                    ->Iterations(1);
            for (const int threads : {1, 8})
                benchmark::RegisterBenchmark(
                    ("gen_compress_verify/" + suffix + "/threads:" + std::to_string(threads)).c_str(),
                    BM_gen_compress, name, level, threads, 1)
                    ->UseRealTime()
                    ->Iterations(1);
        }
    }
}

}  // namespace

// One iteration per repetition: the corpora are large enough for stable times.
int main(int argc, char **argv)
{
    register_all();
    // Five interleaved repetitions unless the command line says otherwise.
    std::vector<char *> args(argv, argv + argc);
    bool repetitions_given = false;
    for (int i = 1; i < argc; ++i)
        repetitions_given |= strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!repetitions_given) {
        // Both options go in right after the program name, ahead of the user's own, so an
        // interleaving option given on the command line is read later and takes precedence.
        args.insert(args.begin() + 1, interleave);
        args.insert(args.begin() + 1, repetitions);
    }
    // The count is taken before the closing null pointer is added, which keeps the usual rule that
    // argv[argc] is null.
    int count = (int)args.size();
    args.push_back(nullptr);
    argc = count;
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows from argv, so whatever is left besides the
    // program name is a mistake and stops the run before any measurement.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The summary needs the times of all repetitions, so it can only come after the runs.
    print_summary();
    return 0;
}

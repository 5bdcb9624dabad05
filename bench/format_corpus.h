// Corpora of the buffer-format benchmarks, generated in memory and kept for
// the program's life.
//
// cam_text(): text lines shaped like CAM data - photoplotter files
// (coordinates with and without leading zeros, aperture definitions and
// selects, flashes, traces at 0/45/90 degrees, regions) and drill files
// (tool tables, hole coordinates, drill tables) in a 70/30 mix - the same
// generator as /work/shared/bench/cam_corpus.py, seeded deterministically.
//
// cam_binary(): binary records as a CAM program keeps them in memory
// (little-endian int32 coordinates on random walks, 16-bit kinds and
// aperture numbers, float widths, an occasional block of noise).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace format_corpus {

// 67,108,864 bytes. Both corpora are cut to exactly this size, so their throughput figures cover
// the same amount of data.
constexpr size_t kCorpusBytes = size_t(64) << 20;

// The engine is the only state carried between calls, since each method builds a fresh
// distribution. Every draw advances the one sequence, so adding, removing or reordering draws
// changes everything generated after it.
class Rng {
public:
    explicit Rng(uint64_t seed) : gen_(seed) {}
    double random() { return std::uniform_real_distribution<double>(0.0, 1.0)(gen_); }
    // Both ends are included, so a must not exceed b.
    int64_t randint(int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(gen_); }
    double uniform(double a, double b) { return a + (b - a) * random(); }
    double expovariate(double lambda) { return std::exponential_distribution<double>(lambda)(gen_); }
    template <typename T, size_t N>
    T choice(const T (&v)[N]) { return v[randint(0, N - 1)]; }
    std::mt19937_64 &gen() { return gen_; }
private:
    std::mt19937_64 gen_;
};

// Appends whole generated files to one string until the target size is reached. Use an instance
// for a single run(), which moves the string out.
class CamWriter {
public:
    explicit CamWriter(size_t target) : target_(target), rnd_(12345) { out_.reserve(target + 4096); }

    std::string run()
    {
        while (out_.size() < target_) {
            // The 70 percent counts files, not bytes. Plot files also get larger line budgets, so
            // their share of the text is higher than that.
            if (rnd_.random() < 0.7)
                gerber_file(rnd_.randint(2000, 40000));
            else
                drill_file(rnd_.randint(500, 8000));
        }
        // The last file usually overshoots the target and is cut here, possibly in the middle of a
        // line.
        out_.resize(target_);
        return std::move(out_);
    }

private:
    template <typename... A>
    void w(const char *fmt, A... a)
    {
        char buf[256];
        const int n = snprintf(buf, sizeof(buf), fmt, a...);
        // snprintf returns the length the full text would have had, so the minimum keeps the
        // append inside buf; a longer line is truncated to 255 characters.
        out_.append(buf, std::min<size_t>(n, sizeof(buf) - 1));
    }
    std::string coord(int64_t v, bool lead)
    {
        char buf[32];
        // With lead, 500 becomes "000500", otherwise "500". Six digits are enough because callers
        // keep coordinates within 0 to 999999.
        snprintf(buf, sizeof(buf), lead ? "%06lld" : "%lld", (long long)v);
        return buf;
    }
    static int64_t clamp(int64_t v) { return std::max<int64_t>(0, std::min<int64_t>(999999, v)); }

    void gerber_file(int64_t nlines)
    {
        // Drawn once per file, so all coordinates in a file share one style.
        const bool lead = rnd_.random() < 0.5;
        w("G04 Layer: L%d copper*\n", (int)rnd_.randint(1, 12));
        w("%%FSLAX24Y24*%%\n%%MOIN*%%\n%%LPD*%%\n");
        const int naps = (int)rnd_.randint(8, 40);
        // Defines codes 10 to 9 + naps without gaps, which lets the selects below draw any number
        // in that range and always hit a defined aperture.
        for (int d = 10; d < 10 + naps; ++d) {
            const double k = rnd_.random();
            if (k < 0.5)
                w("%%ADD%dC,%.4f*%%\n", d, rnd_.uniform(0.004, 0.08));
            else if (k < 0.8)
                w("%%ADD%dR,%.4fX%.4f*%%\n", d, rnd_.uniform(0.01, 0.1), rnd_.uniform(0.01, 0.1));
            else
                w("%%ADD%dO,%.4fX%.4f*%%\n", d, rnd_.uniform(0.01, 0.1), rnd_.uniform(0.01, 0.1));
        }
        w("G01*\n");
        int64_t x = rnd_.randint(0, 99999), y = rnd_.randint(0, 99999);
        static const int64_t steps[] = {500, 1000, 250, 1270, 2540};
        static const int64_t ysteps[] = {500, 1000, 2540};
        static const int dirs[][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}, {-1, 0}, {0, -1}};
        // There is no increment here: each branch must advance i itself or the loop would not end.
        // Runs of flashes or segments are not cut short, so the count can pass nlines a little.
        for (int64_t i = 0; i < nlines;) {
            const double k = rnd_.random();
            if (k < 0.05) {
                w("D%d*\n", (int)rnd_.randint(10, 9 + naps));
                ++i;
            } else if (k < 0.30) {    // flashes (pads), often on a grid
                for (int64_t n = rnd_.randint(1, 30); n > 0; --n) {
                    // Wraps instead of stopping at the edge: 999500 + 1000 gives 501. The sum is
                    // never negative, so one remainder is enough.
                    x = (x + rnd_.choice(steps)) % 999999;
                    if (rnd_.random() < 0.1)
                        y = (y + rnd_.choice(ysteps)) % 999999;
                    w("X%sY%sD03*\n", coord(x, lead).c_str(), coord(y, lead).c_str());
                    ++i;
                }
            } else if (k < 0.33) {    // region
                w("G36*\n");
                // The start is kept so the outline can be closed on it. x and y stay at the last
                // random vertex, and the next operation continues from there.
                const int64_t x0 = x, y0 = y;
                w("X%sY%sD02*\n", coord(x, lead).c_str(), coord(y, lead).c_str());
                for (int64_t n = rnd_.randint(4, 60); n > 0; --n) {
                    x = clamp(x + rnd_.randint(-3000, 3000));
                    y = clamp(y + rnd_.randint(-3000, 3000));
                    w("X%sY%sD01*\n", coord(x, lead).c_str(), coord(y, lead).c_str());
                }
                w("X%sY%sD01*\nG37*\n", coord(x0, lead).c_str(), coord(y0, lead).c_str());
                // A flat charge: a region writes n + 4 lines, 8 to 64, whatever is counted here.
                i += 64;
            } else {    // trace: move, then segments at 0/45/90 degrees
                x = clamp(x + rnd_.randint(-20000, 20000));
                y = clamp(y + rnd_.randint(-20000, 20000));
                w("X%sY%sD02*\n", coord(x, lead).c_str(), coord(y, lead).c_str());
                ++i;
                for (int64_t n = rnd_.randint(1, 12); n > 0; --n) {
                    // Indexed directly because choice() returns its element by value, and an array
                    // such as int[2] cannot be returned.
                    const auto &d = dirs[rnd_.randint(0, 5)];
                    const int64_t len = rnd_.randint(50, 8000);
                    x = clamp(x + d[0] * len);
                    y = clamp(y + d[1] * len);
                    // A coordinate that does not change is left out, so horizontal segments carry
                    // only X and vertical ones only Y.
                    if (d[1] == 0)
                        w("X%sD01*\n", coord(x, lead).c_str());
                    else if (d[0] == 0)
                        w("Y%sD01*\n", coord(y, lead).c_str());
                    else
                        w("X%sY%sD01*\n", coord(x, lead).c_str(), coord(y, lead).c_str());
                    ++i;
                }
            }
        }
        w("M02*\n");
    }

    void drill_file(int64_t nholes)
    {
        const int ntools = (int)rnd_.randint(3, 25);
        std::vector<int> pool;
        for (int s = 8; s < 250; ++s)
            pool.push_back(s);
        // Shuffling 8 to 249 and taking the first ntools gives distinct sizes; sorting them then
        // makes the diameter grow with the tool number.
        std::shuffle(pool.begin(), pool.end(), rnd_.gen());
        std::vector<int> sizes(pool.begin(), pool.begin() + ntools);
        std::sort(sizes.begin(), sizes.end());
        w("M48\n;DRILL FILE  FORMAT={-:-/ absolute / inch / decimal}\nINCH,TZ\n");
        for (int t = 1; t <= ntools; ++t)
            w("T%02dC%.4fF%03dS%03d\n", t, sizes[t - 1] / 1000.0, (int)rnd_.randint(50, 300),
              (int)rnd_.randint(50, 300));
        w("%%\nG05\nG90\n");
        std::vector<int64_t> counts;
        for (int t = 1; t <= ntools; ++t) {
            w("T%02d\n", t);
            // Exponential with mean nholes / ntools, for example 320 for 8000 holes and 25 tools.
            // Few tools get many holes, and the floor of 1 leaves no tool empty. The sum therefore
            // only approximates nholes.
            const int64_t n = std::max<int64_t>(
                1, (int64_t)rnd_.expovariate(1.0 / ((double)nholes / ntools)));
            counts.push_back(n);
            int64_t x = rnd_.randint(0, 99999), y = rnd_.randint(0, 99999);
            for (int64_t h = 0; h < n; ++h) {
                x = (x + rnd_.randint(0, 3000)) % 999999;
                // The remainder of a negative number is negative in C++, so 999999 is added before
                // the second one: 100 - 5000 gives -4900, then 995099.
                if (rnd_.random() < 0.2)
                    y = ((y + rnd_.randint(-5000, 5000)) % 999999 + 999999) % 999999;
                w("X%06lldY%06lld\n", (long long)x, (long long)y);
            }
        }
        w("T00\nM30\n");
        w("\nDRILL TABLE\n%-6s %-10s %-10s %-8s %-6s\n", "TOOL", "SIZE(in)", "SIZE(mm)", "QTY",
          "PLATED");
        static const char *const plated[] = {"PTH", "NPTH", "PTH", "PTH"};
        int64_t total = 0;
        for (int t = 1; t <= ntools; ++t) {
            // Sizes are thousandths of an inch: 8 prints as 0.0080 in and 0.203 mm. The quantities
            // are those recorded while the holes were written, so table and total match the file.
            w("T%02d    %-10.4f %-10.3f %-8lld %-6s\n", t, sizes[t - 1] / 1000.0,
              sizes[t - 1] * 0.0254, (long long)counts[t - 1], rnd_.choice(plated));
            total += counts[t - 1];
        }
        w("TOTAL  %lld holes\n\n", (long long)total);
    }

    size_t target_;
    Rng rnd_;
    std::string out_;
};

inline const std::vector<unsigned char> &cam_text()
{
    // Built on the first call and kept as a static, so later calls cost nothing and the reference
    // stays valid. A benchmark should call this before its timed loop.
    static const std::vector<unsigned char> corpus = [] {
        const std::string s = CamWriter(kCorpusBytes).run();
        return std::vector<unsigned char>(s.begin(), s.end());
    }();
    return corpus;
}

inline const std::vector<unsigned char> &cam_binary()
{
    static const std::vector<unsigned char> corpus = [] {
        std::vector<unsigned char> b;
        b.reserve(kCorpusBytes + 64);
        Rng rnd(54321);
        int32_t x = 100000, y = 200000;
        auto put = [&b](const void *p, size_t n) {
            const auto *c = static_cast<const unsigned char *>(p);
            b.insert(b.end(), c, c + n);
        };
        while (b.size() < kCorpusBytes) {
            // Rare per draw but large: about 4224 bytes on average against 16 for a record, so
            // noise makes up roughly a third of the corpus. Its length need not be a multiple of
            // 16, so later records may start at any offset.
            if (rnd.random() < 0.002) {    // a block of noise (embedded image, packed data)
                for (int64_t n = rnd.randint(256, 8192); n > 0; --n)
                    b.push_back((unsigned char)rnd.randint(0, 255));
                continue;
            }
            // The sum is computed in 64 bits and clamped before narrowing, so the cast back to
            // int32_t cannot lose anything.
            x = (int32_t)std::clamp<int64_t>(x + rnd.randint(-3000, 3000), 0, 25400000);
            if (rnd.random() < 0.3)
                y = (int32_t)std::clamp<int64_t>(y + rnd.randint(-3000, 3000), 0, 25400000);
            const uint16_t kind = (uint16_t)rnd.randint(0, 5);
            const uint16_t aperture = (uint16_t)rnd.randint(10, 40);
            const float width = (float)(std::round(rnd.uniform(1.0, 100.0)) * 25.4);
            // Fields are appended one by one in host byte order, 4 + 4 + 2 + 2 + 4 = 16 bytes per
            // record with no padding.
            put(&x, 4);
            put(&y, 4);
            put(&kind, 2);
            put(&aperture, 2);
            put(&width, 4);
        }
        // Drops the overshoot of the last record or noise block.
        b.resize(kCorpusBytes);
        return b;
    }();
    return corpus;
}

}  // namespace format_corpus

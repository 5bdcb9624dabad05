// gentool: the command-line front end of libgen.
//
// One program with subcommands that look into the library's files and
// settings without writing a host: compressed buffers, gzip members,
// encrypted buffers, protected files, dumps and sums, status texts, the
// installation environment, units, entity names and archives.  It is built
// on the public interface (gen.h) only.
//
// Exit status: 0 success, 1 a failure (the module's status and message text
// on standard error), 2 bad usage.
#include <gen.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Subcommands return these values straight through main to the shell. start() uses -1 for "go on",
// so an exit status must not be negative: the callers test r >= 0 to decide whether to stop.
constexpr int kExitOk = 0;
constexpr int kExitFail = 1;
constexpr int kExitUsage = 2;

// Inputs at or above this size show the progress line on a terminal.
constexpr int64_t kProgressMin = 16 << 20;
// Serves both as the unit of the progress line and, times 8, as the size of one read or write
// piece.
constexpr int64_t kMiB = 1 << 20;
// Largest buffer the library's operations take (32-bit lengths).
constexpr int64_t kMaxBuffer = INT32_MAX;

// main sets this before init_library, so start-up messages already carry the subcommand, and
// start() sets it again. It is an empty string rather than null until then, because prefix() and
// usage_error() look at its first character.
const char *g_cmd = "";      // the subcommand being run, for messages
// Set at the end of parse_args. Everything that asks show_progress_for runs after start(), so it
// sees the final value.
bool g_quiet = false;

// ------------------------------------------------------------------------
// Messages
// ------------------------------------------------------------------------

// "gentool CMD: " prefix of every diagnostic.
std::string prefix()
{
    // Gives "gentool: " while no subcommand is chosen and, for example, "gentool info: "
    // afterwards.
    std::string p = "gentool";
    if (g_cmd[0] != '\0') {
        p += " ";
        p += g_cmd;
    }
    return p + ": ";
}

void say(const char *fmt, ...) GEN_PRINTF(1, 2);
// Writes one line to standard error and adds the newline itself, so fmt must not end in one. File
// names have to be passed as %s arguments and not as fmt, because a percent sign in a name would
// be read as a conversion.
void say(const char *fmt, ...)
{
    std::string p = prefix();
    fputs(p.c_str(), stderr);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
}

// "<module>-<code>-<text>" of a status from the errors files.
std::string status_text(int status)
{
    // The text starts out empty, so the result is still a valid string if gen__err_mess writes
    // nothing. Returning it as a std::string copies it out of the local array.
    char mess[GEN_ERR_MESS_SIZE + 8];
    mess[0] = '\0';
    gen__err_mess(status, mess);
    return mess;
}

// Reports a failed library operation: what failed, the status line and the
// extended error text the operation left, if any.  Returns kExitFail.
int fail(int status, const std::string &what)
{
    std::string line = status_text(status);
    say("%s: %s", what.c_str(), line.c_str());
    // The extended text is looked up by the same status and may be null or empty. In both cases
    // just the first line is printed.
    if (const char *ext = gen__err_ext_get(status))
        if (ext[0] != '\0')
            fprintf(stderr, "  %s\n", ext);
    return kExitFail;
}

int usage_error(const char *fmt, ...) GEN_PRINTF(1, 2);
// Returns the exit status so that callers can write "return usage_error(...)". fmt carries no
// newline: the text here starts with one, then points to the help of the running subcommand, or to
// the general help while none is chosen.
int usage_error(const char *fmt, ...)
{
    std::string p = prefix();
    fputs(p.c_str(), stderr);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    if (g_cmd[0] != '\0')
        fprintf(stderr, "\nTry 'gentool %s --help'.\n", g_cmd);
    else
        fprintf(stderr, "\nTry 'gentool --help'.\n");
    return kExitUsage;
}

// ------------------------------------------------------------------------
// Arguments
// ------------------------------------------------------------------------

struct OptSpec {
    const char *name;   // "--level"
    // Decides how parse_args reads the option. With true, "--level 3" and "--level=3" both work
    // and a missing value is an error; with false, "--gzip=x" is refused and the next argument is
    // left alone.
    bool takes_value;
};

// The result of parse_args. Options are kept by their long name in the order given, repeats
// included, and values stay text until int_option or the subcommand checks them.
struct Args {
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> opts;
    bool help = false;

    // For options without a value, presence is all there is to test. For options with one it tells
    // "given" from "left at the default", as cmd_compress does with --threads.
    bool has(const char *name) const
    {
        for (auto &o : opts)
            if (o.first == name)
                return true;
        return false;
    }
    // The last occurrence wins: "--level 2 --level 7" gives "7". Returns null when the option is
    // absent. The pointer leads into opts and is good only while opts is unchanged.
    const std::string *value(const char *name) const
    {
        const std::string *v = nullptr;
        for (auto &o : opts)
            if (o.first == name)
                v = &o.second;
        return v;
    }
};

// Splits argv into positional arguments and the options of specs
// ("--name value" and "--name=value"; "--" ends the options).  Returns
// false after a usage message.
bool parse_args(int argc, char **argv, const std::vector<OptSpec> &specs, Args &a)
{
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // An empty argument and a lone "-" count as positional. Any other argument with a leading
        // dash is taken for an option, negative numbers included, so "units -40 F C" has to be
        // written "units -- -40 F C".
        if (options_done || arg.size() < 2 || arg[0] != '-' || arg == "-") {
            a.pos.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Parsing goes on after --help, so an unknown option in the same command line still gives
        // a usage error instead of the help text.
        if (arg == "--help" || arg == "-h") {
            a.help = true;
            continue;
        }
        std::string name = arg, val;
        bool has_eq = false;
        size_t eq = arg.find('=');
        // Just the long form is split at "=", and at the first one, so a value may itself contain
        // "=": "--repl==" gives the name "--repl" and the value "=".
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            val = arg.substr(eq + 1);
            has_eq = true;
        }
        // The short form is stored under the long name, so has("--quiet") is the one test needed
        // afterwards.
        if (name == "-q")
            name = "--quiet";
        const OptSpec *spec = nullptr;
        for (auto &s : specs)
            if (name == s.name)
                spec = &s;
        // --quiet is accepted by every subcommand without being in its specs. The OptSpec is
        // static because spec keeps pointing to it after this block ends.
        if (name == "--quiet" && !spec) {
            static const OptSpec quiet{"--quiet", false};
            spec = &quiet;
        }
        if (!spec) {
            usage_error("unknown option '%s'", arg.c_str());
            return false;
        }
        if (spec->takes_value && !has_eq) {
            if (i + 1 >= argc) {
                usage_error("option '%s' needs a value", name.c_str());
                return false;
            }
            // Takes the next argument whatever it looks like, even one with a leading dash, and
            // moves i past it so that the loop does not read it again.
            val = argv[++i];
        } else if (!spec->takes_value && has_eq) {
            usage_error("option '%s' takes no value", name.c_str());
            return false;
        }
        a.opts.emplace_back(name, val);
    }
    g_quiet = a.has("--quiet");
    return true;
}

// A decimal integer in [lo, hi]; false when text is not one.
bool parse_int(const std::string &text, long long lo, long long hi, long long *out)
{
    // strtoll would accept an empty string as 0, so that case is refused first.
    if (text.empty())
        return false;
    // strtoll reports overflow through errno alone and does not clear it on success, so a leftover
    // value would spoil the test below.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    // Text after the digits fails at *end: "12x" stops at the x. *out is written only on success,
    // which lets callers keep a default in it.
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

bool int_option(const Args &a, const char *name, long long lo, long long hi, long long *out)
{
    // An absent option returns true and leaves *out alone, so the caller's initial value is the
    // default. That default may lie outside lo and hi to mean "not given", such as -1 for --set in
    // cmd_decrypt.
    const std::string *v = a.value(name);
    if (!v)
        return true;
    if (!parse_int(*v, lo, hi, out)) {
        usage_error("option '%s' needs a number from %lld to %lld, not '%s'", name, lo, hi,
                    v->c_str());
        return false;
    }
    return true;
}

// ------------------------------------------------------------------------
// Files and the progress line
// ------------------------------------------------------------------------

// A whole file in memory: a tracked block of the library (gen__fs_file_read)
// or the tool's own.
class Buffer {
public:
    // Owns one block of memory and remembers which allocator it came from. Copying is disabled
    // because two owners would free the same block twice; functions fill a Buffer passed by
    // reference instead.
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { reset(); }
    // The two kinds of block must go back to the allocator they came from: library blocks to
    // gen__mem_free, the tool's own to delete[]. Deleting null is allowed, so an empty Buffer
    // takes the second path. The fields are cleared so that a second reset, or the destructor,
    // finds nothing to free. Subcommands also call this early to drop the input before the output
    // is written.
    void reset()
    {
        if (tracked_ && data_)
            gen__mem_free(data_, 1, GEN_FILE, __LINE__);
        else
            delete[] data_;
        data_ = nullptr;
        size_ = 0;
        tracked_ = false;
    }
    // Takes over ownership of p, so the caller must not free it. Any block held before is released
    // first.
    void adopt_tracked(char *p, int64_t n)
    {
        reset();
        data_ = p;
        size_ = n;
        tracked_ = true;
    }
    // Room for n bytes (plus one, so that an empty buffer has an address).
    bool allocate(int64_t n)
    {
        // The old contents are dropped, not copied. size() is 0 after this call: whoever fills the
        // block must call set_size with the number of bytes really written, as the decoders and
        // read_whole do.
        reset();
        // The nothrow form turns a lack of memory into a false return, which callers report with
        // the status of their own operation instead of ending up in main's bad_alloc handler.
        data_ = new (std::nothrow) char[(size_t)n + 1];
        return data_ != nullptr;
    }
    char *data() { return data_; }
    const char *data() const { return data_; }
    int64_t size() const { return size_; }
    void set_size(int64_t n) { size_ = n; }
private:
    char *data_ = nullptr;
    int64_t size_ = 0;
    bool tracked_ = false;
};

bool show_progress_for(int64_t bytes)
{
    // Descriptor 2 is standard error, where the diagnostics go too. read_whole and write_whole
    // also use this answer to choose between the library's single call and their own loop in
    // pieces, so --quiet or a redirected standard error changes the route taken as well as the
    // display.
    return !g_quiet && bytes >= kProgressMin && isatty(2);
}

// Progress of one pass over a file, in MiB, through the library's console
// progress line.
class Progress {
public:
    // The total is rounded up to whole MiB: a file of 20.5 MiB has total_mb_ 21. what is kept as a
    // pointer and must outlive the object; the callers pass string literals.
    Progress(int64_t total_bytes, const char *what)
        : on_(show_progress_for(total_bytes)), what_(what), total_bytes_(total_bytes),
          total_mb_((int)((total_bytes + kMiB - 1) / kMiB))
    {
    }
    // Takes the number of bytes done so far, not the size of the last piece. With 20.5 MiB read in
    // pieces of 8 MiB the line shows 8, 16 and then 21.
    void update(int64_t done_bytes)
    {
        if (!on_)
            return;
        // The last piece counts as a whole MiB, so that the run ends.
        int mb = done_bytes >= total_bytes_ ? total_mb_ : (int)(done_bytes / kMiB);
        // Nothing is printed while the whole-MiB figure stays the same, so short reads and writes
        // do not redraw the line needlessly.
        if (mb == last_)
            return;
        last_ = mb;
        gen__log_show_progress(mb, 1, "MB", total_mb_, "%s", what_);
    }
    // Ends the progress line so that a following message starts on a line of its own. It prints
    // nothing if no progress was shown, so it can be called on every path.
    void finish()
    {
        if (on_ && last_ >= 0)
            fputc('\n', stderr);
    }
private:
    bool on_;
    // Not owned.
    const char *what_;
    int64_t total_bytes_;
    int total_mb_;
    // -1 stands for "nothing shown yet"; 0 cannot, since it is a figure that update may print.
    int last_ = -1;
};

// The progress of the library's compressing and decompressing calls made
// while the object lives, through its per-thread hook: each call (its
// reports start at 0) gets a line of its own, labelled by the next of the
// labels (the last one serves every further call).
class CodingProgress {
public:
    explicit CodingProgress(std::initializer_list<const char *> labels) : labels_(labels)
    {
        gen__compress_set_progress(&CodingProgress::hook, this);
    }
    ~CodingProgress()
    {
        gen__compress_set_progress(nullptr, nullptr);
        if (line_)
            line_->finish();
    }
    CodingProgress(const CodingProgress &) = delete;
    CodingProgress &operator=(const CodingProgress &) = delete;
private:
    static void hook(void *context, int64_t done_bytes, int64_t total_bytes)
    {
        auto *self = static_cast<CodingProgress *>(context);
        if (done_bytes == 0 || !self->line_) {
            if (self->line_)
                self->line_->finish();
            size_t i = std::min(self->calls_++, self->labels_.size() - 1);
            self->line_.emplace(total_bytes, self->labels_[i]);
        }
        self->line_->update(done_bytes);
    }
    std::vector<const char *> labels_;
    size_t calls_ = 0;
    std::optional<Progress> line_;
};

// Reads bytes [from, to) of the open file fd into dst + from, in pieces of
// at most 8 MiB (prog, when not null, is told each piece).  Returns 0, or
// the errno of a failed read (-1 for a file that ends before to).
int read_range(int fd, char *dst, int64_t from, int64_t to, Progress *prog)
{
    int64_t done = from;
    while (done < to) {
        int64_t want = std::min<int64_t>(to - done, 8 * kMiB);
        int64_t n = gen__unix_read(fd, dst + done, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : -1;
        done += n;
        if (prog)
            prog->update(done);
    }
    return 0;
}

// Inputs from this size on are read on several threads when asked.
constexpr int64_t kParallelReadMin = 64 * kMiB;

// Reads the size bytes of path into dst on threads threads, each through its
// own descriptor over its own range, so that the copies out of the page
// cache and the first touches of the new buffer run side by side.  Returns
// 0, or the errno of the first failure (-1 for a file that ended early).
int read_in_parallel(const std::string &path, char *dst, int64_t size, int threads)
{
    // At least 16 MiB a thread.
    threads = (int)std::max<int64_t>(1, std::min<int64_t>(threads, size / (16 * kMiB)));
    const int64_t piece = ((size + threads - 1) / threads + kMiB - 1) / kMiB * kMiB;
    std::vector<int> errs((size_t)threads, 0);
    std::vector<std::thread> pool;
    auto part = [&](int t) {
        const int64_t from = std::min<int64_t>(size, t * piece), to = std::min<int64_t>(size, from + piece);
        int fd = gen__unix_open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            errs[(size_t)t] = errno;
            return;
        }
        errs[(size_t)t] = gen__unix_lseek(fd, from, SEEK_SET) == from ? read_range(fd, dst, from, to, nullptr)
                                                                      : errno;
        gen__unix_close(fd);
    };
    try {
        for (int t = 1; t < threads; ++t)
            pool.emplace_back(part, t);
    } catch (const std::system_error &) {
        // Fewer threads: the calling thread reads the ranges left over.
        for (int t = (int)pool.size() + 1; t < threads; ++t)
            part(t);
    }
    part(0);
    for (auto &th : pool)
        th.join();
    for (int e : errs)
        if (e != 0)
            return e;
    return 0;
}

// Reads the whole file: through the library's whole-file read, or in
// pieces with the progress line, or (threads above 1 and a large input
// without the progress line) on several threads.  Failures are told on
// standard error and give a gen_fs status.
int read_whole(const std::string &path, Buffer &buf, int threads = 1)
{
    int fd = gen__unix_open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        say("%s: %s (%s)", path.c_str(), status_text(GEN_FS_NO_READ_OPEN).c_str(), strerror(errno));
        return GEN_FS_NO_READ_OPEN;
    }
    int64_t size = gen__unix_lseek(fd, 0, SEEK_END);
    if (size < 0 || gen__unix_lseek(fd, 0, SEEK_SET) != 0) {
        int e = errno;
        gen__unix_close(fd);
        say("%s: %s (%s)", path.c_str(), status_text(GEN_FS_NO_SIZE).c_str(), strerror(e));
        return GEN_FS_NO_SIZE;
    }
    if (size > kMaxBuffer) {
        gen__unix_close(fd);
        say("%s: %s (%" PRId64 " bytes; the buffer formats hold at most %" PRId64 ")", path.c_str(),
            status_text(GEN_FS_NO_SIZE).c_str(), size, kMaxBuffer);
        return GEN_FS_NO_SIZE;
    }
    const bool progress = show_progress_for(size);
    if (!progress && (threads <= 1 || size < kParallelReadMin)) {
        // The library's own whole-file read.
        gen__unix_close(fd);
        char *data = nullptr;
        int len = 0;
        int st = gen__fs_file_read(path.c_str(), &data, &len);
        if (st != 0) {
            fail(st, path);
            return st;
        }
        buf.adopt_tracked(data, len);
        return 0;
    }
    if (!buf.allocate(size)) {
        gen__unix_close(fd);
        say("%s: %s", path.c_str(), status_text(GEN_FS_NOMEM).c_str());
        return GEN_FS_NOMEM;
    }
    int e = 0;
    if (progress) {
        Progress prog(size, "reading");
        e = read_range(fd, buf.data(), 0, size, &prog);
        prog.finish();
        gen__unix_close(fd);
    } else {
        gen__unix_close(fd);
        e = read_in_parallel(path, buf.data(), size, threads);
    }
    if (e != 0) {
        say("%s: %s (%s)", path.c_str(), status_text(GEN_FS_READ).c_str(),
            e > 0 ? strerror(e) : "the file ends before its size");
        return GEN_FS_READ;
    }
    buf.set_size(size);
    return 0;
}

// Writes len bytes as the whole file (created or truncated).
int write_whole(const std::string &path, const char *data, int64_t len)
{
    // The same choice of route as in read_whole. The cast to int is exact as long as len stays
    // within kMaxBuffer.
    if (!show_progress_for(len)) {
        int st = gen__fs_file_write(path.c_str(), data, (int)len);
        if (st != 0) {
            fail(st, path);
            // A file cut short would look like a damaged one later.
            if (st == GEN_FS_WRITE)
                gen__unix_unlink(path.c_str());
        }
        return st;
    }
    // O_TRUNC empties an existing file at once, so its old contents are lost even if a later write
    // fails. Mode 0664 applies to a new file and is reduced by the process's umask.
    int fd = gen__unix_open_mode(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0664);
    if (fd < 0) {
        say("%s: %s (%s)", path.c_str(), status_text(GEN_FS_NO_WRITE_OPEN).c_str(), strerror(errno));
        return GEN_FS_NO_WRITE_OPEN;
    }
    Progress prog(len, "writing");
    int64_t done = 0;
    while (done < len) {
        // Pieces of 8 MiB give the progress line something to show between writes. A write may
        // also take less than was asked, so done advances by n and not by want.
        int64_t want = std::min<int64_t>(len - done, 8 * kMiB);
        int64_t n = gen__unix_write(fd, data + done, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that accepts nothing sets no errno, so it is reported as a full disk.
            int e = n < 0 ? errno : ENOSPC;
            gen__unix_close(fd);
            gen__unix_unlink(path.c_str());
            prog.finish();
            say("%s: %s (%s)", path.c_str(), status_text(GEN_FS_WRITE).c_str(), strerror(e));
            return GEN_FS_WRITE;
        }
        done += n;
        prog.update(done);
    }
    prog.finish();
    // The result of close counts here, unlike after reading: some file systems report a failed
    // write only at this point. The file is then removed like after any other write failure.
    if (gen__unix_close(fd) != 0) {
        say("%s: %s (%s)", path.c_str(), status_text(GEN_FS_WRITE).c_str(), strerror(errno));
        gen__unix_unlink(path.c_str());
        return GEN_FS_WRITE;
    }
    return 0;
}

// ------------------------------------------------------------------------
// File kinds
// ------------------------------------------------------------------------

enum class Kind { unknown, compressed, gzip, encrypted };

// Lower-case digits are excluded on purpose: the method field is accepted in upper case only,
// while strtol in method_field would take either.
bool is_hex_upper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The method word of an encrypted buffer's 4-character method field, or -1
// when the first bytes are not one.
long method_field(const char *p, int64_t n)
{
    // The length is tested before any byte is read, so short files give -1. Four digits limit a
    // good result to 0 to 65535, which leaves -1 free as the failure value.
    if (n < 4)
        return -1;
    for (int i = 0; i < 4; ++i)
        if (!is_hex_upper(p[i]))
            return -1;
    // The four characters are copied into a string because strtol needs a terminated text; in the
    // buffer the next bytes could be digits as well and would be read along. For example, "2001"
    // gives 0x2001.
    return strtol(std::string(p, 4).c_str(), nullptr, 16);
}

// The parameter set of an encrypted buffer (0 to 7), or -1.
int encrypted_set(const char *p, int64_t n)
{
    // gen__crypt_check_method gets no length, so the buffer must be known to hold at least 16
    // bytes before it is called.
    if (method_field(p, n) < 0 || n < 16)
        return -1;
    // Tries the sets from 0 upwards and returns the first one whose check passes. The set is not
    // worked out from the method word here.
    for (int set = 0; set < 8; ++set)
        if (gen__crypt_check_method(set, p) == 0)
            return set;
    return -1;
}

bool is_compressed(const char *p, int64_t n)
{
    // gen__compress_test_buffer is given a pointer without a length, so shorter buffers are turned
    // away before the call.
    if (n < 23)
        return false;
    unsigned char yes = 0;
    uint32_t orig = 0;
    // Here a "no" is an ordinary answer while a file's kind is being guessed, so the library's
    // reports are switched off around the test. They must be switched on again before returning,
    // or later failures would go unreported.
    gen__log_enable(0);
    gen__compress_test_buffer(p, &yes, &orig);
    gen__log_enable(1);
    return yes != 0;
}

Kind kind_of(const char *p, int64_t n)
{
    // The tests run in a fixed order and the first match decides. The encrypted test comes last;
    // it may have to try all eight parameter sets.
    if (is_compressed(p, n))
        return Kind::compressed;
    // The size test protects the cast to int32_t and has to stand before the call.
    if (n <= kMaxBuffer && gen__compress_gzbuffer_check(p, (int32_t)n))
        return Kind::gzip;
    if (encrypted_set(p, n) >= 0)
        return Kind::encrypted;
    return Kind::unknown;
}

const char *kind_name(Kind k)
{
    switch (k) {
    case Kind::compressed: return "compressed buffer";
    case Kind::gzip: return "gzip member";
    case Kind::encrypted: return "encrypted buffer";
    default: return "unknown";
    }
}

// Decodes a compressed buffer.  *decoded is the number of bytes that came
// out (also on the failures that tell it), or -1.
int decode_compressed(const char *p, int64_t n, Buffer &out, int64_t *decoded)
{
    *decoded = -1;
    unsigned char yes = 0;
    uint32_t orig = 0;
    // Reads the original size from the header, which fixes the room needed for the output. A
    // damaged header ends here with *decoded still -1.
    int st = gen__compress_test_buffer(p, &yes, &orig);
    if (st != 0)
        return st;
    if (!out.allocate(orig))
        return GEN_COMPRESS_NOMEM;
    // UINT32_MAX marks "length not told". If the library overwrites it, even on a failure, the
    // value is the number of bytes that came out, and info and decompress can report how far the
    // decoding got.
    uint32_t len = UINT32_MAX;
    st = gen__compress_gunzip_buffer(p, (int32_t)n, (int32_t)orig, out.data(), &len);
    if (len != UINT32_MAX) {
        *decoded = len;
        out.set_size(len);
    }
    return st;
}

// Decodes one or more gzip members.  The size of the last member tells
// the room needed for one member; concatenated members may need more, so
// the room grows while the members do not fit.
int decode_gzip(const char *p, int64_t n, Buffer &out, int64_t *decoded)
{
    *decoded = -1;
    uint32_t isize = 0;
    if (n < 10) {
        out.allocate(0);
        return gen__compress_read_gzbuffer(p, (int32_t)n, 0, out.data(), &isize);
    }
    gen__compress_gzbuffer_orig_size(p, (int32_t)n, &isize);
    // Deflate shrinks at most 1032 to 1.
    int64_t cap = std::min<int64_t>(kMaxBuffer, n * 1032 + 64);
    // The stored size of the last member is a first guess, with 64 as the minimum so that doubling
    // makes headway. Two members of 100000 and 50 bytes in a 20000-byte file start at 64 and
    // double up to 131072, which holds all 100050 bytes; cap is 20640064 there, so it does not
    // interfere.
    int64_t room = std::min<int64_t>(cap, std::max<int64_t>(isize, 64));
    for (;;) {
        if (!out.allocate(room))
            return GEN_COMPRESS_NOMEM;
        uint32_t len = UINT32_MAX;
        // With room at cap there is nothing left to try, so this round runs with the reports on
        // and its result is final.
        bool last = room >= cap;
        // A try that fails only for want of room is made quietly.
        if (!last)
            gen__log_enable(0);
        int st = gen__compress_read_gzbuffer(p, (int32_t)n, (int32_t)room, out.data(), &len);
        if (!last)
            gen__log_enable(1);
        // Only GEN_COMPRESS_INTERNAL with no length told is taken for a lack of room and leads to
        // another round. Success, a told length, any other status or the last round ends the loop,
        // so damaged data is not retried up to cap.
        if (st == 0 || len != UINT32_MAX || last || st != GEN_COMPRESS_INTERNAL) {
            if (len != UINT32_MAX) {
                *decoded = len;
                out.set_size(len);
            }
            if (st != 0 && !last && len == UINT32_MAX) {
                // Not for want of room: once more with the reports on.
                st = gen__compress_read_gzbuffer(p, (int32_t)n, (int32_t)room, out.data(), &len);
            }
            return st;
        }
        // allocate drops the old block, so the next round decodes again from the first byte.
        // Doubling keeps the number of rounds small, and the cap guarantees that the loop ends.
        room = std::min<int64_t>(cap, room * 2);
    }
}

int decode_encrypted(const char *p, int64_t n, Buffer &out, int64_t *decoded)
{
    *decoded = -1;
    if (!out.allocate(n + 16))
        return GEN_CRYPT_NOMEM;
    uint32_t len = 0;
    int st = gen__crypt_decrypt_buffer(0, p, (int32_t)n, (int32_t)(n + 16), out.data(), &len);
    // Unlike the other decoders this one passes on no length after a failure: *decoded stays -1,
    // and callers then print no count of decoded bytes.
    if (st == 0) {
        *decoded = len;
        out.set_size(len);
    }
    return st;
}

// ------------------------------------------------------------------------
// Subcommands
// ------------------------------------------------------------------------

struct Command {
    // One row of the command table. The name is matched exactly, synopsis and help are printed by
    // print_help, and run receives the arguments after the subcommand's name.
    const char *name;
    const char *synopsis;
    const char *help;
    // argv[0] is already the first argument here, not the program or command name.
    int (*run)(int argc, char **argv);
};

// Filled in by main before anything else, because the table stands below the functions that search
// it: it refers to the cmd_ functions, and they in turn reach print_help through start().
const Command *g_commands = nullptr;
int g_command_count = 0;

const Command *find_command(const char *name)
{
    // A linear search for the exact name; abbreviations do not match. Returns null when there is
    // none, which main turns into a usage error.
    for (int i = 0; i < g_command_count; ++i)
        if (strcmp(g_commands[i].name, name) == 0)
            return &g_commands[i];
    return nullptr;
}

int print_help(const char *name)
{
    // The result is not tested for null, so name must be in the table. start() passes the literal
    // of the running subcommand, which has to stay equal to its name in kCommandsArr.
    const Command *c = find_command(name);
    printf("Usage: gentool %s\n\n%s", c->synopsis, c->help);
    return kExitOk;
}

// Parses the arguments of a subcommand that takes npos_min..npos_max
// positional arguments.  Returns -1 to go on, else the exit status.
int start(const char *name, int argc, char **argv, const std::vector<OptSpec> &specs,
          size_t npos_min, size_t npos_max, Args &a)
{
    g_cmd = name;
    // parse_args has already printed its message when it returns false, so just the status is
    // passed on.
    if (!parse_args(argc, argv, specs, a))
        return kExitUsage;
    // Help comes before the argument counts are checked, so "gentool compress --help" works
    // without IN and OUT.
    if (a.help)
        return print_help(name);
    if (a.pos.size() < npos_min)
        return usage_error("missing argument");
    if (a.pos.size() > npos_max)
        return usage_error("unexpected argument '%s'", a.pos[npos_max].c_str());
    return -1;
}

// --- compress / decompress ----------------------------------------------

// Writes the len bytes of out to the output of a; with check set the
// buffer must first decode again (decode: one of the decoders above), else
// nothing is written and the failure is said with what and hint.
int write_checked(const Args &a, Buffer &out, uint32_t len, bool check,
                  int (*decode)(const char *, int64_t, Buffer &, int64_t *), const char *what,
                  const char *hint)
{
    // check is set just for empty inputs, and the message below says so in its text. Setting it
    // for other inputs would need a different wording.
    if (check) {
        Buffer back;
        int64_t decoded = -1;
        // The trial decode is silent because its failure is explained by the message below.
        gen__log_enable(0);
        int bst = decode(out.data(), len, back, &decoded);
        gen__log_enable(1);
        if (bst != 0) {
            say("%s: the %s buffer of an empty input cannot be read back (%s); nothing written%s",
                a.pos[0].c_str(), what, status_text(bst).c_str(), hint);
            return kExitFail;
        }
    }
    if (write_whole(a.pos[1], out.data(), len) != 0)
        return kExitFail;
    return kExitOk;
}

int cmd_compress(int argc, char **argv)
{
    Args a;
    int r = start("compress", argc, argv, {{"--level", true}, {"--threads", true}, {"--gzip", false}, {"--verify", false}},
                  2, 2, a);
    if (r >= 0)
        return r;
    long long level = -1, threads = 0;
    if (!int_option(a, "--level", 0, 8, &level) || !int_option(a, "--threads", 1, 1024, &threads))
        return kExitUsage;
    bool gzip = a.has("--gzip");
    if (gzip && a.has("--threads"))
        return usage_error("--threads applies to compressed buffers, not to --gzip");
    if (gzip && a.has("--verify"))
        return usage_error("--verify applies to compressed buffers (gzip members above 64 KiB are always verified)");

    Buffer in;
    // A large input is read on the threads that then compress it.
    if (read_whole(a.pos[0], in, gzip ? 1 : threads > 0 ? (int)threads : gen__compress_get_threads()) != 0)
        return kExitFail;
    int64_t n = in.size();
    // Room for the worst case: deflate's stored blocks, a zlib stream per
    // 64 KiB chunk and the header, plus the byte that must stay free.
    int64_t room = std::min<int64_t>(kMaxBuffer, n + n / 256 + 4096);
    Buffer out;
    if (!out.allocate(room))
        return fail(GEN_COMPRESS_NOMEM, a.pos[0]);
    uint32_t len = 0;
    int st;
    if (gzip) {
        st = gen__compress_write_gzbuffer((int)level, in.data(), (int32_t)n, (int32_t)room,
                                          out.data(), &len);
    } else {
        if (threads > 0)
            gen__compress_set_threads((int)threads);
        CodingProgress progress({"compressing"});
        st = gen__compress_gzip_buffer((int)level, a.has("--verify") ? 1 : 0, in.data(), (int32_t)n,
                                       (int32_t)room,
                                       out.data(), &len);
    }
    if (st != 0)
        return fail(st, a.pos[0]);
    // The header of an empty buffer may not read back: such a file is not
    // written.
    in.reset();
    return write_checked(a, out, len, n == 0 && !gzip, decode_compressed, "compressed",
                         " (--gzip writes an empty gzip member)");
}

int cmd_decompress(int argc, char **argv)
{
    Args a;
    int r = start("decompress", argc, argv, {}, 2, 2, a);
    if (r >= 0)
        return r;
    Buffer in;
    if (read_whole(a.pos[0], in) != 0)
        return kExitFail;
    Kind k = kind_of(in.data(), in.size());
    Buffer out;
    int64_t decoded = -1;
    int st;
    if (k == Kind::compressed) {
        CodingProgress progress({"decompressing"});
        st = decode_compressed(in.data(), in.size(), out, &decoded);
    } else if (k == Kind::gzip)
        st = decode_gzip(in.data(), in.size(), out, &decoded);
    else {
        say("%s: neither a compressed buffer nor a gzip member", a.pos[0].c_str());
        return kExitFail;
    }
    if (st != 0) {
        fail(st, a.pos[0]);
        if (decoded >= 0)
            fprintf(stderr, "  %" PRId64 " bytes decoded before the damage; nothing written\n",
                    decoded);
        return kExitFail;
    }
    in.reset();
    if (write_whole(a.pos[1], out.data(), out.size()) != 0)
        return kExitFail;
    return kExitOk;
}

// --- encrypt / decrypt --------------------------------------------------

int cmd_encrypt(int argc, char **argv)
{
    Args a;
    int r = start("encrypt", argc, argv,
                  {{"--set", true}, {"--text", false}, {"--random-blocks", false}}, 2, 2, a);
    if (r >= 0)
        return r;
    long long set = 0;
    if (!int_option(a, "--set", 0, 7, &set))
        return kExitUsage;
    // The parameter set fills the low part of the method word, and the form and block options are
    // added as flag bits.
    uint32_t method = (uint32_t)set;
    if (a.has("--text"))
        method |= GEN_CRYPT_TEXT_FORM;
    if (a.has("--random-blocks"))
        method |= GEN_CRYPT_RANDOM_BLOCKS;

    Buffer in;
    if (read_whole(a.pos[0], in) != 0)
        return kExitFail;
    int64_t n = in.size();
    // The estimate assumes lines of 2 bytes or more on average; the room
    // for twice the input covers any line length.
    int32_t room = 0;
    // For 1000 input bytes the room is estimated as if there were 2000. The argument is capped at
    // kMaxBuffer / 4, that is 536870911, to keep the estimate within 32 bits; from about 268
    // million bytes on, the cap replaces the doubling.
    int st = gen__crypt_encrypt_max_len(method, (int32_t)std::min<int64_t>(2 * n, kMaxBuffer / 4),
                                        &room);
    // With the cap in force the estimate can come out smaller than the input itself. It is then
    // made again from the true length.
    if (st == 0 && room < n)
        st = gen__crypt_encrypt_max_len(method, (int32_t)n, &room);
    if (st != 0)
        return fail(st, a.pos[0]);
    Buffer out;
    if (!out.allocate(room))
        return fail(GEN_CRYPT_NOMEM, a.pos[0]);
    uint32_t len = 0;
    st = gen__crypt_encrypt_buffer(method, in.data(), (int32_t)n, room, out.data(), &len);
    if (st != 0)
        return fail(st, a.pos[0]);
    // An encrypted buffer of nothing may not read back: such a file is not
    // written.
    in.reset();
    return write_checked(a, out, len, n == 0, decode_encrypted, "encrypted", "");
}

int cmd_decrypt(int argc, char **argv)
{
    Args a;
    int r = start("decrypt", argc, argv, {{"--set", true}}, 2, 2, a);
    if (r >= 0)
        return r;
    // -1 means that no set was asked for, and the check against the buffer is skipped. 0 is a real
    // parameter set and cannot stand for that.
    long long set = -1;
    if (!int_option(a, "--set", 0, 7, &set))
        return kExitUsage;
    Buffer in;
    if (read_whole(a.pos[0], in) != 0)
        return kExitFail;
    // Looks at the method field alone. Whether the word belongs to a known parameter set is left
    // to the check or to the decryption below, which have a status to report.
    if (in.size() < 4 || method_field(in.data(), in.size()) < 0) {
        say("%s: not an encrypted buffer", a.pos[0].c_str());
        return kExitFail;
    }
    if (set >= 0) {
        int st = gen__crypt_check_method((int32_t)set, in.data());
        if (st != 0) {
            // The status alone would not tell which set is right, so all eight are tried and the
            // matching one is named first. If none matches, just the status is printed.
            int found = encrypted_set(in.data(), in.size());
            if (found >= 0)
                say("%s: written with parameter set %d, not %lld", a.pos[0].c_str(), found, set);
            return fail(st, a.pos[0]);
        }
    }
    Buffer out;
    int64_t decoded = -1;
    int st = decode_encrypted(in.data(), in.size(), out, &decoded);
    if (st != 0)
        return fail(st, a.pos[0]);
    in.reset();
    if (write_whole(a.pos[1], out.data(), out.size()) != 0)
        return kExitFail;
    return kExitOk;
}

// --- info -----------------------------------------------------------------

void field(const char *name, const char *fmt, ...) GEN_PRINTF(2, 3);
void field(const char *name, const char *fmt, ...)
{
    // The colon is joined to the name before padding, so that it follows the name directly and the
    // values line up in one column. Longer names are not cut; they push the value to the right.
    printf("%-16s ", (std::string(name) + ":").c_str());
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
}

// The header text of a compressed buffer, up to and including "# ".
std::string compressed_header(const char *p, int64_t n)
{
    // Looks at 79 bytes at most, and i + 1 stays below lim so that the look at the following byte
    // remains inside the buffer. Without a "# " the first lim bytes are returned, which keeps
    // damaged headers printable in length.
    int64_t lim = std::min<int64_t>(n, 79);
    for (int64_t i = 2; i + 1 < lim; ++i)
        if (p[i] == '#' && p[i + 1] == ' ')
            return std::string(p, (size_t)(i + 2));
    return std::string(p, (size_t)lim);
}

// Number of chunks of an input of n bytes: 64 KiB each, a rest below
// 16 KiB joined to the last one.
int64_t chunk_count(int64_t n)
{
    // Below 64 KiB there is one chunk, also for 0 bytes. 81919 bytes leave a rest of 16383, which
    // joins the first chunk and gives 1; 81920 leave 16384 and give 2.
    if (n < 65536)
        return 1;
    int64_t c = n / 65536, rest = n % 65536;
    return rest >= 16384 ? c + 1 : c;
}

// Prints the outcome of a trial decode and returns st unchanged, so that cmd_info can go on to the
// contents or fail with it. Pass -1 as expected when the format tells no size, as for encrypted
// buffers.
int info_decodes(int st, int64_t decoded, int64_t expected)
{
    if (st == 0) {
        field("decodes whole", "yes (%" PRId64 " bytes)", decoded);
        // Concatenated gzip members lead here without any damage: members of 100 and 50 bytes
        // decode to 150, while the stored size is that of the last one, 50.
        if (expected >= 0 && decoded != expected)
            field("note", "the header tells %" PRId64 " bytes", expected);
        return kExitOk;
    }
    if (decoded >= 0)
        field("decodes whole", "no (%" PRId64 " bytes decoded before the damage)", decoded);
    else
        field("decodes whole", "no");
    // Standard output is buffered when redirected and standard error is not. Flushing keeps the
    // fields ahead of the failure message when both go to the same place.
    fflush(stdout);
    return st;
}

// Describes decoded data: what it is, and for an encrypted buffer inside
// (a protected file compressed as a whole) what that holds in turn.
// Returns 0, or the status of a layer that does not decode.
int describe_contents(const Buffer &plain, bool gzipped)
{
    // The decoded bytes go through the same recognition as a file does. gzipped tells which layer
    // was just removed: false for an encrypted one, which is what makes the data a protected file.
    Kind k = kind_of(plain.data(), plain.size());
    if (k == Kind::compressed) {
        unsigned char yes = 0;
        uint32_t orig = 0;
        gen__compress_test_buffer(plain.data(), &yes, &orig);
        field("contents", "compressed buffer, original size %u", orig);
        if (!gzipped)
            field("protected file", "yes (encrypted, compressed)");
        return 0;
    }
    if (k == Kind::gzip) {
        field("contents", "gzip member");
        return 0;
    }
    if (k != Kind::encrypted) {
        field("contents", "data");
        if (!gzipped)
            field("protected file", "yes (encrypted)");
        return 0;
    }
    // A gzip member holding an encrypted buffer: a protected file written
    // with the gzip option.
    long method = method_field(plain.data(), plain.size());
    int set = encrypted_set(plain.data(), plain.size());
    Buffer inner;
    int64_t decoded = -1;
    int st = decode_encrypted(plain.data(), plain.size(), inner, &decoded);
    field("contents", "encrypted buffer, method 0x%04lX, parameter set %d, %s form%s", method, set,
          (method & GEN_CRYPT_TEXT_FORM) ? "text" : "binary", st == 0 ? "" : ", does not decrypt");
    // The contents line has already said that this layer does not decrypt; the status is passed up
    // so that info ends with a failure and its message.
    if (st != 0)
        return st;
    bool compressed = kind_of(inner.data(), inner.size()) == Kind::compressed;
    if (compressed) {
        unsigned char yes = 0;
        uint32_t orig = 0;
        gen__compress_test_buffer(inner.data(), &yes, &orig);
        field("decrypted", "compressed buffer, original size %u", orig);
    } else {
        field("decrypted", "%" PRId64 " bytes of data", decoded);
    }
    field("protected file", "yes (encrypted%s, gzip-compressed as a whole)", compressed ? ", compressed" : "");
    return 0;
}

int cmd_info(int argc, char **argv)
{
    Args a;
    int r = start("info", argc, argv, {}, 1, 1, a);
    if (r >= 0)
        return r;
    const std::string &path = a.pos[0];
    Buffer in;
    if (read_whole(path, in) != 0)
        return kExitFail;
    const char *p = in.data();
    int64_t n = in.size();
    Kind k = kind_of(p, n);
    field("file", "%s", path.c_str());
    field("size", "%" PRId64, n);
    field("kind", "%s", kind_name(k));
    // Collects the outcome of whichever branch runs. The fields found before a failure stay
    // printed, and the status is turned into the message and exit code once, at the end.
    int st = 0;
    Buffer out;
    int64_t decoded = -1;
    if (k == Kind::compressed) {
        std::string hdr = compressed_header(p, n);
        unsigned char yes = 0;
        uint32_t orig = 0;
        // Repeated with the reports on; kind_of made the same test silently and kept only the
        // answer.
        int hst = gen__compress_test_buffer(p, &yes, &orig);
        field("header", "\"%s\" (%zu bytes)", hdr.c_str(), hdr.size());
        if (hst != 0) {
            field("decodes whole", "no (damaged header)");
            fflush(stdout);
            return fail(hst, path);
        }
        // The version is the text from position 20 of the header up to the next space. A header of
        // 20 characters or fewer gives an empty version, since substr would throw for a start
        // beyond the end.
        std::string version = hdr.size() > 20 ? hdr.substr(20, hdr.find(' ', 20) - 20) : "";
        field("version", "%s", version.c_str());
        field("original size", "%u", orig);
        field("chunks", "%" PRId64, chunk_count(orig));
        // An empty original would mean a division by zero. The ratio is the file's size against
        // the original: 250 bytes for 1000 give 25.00 %.
        if (orig > 0)
            field("ratio", "%.2f %%", 100.0 * (double)n / (double)orig);
        st = decode_compressed(p, n, out, &decoded);
        st = info_decodes(st, decoded, orig);
    } else if (k == Kind::gzip) {
        // Unsigned bytes are needed: with a signed char a value of 0x80 or more would be extended
        // with ones and spoil both the printed fields and the sum below.
        const unsigned char *u = (const unsigned char *)p;
        // The gzip header stores the time with the lowest byte first: bytes 4 to 7 holding 1, 2,
        // 0, 0 give 1 + 512 = 513. The top byte is widened to unsigned before the shift, because
        // shifting it by 24 as an int could run into the sign bit.
        uint32_t mtime = u[4] | (u[5] << 8) | (u[6] << 16) | ((uint32_t)u[7] << 24);
        field("method", "%u%s", u[2], u[2] == 8 ? " (deflate)" : "");
        field("flags", "0x%02X", u[3]);
        field("mtime", "%u", mtime);
        field("xfl", "%u", u[8]);
        field("os", "%u", u[9]);
        uint32_t isize = 0;
        gen__log_enable(0);
        gen__compress_gzbuffer_orig_size(p, (int32_t)n, &isize);
        gen__log_enable(1);
        field("original size", "%u (ISIZE of the last member)", isize);
        st = decode_gzip(p, n, out, &decoded);
        st = info_decodes(st, decoded, isize);
        if (st == 0)
            st = describe_contents(out, true);
    } else if (k == Kind::encrypted) {
        long method = method_field(p, n);
        int set = encrypted_set(p, n);
        field("method", "0x%04lX", method);
        field("parameter set", "%d", set);
        field("form", "%s", (method & GEN_CRYPT_TEXT_FORM) ? "text" : "binary");
        field("blocks", "%s", (method & GEN_CRYPT_RANDOM_BLOCKS) ? "random size" : "whole lines");
        st = decode_encrypted(p, n, out, &decoded);
        st = info_decodes(st, decoded, -1);
        if (st == 0)
            st = describe_contents(out, false);
    } else {
        fflush(stdout);
        say("%s: not a compressed buffer, gzip member or encrypted buffer", path.c_str());
        return kExitFail;
    }
    if (st != 0)
        return fail(st, path);
    return kExitOk;
}

// --- error ------------------------------------------------------------

int cmd_error(int argc, char **argv)
{
    Args a;
    // --lang is listed here so that parse_args accepts it. Its effect has already taken place:
    // main picks it out before the errors files are read, and the value is not looked at again in
    // this function.
    int r = start("error", argc, argv, {{"--lang", true}}, 1, 100000, a);
    if (r >= 0)
        return r;
    // All arguments are checked before the first text is printed, so one bad code among several
    // gives a usage error and no partial output.
    std::vector<int> codes;
    for (auto &s : a.pos) {
        long long v = 0;
        if (!parse_int(s, INT32_MIN, INT32_MAX, &v))
            return usage_error("'%s' is not a status code", s.c_str());
        codes.push_back((int)v);
    }
    int rc = kExitOk;
    for (int code : codes) {
        const char *module = nullptr;
        // An unknown code is reported by the line below, so the library's own report is held back
        // during the lookup.
        gen__log_enable(0);
        const char *text = gen__err_get(code, &module);
        gen__log_enable(1);
        if (!text) {
            say("%d: not in the errors files", code);
            // The remaining codes are still shown; the exit status remembers that one was missing.
            rc = kExitFail;
            continue;
        }
        printf("%s\n", status_text(code).c_str());
    }
    return rc;
}

// --- env -----------------------------------------------------------------

bool exists(const std::string &path)
{
    // f stays 0 if the call leaves it untouched, so a failed check counts as "does not exist".
    unsigned char f = 0;
    gen__unix_check_existance(path.c_str(), &f);
    return f != 0;
}

int cmd_env(int argc, char **argv)
{
    Args a;
    int r = start("env", argc, argv, {}, 0, 0, a);
    if (r >= 0)
        return r;
    // Prints one aligned line. note is left out together with its two separating blanks when it is
    // null.
    auto row = [](const char *name, const std::string &value, const char *note = nullptr) {
        printf("%-20s %s%s%s\n", name, value.c_str(), note ? "  " : "", note ? note : "");
    };
    std::string root = gen__ombra_get_root(nullptr);
    row("root", root);
    // One of the two variables is enough. Without either the library would complain about the
    // missing directory, so its reports are switched off for the call below and the note in the
    // row says it instead.
    bool edir_set = gen__unix_getenv("OMBRA_EDIR") || gen__unix_getenv("PERIDOT_EDIR");
    gen__log_enable(edir_set ? 1 : 0);
    std::string epath = gen__ombra_get_epath();
    gen__log_enable(1);
    row("executables", epath, edir_set ? nullptr : "(OMBRA_EDIR and PERIDOT_EDIR are not set)");
    std::string user = gen__ombra_get_user_dir();
    row("user", user.empty() ? "(none: no home directory)" : user);
    std::string host = gen__ombra_get_host_name();
    std::string host_dir = gen__ombra_get_root("/hosts/");
    host_dir += host;
    row("host", host_dir, exists(host_dir) ? nullptr : "(missing)");
    // The library creates the system directory when it is asked for it;
    // looking must not create it.
    std::string sys = gen__ombra_get_root("/sys");
    if (exists(sys))
        row("system", gen__ombra_get_sys());
    else
        row("system", sys, "(missing)");
    row("temporary", gen__ombra_get_tmp());
    std::string share = gen__ombra_get_share_dir();
    row("shared", share, exists(share) ? nullptr : "(missing)");
    char dc[GEN_OMBRA_DC_NAME_MAX + 1] = "";
    // The current design center is asked for first. When it leaves the name empty the last current
    // one takes its place, and "(none)" is shown if that is empty as well.
    gen__ombra_get_current_dc(dc);
    if (dc[0] == '\0')
        gen__ombra_get_last_current_dc(dc);
    row("design center", dc[0] ? dc : "(none)");
    char dc_dir[GEN_OMBRA_PATH_SIZE] = "";
    gen__ombra_get_dc_dir(dc_dir);
    row("design centers", dc_dir, exists(dc_dir) ? nullptr : "(missing)");
    int lang = gen__nls_lang();
    row("language", std::to_string(lang) + " (" + gen__nls_get_lang_text(lang) + ")");
    const char *xml = nullptr;
    // An encoding without an XML name is no failure here; the row then shows the number alone.
    gen__log_enable(0);
    int est = gen__nls_encoding_xml(&xml);
    gen__log_enable(1);
    std::string enc = std::to_string(gen__nls_encoding());
    if (est == 0 && xml)
        enc += std::string(" (") + xml + ")";
    row("encoding", enc);
    return kExitOk;
}

// --- units ---------------------------------------------------------------

// A unit given by name (as in the library's unit table, any letter case)
// or by code; -2 when it is neither.
int unit_code(const std::string &text)
{
    long long v = 0;
    // A number counts as a code only if the unit table has a name for it; otherwise the text is
    // looked up as a name. -1 is within the accepted codes, which is why "not found" is -2.
    if (parse_int(text, -1, 99, &v) && gen__ombra_get_units_str((int)v)[0] != '\0')
        return (int)v;
    return gen__ombra_get_str_units_def(text.c_str(), -2);
}

std::string unit_name(int code)
{
    // Asks for the name in one fixed language first and falls back to the library's general lookup
    // when that is empty, so the output depends as little as possible on the language setting.
    std::string s = gen__ombra_get_units_str_in(code, 0);
    if (s.empty())
        s = gen__ombra_get_units_str(code);
    return s;
}

int cmd_units(int argc, char **argv)
{
    Args a;
    int r = start("units", argc, argv, {}, 3, 3, a);
    if (r >= 0)
        return r;
    char *end = nullptr;
    // Needed for the ERANGE test below, as strtod does not clear errno.
    errno = 0;
    double value = strtod(a.pos[0].c_str(), &end);
    // Refuses an empty text, trailing characters such as "12mm", values out of the range of a
    // double, and "inf" or "nan", which strtod would accept.
    if (a.pos[0].empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
        return usage_error("'%s' is not a number", a.pos[0].c_str());
    int from = unit_code(a.pos[1]);
    if (from == -2)
        return usage_error("unknown unit '%s'", a.pos[1].c_str());
    int to = unit_code(a.pos[2]);
    if (to == -2)
        return usage_error("unknown unit '%s'", a.pos[2].c_str());
    // Pixel has a conversion of its own with an integer result, so it does not go through the
    // general one below.
    if (to == GEN_OMBRA_UNIT_PIXEL) {
        int32_t px = gen__ombra_units_convert_to_pixels(value, from);
        printf("%" PRId32 " %s\n", px, unit_name(to).c_str());
        return kExitOk;
    }
    double v = value;
    // Goes in as the source unit and comes back as the unit of the result. That need not be the
    // one asked for, so the result is printed with the name of code and not of to.
    int code = from;
    gen__ombra_units_convert_d(&v, &code, to);
    printf("%.15g %s\n", v, unit_name(code).c_str());
    // Goes to standard error, which keeps standard output to the one result line. The exit status
    // stays 0.
    if (code != to)
        say("the library converts towards the measuring system of '%s': the result is in '%s'",
            a.pos[2].c_str(), unit_name(code).c_str());
    return kExitOk;
}

// --- name ----------------------------------------------------------------

int cmd_name(int argc, char **argv)
{
    Args a;
    int r = start("name", argc, argv, {{"--repl", true}, {"--net", false}}, 2, 2, a);
    if (r >= 0)
        return r;
    const std::string &op = a.pos[0];
    const std::string &text = a.pos[1];
    if (op == "check") {
        int st = gen__ombra_val_name(text.c_str());
        if (st != 0)
            return fail(st, "\"" + text + "\"");
        printf("%s\n", text.c_str());
        return kExitOk;
    }
    if (op == "correct") {
        char repl = '_';
        if (const std::string *v = a.value("--repl")) {
            // Exactly one byte is accepted. A character that takes several bytes in UTF-8 is
            // refused as well.
            if (v->size() != 1)
                return usage_error("--repl needs one character");
            repl = (*v)[0];
        }
        // The library edits the name in place, so it needs writable memory and not the argument
        // itself. Short texts still get 65 bytes, which leaves room for a name that grows; "a b"
        // needs 4 bytes and gets 65.
        std::vector<char> buf(std::max<size_t>(text.size() + 1, 65), '\0');
        memcpy(buf.data(), text.c_str(), text.size() + 1);
        int st = gen__ombra_make_name_valid(buf.data(), repl);
        if (st != 0)
            return fail(st, "\"" + text + "\"");
        printf("%s\n", buf.data());
        return kExitOk;
    }
    if (op == "legalize") {
        // An editable, terminated copy, as these functions also work in place.
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        if (a.has("--net"))
            gen__ombra_legalize_net_name(buf.data());
        else
            gen__ombra_legalize_name(buf.data());
        printf("%s\n", buf.data());
        return kExitOk;
    }
    return usage_error("unknown operation '%s' (check, correct or legalize)", op.c_str());
}

// --- pack / unpack -----------------------------------------------------

// The program named name in the directories of PATH, or "".
std::string on_path(const char *name)
{
    const char *path = gen__unix_getenv("PATH");
    // An unset PATH is replaced by the two usual system directories.
    std::string rest = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound is <= so that an empty last entry still ends the loop in the normal way. After the
    // last entry start is set to size() + 1, which stops it.
    while (start <= rest.size()) {
        size_t colon = rest.find(':', start);
        std::string dir = rest.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        start = colon == std::string::npos ? rest.size() + 1 : colon + 1;
        // An empty entry, as in "/a::/b", traditionally means the current directory. It is
        // skipped, so archivers are taken from the named directories only.
        if (dir.empty())
            continue;
        std::string cand = dir + "/" + name;
        // Type 1 keeps out directories of the same name, which would pass the access test. Mode 1
        // asks for execute permission.
        if (gen__unix_file_type(cand.c_str()) == 1 && gen__unix_access(cand.c_str(), 1) == 0)
            return cand;
    }
    return "";
}

// Hands the archivers to the library: each program from the environment
// variable of the library's own name for it (e.g. Gen_fsNtarFilePath) when
// set, else from PATH.  Programs not found are left out; an operation that
// needs one then says so.
int configure_archivers()
{
    static const struct {
        const char *var, *program;
    } kPrograms[] = {
        {"Gen_fsNtarFilePath", "tar"},         {"Gen_fsN7zFilePath", "7z"},
        {"Gen_fsNzipFilePath", "zip"},         {"Gen_fsNunzipFilePath", "unzip"},
        {"Gen_fsNgzipFilePath", "gzip"},       {"Gen_fsNgunzipFilePath", "gunzip"},
        {"Gen_fsNcompressFilePath", "compress"}, {"Gen_fsNuncompressFilePath", "uncompress"},
    };
    std::vector<std::string> paths;
    std::vector<gen_var> vars;
    // Must cover all rows of kPrograms, which has eight. vars holds pointers into the strings of
    // paths; if push_back had to move them, the text of short strings would move too and the
    // earlier pointers would dangle. Raise the number when a row is added.
    paths.reserve(8);
    for (auto &p : kPrograms) {
        const char *set = gen__unix_getenv(p.var);
        // A variable that is set wins without a look at whether the program exists. Set to an
        // empty string it yields an empty path, so the program is left out and PATH is not
        // searched for it.
        std::string path = set ? set : on_path(p.program);
        if (path.empty())
            continue;
        paths.push_back(path);
        vars.push_back({p.var, paths.back().c_str()});
    }
    // paths and vars end with this function, so the pointers handed over are valid during this
    // call and no longer.
    int st = gen__fs_set_vars(vars.data(), (int)vars.size());
    if (st != 0)
        return fail(st, "archiver programs");
    return 0;
}

// The outcome of an archive operation: a status of the library, or the
// exit code of an archiver that it passed on.
int archive_result(int st, const std::string &what)
{
    if (st == 0)
        return kExitOk;
    // An archiver's exit code is at most 255, so values from 1 to 255 are taken for one. Looking
    // them up as library statuses would give an unrelated text.
    if (st > 0 && st < 256) {
        say("%s: the archiver ended with exit code %d", what.c_str(), st);
        return kExitFail;
    }
    return fail(st, what);
}

// path made absolute against the current directory: the archivers run in
// directories of their own.
std::string absolute(const std::string &path)
{
    // An absolute path is returned unchanged. Others are just joined to the current directory; "."
    // and ".." are not resolved. If the current directory cannot be found the path stays relative.
    if (!path.empty() && path[0] == '/')
        return path;
    const char *cwd = gen__unix_getcwd();
    return cwd ? std::string(cwd) + "/" + path : path;
}

bool is_zip(const std::string &path)
{
    // A file that cannot be opened counts as "not a zip archive". The unpacking that follows then
    // meets the same problem and reports it.
    int fd = gen__unix_open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    char magic[4] = {0, 0, 0, 0};
    int64_t n = gen__unix_read(fd, magic, 4);
    gen__unix_close(fd);
    // These four bytes open the first entry of a zip archive. An archive without entries starts
    // differently and needs --zip. Files shorter than four bytes fail the length test.
    return n == 4 && memcmp(magic, "PK\003\004", 4) == 0;
}

int cmd_pack(int argc, char **argv)
{
    Args a;
    int r = start("pack", argc, argv, {{"--zip", false}, {"--contents", false}}, 2, 2, a);
    if (r >= 0)
        return r;
    // Has to come before the archive call, which finds its programs through these settings.
    if (configure_archivers() != 0)
        return kExitFail;
    int op = a.has("--zip") ? GEN_FS_ZIP_PACK : GEN_FS_TAR_PACK;
    int mode = a.has("--contents") ? GEN_FS_PACK_CONTENTS : GEN_FS_PACK_ENTRY;
    std::string src = absolute(a.pos[0]), dst = absolute(a.pos[1]);
    // The absolute paths go to the library, while messages name SOURCE as the user typed it.
    return archive_result(gen__fs_tar(src.c_str(), dst.c_str(), mode, op), a.pos[0]);
}

int cmd_unpack(int argc, char **argv)
{
    Args a;
    int r = start("unpack", argc, argv, {{"--zip", false}}, 2, 2, a);
    if (r >= 0)
        return r;
    if (configure_archivers() != 0)
        return kExitFail;
    std::string src = absolute(a.pos[0]), dst = absolute(a.pos[1]);
    bool zip = a.has("--zip") || is_zip(src);
    // A tar archive needs DEST to exist, so it is created when nothing stands at that path (type
    // 0). Just the last directory is made; a missing parent is an error. For zip archives DEST is
    // handed on as it is.
    if (!zip && gen__unix_file_type(dst.c_str()) == 0 && gen__unix_mkdir(dst.c_str(), 0755) != 0) {
        say("%s: %s (%s)", a.pos[1].c_str(), status_text(GEN_FS_NO_MKDIR).c_str(), strerror(errno));
        return kExitFail;
    }
    int st = zip ? gen__fs_extract_zip(src.c_str(), dst.c_str())
                 : gen__fs_tar(src.c_str(), dst.c_str(), GEN_FS_PACK_ENTRY, GEN_FS_TAR_UNPACK);
    return archive_result(st, a.pos[0]);
}

// --- protect / unprotect --------------------------------------------------

// The compression option of protected files: the method-word bit that says
// the data was compressed before it was encrypted.
constexpr uint32_t kProtectCompressed = 0x2000;

int cmd_protect(int argc, char **argv)
{
    Args a;
    int r = start("protect", argc, argv,
                  {{"--set", true}, {"--compress", false}, {"--gzip", false}, {"--text", false},
                   {"--random-blocks", false}, {"--threads", true}},
                  2, 2, a);
    if (r >= 0)
        return r;
    long long set = 0, threads = 0;
    if (!int_option(a, "--set", 0, 7, &set) || !int_option(a, "--threads", 1, 1024, &threads))
        return kExitUsage;
    if (threads > 0) {
        gen__compress_set_threads((int)threads);
        gen__crypt_set_threads((int32_t)threads);
    }
    uint32_t format = 0;
    if (a.has("--text"))
        format |= GEN_CRYPT_TEXT_FORM;
    if (a.has("--random-blocks"))
        format |= GEN_CRYPT_RANDOM_BLOCKS;
    uint32_t comp = a.has("--compress") ? kProtectCompressed : 0;
    Buffer in;
    // A large input is read on the threads that then compress and encrypt it.
    if (read_whole(a.pos[0], in, threads > 0 ? (int)threads : gen__compress_get_threads()) != 0)
        return kExitFail;
    int st;
    {
        // The protected write checks what it compressed in the same call.
        CodingProgress progress({"compressing and checking"});
        st = gen__fs_write_protected_file((uint32_t)set, comp, format, in.data(), (int32_t)in.size(),
                                          a.pos[1].c_str(), a.has("--gzip") ? 1 : 0);
    }
    if (st != 0)
        return fail(st, a.pos[1]);
    return kExitOk;
}

int cmd_unprotect(int argc, char **argv)
{
    Args a;
    int r = start("unprotect", argc, argv, {{"--set", true}}, 2, 2, a);
    if (r >= 0)
        return r;
    long long set = -1;
    if (!int_option(a, "--set", 0, 7, &set))
        return kExitUsage;
    const std::string &path = a.pos[0];
    if (!exists(path) && !exists(path + ".gz")) {
        say("%s: %s", path.c_str(), status_text(GEN_FS_NO_READ_OPEN).c_str());
        return kExitFail;
    }
    void *data = nullptr;
    uint32_t len = 0;
    unsigned char ok = 0;
    int st;
    {
        CodingProgress progress({"decompressing"});
        st = set >= 0 ? gen__fs_read_and_check_protected_file((uint32_t)set, 0, 0, path.c_str(), &data,
                                                              &len, &ok)
                      : gen__fs_read_protected_file(0, 0, 0, path.c_str(), &data, &len, &ok);
    }
    if (st != 0) {
        if (data)
            gen__mem_free(data, 1, GEN_FILE, __LINE__);
        return fail(st, path);
    }
    if (!ok) {
        if (data)
            gen__mem_free(data, 1, GEN_FILE, __LINE__);
        say("%s: not a protected file, or a damaged one", path.c_str());
        return kExitFail;
    }
    int wst = write_whole(a.pos[1], static_cast<const char *>(data ? data : ""), len);
    if (data)
        gen__mem_free(data, 1, GEN_FILE, __LINE__);
    return wst == 0 ? kExitOk : kExitFail;
}

// --- temp -------------------------------------------------------------------

int cmd_temp(int argc, char **argv)
{
    Args a;
    int r = start("temp", argc, argv, {{"--dry-run", false}}, 2, 2, a);
    if (r >= 0)
        return r;
    if (a.pos[0] != "clean")
        return usage_error("unknown operation '%s' (clean)", a.pos[0].c_str());
    const std::string &dir = a.pos[1];
    const bool dry_run = a.has("--dry-run");
    char **names = nullptr;
    int32_t count = 0;
    int st = gen__fs_temp_clean(dir.c_str(), dry_run ? 1 : 0, &names, &count);
    // What was removed is told even when another entry could not be.
    for (int32_t i = 0; i < count && names; ++i)
        printf("%s %s\n", dry_run ? "would remove" : "removed", names[i]);
    if (names)
        gen__str_list_text_free(names, (int)count);
    // No total for a directory that could not be looked into.
    if (st == 0 || count > 0)
        printf("%" PRId32 " temporary %s %s\n", count, count == 1 ? "name" : "names",
               dry_run ? "would be removed" : "removed");
    if (st != 0)
        return fail(st, dir);
    return kExitOk;
}

// --- dump / sum -------------------------------------------------------------

int cmd_dump(int argc, char **argv)
{
    Args a;
    int r = start("dump", argc, argv, {{"--from", true}, {"--to", true}, {"--per-line", true}}, 1, 1, a);
    if (r >= 0)
        return r;
    // to starts at -1, a value the option itself cannot take, and means the end of the file.
    long long from = 0, to = -1, per_line = 16;
    if (!int_option(a, "--from", 0, INT32_MAX, &from) || !int_option(a, "--to", 0, INT32_MAX, &to) ||
        !int_option(a, "--per-line", 1, 16, &per_line))
        return kExitUsage;
    char *text = nullptr;
    int longest = 0;
    int st = gen__fs_binary_dump(a.pos[0].c_str(), (int)from, (int)to, (int)per_line, &text, &longest);
    if (st != 0)
        return fail(st, a.pos[0]);
    fputs(text, stdout);
    // The text was allocated by the library and goes back through its own free function.
    gen__mem_free(text, 1, GEN_FILE, __LINE__);
    return kExitOk;
}

int cmd_sum(int argc, char **argv)
{
    Args a;
    int r = start("sum", argc, argv, {}, 1, 100000, a);
    if (r >= 0)
        return r;
    int rc = kExitOk;
    for (auto &path : a.pos) {
        // Type 2 is a directory, which has no bytes to add up and gets its date sum instead. The
        // slash and the note in the output tell the two kinds of sum apart.
        if (gen__unix_file_type(path.c_str()) == 2) {
            int32_t datesum = -1;
            int st = gen__fs_get_dir_datesum(path.c_str(), &datesum);
            if (st != 0) {
                // A failed entry does not stop the run: the others are still printed, and the exit
                // status is 1 if at least one failed.
                rc = fail(st, path);
                continue;
            }
            printf("%" PRIu32 "  %s/ (date sum)\n", (uint32_t)datesum, path.c_str());
            continue;
        }
        uint32_t sum = 0;
        int st = gen__fs_file_checksum(path.c_str(), &sum);
        if (st != 0) {
            rc = fail(st, path);
            continue;
        }
        printf("%" PRIu32 "  %s\n", sum, path.c_str());
    }
    return rc;
}

// ------------------------------------------------------------------------
// The command table and the start-up
// ------------------------------------------------------------------------

const Command kCommandsArr[] = {
    {"compress", "compress IN OUT [--level L] [--threads N] [--verify] [--gzip] [--quiet]",
     "Compresses IN into the compressed-buffer format (a text header with the\n"
     "original size, then one zlib stream per 64 KiB chunk), or with --gzip into\n"
     "one gzip member that gzip and gunzip read.\n"
     "\n"
     "Options:\n"
     "  --level L     deflate level 0 to 8 (default 6)\n"
     "  --threads N   threads that compress the chunks of a buffer of 1 MiB or\n"
     "                more (default: every online processor)\n"
     "  --verify      decode the result again and compare it with IN\n"
     "  --gzip        write a gzip member instead of a compressed buffer\n"
     "  --quiet, -q   no progress line\n",
     cmd_compress},
    {"decompress", "decompress IN OUT [--quiet]",
     "Restores the original data of a compressed buffer or of gzip members (one\n"
     "or more concatenated).  Every stream's checksum is verified; a damaged or\n"
     "cut input fails and nothing is written.\n"
     "\n"
     "Options:\n"
     "  --quiet, -q   no progress line\n",
     cmd_decompress},
    {"encrypt", "encrypt IN OUT [--set N] [--text] [--random-blocks] [--quiet]",
     "Encrypts IN into the encrypted-buffer format under a parameter set.\n"
     "\n"
     "Options:\n"
     "  --set N           parameter set 0 to 7 (default 0)\n"
     "  --text            text form: upper-case hexadecimal in lines of 80\n"
     "  --random-blocks   blocks of random size instead of whole lines\n"
     "  --quiet, -q       no progress line\n",
     cmd_encrypt},
    {"decrypt", "decrypt IN OUT [--set N] [--quiet]",
     "Decrypts an encrypted buffer (binary or text form; the form and the\n"
     "parameter set are read from the buffer).\n"
     "\n"
     "Options:\n"
     "  --set N       refuse a buffer written with another parameter set\n"
     "  --quiet, -q   no progress line\n",
     cmd_decrypt},
    {"protect",
     "protect IN OUT [--set N] [--compress] [--threads N] [--gzip] [--text] [--random-blocks] [--quiet]",
     "Writes IN as the protected file OUT: encrypted under parameter set N\n"
     "(0 to 7, default 0), with --compress compressed first, with --gzip\n"
     "compressed as a whole by gzip into OUT.gz (OUT itself is then removed).\n"
     "\n"
     "Options:\n"
     "  --set N           parameter set 0 to 7 (default 0)\n"
     "  --compress        compress the data before it is encrypted\n"
     "  --threads N       threads that compress and encrypt (default: every online\n"
     "                    processor)\n"
     "  --gzip            gzip the written file as a whole into OUT.gz\n"
     "  --text            text form of the encrypted buffer\n"
     "  --random-blocks   blocks of random size instead of whole lines\n"
     "  --quiet, -q       no progress line\n",
     cmd_protect},
    {"unprotect", "unprotect IN OUT [--set N] [--quiet]",
     "Reads the protected file IN (or IN.gz when IN is missing) and writes its\n"
     "data to OUT.  The parameter set, the form and the compression are read\n"
     "from the file.\n"
     "\n"
     "Options:\n"
     "  --set N       refuse a file written with another parameter set (status\n"
     "                2022)\n"
     "  --quiet, -q   no progress line\n",
     cmd_unprotect},
    {"temp", "temp clean DIR [--dry-run]",
     "Removes from the directory DIR the temporary names the library made on\n"
     "this host for processes that no longer run (\"[PREFIX-]peridotHEX.HOST.PID\",\n"
     "files, links or whole trees), one line for each and the count at the end.\n"
     "Names of other hosts, of processes that still run and every other entry\n"
     "stay; links are removed as links, never followed.  An entry that cannot\n"
     "be removed is warned about, the others are still removed, and the exit\n"
     "status is 1.\n"
     "\n"
     "Options:\n"
     "  --dry-run     only tell what would be removed\n",
     cmd_temp},
    {"info", "info FILE",
     "Tells what FILE is - a compressed buffer, a gzip member or an encrypted\n"
     "buffer - with its header fields, its original size, its chunk count or\n"
     "parameter set and form, and whether it decodes whole.  Exit status 1 for\n"
     "a file that does not decode or is of no known kind.\n",
     cmd_info},
    {"dump", "dump FILE [--from N] [--to N] [--per-line N]",
     "Shows FILE as a hexadecimal dump: the offset, the bytes in hexadecimal\n"
     "and a character column (multibyte characters of the language whole),\n"
     "with an empty line after every eighth line.\n"
     "\n"
     "Options:\n"
     "  --from N       the lines whose bytes reach offset N (default 0)\n"
     "  --to N         up to the line that starts at offset N or before\n"
     "                 (default: the end of the file)\n"
     "  --per-line N   bytes a line, 1 to 16 (default 16)\n",
     cmd_dump},
    {"sum", "sum FILE...",
     "Shows the byte sum of each file (the sum of its bytes, each taken as a\n"
     "signed 8-bit value, in 32 bits), or for a directory its date sum (the sum\n"
     "of the modification times of its own entries), which changes when\n"
     "anything in it is modified.\n",
     cmd_sum},
    {"error", "error CODE... [--lang L]",
     "Shows \"<module>-<code>-<text>\" for each status code, from the errors\n"
     "files shipped with the library.\n"
     "\n"
     "Options:\n"
     "  --lang L      the texts in language L (a language directory name such\n"
     "                as ja, gr or fr) when the installation has its translated\n"
     "                errors files\n",
     cmd_error},
    {"env", "env",
     "Shows the installation as the library computes it: root, executables,\n"
     "user, host, system, temporary and shared directories, the current design\n"
     "center, the language and the encoding.  Directories that do not exist are\n"
     "marked; looking creates nothing.\n",
     cmd_env},
    {"units", "units VALUE FROM TO",
     "Converts VALUE from unit FROM towards the measuring system of unit TO\n"
     "(imperial and metric), as the library does; to Pixel it gives internal\n"
     "length units.  Units by name (in, mm, Mil, mu, oz, kg, F, C, ...) or code.\n",
     cmd_units},
    {"name", "name check|correct|legalize TEXT [--repl C] [--net]",
     "check      exit 0 when TEXT is a legal entity name, else 1\n"
     "correct    the legal name the library makes of TEXT (--repl C replaces\n"
     "           illegal characters, default '_')\n"
     "legalize   TEXT without double quotes, white space and control or\n"
     "           non-ASCII bytes (--net: also ';' to ':', for net names)\n",
     cmd_name},
    {"pack", "pack SOURCE ARCHIVE [--zip] [--contents]",
     "Packs the file or directory SOURCE into the tar archive ARCHIVE (with\n"
     "--zip a zip archive) through the external archivers: 7z first, then tar\n"
     "(or zip).  The programs come from PATH, or from the environment variables\n"
     "Gen_fsNtarFilePath, Gen_fsN7zFilePath, Gen_fsNzipFilePath,\n"
     "Gen_fsNunzipFilePath, ... when they are set.\n"
     "\n"
     "Options:\n"
     "  --zip        a zip archive instead of a tar archive\n"
     "  --contents   the contents of the directory SOURCE rather than SOURCE\n"
     "               under its own name\n",
     cmd_pack},
    {"unpack", "unpack ARCHIVE DEST [--zip]",
     "Unpacks the tar or zip archive ARCHIVE into the directory DEST through the\n"
     "external archivers (7z, then tar; unzip for zip archives).  A zip archive\n"
     "is recognised by its first bytes.  What is unpacked is opened to all\n"
     "users, as the library does for job directories.\n"
     "\n"
     "Options:\n"
     "  --zip        treat ARCHIVE as a zip archive\n",
     cmd_unpack},
};

// The directory of the shipped errors files: "<prefix>/share/gen/errs"
// beside the installed program, else the source tree's.
std::string errs_dir()
{
    // The error_code form makes read_symlink return an error instead of throwing, so a system
    // without /proc falls through to the other directories.
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Goes up from the program's directory to the prefix: /opt/x/bin/gentool gives
        // /opt/x/share/gen/errs. This lets an installed tree be moved as a whole.
        std::filesystem::path dir = exe.parent_path().parent_path() / "share" / "gen" / "errs";
        if (exists(dir.string()))
            return dir.string();
    }
    // A program run from its build tree reads the source tree's files.
    if (exists(GEN_SOURCE_SHARE_DIR "/errs"))
        return GEN_SOURCE_SHARE_DIR "/errs";
    return std::string(gen__ver_data_dir()) + "/errs";
}

int main_help()
{
    printf("Usage: gentool COMMAND [ARGS...]\n"
           "       gentool COMMAND --help\n"
           "       gentool --version\n"
           "\n"
           "Looks into the files and settings of libgen.  Commands:\n");
    for (int i = 0; i < g_command_count; ++i)
        printf("  %s\n", g_commands[i].synopsis);
    printf("\n"
           "Exit status: 0 success, 1 failure (the module's status and message text\n"
           "on standard error), 2 bad usage.  Long work shows a progress line when\n"
           "standard error is a terminal, and none with --quiet.\n");
    return kExitOk;
}

// The start-up of a host: the installation environment, the language and
// the errors files.  lang: the language asked for with --lang, or null.
void init_library(const char *lang)
{
    // The order of the steps matters: the environment first, then the language variable, then the
    // language start-up, and the errors files last, when the language is settled.
    gen__ombra_init_env_vars_smart();
    // Overrides a PERIDOT_LANG from the user's environment, for this process and the programs it
    // starts.
    if (lang)
        gen__unix_putenv("PERIDOT_LANG", lang);
    bool edir_set = gen__unix_getenv("OMBRA_EDIR") || gen__unix_getenv("PERIDOT_EDIR");
    // Without an installation the language stays English; the library's
    // complaint about the missing executables directory is left out then.
    gen__log_enable(edir_set ? 1 : 0);
    gen__nls_init();
    gen__log_enable(1);
    if (lang && !edir_set)
        say("no installation is known (OMBRA_EDIR and PERIDOT_EDIR are not set): the texts stay English");
    else if (lang && gen__nls_lang() == 0 && gen__nls_get_lang_by_text(lang) != 0)
        say("language '%s' is not installed: the texts stay English", lang);
    std::string dir = errs_dir();
    gen__err_read(dir.c_str(), "*.err");
}

}  // namespace

int main(int argc, char **argv)
{
    // Comes before everything else, since the help, the command search and start() all work
    // through these two variables.
    g_commands = kCommandsArr;
    g_command_count = (int)(sizeof kCommandsArr / sizeof kCommandsArr[0]);
    try {
        if (argc < 2)
            return usage_error("missing command");
        std::string first = argv[1];
        // The version and the help texts reached from here are printed without init_library, so
        // they work with no installation at all. "gentool CMD --help" goes through the full
        // start-up instead.
        if (first == "--version") {
            printf("gentool (libgen) %s\n", gen__ver_library_version());
            return kExitOk;
        }
        if (first == "--help" || first == "-h" || first == "help") {
            if (first == "help" && argc > 2) {
                const Command *c = find_command(argv[2]);
                if (!c)
                    return usage_error("unknown command '%s'", argv[2]);
                return print_help(c->name);
            }
            return main_help();
        }
        const Command *c = find_command(argv[1]);
        if (!c)
            return usage_error("unknown command '%s'", argv[1]);
        // --lang is needed before the errors files are read.
        const char *lang = nullptr;
        // A first look over the arguments, ahead of the real parsing, which takes place in the
        // subcommand. It follows the same rules as parse_args: both spellings, the last one wins,
        // and "--" ends the options. It runs for all subcommands, but those that do not list
        // --lang refuse it later as unknown.
        for (int i = 2; i < argc; ++i) {
            if (strcmp(argv[i], "--") == 0)
                break;
            if (strcmp(argv[i], "--lang") == 0 && i + 1 < argc)
                lang = argv[i + 1];
            else if (strncmp(argv[i], "--lang=", 7) == 0)
                lang = argv[i] + 7;
        }
        // Set before init_library so that its messages about the language already name the
        // subcommand.
        g_cmd = c->name;
        init_library(lang);
        // Skips the program name and the subcommand, so run sees nothing but its own arguments.
        int rc = c->run(argc - 2, argv + 2);
        // Pushes out the results before main returns the status.
        fflush(stdout);
        return rc;
    } catch (const std::bad_alloc &) {
        // Reached by strings and vectors, which throw when memory runs out. Buffer does not, so
        // large files are reported by the subcommand with the file's name.
        say("out of memory");
        return kExitFail;
    }
}

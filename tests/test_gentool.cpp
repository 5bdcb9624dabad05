// gentool driven as a user runs it: the built program is started on an
// argument vector, and its exit status, standard output and standard error
// are checked.  Round trips are compared with cmp, gzip members are checked
// with gzip -t and gunzip, and the progress line is looked for on a
// pseudo-terminal.
#include "gen_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable. child_env walks it up to the null
// pointer that ends it, so each child starts from the test program's own environment minus the
// names filtered out there.
extern char **environ;

namespace {

// The path contains a slash whenever GEN_BINARY_DIR is a directory path, so run_argv starts
// exactly this program and does not search PATH. One test also copies the file from here into a
// made-up installation tree.
const std::string kTool = GEN_BINARY_DIR "/gentool";

// What one finished child left behind. The default status of -1 also stands when the child could
// not be started at all, so a test that expects 0, 1 or 2 fails in that case too.
struct Result {
    int status = -1;  // exit status, or -1 when the program did not end normally
    std::string out;
    std::string err;
};

// The environment of the child: ours, without the installation's
// variables, with the changes of env (an empty value removes a name).
std::vector<std::string> child_env(const std::map<std::string, std::string> &env)
{
    // The strings are owned by the returned vector. The caller must keep it alive and unchanged
    // while it hands out pointers into it.
    std::vector<std::string> v;
    for (char **e = environ; *e; ++e) {
        std::string s = *e;
        std::string name = s.substr(0, s.find('='));
        // A name present in env is dropped from the inherited list even if its new value is not
        // empty. The loop below adds it back once, so the child does not see two entries for one
        // name. With {"HOME", "/x"} the old HOME is skipped here and "HOME=/x" is appended later;
        // with {"HOME", ""} it is only skipped.
        if (name.rfind("OMBRA_", 0) == 0 || name.rfind("PERIDOT_", 0) == 0 || env.count(name))
            continue;
        v.push_back(s);
    }
    for (auto &kv : env)
        if (!kv.second.empty())
            v.push_back(kv.first + "=" + kv.second);
    return v;
}

// Runs argv[0] (searched on PATH when it has no "/") with standard output
// and standard error on pipes, or standard error on err_fd when that is
// not -1.
Result run_argv(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
             int err_fd = -1)
{
    Result r;
    // Index 0 is the read end kept by the parent, index 1 the write end meant for the child.
    // O_CLOEXEC closes the original four descriptors in the child at exec. Only the duplicates
    // made as 1 and 2 stay open, since dup2 does not carry the flag over.
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input is /dev/null, so a child that reads it gets end of file at once instead of
    // waiting for the terminal of the test run.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    // With err_fd given, nothing in the child keeps the error pipe open after exec. Its read end
    // then reports end of file as soon as the parent closes its copy, and r.err stays empty.
    posix_spawn_file_actions_adddup2(&fa, err_fd >= 0 ? err_fd : err_pipe[1], 2);
    // The pointers refer to the strings in argv, and those in envp to the strings in envs. Neither
    // vector may change before posix_spawnp returns. Both arrays need the closing null pointer,
    // because no length is passed.
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envs = child_env(env);
    std::vector<char *> envp;
    for (auto &e : envs)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself rather than setting errno, which is why the
    // message below uses rc.
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write ends before reading. While it held them, the pipes would
    // not reach end of file even after the child had exited, and the loop below would wait
    // forever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << strerror(rc);
        return r;
    }
    // Both pipes are drained in one loop. Reading first one and then the other could deadlock: a
    // child that fills the second pipe blocks in write and so does not close the first.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    while (open_count > 0) {
        // There is no time limit: a child that hangs with its output open hangs the test as well.
        // An interrupted poll is simply repeated.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed stream is marked with fd -1, which poll ignores. POLLHUP must count as
            // readable, since it is how the end of a pipe can be reported without POLLIN; the read
            // then returns 0 and the stream is retired.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                // Reached at end of file or on a read error other than an interruption. Each
                // stream is counted down once, because the -1 set here keeps it from being looked
                // at again. The outer loop ends when both are done.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int ws = 0;
    // The child is waited for only after both streams have ended, so its output is complete by
    // then. The wait also collects the process, so that no zombie is left behind.
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

// Most tests go through here. The arguments are taken by value because the program's path is
// inserted in front of them. Standard error is a pipe, not a terminal, so a successful run can be
// expected to leave err empty.
Result gentool(std::vector<std::string> args, const std::map<std::string, std::string> &env = {})
{
    args.insert(args.begin(), kTool);
    return run_argv(args, env);
}

// Streamed into failing expectations, so that a wrong exit status is reported together with what
// the program printed.
std::string describe(const Result &r)
{
    return "exit " + std::to_string(r.status) + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err;
}

// cmp exits with 0 only for identical files, with 1 for a difference and with 2 for trouble such
// as a missing file. A false result therefore also covers an output that was not written.
bool same_files(const std::string &a, const std::string &b)
{
    return run_argv({"cmp", a, b}).status == 0;
}

bool file_exists(const std::string &p) { return std::filesystem::exists(p); }

// Deterministic CAM-like text: photoplot coordinates, aperture selects and
// drill hits.
std::string cam_text(size_t bytes)
{
    std::string s;
    s.reserve(bytes + 64);
    // The start value is fixed, so runs of the same build get the same text. The state is a linear
    // congruential generator that wraps modulo 2^64. Its low bits have short periods, so next()
    // returns the top 31 bits.
    uint64_t x = 12345;
    auto next = [&x]() {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return (uint32_t)(x >> 33);
    };
    char line[64];
    while (s.size() < bytes) {
        // Of the 100 values of k, 0 to 4 give an aperture select, 5 to 9 a tool line and the other
        // 90 a coordinate. The longest of these lines has 19 characters, so line[64] does not
        // truncate.
        uint32_t k = next() % 100;
        if (k < 5)
            snprintf(line, sizeof line, "D%u*\n", 10 + next() % 30);
        else if (k < 10)
            snprintf(line, sizeof line, "T%02uC%.4f\n", next() % 20, (next() % 800) / 10000.0);
        else
            snprintf(line, sizeof line, "X%06uY%06uD0%u*\n", next() % 400000, next() % 300000,
                     1 + next() % 3);
        s += line;
    }
    // The last line usually runs past the wanted size and is cut here, possibly in the middle of a
    // record. Callers rely on the exact length: the chunk counts and sizes they expect are worked
    // out from it. The 64 spare bytes reserved above hold the overshoot.
    s.resize(bytes);
    return s;
}

// An xorshift generator, for data that compression can hardly shrink. The seed must not be 0:
// shifts and exclusive-ors of 0 give 0 again, and the result would be all zero bytes. The same
// seed and length give the same bytes.
std::string random_bytes(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (auto &c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = (char)(x & 0xFF);
    }
    return s;
}

// The value of "name:" in gentool info's output, or "(none)".
std::string info_field(const std::string &out, const std::string &name)
{
    std::string key = name + ":";
    size_t pos = 0;
    while ((pos = out.find(key, pos)) != std::string::npos) {
        // A match counts only at the start of a line. Looking up "size" would otherwise stop
        // inside "original size: 216608", where "size:" occurs as well. Such a match is stepped
        // over and the search goes on behind it.
        if (pos == 0 || out[pos - 1] == '\n') {
            // The padding between the colon and the value is skipped, so tests do not depend on
            // the column width. The value runs to the end of its line and may contain spaces, as
            // in "yes (216608 bytes)".
            size_t v = out.find_first_not_of(' ', pos + key.size());
            size_t e = out.find('\n', v);
            return out.substr(v, e - v);
        }
        pos += key.size();
    }
    return "(none)";
}

// The text expected for damage found while decompressing, in the form module-code-text that the
// error subcommand prints too. Several tests compare it literally, so a change to the entry for
// 802001 has to be made here as well.
const char *const kCompressFail =
    "gen_compress-802001-compression internal error: failed check or coding error";
// The counterpart of kCompressFail for the decrypt subcommand, with code 801001.
const char *const kCryptFail = "gen_crypt-801001-encryption internal error: failed check";

// googletest constructs a new fixture object for each TEST_F, so dir is made anew for every test.
// Within one test the directory is shared, and a name used twice means the same file. f only forms
// a path: tests also use it for files that must not exist yet.
class GentoolTest : public ::testing::Test {
protected:
    gentest::TempDir dir;
    std::string f(const std::string &name) const { return dir.file(name); }
};

// ------------------------------------------------------------------------
// Usage and help
// ------------------------------------------------------------------------

const char *const kSubcommands[] = {"compress", "decompress", "encrypt", "decrypt", "info", "error",
                                    "env",      "units",      "name",    "pack",    "unpack",
                                    "protect",  "unprotect",  "dump",    "sum",     "temp"};

TEST(GentoolUsage, EverySubcommandHasHelp)
{
    // rfind with start position 0 can match only at the beginning, so comparing its result with 0
    // is a prefix test that does not scan the whole text. Many expectations below use it.
    for (const char *cmd : kSubcommands) {
        SCOPED_TRACE(cmd);
        Result r = gentool({cmd, "--help"});
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out.rfind(std::string("Usage: gentool ") + cmd, 0), 0u) << r.out;
        // A bare usage line is not enough. For "compress" the limit is 40 + 8 = 48 characters,
        // while "Usage: gentool compress" has 23, so some text must follow it.
        EXPECT_GT(r.out.size(), 40u + strlen(cmd));
        EXPECT_EQ(r.err, "");
        // "help CMD" shows the same text.
        Result h = gentool({"help", cmd});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out, r.out);
    }
}

TEST(GentoolUsage, MainHelpListsEverySubcommand)
{
    Result r = gentool({"--help"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out.rfind("Usage: gentool COMMAND", 0), 0u);
    // The line break and two spaces in front keep "pack" from being found inside "unpack", or
    // "protect" inside "unprotect". The space or line end behind it keeps a longer name from
    // counting.
    for (const char *cmd : kSubcommands)
        EXPECT_TRUE(r.out.find(std::string("\n  ") + cmd + " ") != std::string::npos ||
                    r.out.find(std::string("\n  ") + cmd + "\n") != std::string::npos)
            << cmd;
    EXPECT_NE(r.out.find("Exit status: 0 success, 1 failure"), std::string::npos);
}

TEST(GentoolUsage, ManPageDescribesEverySubcommand)
{
    std::string man = gentest::read_file(GEN_SOURCE_DIR "/tools/gentool.1");
    ASSERT_FALSE(man.empty());
    EXPECT_EQ(man.rfind(".TH GENTOOL 1 ", 0), 0u);
    for (const char *cmd : kSubcommands) {
        SCOPED_TRACE(cmd);
        std::string c = cmd;
        // Each subcommand needs a heading of its own: .BI with a quoted name when arguments
        // follow, .B when it stands alone. A mention in running text does not satisfy this.
        EXPECT_TRUE(man.find("\n.BI \"" + c + " ") != std::string::npos ||
                    man.find("\n.B " + c + "\n") != std::string::npos);
    }
    // groff reads it without a warning.
    Result g = run_argv({"groff", "-man", "-Tutf8", "-ww", "-z", GEN_SOURCE_DIR "/tools/gentool.1"});
    // Warnings go to standard error and need not change groff's exit status. The empty error text
    // checked next is what catches them; -ww turns all warnings on and -z suppresses the formatted
    // page.
    EXPECT_EQ(g.status, 0);
    EXPECT_EQ(g.err, "");
}

TEST(GentoolUsage, BadUsageExitsTwo)
{
    struct Case {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{}, "gentool: missing command\nTry 'gentool --help'.\n"},
        {{"frobnicate"}, "gentool: unknown command 'frobnicate'\nTry 'gentool --help'.\n"},
        {{"compress", "a"}, "gentool compress: missing argument\nTry 'gentool compress --help'.\n"},
        {{"compress", "a", "b", "c"},
         "gentool compress: unexpected argument 'c'\nTry 'gentool compress --help'.\n"},
        {{"compress", "--level", "9", "a", "b"},
         "gentool compress: option '--level' needs a number from 0 to 8, not '9'\n"
         "Try 'gentool compress --help'.\n"},
        {{"compress", "--threads=0", "a", "b"},
         "gentool compress: option '--threads' needs a number from 1 to 1024, not '0'\n"
         "Try 'gentool compress --help'.\n"},
        {{"compress", "a", "b", "--level"},
         "gentool compress: option '--level' needs a value\nTry 'gentool compress --help'.\n"},
        {{"decompress", "--fast", "a", "b"},
         "gentool decompress: unknown option '--fast'\nTry 'gentool decompress --help'.\n"},
        {{"encrypt", "--set", "8", "a", "b"},
         "gentool encrypt: option '--set' needs a number from 0 to 7, not '8'\n"
         "Try 'gentool encrypt --help'.\n"},
        {{"info"}, "gentool info: missing argument\nTry 'gentool info --help'.\n"},
        {{"error", "12x"}, "gentool error: '12x' is not a status code\nTry 'gentool error --help'.\n"},
        {{"env", "x"}, "gentool env: unexpected argument 'x'\nTry 'gentool env --help'.\n"},
        {{"units", "one", "in", "mm"},
         "gentool units: 'one' is not a number\nTry 'gentool units --help'.\n"},
        {{"units", "1", "furlong", "mm"},
         "gentool units: unknown unit 'furlong'\nTry 'gentool units --help'.\n"},
        {{"name", "shout", "abc"},
         "gentool name: unknown operation 'shout' (check, correct or legalize)\n"
         "Try 'gentool name --help'.\n"},
        {{"name", "check", "--quiet=1", "abc"},
         "gentool name: option '--quiet' takes no value\nTry 'gentool name --help'.\n"},
        {{"temp", "clean"}, "gentool temp: missing argument\nTry 'gentool temp --help'.\n"},
        {{"temp", "purge", "d"},
         "gentool temp: unknown operation 'purge' (clean)\nTry 'gentool temp --help'.\n"},
        {{"temp", "clean", "d", "e"}, "gentool temp: unexpected argument 'e'\nTry 'gentool temp --help'.\n"},
        {{"temp", "clean", "--dry-run=yes", "d"},
         "gentool temp: option '--dry-run' takes no value\nTry 'gentool temp --help'.\n"},
    };
    for (auto &c : cases) {
        std::string joined;
        for (auto &a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        Result r = gentool(c.args);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// ------------------------------------------------------------------------
// Round trips
// ------------------------------------------------------------------------

TEST_F(GentoolTest, CompressRoundTripsEveryInput)
{
    // The sizes sit around the chunk rules that the info test checks: chunks of 65536 bytes, with
    // a rest below 16384 joined to the last one. A rest of 100 bytes is joined, while one of 20000
    // gets its own chunk. The random input covers data that does not shrink.
    struct Input {
        const char *name;
        std::string data;
    } inputs[] = {
        {"one", "x"},
        {"short", "G04 test*\nX1Y2D01*\n"},
        {"chunk_and_small_rest", cam_text(65536 + 100)},
        {"chunk_and_big_rest", cam_text(65536 + 20000)},
        {"cam", cam_text(3 * 1024 * 1024 + 17)},
        {"random", random_bytes(300000, 7)},
    };
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"--level", "0"}, {"--level=1"}, {"--level", "8"}, {"--threads", "1"}, {"--threads", "4"},
        {"--verify"}, {"--gzip"}, {"--gzip", "--level", "0"}};
    // All 6 inputs are tried with all 9 option sets, 54 round trips in total. The names "packed"
    // and "restored" are reused, so from the second pass on both commands have to replace an
    // existing file.
    for (auto &in : inputs) {
        std::string src = dir.write(in.name, in.data);
        for (auto &opts : option_sets) {
            std::string tag = in.name;
            for (auto &o : opts)
                tag += " " + o;
            SCOPED_TRACE(tag);
            std::vector<std::string> args = {"compress", src, f("packed")};
            args.insert(args.end(), opts.begin(), opts.end());
            Result c = gentool(args);
            ASSERT_EQ(c.status, 0) << describe(c);
            EXPECT_EQ(c.err, "");
            EXPECT_EQ(c.out, "");
            // decompress is not told which options were used. It has to recognize from the file
            // itself whether it is a compressed buffer or a gzip member.
            Result d = gentool({"decompress", f("packed"), f("restored")});
            ASSERT_EQ(d.status, 0) << describe(d);
            EXPECT_EQ(d.err, "");
            EXPECT_TRUE(same_files(src, f("restored")));
        }
    }
}

TEST_F(GentoolTest, CompressedBufferIsTheSameForEveryThreadCount)
{
    // At 64 full chunks and a rest of 5 bytes, which joins the last chunk, there is enough work to
    // spread over several threads. The third run leaves the thread count to the program. The
    // output must not depend on which thread finishes first.
    std::string src = dir.write("cam", cam_text(4 * 1024 * 1024 + 5));
    ASSERT_EQ(gentool({"compress", "--threads", "1", src, f("t1")}).status, 0);
    ASSERT_EQ(gentool({"compress", "--threads", "3", src, f("t3")}).status, 0);
    ASSERT_EQ(gentool({"compress", src, f("tall")}).status, 0);
    EXPECT_TRUE(same_files(f("t1"), f("t3")));
    EXPECT_TRUE(same_files(f("t1"), f("tall")));
}

TEST_F(GentoolTest, GzipMembersAgreeWithGzip)
{
    std::string data = cam_text(2 * 1024 * 1024 + 3);
    std::string src = dir.write("cam", data);
    ASSERT_EQ(gentool({"compress", "--gzip", src, f("ours.gz")}).status, 0);
    // gzip accepts our member and restores the input.
    Result t = run_argv({"gzip", "-t", f("ours.gz")});
    EXPECT_EQ(t.status, 0) << describe(t);
    Result dc = run_argv({"gzip", "-dc", f("ours.gz")});
    ASSERT_EQ(dc.status, 0);
    // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print two texts of 2
    // MiB each, as EXPECT_EQ would.
    EXPECT_TRUE(dc.out == data);
    // We read gzip's own member and two members one after the other.
    ASSERT_EQ(run_argv({"gzip", "-k", "-6", src}).status, 0);
    // This works on the src.gz that gzip just made. Its -k option keeps the input file, which is
    // still needed for the comparison on the next line.
    ASSERT_EQ(gentool({"decompress", src + ".gz", f("from_gzip")}).status, 0);
    EXPECT_TRUE(same_files(src, f("from_gzip")));
    // Gzip members may follow one another in a file and decompress to their contents joined
    // together. One member comes from gzip and one from gentool, so the decoder must go on after
    // the end of the first, whoever wrote it, and the result is data twice.
    gentest::write_file(f("two.gz"), gentest::read_file(src + ".gz") + gentest::read_file(f("ours.gz")));
    Result two = gentool({"decompress", f("two.gz"), f("from_two")});
    ASSERT_EQ(two.status, 0) << describe(two);
    EXPECT_TRUE(gentest::read_file(f("from_two")) == data + data);
}

TEST_F(GentoolTest, EncryptRoundTripsEverySetAndForm)
{
    std::string cam = dir.write("cam", cam_text(200000));
    std::string bin = dir.write("bin", random_bytes(70000, 3));
    // 8 sets, 3 forms and 2 inputs make 48 round trips. The random input contains bytes that are
    // not text, which the text form has to carry as well.
    for (int set = 0; set < 8; ++set) {
        for (const char *form : {"", "--text", "--random-blocks"}) {
            for (const std::string &src : {cam, bin}) {
                SCOPED_TRACE("set " + std::to_string(set) + " " + form + " " + src);
                std::vector<std::string> args = {"encrypt", "--set", std::to_string(set), src, f("enc")};
                // The empty string stands for the default form and must not be passed on: the
                // program would receive it as one more argument. The option comes behind the file
                // names here, a position that has to be accepted too.
                if (form[0])
                    args.push_back(form);
                Result e = gentool(args);
                ASSERT_EQ(e.status, 0) << describe(e);
                EXPECT_EQ(e.err, "");
                // A round trip alone would also succeed if both commands merely copied the file.
                // This shows that encrypt changed the data.
                EXPECT_FALSE(same_files(src, f("enc")));
                // Only the parameter set is repeated. Whether the file is in text form or has
                // blocks of random size must be found out from the file.
                Result d = gentool({"decrypt", "--set", std::to_string(set), f("enc"), f("dec")});
                ASSERT_EQ(d.status, 0) << describe(d);
                EXPECT_TRUE(same_files(src, f("dec")));
            }
        }
    }
}

TEST_F(GentoolTest, EncryptsLinesOfOneByte)
{
    // Blocks are made of whole lines unless --random-blocks is given, as info reports. An input of
    // nothing but line ends gives the shortest possible lines, 100000 of them.
    std::string src = dir.write("newlines", std::string(100000, '\n'));
    ASSERT_EQ(gentool({"encrypt", src, f("enc")}).status, 0);
    ASSERT_EQ(gentool({"decrypt", f("enc"), f("dec")}).status, 0);
    EXPECT_TRUE(same_files(src, f("dec")));
}

TEST_F(GentoolTest, EmptyFiles)
{
    std::string src = dir.write("empty", "");
    // The gzip format can represent empty data, so this path must succeed and give an empty file
    // back.
    Result c = gentool({"compress", "--gzip", src, f("out.gz")});
    ASSERT_EQ(c.status, 0) << describe(c);
    EXPECT_EQ(run_argv({"gzip", "-t", f("out.gz")}).status, 0);
    Result d = gentool({"decompress", f("out.gz"), f("back")});
    ASSERT_EQ(d.status, 0) << describe(d);
    EXPECT_TRUE(same_files(src, f("back")));
    // The compressed buffer of nothing has a header that does not read back,
    // and so has the encrypted buffer of nothing: neither is written.
    Result cb = gentool({"compress", src, f("out.gcb")});
    EXPECT_EQ(cb.status, 1) << describe(cb);
    EXPECT_EQ(cb.err, "gentool compress: " + src +
                          ": the compressed buffer of an empty input cannot be read back (" +
                          kCompressFail + "); nothing written (--gzip writes an empty gzip member)\n");
    EXPECT_FALSE(file_exists(f("out.gcb")));
    Result e = gentool({"encrypt", src, f("out.enc")});
    // Two outcomes are accepted. Status 0 is right only if decrypt then restores the empty file.
    // Otherwise the command must exit with 1, give exactly this message and leave no output file
    // behind.
    if (e.status == 0) {
        Result back = gentool({"decrypt", f("out.enc"), f("back2")});
        EXPECT_EQ(back.status, 0) << describe(back);
        EXPECT_TRUE(same_files(src, f("back2")));
    } else {
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.err, "gentool encrypt: " + src +
                             ": the encrypted buffer of an empty input cannot be read back (" +
                             kCryptFail + "); nothing written\n");
        EXPECT_FALSE(file_exists(f("out.enc")));
    }
}

// ------------------------------------------------------------------------
// info
// ------------------------------------------------------------------------

TEST_F(GentoolTest, InfoDescribesACompressedBuffer)
{
    // The size is 3 * 65536 + 20000 = 216608. The rest of 20000 is not below 16384, so it forms a
    // fourth chunk. The header expected below has 37 bytes, counting the six digits of the size
    // and the space after the last '#'.
    std::string src = dir.write("cam", cam_text(65536 * 3 + 20000));
    ASSERT_EQ(gentool({"compress", src, f("c")}).status, 0);
    Result r = gentool({"info", f("c")});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(info_field(r.out, "file"), f("c"));
    EXPECT_EQ(info_field(r.out, "kind"), "compressed buffer");
    EXPECT_EQ(info_field(r.out, "header"), "\"#@COMPRESSED BUFFER VER01.00 216608# \" (37 bytes)");
    EXPECT_EQ(info_field(r.out, "version"), "VER01.00");
    EXPECT_EQ(info_field(r.out, "original size"), "216608");
    EXPECT_EQ(info_field(r.out, "chunks"), "4");
    EXPECT_EQ(info_field(r.out, "decodes whole"), "yes (216608 bytes)");
    EXPECT_EQ(info_field(r.out, "size"), std::to_string(std::filesystem::file_size(f("c"))));
    EXPECT_EQ(r.err, "");

    // A rest below 16 KiB joins the last chunk.
    dir.write("small_rest", cam_text(65536 * 2 + 100));
    ASSERT_EQ(gentool({"compress", f("small_rest"), f("c2")}).status, 0);
    // Here the size is 131172. The rest of 100 bytes is added to the second chunk, which is why 2
    // are expected and not 3.
    EXPECT_EQ(info_field(gentool({"info", f("c2")}).out, "chunks"), "2");
}

TEST_F(GentoolTest, InfoDescribesAGzipMember)
{
    std::string src = dir.write("cam", cam_text(100000));
    ASSERT_EQ(gentool({"compress", "--gzip", src, f("g")}).status, 0);
    Result r = gentool({"info", f("g")});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(info_field(r.out, "kind"), "gzip member");
    EXPECT_EQ(info_field(r.out, "method"), "8 (deflate)");
    // With no flags there is no stored file name, and mtime 0 means that no time is recorded. The
    // member thus depends on neither the name nor the date of the input.
    EXPECT_EQ(info_field(r.out, "flags"), "0x00");
    EXPECT_EQ(info_field(r.out, "mtime"), "0");
    EXPECT_EQ(info_field(r.out, "os"), "0");
    // ISIZE is the last four bytes of a gzip member and holds the uncompressed length modulo 2^32.
    // In a file of several members it speaks for the last one only, hence the remark in the
    // output.
    EXPECT_EQ(info_field(r.out, "original size"), "100000 (ISIZE of the last member)");
    EXPECT_EQ(info_field(r.out, "decodes whole"), "yes (100000 bytes)");
}

TEST_F(GentoolTest, InfoDescribesEncryptedBuffers)
{
    std::string src = dir.write("cam", cam_text(50000));
    ASSERT_EQ(gentool({"compress", src, f("c")}).status, 0);
    // The method adds up from the options: the set number in the low digit, 0x0100 for --text and
    // 0x1000 for --random-blocks. The last row gives 0x1000 + 0x0100 + 7 = 0x1107.
    struct Case {
        std::vector<std::string> opts;
        const char *method, *set, *form, *blocks;
    } cases[] = {
        {{}, "0x0000", "0", "binary", "whole lines"},
        {{"--set", "3"}, "0x0003", "3", "binary", "whole lines"},
        {{"--set", "5", "--text"}, "0x0105", "5", "text", "whole lines"},
        {{"--set", "7", "--text", "--random-blocks"}, "0x1107", "7", "text", "random size"},
    };
    // Each pass overwrites "e". The gzip check after the loop uses what the last row left there,
    // set 7 in text form, so reordering the rows means changing those expectations as well.
    for (auto &c : cases) {
        SCOPED_TRACE(c.method);
        std::vector<std::string> args = {"encrypt", f("c"), f("e")};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        ASSERT_EQ(gentool(args).status, 0);
        Result r = gentool({"info", f("e")});
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(info_field(r.out, "kind"), "encrypted buffer");
        EXPECT_EQ(info_field(r.out, "method"), c.method);
        EXPECT_EQ(info_field(r.out, "parameter set"), c.set);
        EXPECT_EQ(info_field(r.out, "form"), c.form);
        EXPECT_EQ(info_field(r.out, "blocks"), c.blocks);
        // The size given is that of the decrypted data, here the compressed file, not the 50000
        // bytes of the original. That number appears in the contents field, which info can know
        // only after decrypting.
        EXPECT_EQ(info_field(r.out, "decodes whole"),
                  "yes (" + std::to_string(std::filesystem::file_size(f("c"))) + " bytes)");
        EXPECT_EQ(info_field(r.out, "contents"), "compressed buffer, original size 50000");
        EXPECT_EQ(info_field(r.out, "protected file"), "yes (encrypted, compressed)");
    }
    // Compressed as a whole by the real gzip, as protected files may be.
    ASSERT_EQ(run_argv({"gzip", "-k", f("e")}).status, 0);
    Result g = gentool({"info", f("e.gz")});
    ASSERT_EQ(g.status, 0) << describe(g);
    EXPECT_EQ(info_field(g.out, "kind"), "gzip member");
    EXPECT_EQ(info_field(g.out, "contents"), "encrypted buffer, method 0x1107, parameter set 7, text form");
    EXPECT_EQ(info_field(g.out, "decrypted"), "compressed buffer, original size 50000");
    EXPECT_EQ(info_field(g.out, "protected file"), "yes (encrypted, compressed, gzip-compressed as a whole)");
    // Encrypted plain data.
    ASSERT_EQ(gentool({"encrypt", src, f("plain.e")}).status, 0);
    Result p = gentool({"info", f("plain.e")});
    EXPECT_EQ(info_field(p.out, "contents"), "data");
    EXPECT_EQ(info_field(p.out, "protected file"), "yes (encrypted)");
}

TEST_F(GentoolTest, InfoRefusesAFileOfNoKnownKind)
{
    dir.write("plain", "just some text\n");
    Result r = gentool({"info", f("plain")});
    EXPECT_EQ(r.status, 1) << describe(r);
    // The kind is still reported on standard output although the command fails, so a script can
    // use either the text or the status.
    EXPECT_EQ(info_field(r.out, "kind"), "unknown");
    EXPECT_NE(r.err.find("gentool info: " + f("plain") +
                         ": not a compressed buffer, gzip member or encrypted buffer\n"),
              std::string::npos)
        << r.err;
}

// ------------------------------------------------------------------------
// Damaged files
// ------------------------------------------------------------------------

std::string damaged(std::string s, size_t at) { s[at] = (char)(s[at] ^ 0x55); return s; }

TEST_F(GentoolTest, DamagedFilesFailWithTheModulesText)
{
    // The damaged helper flips four bits of one byte with the mask 0x55. Since the mask is not 0,
    // the byte is certain to change. The position must lie inside the string.
    std::string data = cam_text(300000);
    std::string src = dir.write("cam", data);
    ASSERT_EQ(gentool({"compress", src, f("c")}).status, 0);
    ASSERT_EQ(gentool({"compress", "--gzip", src, f("g")}).status, 0);
    ASSERT_EQ(gentool({"encrypt", "--set", "2", src, f("e")}).status, 0);
    std::string c = gentest::read_file(f("c")), g = gentest::read_file(f("g")),
                e = gentest::read_file(f("e"));
    // A gzip member ends with four bytes of CRC and four of length. Cutting 3 bytes therefore
    // hurts only the length, and size - 6 is the third byte of the CRC, so in both cases the
    // compressed data itself is intact. For "long.c" a piece from behind the 37-byte header is
    // appended, so that extra data after a complete buffer must be refused too.
    struct Case {
        const char *name;
        std::string content;
        const char *cmd;
        const char *text;
    } cases[] = {
        {"cut.c", c.substr(0, c.size() / 2), "decompress", kCompressFail},
        {"flipped.c", damaged(c, c.size() / 2), "decompress", kCompressFail},
        {"long.c", c + c.substr(38, 1000), "decompress", kCompressFail},
        {"cut.g", g.substr(0, g.size() - 3), "decompress", kCompressFail},
        {"crc.g", damaged(g, g.size() - 6), "decompress", kCompressFail},
        {"flipped.g", damaged(g, g.size() / 2), "decompress", kCompressFail},
        {"cut.e", e.substr(0, e.size() / 2 + 3), "decrypt", kCryptFail},
        {"flipped.e", damaged(e, 5), "decrypt", kCryptFail},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::string in = dir.write(k.name, k.content);
        std::string out = f(std::string(k.name) + ".out");
        Result r = gentool({k.cmd, in, out});
        EXPECT_EQ(r.status, 1) << describe(r);
        // The text is searched for rather than compared whole, because more lines may follow it,
        // such as the one about bytes decoded before the damage.
        EXPECT_NE(r.err.find("gentool " + std::string(k.cmd) + ": " + in + ": " + k.text + "\n"),
                  std::string::npos)
            << r.err;
        // A failed command must not leave partial data under the output name, where it could be
        // taken for a good result.
        EXPECT_FALSE(file_exists(out));
        // info tells the same and says the file does not decode whole.
        Result i = gentool({"info", in});
        EXPECT_EQ(i.status, 1) << describe(i);
        EXPECT_EQ(info_field(i.out, "decodes whole").rfind("no", 0), 0u) << i.out;
        EXPECT_NE(i.err.find("gentool info: " + in + ": " + k.text + "\n"), std::string::npos)
            << i.err;
    }
    // A compressed buffer cut short tells how much survived.
    Result cut = gentool({"decompress", f("cut.c"), f("x")});
    // The input "cut.c" was written by the loop above, so this check must stay behind it. The
    // count itself is not tested.
    EXPECT_NE(cut.err.find(" bytes decoded before the damage; nothing written\n"), std::string::npos);
}

TEST_F(GentoolTest, DecryptRefusesAnotherParameterSet)
{
    std::string src = dir.write("cam", cam_text(20000));
    ASSERT_EQ(gentool({"encrypt", "--set", "5", "--text", src, f("e")}).status, 0);
    Result r = gentool({"decrypt", "--set", "4", f("e"), f("d")});
    EXPECT_EQ(r.status, 1) << describe(r);
    // Two lines are expected: first the reason, which names both sets, then the general failure
    // text. The set is stored in the file, so a wrong one is reported as such and not merely as
    // damaged data.
    EXPECT_EQ(r.err, "gentool decrypt: " + f("e") + ": written with parameter set 5, not 4\n"
                     "gentool decrypt: " + f("e") + ": " + kCryptFail + "\n");
    EXPECT_FALSE(file_exists(f("d")));
    Result n = gentool({"decrypt", src, f("d")});
    EXPECT_EQ(n.status, 1);
    // A plain file gets its own message, without the failure text used for damaged buffers.
    EXPECT_EQ(n.err, "gentool decrypt: " + src + ": not an encrypted buffer\n");
}

TEST_F(GentoolTest, FileProblemsGiveTheFileSystemText)
{
    Result missing = gentool({"compress", f("nothing"), f("out")});
    EXPECT_EQ(missing.status, 1) << describe(missing);
    // The system's reason in parentheses follows the library's text. For the output path further
    // down the expected text has no such addition.
    EXPECT_NE(missing.err.find("gentool compress: " + f("nothing") +
                               ": gen_fs-2007-file cannot be opened for reading or does not exist"
                               " (No such file or directory)\n"),
              std::string::npos)
        << missing.err;
    std::string src = dir.write("a", "abc\n");
    Result unwritable = gentool({"compress", src, f("no/such/dir/out")});
    EXPECT_EQ(unwritable.status, 1) << describe(unwritable);
    EXPECT_NE(unwritable.err.find("gentool compress: " + f("no/such/dir/out") +
                                  ": gen_fs-2008-file cannot be created or opened for writing\n"),
              std::string::npos)
        << unwritable.err;
    // A file size limit cuts the output short: the part written is removed.
    std::string big = dir.write("random", random_bytes(200000, 11));
    for (const char *cmd : {"compress", "encrypt"}) {
        SCOPED_TRACE(cmd);
        // Ignoring XFSZ survives exec, so a write beyond the limit returns an error instead of
        // killing the program. The 16 blocks are of 512 or 1024 bytes, depending on the shell,
        // which is well below 200000 bytes either way. The argument after the script becomes $0,
        // the program to run; the others become "$@". Thanks to exec, the status is that of
        // gentool itself.
        Result cut = run_argv({"sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"", kTool, cmd,
                               "--gzip", big, f("limited")});
        // For encrypt the result is replaced by a run without --gzip, and the checks below see
        // only this second one.
        if (std::string(cmd) == "encrypt")
            cut = run_argv({"sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"", kTool, cmd, big,
                            f("limited")});
        EXPECT_EQ(cut.status, 1) << describe(cut);
        EXPECT_NE(cut.err.find("gentool " + std::string(cmd) + ": " + f("limited") +
                               ": gen_fs-2010-write failure, or the temporary directory is not usable\n"),
                  std::string::npos)
            << cut.err;
        EXPECT_FALSE(file_exists(f("limited")));
    }
    Result notgz = gentool({"decompress", src, f("out")});
    EXPECT_EQ(notgz.status, 1);
    EXPECT_EQ(notgz.err, "gentool decompress: " + src + ": neither a compressed buffer nor a gzip member\n");
}

// ------------------------------------------------------------------------
// error, env, units, name
// ------------------------------------------------------------------------

TEST(GentoolError, ShowsModuleCodeAndText)
{
    // The codes come from three different modules and are not sorted: the output must follow the
    // order of the arguments. Code 0 belongs to no module, which leaves the part before the first
    // hyphen empty.
    Result r = gentool({"error", "2022", "802001", "12504", "0"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out,
              "gen_fs-2022-protected file written with another parameter set\n"
              "gen_compress-802001-compression internal error: failed check or coding error\n"
              "gen_ombra-12504-entity name is not legal\n"
              "-0-OK\n");
    EXPECT_EQ(r.err, "");
}

TEST(GentoolError, UnknownCodeFailsButShowsTheOthers)
{
    Result r = gentool({"error", "999999", "2007"});
    // One unknown code makes the whole run fail, but it does not stop it. The code after it is
    // still printed, with the complaint on standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gen_fs-2007-file cannot be opened for reading or does not exist\n");
    EXPECT_EQ(r.err, "gentool error: 999999: not in the errors files\n");
}

TEST(GentoolError, TranslatedTextsWithLang)
{
    gentest::TempDir inst;
    // The Japanese file holds only code 2022. In the same run 2007 must therefore fall back to its
    // English text, so the fallback works per code and not per file.
    inst.write("all/lang/ja/errs/gen_fs.err", "$2022 JA: betsu no parameter set\n");
    inst.write("all/lang/C/strings/README", "no string files\n");
    Result r = gentool({"error", "--lang", "ja", "2022", "2007"}, {{"PERIDOT_EDIR", inst.path()}});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out,
              "gen_fs-2022-JA: betsu no parameter set\n"
              "gen_fs-2007-file cannot be opened for reading or does not exist\n");
    EXPECT_EQ(r.err, "");
    // Without the language's directory the texts stay English.
    Result fr = gentool({"error", "--lang=fr", "2022"}, {{"PERIDOT_EDIR", inst.path()}});
    // A language that is not installed is only a remark on standard error. The texts are still
    // printed and the status stays 0.
    EXPECT_EQ(fr.status, 0);
    EXPECT_EQ(fr.out, "gen_fs-2022-protected file written with another parameter set\n");
    EXPECT_EQ(fr.err, "gentool error: language 'fr' is not installed: the texts stay English\n");
    // Without any installation.
    Result none = gentool({"error", "--lang", "ja", "2022"});
    // No installation can be found here even if the developer has one set up, because child_env
    // strips the inherited OMBRA_ and PERIDOT_ variables.
    EXPECT_EQ(none.out, "gen_fs-2022-protected file written with another parameter set\n");
    EXPECT_NE(none.err.find("no installation is known"), std::string::npos);
}

TEST(GentoolError, ReadsTheErrorsFilesBesideTheInstalledProgram)
{
    // An installation tree: <prefix>/bin/gentool and <prefix>/share/gen/errs.
    gentest::TempDir prefix;
    // The program is copied rather than linked, so that its own location is really <prefix>/bin.
    // The text for 2022 in this tree differs from the usual one, which shows which file was read.
    std::filesystem::create_directories(prefix.path() + "/bin");
    std::filesystem::copy_file(kTool, prefix.path() + "/bin/gentool");
    std::filesystem::permissions(prefix.path() + "/bin/gentool", std::filesystem::perms::owner_all);
    prefix.write("share/gen/errs/gen_fs.err", "$2022 installed text of 2022\n");
    Result r = run_argv({prefix.path() + "/bin/gentool", "error", "2022"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, "gen_fs-2022-installed text of 2022\n");
    // Without them the source tree's files are read.
    std::filesystem::remove_all(prefix.path() + "/share");
    Result s = run_argv({prefix.path() + "/bin/gentool", "error", "2022"});
    EXPECT_EQ(s.out, "gen_fs-2022-protected file written with another parameter set\n");
}

TEST(GentoolEnv, ShowsTheInstallationAndCreatesNothing)
{
    gentest::TempDir root, home;
    // The array starts out zeroed. A host name with a domain is cut at its first dot, as the
    // directory below hosts is looked up by the short name; without a dot, find returns npos and
    // the whole name is kept.
    char host[256] = "";
    gethostname(host, sizeof host);
    std::string h = host;
    h = h.substr(0, h.find('.'));
    std::filesystem::create_directories(root.path() + "/hosts/" + h);
    std::filesystem::create_directories(root.path() + "/tmp");
    Result r = gentool({"env"}, {{"OMBRA_DIR", root.path()}, {"HOME", home.path()}, {"LANG", "C"}});
    ASSERT_EQ(r.status, 0) << describe(r);
    // Builds a whole output line: the label padded to 20 columns, a space, the value and a line
    // break. For "root" that is 4 letters and 17 spaces. Since the line break is included, an
    // unexpected remark such as "  (missing)" after the value makes the search fail.
    auto line = [](const std::string &name, const std::string &value) {
        std::string s = name;
        s.resize(20, ' ');
        return s + " " + value + "\n";
    };
    EXPECT_NE(r.out.find(line("root", root.path())), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line("executables", root.path() + "/  (OMBRA_EDIR and PERIDOT_EDIR are not set)")),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(line("user", home.path() + "/.peridot")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line("host", root.path() + "/hosts/" + h)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line("system", root.path() + "/sys  (missing)")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line("temporary", root.path() + "/tmp")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line("shared", root.path() + "/share  (missing)")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line("design center", "(none)")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line("language", "0 (C)")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(line("encoding", "0 (ISO-8859-1)")), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    // Showing the environment must not create a directory that it reports as missing.
    EXPECT_FALSE(file_exists(root.path() + "/sys"));

    // The last design center of the user and an existing system directory.
    std::filesystem::create_directories(root.path() + "/sys");
    std::filesystem::create_directories(home.path() + "/.peridot");
    // The line break at the end of the file is not part of the name: the output must show "fab_a"
    // and then end the line.
    gentest::write_file(home.path() + "/.peridot/recent_dc", "fab_a\n");
    Result r2 = gentool({"env"}, {{"OMBRA_DIR", root.path()}, {"HOME", home.path()}});
    EXPECT_NE(r2.out.find(line("system", root.path() + "/sys")), std::string::npos) << r2.out;
    EXPECT_NE(r2.out.find(line("design center", "fab_a")), std::string::npos) << r2.out;
}

TEST(GentoolUnits, ConvertsAsTheLibrary)
{
    // A target can be a unit or, as in the second row, a number: 2.5 inches to "1" gives 2.5 *
    // 25.4 = 63.5 mm. Ten mils are 0.254 mm, which is 254 mu. The last row asks for mils but gets
    // 1 / 25.4 in inches, with a remark on standard error and status 0, so a caller must read the
    // unit in the output.
    struct Case {
        std::vector<std::string> args;
        const char *out;
        const char *err;
    } cases[] = {
        {{"1", "in", "mm"}, "25.4 mm\n", ""},
        {{"2.5", "Inch", "1"}, "63.5 mm\n", ""},
        {{"254", "mm", "in"}, "10 in\n", ""},
        {{"10", "Mil", "mu"}, "254 mu\n", ""},
        {{"1", "mm", "Pixel"}, "400000 Pixel\n", ""},
        {{"212", "F", "C"}, "100 C\n", ""},
        {{"1", "mm", "Mil"}, "0.0393700787401575 in\n",
         "gentool units: the library converts towards the measuring system of 'Mil': the result is in 'in'\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        std::vector<std::string> args = {"units"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = gentool(args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(GentoolName, ChecksCorrectsAndLegalizes)
{
    Result ok = gentool({"name", "check", "top_layer.1"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "top_layer.1\n");
    Result bad = gentool({"name", "check", "Top Layer"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "gentool name: \"Top Layer\": gen_ombra-12504-entity name is not legal\n");
    // Correcting lowers the letters and replaces both the space and the dot at the end. A dot
    // inside a name is legal, as "top_layer.1" above shows.
    EXPECT_EQ(gentool({"name", "correct", "Top Layer."}).out, "top_layer_\n");
    EXPECT_EQ(gentool({"name", "correct", "--repl", "+", "a b"}).out, "a+b\n");
    // 65 characters are too many, and correct does not shorten the name: it fails with the same
    // text as a name that check refuses.
    Result too_long = gentool({"name", "correct", std::string(65, 'a')});
    EXPECT_EQ(too_long.status, 1);
    EXPECT_NE(too_long.err.find("gen_ombra-12504-entity name is not legal"), std::string::npos);
    // Between two letters of the input stand two characters, a space and a quote or a quote and a
    // tab. Each pair must end up as a single '_'.
    EXPECT_EQ(gentool({"name", "legalize", "a \"b\"\tc"}).out, "a_b_c\n");
    // With --net the semicolon becomes a colon, while the space is still replaced by '_'.
    EXPECT_EQ(gentool({"name", "legalize", "--net", "net;1 x"}).out, "net:1_x\n");
}

// ------------------------------------------------------------------------
// pack / unpack
// ------------------------------------------------------------------------

TEST_F(GentoolTest, PackAndUnpackThroughTheArchivers)
{
    // The tree has a subdirectory, a plain file and a file whose name starts with a hyphen. An
    // archiver that got this name bare on its command line would take it for an option.
    dir.write("job/layers/top.gbr", cam_text(5000));
    dir.write("job/drill.txt", "T01C0.0100\nX1Y1\n");
    dir.write("job/-odd", "dash\n");
    struct Case {
        std::vector<std::string> opts;
        const char *archive;
        bool contents;
    } cases[] = {
        {{}, "job.tar", false},
        {{"--contents"}, "contents.tar", true},
        {{"--zip"}, "job.zip", false},
        {{"--zip", "--contents"}, "contents.zip", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.archive);
        std::vector<std::string> args = {"pack", f("job"), f(c.archive)};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        Result p = gentool(args);
        ASSERT_EQ(p.status, 0) << describe(p);
        // Every archive is unpacked into a destination of its own, which does not exist before.
        // Leftovers of one case can thus not hide a file that another failed to unpack.
        std::string dest = f(std::string("out_") + c.archive);
        Result u = gentool({"unpack", f(c.archive), dest});
        ASSERT_EQ(u.status, 0) << describe(u);
        // Without --contents the archive holds the directory "job" itself, so it reappears below
        // the destination. With it, the members lie directly in the destination. diff -r reports
        // missing and extra files as well as differing ones.
        std::string root = c.contents ? dest : dest + "/job";
        Result diff = run_argv({"diff", "-r", f("job"), root});
        EXPECT_EQ(diff.status, 0) << describe(diff);
    }
    // The real programs read our archives.
    Result t = run_argv({"tar", "tf", f("job.tar")});
    EXPECT_EQ(t.status, 0);
    EXPECT_NE(t.out.find("job/layers/top.gbr"), std::string::npos) << t.out;
    Result z = run_argv({"unzip", "-l", f("contents.zip")});
    EXPECT_EQ(z.status, 0);
    EXPECT_NE(z.out.find("layers/top.gbr"), std::string::npos) << z.out;
    // Relative paths work from the caller's directory.
    Result rel = run_argv({"sh", "-c", "cd \"$1\" && \"$2\" pack job rel.tar && \"$2\" unpack rel.tar relout",
                           "sh", dir.path(), kTool});
    // The shell changes directory before it starts the program, so kTool must be an absolute path
    // here. The directory of the test process itself does not change.
    EXPECT_EQ(rel.status, 0) << describe(rel);
    EXPECT_TRUE(same_files(f("job/drill.txt"), f("relout/job/drill.txt")));
}

TEST_F(GentoolTest, PackFailsForAMissingSource)
{
    Result r = gentool({"pack", f("nothing"), f("x.tar")});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("gentool pack: " + f("nothing") +
                         ": gen_fs-2003-size cannot be determined, the name is not found, or a "
                         "required program is missing\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(f("x.tar")));
    // An archive that is no archive.
    dir.write("bad.tar", "not an archive at all\n");
    // Only the start of the message, up to the file name and colon, is checked here; the reason
    // after it is left open.
    Result u = gentool({"unpack", f("bad.tar"), f("dest")});
    EXPECT_EQ(u.status, 1) << describe(u);
    EXPECT_NE(u.err.find("gentool unpack: " + f("bad.tar") + ": "), std::string::npos) << u.err;
}

// ------------------------------------------------------------------------
// protect / unprotect
// ------------------------------------------------------------------------

TEST_F(GentoolTest, ProtectRoundTripsEveryOption)
{
    struct Input {
        const char *name;
        std::string data;
    } inputs[] = {
        {"cam", cam_text(300000)},
        {"random", random_bytes(100000, 5)},
        {"empty", ""},
    };
    // The set and form columns state what info must report afterwards, and set is also passed to
    // the second unprotect call. The gzip column says that the result is written under the name
    // with ".gz" added.
    struct Case {
        std::vector<std::string> opts;
        bool gzip, compressed;
        const char *set, *form;
    } cases[] = {
        {{}, false, false, "0", "binary"},
        {{"--set", "3"}, false, false, "3", "binary"},
        {{"--set", "2", "--compress"}, false, true, "2", "binary"},
        {{"--set", "7", "--compress", "--text"}, false, true, "7", "text"},
        {{"--random-blocks", "--compress"}, false, true, "0", "binary"},
        {{"--gzip"}, true, false, "0", "binary"},
        {{"--gzip", "--compress", "--set", "4", "--text"}, true, true, "4", "text"},
    };
    for (auto &in : inputs) {
        std::string src = dir.write(in.name, in.data);
        for (auto &c : cases) {
            std::string tag = in.name;
            for (auto &o : c.opts)
                tag += " " + o;
            SCOPED_TRACE(tag);
            std::string out = f(std::string(in.name) + ".prot");
            // Earlier passes may have left the plain or the ".gz" file under this name. Without
            // the removal, unprotect could succeed on an old file, or the check that the plain
            // name is absent could fail. Removing a file that does not exist is not an error.
            std::filesystem::remove(out);
            std::filesystem::remove(out + ".gz");
            std::vector<std::string> args = {"protect", src, out};
            args.insert(args.end(), c.opts.begin(), c.opts.end());
            Result p = gentool(args);
            ASSERT_EQ(p.status, 0) << describe(p);
            EXPECT_EQ(p.out, "");
            if (c.gzip && !in.data.empty()) {
                EXPECT_FALSE(file_exists(out));
                ASSERT_TRUE(file_exists(out + ".gz"));
                Result t = run_argv({"gzip", "-t", out + ".gz"});
                EXPECT_EQ(t.status, 0) << describe(t);
            }
            // unprotect gets the name without ".gz" even where only the compressed file exists, so
            // it has to find that one by itself.
            Result u = gentool({"unprotect", out, f("back")});
            ASSERT_EQ(u.status, 0) << describe(u);
            EXPECT_TRUE(same_files(src, f("back")));
            // The same file is read again with its own set given explicitly, which must make no
            // difference.
            Result us = gentool({"unprotect", "--set", c.set, out, f("back2")});
            ASSERT_EQ(us.status, 0) << describe(us);
            EXPECT_TRUE(same_files(src, f("back2")));
            // With --gzip there is no file under the plain name for info to read. The empty input
            // is left out as well, as its stored form is not checked here.
            if (in.data.empty() || c.gzip)
                continue;
            Result i = gentool({"info", out});
            ASSERT_EQ(i.status, 0) << describe(i);
            EXPECT_EQ(info_field(i.out, "parameter set"), c.set);
            EXPECT_EQ(info_field(i.out, "form"), c.form);
            EXPECT_EQ(info_field(i.out, "protected file"),
                      c.compressed ? "yes (encrypted, compressed)" : "yes (encrypted)");
        }
    }
}

// Inputs of 64 MiB or more are read on the protecting or compressing
// threads, each over its own range: every count gives back the input,
// ranges of uneven size too.
TEST_F(GentoolTest, LargeInputsAreReadOnTheWorkingThreads)
{
    std::string src = dir.write("large", cam_text(64 * 1024 * 1024 + 12345));
    for (const char *threads : {"1", "3", "4"}) {
        SCOPED_TRACE(threads);
        Result p = gentool({"protect", "--compress", "--threads", threads, src, f("large.prot")});
        ASSERT_EQ(p.status, 0) << describe(p);
        Result u = gentool({"unprotect", f("large.prot"), f("back")});
        ASSERT_EQ(u.status, 0) << describe(u);
        EXPECT_TRUE(same_files(src, f("back")));
        Result c = gentool({"compress", "--threads", threads, src, f("large.c")});
        ASSERT_EQ(c.status, 0) << describe(c);
        Result d = gentool({"decompress", f("large.c"), f("back2")});
        ASSERT_EQ(d.status, 0) << describe(d);
        EXPECT_TRUE(same_files(src, f("back2")));
    }
}

TEST_F(GentoolTest, UnprotectRefusesAnotherParameterSet)
{
    std::string src = dir.write("cam", cam_text(50000));
    ASSERT_EQ(gentool({"protect", "--set", "3", "--compress", src, f("job")}).status, 0);
    Result r = gentool({"unprotect", "--set", "5", f("job"), f("out")});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("gentool unprotect: " + f("job") +
                         ": gen_fs-2022-protected file written with another parameter set\n"),
              std::string::npos)
        << r.err;
    // The last step of this test writes to the same path, so the refused attempts must leave
    // nothing there that could pass for its result.
    EXPECT_FALSE(file_exists(f("out")));
    // The same with the file compressed as a whole.
    ASSERT_EQ(gentool({"protect", "--set", "3", "--gzip", src, f("jobz")}).status, 0);
    Result z = gentool({"unprotect", "--set", "5", f("jobz"), f("out")});
    EXPECT_EQ(z.status, 1) << describe(z);
    EXPECT_NE(z.err.find("gen_fs-2022-protected file written with another parameter set"), std::string::npos);
    // Without --set the file's own set is used.
    EXPECT_EQ(gentool({"unprotect", f("job"), f("out")}).status, 0);
    EXPECT_TRUE(same_files(src, f("out")));
}

TEST_F(GentoolTest, UnprotectFailsForDamagedAndForeignFiles)
{
    std::string src = dir.write("cam", cam_text(50000));
    ASSERT_EQ(gentool({"protect", "--compress", src, f("job")}).status, 0);
    std::string job = gentest::read_file(f("job"));
    dir.write("cut", job.substr(0, job.size() / 2));
    dir.write("flipped", damaged(job, 5));
    dir.write("plain", "just text\n");
    // All three kinds of bad input must give the same message: a file cut in half, one changed
    // byte, and text that was never protected. The output name is reused and must stay absent each
    // time.
    for (const char *name : {"cut", "flipped", "plain"}) {
        SCOPED_TRACE(name);
        Result r = gentool({"unprotect", f(name), f("out")});
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find("gentool unprotect: " + f(name) + ": not a protected file, or a damaged one\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(file_exists(f("out")));
    }
    Result m = gentool({"unprotect", f("missing"), f("out")});
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.err, "gentool unprotect: " + f("missing") +
                         ": gen_fs-2007-file cannot be opened for reading or does not exist\n");
}

// ------------------------------------------------------------------------
// dump / sum
// ------------------------------------------------------------------------

TEST_F(GentoolTest, DumpShowsTheLibrarysDump)
{
    dir.write("abc", "ABCDEFGHIJKLMNOPQRST");
    const std::string blank3 = "   ";
    const std::string line1 = "      0  41 42 43 44 45 46 47 48   49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP\n";
    // The missing bytes of a short last line are filled with blanks so that the text column stays
    // aligned. Four blanks complete the first group of 8, two spaces separate the groups, 8 blanks
    // make the second group and two more spaces follow. In both lines the text then starts after
    // 61 characters.
    std::string line2 = "     16  51 52 53 54 " + blank3 + blank3 + blank3 + blank3 + "  ";
    for (int i = 0; i < 8; ++i)
        line2 += blank3;
    line2 += "  QRST\n";
    Result r = gentool({"dump", f("abc")});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, line1 + line2);
    Result from = gentool({"dump", "--from", "16", f("abc")});
    // The offset printed is still the position in the file, 16, not one counted from the start of
    // the range.
    EXPECT_EQ(from.out, line2);
    Result narrow = gentool({"dump", "--per-line", "4", "--to", "4", f("abc")});
    // The offset given with --to is included: offset 4 begins the second line, and that line is
    // shown whole. The gap between the groups moves with the line length and stands after two of
    // the four bytes.
    EXPECT_EQ(narrow.out, "      0  41 42   43 44   ABCD\n      4  45 46   47 48   EFGH\n");
    Result bad = gentool({"dump", "--per-line", "40", f("abc")});
    EXPECT_EQ(bad.status, 2);
    Result missing = gentool({"dump", f("missing")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("gentool dump: " + f("missing") +
                               ": gen_fs-2003-size cannot be determined, the name is not found, or a "
                               "required program is missing\n"),
              std::string::npos)
        << missing.err;
}

TEST_F(GentoolTest, SumShowsByteSumsAndDateSums)
{
    dir.write("ab", "AB");
    dir.write("ff01", std::string("\xff\x01", 2));
    dir.write("empty", "");
    Result r = gentool({"sum", f("ab"), f("ff01"), f("empty")});
    ASSERT_EQ(r.status, 0) << describe(r);
    // 'A' and 'B' are 65 + 66 = 131. The bytes 0xFF and 0x01 would make 256 as unsigned numbers,
    // but 0 is expected, the same as for the empty file.
    EXPECT_EQ(r.out, "131  " + f("ab") + "\n0  " + f("ff01") + "\n0  " + f("empty") + "\n");
    // A directory: the sum of its entries' modification times.
    dir.write("d/x", "1");
    dir.write("d/y", "2");
    // The sum is kept in 32 bits and wraps modulo 2^32. The order of the entries does not matter,
    // so the test need not know how the directory is listed.
    uint32_t expect = 0;
    for (const char *n : {"x", "y"}) {
        struct stat st {};
        ASSERT_EQ(stat(f(std::string("d/") + n).c_str(), &st), 0);
        expect += (uint32_t)st.st_mtime;
    }
    Result d = gentool({"sum", f("d")});
    ASSERT_EQ(d.status, 0) << describe(d);
    EXPECT_EQ(d.out, std::to_string(expect) + "  " + f("d") + "/ (date sum)\n");
    // A missing file fails; the others are still shown.
    Result m = gentool({"sum", f("missing"), f("ab")});
    EXPECT_EQ(m.status, 1);
    // The missing file comes first in the arguments, so this shows that the loop over the files
    // goes on after a failure.
    EXPECT_EQ(m.out, "131  " + f("ab") + "\n");
    EXPECT_NE(m.err.find("gentool sum: " + f("missing") +
                         ": gen_fs-2007-file cannot be opened for reading or does not exist\n"),
              std::string::npos)
        << m.err;
}

// ------------------------------------------------------------------------
// temp
// ------------------------------------------------------------------------

// A temporary name the library makes in dir for a process that then ends:
// made by a forked child that exits at once.
std::string name_of_an_ended_process(const std::string &dir)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    fflush(nullptr);
    pid_t c = fork();
    if (c == 0) {
        char name[600] = "";
        int st = gen__fs_tempname(dir.c_str(), nullptr, name);
        size_t n = strlen(name);
        _exit(st == 0 && write(fds[1], name, n) == (ssize_t)n ? 0 : 1);
    }
    close(fds[1]);
    char name[600] = "";
    ssize_t n = read(fds[0], name, sizeof name - 1);
    close(fds[0]);
    int ws = 0;
    waitpid(c, &ws, 0);
    return n > 0 && WIFEXITED(ws) && WEXITSTATUS(ws) == 0 ? std::string(name, (size_t)n) : "";
}

TEST_F(GentoolTest, TempCleanRemovesTheNamesOfEndedProcesses)
{
    const std::string d = f("tmp");
    std::filesystem::create_directories(d);
    std::string dead_file = name_of_an_ended_process(d), dead_tree = name_of_an_ended_process(d);
    ASSERT_FALSE(dead_file.empty() || dead_tree.empty());
    dir.write("tmp/" + dead_file.substr(d.size() + 1), "x");
    dir.write("tmp/" + dead_tree.substr(d.size() + 1) + "/sub/f", "x");
    // Kept: a name of this process, the same name of another host, any
    // other entry, a link of another name to what is removed.
    char own[600] = "";
    ASSERT_EQ(gen__fs_tempname(d.c_str(), nullptr, own), 0);
    dir.write("tmp/" + std::string(own).substr(d.size() + 1), "o");
    std::string base = dead_file.substr(d.size() + 1);
    std::string other_host = d + "/" + base.substr(0, base.find('.')) + ".otherhost" + base.substr(base.rfind('.'));
    dir.write("tmp/" + other_host.substr(d.size() + 1), "h");
    dir.write("tmp/notes.txt", "n");
    ASSERT_EQ(symlink(dead_tree.c_str(), (d + "/link").c_str()), 0);
    const std::vector<std::string> kept = {own, other_host, d + "/notes.txt", d + "/link"};
    std::vector<std::string> gone = {dead_file, dead_tree};
    std::sort(gone.begin(), gone.end());

    Result dry = gentool({"temp", "clean", "--dry-run", d});
    EXPECT_EQ(dry.status, 0) << describe(dry);
    EXPECT_EQ(dry.out, "would remove " + gone[0] + "\nwould remove " + gone[1] +
                           "\n2 temporary names would be removed\n");
    EXPECT_EQ(dry.err, "");
    for (const std::string &p : gone)
        EXPECT_TRUE(file_exists(p)) << p;

    Result r = gentool({"temp", "clean", d});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, "removed " + gone[0] + "\nremoved " + gone[1] + "\n2 temporary names removed\n");
    EXPECT_EQ(r.err, "");
    for (const std::string &p : gone)
        EXPECT_FALSE(file_exists(p)) << p;
    struct stat sb {};
    for (const std::string &p : kept)
        EXPECT_EQ(lstat(p.c_str(), &sb), 0) << p;

    Result again = gentool({"temp", "clean", d + "/"});
    EXPECT_EQ(again.status, 0) << describe(again);
    EXPECT_EQ(again.out, "0 temporary names removed\n");

    Result missing = gentool({"temp", "clean", f("missing")});
    EXPECT_EQ(missing.status, 1) << describe(missing);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("gentool temp: " + f("missing") + ": gen_fs-2006-directory cannot be listed\n"),
              std::string::npos)
        << missing.err;
}

// ------------------------------------------------------------------------
// The progress line
// ------------------------------------------------------------------------

// Runs gentool with standard error on a pseudo-terminal; returns what the
// terminal received.
std::string run_on_terminal(const std::vector<std::string> &args, int *status)
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process. The
    // slave side can be opened only after grantpt and unlockpt have succeeded on the master.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
        return "";
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    std::string seen;
    // The terminal is read while the program runs, so that it never blocks.
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                seen.append(buf, (size_t)n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    });
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), kTool);
    Result r = run_argv(argv, {}, slave);
    // The order matters. While the parent holds the slave open, the reader's read does not end and
    // join would wait forever. The master in turn may be closed only after join, since the thread
    // is still reading from it.
    close(slave);
    reader.join();
    close(master);
    *status = r.status;
    return seen;
}

TEST_F(GentoolTest, ProgressLineOnlyOnATerminal)
{
    std::string src = dir.write("big", cam_text(40 * 1024 * 1024 + 12345));
    int status = -1;
    std::string tty = run_on_terminal({"compress", src, f("c")}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(tty.find("Processed "), std::string::npos) << tty;
    EXPECT_NE(tty.find(" MB of 41 ("), std::string::npos) << tty;
    // The run ends with the library's closing line.
    EXPECT_NE(tty.find("Processed    41 MB in "), std::string::npos) << tty;
    EXPECT_NE(tty.find("reading"), std::string::npos) << tty;
    // The library's call reports as its chunks complete, not only at its end.
    EXPECT_NE(tty.find("Processed     0 MB of 41 (0.00%, T+0.0) compressing"), std::string::npos) << tty;
    EXPECT_NE(tty.find("Processed    41 MB of 41 (100.00%, T+0.0) compressing"), std::string::npos) << tty;
    EXPECT_NE(tty.find("\r"), std::string::npos);

    std::string quiet = run_on_terminal({"decompress", "--quiet", f("c"), f("d")}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet, "");
    EXPECT_TRUE(same_files(src, f("d")));

    // Protected files too: reading the input, writing the data read back.
    tty = run_on_terminal({"protect", "--compress", src, f("p")}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(tty.find(" MB of 41 ("), std::string::npos) << tty;
    EXPECT_NE(tty.find(" MB of 81 ("), std::string::npos) << tty;   // the check counts as much again
    EXPECT_NE(tty.find("compressing and checking"), std::string::npos) << tty;
    tty = run_on_terminal({"unprotect", f("p"), f("u")}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(tty.find("writing"), std::string::npos) << tty;
    EXPECT_NE(tty.find("Processed    41 MB of 41 (100.00%, T+0.0) decompressing"), std::string::npos) << tty;
    EXPECT_TRUE(same_files(src, f("u")));

    // Not a terminal: nothing.
    Result piped = gentool({"decompress", f("c"), f("d2")});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(same_files(src, f("d2")));
}

}  // namespace

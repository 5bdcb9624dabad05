// Installation environment: env files, locating the installation, the
// directory layout and the file search, design centers, entity names and
// units.
//
// The module keeps its directories for the life of the process, so every
// case that reads one runs in a forked child with the environment it needs.
#include <gen.h>

#include "gen_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <pwd.h>
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Exercises the installation-environment functions through googletest: a case stages environment
// variables or a directory tree, calls the functions and compares return codes, results, captured
// console text and snapshots of the environment. Cases that touch kept directories or variables
// run through in_child, whose forked process takes all its changes with it and passes back only an
// exit status. The cases that locate an installation go one step further and execute a helper
// copied into a temporary tree, because the answer depends on where the running program lies.
// Layout, Tree and apply_env must do their staging before the first call, since the directories
// are kept once asked for. Most of the name and unit cases need no such isolation and run directly
// in the test process.
extern char **environ;

using gentest::ConsoleCapture;
using gentest::FdCapture;
using gentest::has_report;
using gentest::TempDir;

namespace {

// Runs body in a fresh process and expects it to end without a failure.
template <typename F>
void in_child(F body)
{
    // Text still waiting in the stdio buffers would be copied by fork and printed twice, once by
    // each process, so both streams are emptied first.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    // A fatal assertion only returns from this function, so after a failed fork the calling test
    // carries on with its next statement.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Nothing may leave the child: the parent runs the other tests.
        try {
            // A failed ASSERT inside the body returns from the body alone. Control then reaches
            // the exit below, where the recorded failure is turned into the status.
            body();
        } catch (const std::exception &e) {
            fprintf(stdout, "exception in the child: %s\n", e.what());
            fflush(stdout);
            // _exit runs no exit handlers or static destructors and does not empty the stdio
            // buffers, which is why the message is flushed by hand before it.
            _exit(2);
        } catch (...) {
            _exit(2);
        }
        fflush(stdout);
        fflush(stderr);
        // The child's googletest records vanish with its memory, so the result travels as the exit
        // status: 0 for success, 1 for a failed expectation, 2 for an exception. The records
        // copied by fork count as well: once one case of a loop has failed in the parent, later
        // children of the same test also end with 1, so look at the first failing child.
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails here too, because WIFEXITED is then false. The printed
    // number is the raw wait status and not the exit code; on Linux an exit with 1 shows as 256.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed (status "
                                                               << status << ")";
}

// Takes a snapshot that later setenv calls cannot alter, since names and values are copied into
// the map. The map also orders the names, which makes two snapshots easy to compare.
std::map<std::string, std::string> env_now()
{
    std::map<std::string, std::string> m;
    for (char **e = environ; *e; ++e) {
        // The first equals sign ends the name, so a value may contain more of them. An entry
        // without one is left out of the snapshot.
        const char *eq = strchr(*e, '=');
        if (eq)
            m[std::string(*e, (size_t)(eq - *e))] = eq + 1;
    }
    return m;
}

// The variables that differ between two snapshots (added, changed, removed).
std::vector<std::string> env_diff(const std::map<std::string, std::string> &a,
                                  const std::map<std::string, std::string> &b)
{
    std::vector<std::string> names;
    // This pass finds names that were removed or changed, and the next one finds names that were
    // added, so a name is listed once. The result is two ordered runs one after the other and not
    // one sorted list, which is why callers that expect several names sort it first.
    for (const auto &[k, v] : a) {
        auto it = b.find(k);
        if (it == b.end() || it->second != v)
            names.push_back(k);
    }
    for (const auto &[k, v] : b)
        if (!a.count(k))
            names.push_back(k);
    return names;
}

// The default text keeps an unset variable apart from one that is set but empty, which a plain
// empty result would hide.
std::string env_or(const char *name, const char *dflt = "(unset)")
{
    const char *v = getenv(name);
    return v ? v : dflt;
}

// Applies the env file content through OMBRA_ENV_FILE; stdout captured.
struct Applied {
    int status;
    std::string out;
    std::string err;
};
// The file path goes in by OMBRA_ENV_FILE alone, as the function under test takes no argument.
// Callers take their snapshot before this call and compare after it, so what remains in the
// difference is the work of the file's content.
Applied apply_env(const TempDir &dir, const std::string &content)
{
    std::string path = dir.write("env_file", content);
    setenv("OMBRA_ENV_FILE", path.c_str(), 1);
    ConsoleCapture cap;
    int st = gen__ombra_init_env_vars();
    // Messages may still sit in the stdout buffer; without this flush they would appear after the
    // capture has ended and be missing from the result.
    fflush(stdout);
    cap.stop();
    // Removing the variable again keeps it out of the environment differences the callers check.
    // This relies on it having been unset when their first snapshot was taken; otherwise it would
    // show up as removed.
    unsetenv("OMBRA_ENV_FILE");
    return {st, cap.out.text(), cap.err.text()};
}

// A forked child inherits whatever the user's shell has set, and one leftover directory variable
// would decide a lookup the test wants to steer. HOME and TMPDIR are not in the list, so cases
// that depend on them set or remove them on their own.
void clear_layout_env()
{
    for (const char *v : {"OMBRA_DIR", "PERIDOT_DIR", "OMBRA_EDIR", "PERIDOT_EDIR", "OMBRA_HOME",
                          "PERIDOT_TMP", "PERIDOT_SHAREDIR", "OMBRA_DC_DIR", "OMBRA_ADM_DIR",
                          "DC", "OMBRA_ENV_FILE", "OMBRA_DEBUG_ENV_FILE", "OMBRA_DEBUG_VALUES"})
        unsetenv(v);
}

// Follows symbolic links, and gives false both for a missing path and for one that is no
// directory.
bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the path one level at a time: for "/a/b" it calls mkdir on "/a" and then on "/a/b".
// Starting at 1 skips the empty name before the leading slash. The results are ignored because
// upper levels normally exist already, so a caller notices a failure only when it uses the
// directory.
void make_dirs(const std::string &p)
{
    std::string cur;
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            cur = p.substr(0, i);
            mkdir(cur.c_str(), 0755);
        }
    }
}

// Gives an empty string when the user has no entry or no home directory in the password database.
std::string getpwuid_home()
{
    struct passwd *pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

std::string short_host()
{
    // The zeroed array and the length reduced by one leave a terminator in place even if the host
    // name fills the rest.
    char name[256] = {};
    gethostname(name, sizeof(name) - 1);
    std::string s = name;
    // Without a dot, find gives npos and substr keeps the whole name, so short and fully qualified
    // host names end up in the same form.
    return s.substr(0, s.find('.'));
}

}  // namespace

// ---------------------------------------------------------------------------
// Env files
// ---------------------------------------------------------------------------

TEST(OmbraEnvFile, AssignmentsReferencesMirrorsAndComments)
{
    in_child([] {
        TempDir dir;
        // C and F get values beforehand so that two outcomes can be told apart: the empty
        // assignment must remove C, while the faulty line for F must leave its old value alone.
        setenv("C", "was", 1);
        setenv("F", "keep", 1);
        unsetenv("NOPE");
        auto before = env_now();
        // Lines take effect in order, so B sees A=1 and becomes 12, and OMBRA_X takes that 12 and
        // passes it on to PERIDOT_X. An unset name expands to nothing, giving "<>", and so does
        // the empty name in "a%%b", giving "ab". The unclosed reference is on the eighth line, the
        // only one reported, and the lines after it still apply. Lines without a name or an equals
        // sign are passed over silently.
        Applied r = apply_env(dir, "A=1\n"
                                   "B=%A%2\n"
                                   "OMBRA_X=%B%\n"
                                   "C=\n"
                                   "rem D=5\n"
                                   "REM D=6\n"
                                   "#E=5\n"
                                   "F=%G\n"
                                   "H=<%NOPE%>\n"
                                   "I=a%%b\n"
                                   "  J  =  spaced value \t\n"
                                   "no assignment here\n"
                                   "=nameless\n"
                                   "OMBRA_=short\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(env_or("A"), "1");
        EXPECT_EQ(env_or("B"), "12");
        EXPECT_EQ(env_or("OMBRA_X"), "12");
        EXPECT_EQ(env_or("PERIDOT_X"), "12");
        EXPECT_EQ(env_or("C"), "(unset)");
        EXPECT_EQ(env_or("rem D"), "(unset)");
        EXPECT_EQ(env_or("D"), "(unset)");
        EXPECT_EQ(env_or("#E"), "(unset)");
        EXPECT_EQ(env_or("F"), "keep");
        EXPECT_EQ(env_or("H"), "<>");
        EXPECT_EQ(env_or("I"), "ab");
        EXPECT_EQ(env_or("J"), "spaced value");
        EXPECT_EQ(env_or("OMBRA_"), "short");
        EXPECT_EQ(env_or("PERIDOT_"), "(unset)");   // a mirror needs 7 characters
        EXPECT_EQ(r.out, "Error detected in env file, see line: 8.\n");
        // Checking the whole difference also proves that nothing else was set. C is listed because
        // it was removed, and F is absent because its value did not change.
        auto changed = env_diff(before, env_now());
        std::vector<std::string> expected = {"A", "B", "C", "H", "I", "J", "OMBRA_", "OMBRA_X",
                                             "PERIDOT_X"};
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(changed, expected);
    });
}

TEST(OmbraEnvFile, WindowsLineEndsGiveTheSameValues)
{
    in_child([] {
        TempDir dir;
        Applied r = apply_env(dir, "A=1\r\nB=%A%2\r\nOMBRA_Q=x y\r\nF=%G\r\nZ=last\r");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(env_or("A"), "1");
        EXPECT_EQ(env_or("B"), "12");
        EXPECT_EQ(env_or("PERIDOT_Q"), "x y");
        EXPECT_EQ(env_or("Z"), "last");
        EXPECT_EQ(r.out, "Error detected in env file, see line: 4.\n");
    });
}

TEST(OmbraEnvFile, LongLinesAreAppliedWholeAndLinesCountedTrue)
{
    in_child([] {
        TempDir dir;
        std::string long_path;
        // Each round adds 21 characters, so the loop stops at 609, and the reference to the old
        // PATH then stands behind all of them. A reader that worked in shorter pieces would lose
        // the reference or split it.
        while (long_path.size() < 600)
            long_path += "/opt/some/longer/bin:";
        long_path += "%PATH%";
        std::string old_path = env_or("PATH", "");
        std::string content = "PATH=" + long_path + "\n" + std::string(2000, 'x') + "\n" +
                              "W=%unclosed\n" + "V=" + std::string(5000, 'v') + "\n";
        auto before = env_now();
        Applied r = apply_env(dir, content);
        EXPECT_EQ(r.status, 0);
        // Cuts off the six characters of "%PATH%" and puts the earlier value in their place, which
        // is what the expansion should produce.
        std::string expect = long_path.substr(0, long_path.size() - 6) + old_path;
        EXPECT_EQ(env_or("PATH"), expect);
        EXPECT_EQ(env_or("V"), std::string(5000, 'v'));
        EXPECT_EQ(r.out, "Error detected in env file, see line: 3.\n");
        auto changed = env_diff(before, env_now());
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(changed, (std::vector<std::string>{"PATH", "V"}));
    });
}

TEST(OmbraEnvFile, SelfReferenceBinaryBytesAndNul)
{
    in_child([] {
        TempDir dir;
        setenv("A", "base", 1);
        // Each line reads the value left by the one before: "base" becomes "basex" and then
        // "basexy".
        std::string content = "A=%A%x\nA=%A%y\n";
        // The explicit length of 15 is needed because the plain constructor would stop at the zero
        // byte. The value ends at that byte, yet the rest of the line is still consumed, as the
        // faulty last line is reported as number 5.
        content += std::string("N=before\0after\n", 15);
        content += "\x01\x02=\xff\xfe\n";
        content += "%=%\n";
        auto before = env_now();
        Applied r = apply_env(dir, content);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(env_or("A"), "basexy");
        EXPECT_EQ(env_or("N"), "before");
        EXPECT_EQ(env_or("\x01\x02"), "\xff\xfe");
        EXPECT_EQ(env_or("%"), "(unset)");   // "%" expands to... an unclosed reference
        EXPECT_EQ(r.out, "Error detected in env file, see line: 5.\n");
        auto changed = env_diff(before, env_now());
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(changed, (std::vector<std::string>{"\x01\x02", "A", "N"}));
    });
}

// A refused assignment ends the application with its status; the lines
// before it stay applied.
TEST(OmbraEnvFile, FailedAssignmentEndsTheApplication)
{
    in_child([] {
        TempDir dir;
        unsetenv("BEFORE");
        unsetenv("AFTER");
        // A name of 16000 characters makes the assignment itself fail. Unlike an unclosed
        // reference, which is reported and skipped with status 0, this ends the reading with an
        // error status, so the third line is never applied.
        Applied r = apply_env(dir, "BEFORE=1\n" + std::string(16000, 'X') + "=v\nAFTER=2\n");
        EXPECT_EQ(r.status, GEN_UNIX_INTERNAL);
        EXPECT_EQ(env_or("BEFORE"), "1");
        EXPECT_EQ(env_or("AFTER"), "(unset)");
        EXPECT_NE(r.err.find("gen_ombra_env.cpp"), std::string::npos) << r.err;
    });
}

TEST(OmbraEnvFile, MissingFileIsNoErrorAndReportedOnlyWhenAsked)
{
    struct Case {
        const char *debug;
        bool reported;
    };
    // OMBRA_DEBUG_VALUES decides about the message: unset or holding another word it stays silent,
    // while "env_file" and "all" bring it out. The return code is 0 in all four cases.
    for (Case c : {Case{nullptr, false}, Case{"env_file", true}, Case{"all", true},
                   Case{"other", false}}) {
        in_child([c] {
            TempDir dir;
            std::string path = dir.file("absent_env");
            setenv("OMBRA_ENV_FILE", path.c_str(), 1);
            if (c.debug)
                setenv("OMBRA_DEBUG_VALUES", c.debug, 1);
            // The snapshot comes after the variables of the case are set, so the empty difference
            // below speaks only about the call.
            auto before = env_now();
            ConsoleCapture cap;
            EXPECT_EQ(gen__ombra_init_env_vars(), 0);
            cap.stop();
            // Both streams are joined because the test demands the message but leaves open which
            // stream carries it.
            std::string all = cap.out.text() + cap.err.text();
            std::string msg = "Error reading environment variables file: " + path;
            EXPECT_EQ(all.find(msg) != std::string::npos, c.reported) << all;
            EXPECT_TRUE(env_diff(before, env_now()).empty());
        });
    }
}

TEST(OmbraEnvFile, UnsetVariableAppliesNothing)
{
    in_child([] {
        // Differs from the missing-file case in that no path is named at all, so there is nothing
        // to open and the result is again 0.
        unsetenv("OMBRA_ENV_FILE");
        auto before = env_now();
        EXPECT_EQ(gen__ombra_init_env_vars(), 0);
        EXPECT_TRUE(env_diff(before, env_now()).empty());
    });
}

// An env-file name too long for its field is refused, never cut into the
// name of another file.
TEST(OmbraEnvFile, OverlongNameIsRefusedNotCut)
{
    in_child([] {
        TempDir dir;
        // The two directory parts have 200 characters each because common file systems allow 255
        // in one name. The last part gets 300, so the full path could not exist as a file, but its
        // first 511 characters can.
        std::string a = dir.path() + "/" + std::string(200, 'a') + "/" + std::string(200, 'b');
        make_dirs(a);
        std::string full = a + "/" + std::string(300, 'c');
        std::string cut = full.substr(0, 511);
        // This is the bait: a file lies exactly where a path cut to 511 characters would point. If
        // the name were shortened and not refused, CUT would be set.
        gentest::write_file(cut, "CUT=1\n");
        setenv("OMBRA_ENV_FILE", full.c_str(), 1);
        unsetenv("CUT");
        ConsoleCapture cap;
        // The refusal shows up only as a report on stderr; the call still returns 0, as it does
        // for a missing file.
        EXPECT_EQ(gen__ombra_init_env_vars(), 0);
        cap.stop();
        EXPECT_EQ(env_or("CUT"), "(unset)");
        EXPECT_TRUE(has_report(cap.err.text(), "((path)?(int)strlen(path):0) <= (sizeof(buf)-1)",
                               "gen_ombra_env.cpp"))
            << cap.err.text();
    });
}

TEST(OmbraEnv, GetEnvVarTrimsAndChecks)
{
    in_child([] {
        struct Case {
            const char *value;
            const char *expect;
        };
        // Blanks and tabs are removed at both ends but kept inside the value. A value of blanks
        // alone gives null, the same result as an unset variable.
        for (Case c : {Case{"   ", nullptr}, Case{" x y \t", "x y"}, Case{"v", "v"},
                       Case{nullptr, nullptr}}) {
            if (c.value)
                setenv("OMBRA_T", c.value, 1);
            else
                unsetenv("OMBRA_T");
            // The pointer starts out non-null so that a null afterwards proves the call stored it.
            // An error-free return with no value must not leave the caller holding an old pointer.
            char *dst = (char *)"junk";
            EXPECT_EQ(gen__ombra_get_env_var("OMBRA_T", &dst), 0);
            if (c.expect) {
                ASSERT_NE(dst, nullptr);
                EXPECT_STREQ(dst, c.expect);
                // A non-null result belongs to the caller and has to be given back through
                // gen__mem_free.
                gen__mem_free(dst, 1, __FILE__, __LINE__);
            } else {
                EXPECT_EQ(dst, nullptr);
            }
        }
        char *dst = (char *)"junk";
        // The length of a name is no error in itself: 10000 characters simply name a variable that
        // does not exist, which gives null and status 0.
        std::string huge(10000, 'N');
        EXPECT_EQ(gen__ombra_get_env_var(huge.c_str(), &dst), 0);
        EXPECT_EQ(dst, nullptr);
        ConsoleCapture cap;
        EXPECT_EQ(gen__ombra_get_env_var("", &dst), GEN_OMBRA_INTERNAL);
        EXPECT_EQ(gen__ombra_get_env_var(nullptr, &dst), GEN_OMBRA_INTERNAL);
        EXPECT_EQ(gen__ombra_get_env_var("HOME", nullptr), GEN_OMBRA_INTERNAL);
        cap.stop();
        std::string err = cap.err.text();
        // The empty and the null name fail the same check, hence the count of two. The null
        // destination fails another one, which is looked for separately below.
        EXPECT_EQ(gentest::count_reports(err, "!((name) ? (name)[0]=='\\0' : 1)",
                                         "gen_ombra_env.cpp"),
                  2)
            << err;
        EXPECT_TRUE(has_report(err, "((ullong)(dst) > 1000)", "gen_ombra_env.cpp")) << err;
    });
}

TEST(OmbraEnv, DebugEnvFileOnlySetsTheEnvFileVariable)
{
    // Both entry points must treat the debug variable alike. Its path need not exist, because it
    // is only copied into OMBRA_ENV_FILE.
    for (auto op : {gen__ombra_init_env_vars_smart, gen__ombra_init_env_vars_no_env_file}) {
        in_child([op] {
            TempDir dir;
            std::string user = dir.write("user_env", "U=1\n");
            setenv("OMBRA_ENV_FILE", user.c_str(), 1);
            setenv("OMBRA_DEBUG_ENV_FILE", "/some/debug/env", 1);
            auto before = env_now();
            EXPECT_EQ(op(), 0);
            EXPECT_EQ(env_or("OMBRA_ENV_FILE"), "/some/debug/env");
            // The user file would set U, so a difference holding nothing but OMBRA_ENV_FILE shows
            // that its content was not applied and that no directory variable was touched either.
            EXPECT_EQ(env_diff(before, env_now()), std::vector<std::string>{"OMBRA_ENV_FILE"});
        });
    }
}

// ---------------------------------------------------------------------------
// Locating the installation: a copy of a helper program in a temporary tree
// ---------------------------------------------------------------------------

namespace {

// Builds a small installation, inst/bin, with a copy of the helper in it. The two flags choose the
// markers the search relies on, a "get" directory beside the program and a "sys" directory in the
// root, so that a test can leave out either one.
struct Tree {
    TempDir dir;
    std::string root;
    std::string bin;
    std::string prog;
    Tree(bool get, bool sys)
    {
        root = dir.path() + "/inst";
        bin = root + "/bin";
        make_dirs(bin);
        if (get)
            make_dirs(bin + "/get");
        if (sys)
            make_dirs(root + "/sys");
        prog = bin + "/ombra_locate";
        std::string data = gentest::read_file(GEN_OMBRA_LOCATE);
        gentest::write_file(prog, data);
        // Without execute permission execv would fail and the helper's output would be empty.
        chmod(prog.c_str(), 0755);
    }
};

// Runs the copied helper with the environment env (name, value; a null
// value removes the name) and returns its output.
std::string run_helper(const std::string &prog, const std::string &mode,
                       const std::vector<std::pair<const char *, const char *>> &env,
                       const std::vector<std::string> &names)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // The variables are changed after the fork, so the test process keeps its own environment,
        // and execv hands the changed one to the helper.
        for (auto [k, v] : env) {
            if (v)
                setenv(k, v, 1);
            else
                unsetenv(k);
        }
        // The helper's standard output now leads into the pipe. Both original descriptors are
        // closed, so the only write end the helper holds is its output and the pipe ends when the
        // helper does.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        argv.push_back((char *)prog.c_str());
        argv.push_back((char *)mode.c_str());
        for (const auto &n : names)
            argv.push_back((char *)n.c_str());
        // execv needs the closing null entry. The other pointers refer to the caller's strings,
        // which stay alive until the program is replaced.
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        // Reached only if execv fails. The parent does not look at this status; it gets an empty
        // text, and the comparison in the test fails.
        _exit(127);
    }
    // As long as the parent kept its own write end open, read would never report the end of the
    // data and the loop below would hang.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reading comes before waiting because a pipe holds a limited amount: a helper with much to
    // print would block on a full pipe while the parent waited for it to finish.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

}  // namespace

TEST(OmbraLocate, SmartFindsTheTreeAndAppliesUserThenInstallationFile)
{
    Tree t(true, true);
    // The values prove the order of the steps. SHARED ends as "inst", so the installation file
    // comes last; OMBRA_Y becomes "u!", so the user file was applied before it; and FROM_INST
    // contains the root, so OMBRA_DIR was already set when the installation file was read.
    gentest::write_file(t.bin + "/env_file",
                        "SHARED=inst\nFROM_INST=%OMBRA_DIR%/x\nOMBRA_Y=%FROM_USER%!\n");
    std::string user = t.dir.write("user_env", "SHARED=user\nFROM_USER=u\n");
    // OMBRA_EDIR starts with a different directory to show that the location found replaces it.
    // OMBRA_ENV_FILE must still name the user file afterwards, unlike in the next test.
    std::string out =
        run_helper(t.prog, "smart",
                   {{"OMBRA_ENV_FILE", user.c_str()}, {"OMBRA_EDIR", "/elsewhere"},
                    {"OMBRA_DIR", nullptr}, {"OMBRA_DEBUG_ENV_FILE", nullptr}},
                   {"OMBRA_EDIR", "OMBRA_DIR", "SHARED", "FROM_INST", "FROM_USER", "OMBRA_Y",
                    "PERIDOT_Y", "OMBRA_ENV_FILE"});
    EXPECT_EQ(out, "status=0\n"
                   "OMBRA_EDIR=" + t.bin + "\n"
                   "OMBRA_DIR=" + t.root + "\n"
                   "SHARED=inst\n"
                   "FROM_INST=" + t.root + "/x\n"
                   "FROM_USER=u\n"
                   "OMBRA_Y=u!\n"
                   "PERIDOT_Y=u!\n"
                   "OMBRA_ENV_FILE=" + user + "\n");
}

TEST(OmbraLocate, PlainAndLynxFormsSkipTheUserFileAndRemoveTheVariable)
{
    Tree t(true, true);
    gentest::write_file(t.bin + "/env_file", "SHARED=inst\n");
    std::string user = t.dir.write("user_env", "FROM_USER=u\n");
    // Both modes must print exactly the same. FROM_USER is removed from the helper's environment
    // first, so "unset" can only mean that the user file was not applied.
    for (const char *mode : {"plain", "lynx"}) {
        std::string out = run_helper(t.prog, mode,
                                     {{"OMBRA_ENV_FILE", user.c_str()}, {"FROM_USER", nullptr}},
                                     {"OMBRA_EDIR", "OMBRA_DIR", "SHARED", "FROM_USER",
                                      "OMBRA_ENV_FILE"});
        EXPECT_EQ(out, "status=0\n"
                       "OMBRA_EDIR=" + t.bin + "\n"
                       "OMBRA_DIR=" + t.root + "\n"
                       "SHARED=inst\n"
                       "FROM_USER unset\n"
                       "OMBRA_ENV_FILE unset\n")
            << mode;
    }
}

TEST(OmbraLocate, MissingMarkersChangeNoDirectoryVariable)
{
    struct Case {
        bool get, sys;
    };
    // One marker alone is as good as none: only the tree with both, used in the tests above,
    // changes the variables. An OMBRA_EDIR given beforehand then survives, and OMBRA_DIR stays
    // unset.
    for (Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        Tree t(c.get, c.sys);
        std::string out = run_helper(t.prog, "smart",
                                     {{"OMBRA_EDIR", "/kept/edir"}, {"OMBRA_DIR", nullptr},
                                      {"OMBRA_ENV_FILE", nullptr}},
                                     {"OMBRA_EDIR", "OMBRA_DIR", "OMBRA_ENV_FILE"});
        EXPECT_EQ(out, "status=0\nOMBRA_EDIR=/kept/edir\nOMBRA_DIR unset\nOMBRA_ENV_FILE unset\n")
            << c.get << c.sys;
    }
}

TEST(OmbraLocate, ExecutablesDirectoryBelowTheRoot)
{
    // get in the program's directory, sys two levels up.
    TempDir dir;
    std::string root = dir.path() + "/r";
    std::string bin = root + "/a/bin";
    make_dirs(bin + "/get");
    make_dirs(root + "/sys");
    std::string prog = bin + "/ombra_locate";
    gentest::write_file(prog, gentest::read_file(GEN_OMBRA_LOCATE));
    chmod(prog.c_str(), 0755);
    // The root is found by going upwards from the program: r/a/bin and r/a hold no sys directory,
    // r does. A fixed assumption that the root is the parent of bin would give r/a.
    std::string out = run_helper(prog, "plain", {}, {"OMBRA_EDIR", "OMBRA_DIR"});
    EXPECT_EQ(out, "status=0\nOMBRA_EDIR=" + bin + "\nOMBRA_DIR=" + root + "\n");
}

// ---------------------------------------------------------------------------
// Directories
// ---------------------------------------------------------------------------

TEST(OmbraDirs, RootFromTheVariables)
{
    struct Case {
        const char *ombra;
        const char *peridot;
        const char *root;
    };
    // OMBRA_DIR wins when it has a value, and an empty one lets PERIDOT_DIR decide. The built-in
    // "/peridot" serves only when both are unset; when both are empty the root is empty too, so
    // "/sys" is then the whole path. Backslashes become slashes in the root and in the part
    // appended to it.
    for (Case c : {Case{nullptr, nullptr, "/peridot"}, Case{"", "c:\\cam\\peridot", "c:/cam/peridot"},
                   Case{"/opt/o", "/opt/p", "/opt/o"}, Case{"", "", ""},
                   Case{nullptr, "/p", "/p"}}) {
        in_child([c] {
            clear_layout_env();
            if (c.ombra)
                setenv("OMBRA_DIR", c.ombra, 1);
            if (c.peridot)
                setenv("PERIDOT_DIR", c.peridot, 1);
            EXPECT_STREQ(gen__ombra_get_root(nullptr), c.root);
            EXPECT_EQ(std::string(gen__ombra_get_root("/sys")), std::string(c.root) + "/sys");
            EXPECT_EQ(std::string(gen__ombra_get_root("\\x")), std::string(c.root) + "/x");
            // Kept for the process.
            setenv("OMBRA_DIR", "/changed", 1);
            EXPECT_STREQ(gen__ombra_get_root(nullptr), c.root);
        });
    }
}

TEST(OmbraDirs, ExecutablesDirectory)
{
    struct Case {
        const char *ombra;
        const char *peridot;
        const char *edir;
        bool reported;
    };
    // A relative directory is joined to the root, so "bin" becomes "/r/bin", while an absolute one
    // stands as it is. If neither variable has a value, the empty name is joined in the same way,
    // which gives "/r/" and a message.
    for (Case c : {Case{"bin", nullptr, "/r/bin", false}, Case{"/abs/e", "/p/e", "/abs/e", false},
                   Case{"", "\\p\\e", "/p/e", false}, Case{nullptr, nullptr, "/r/", true},
                   Case{"", "", "/r/", true}}) {
        in_child([c] {
            clear_layout_env();
            setenv("OMBRA_DIR", "/r", 1);
            if (c.ombra)
                setenv("OMBRA_EDIR", c.ombra, 1);
            if (c.peridot)
                setenv("PERIDOT_EDIR", c.peridot, 1);
            ConsoleCapture cap;
            const char *e = gen__ombra_get_epath();
            // The second request must return the very same pointer and print nothing more; the
            // message is expected once for two calls.
            const char *again = gen__ombra_get_epath();
            cap.stop();
            EXPECT_STREQ(e, c.edir);
            EXPECT_EQ(e, again);
            std::string all = cap.out.text() + cap.err.text();
            EXPECT_EQ(gentest::count_of(all, "$PERIDOT_EDIR is not defined"), c.reported ? 1 : 0)
                << all;
        });
    }
}

TEST(OmbraDirs, SetEpathActsOnlyBeforeTheFirstRequest)
{
    in_child([] {
        clear_layout_env();
        // The setter works by writing PERIDOT_EDIR, which the first request then reads and keeps.
        // The later call still returns 0 but no longer changes the answer, so it has to come
        // before any code that asks for the directory.
        EXPECT_EQ(gen__ombra_set_epath("/first"), 0);
        EXPECT_EQ(env_or("PERIDOT_EDIR"), "/first");
        EXPECT_STREQ(gen__ombra_get_epath(), "/first");
        EXPECT_EQ(gen__ombra_set_epath("/second"), 0);
        EXPECT_STREQ(gen__ombra_get_epath(), "/first");
        ConsoleCapture cap;
        EXPECT_EQ(gen__ombra_set_epath(nullptr), GEN_OMBRA_INTERNAL);
        cap.stop();
        EXPECT_TRUE(has_report(cap.err.text(), "((ullong)(dir) > 1000)", "gen_ombra_dirs.cpp"));
    });
}

TEST(OmbraDirs, UserDirectoryFromTheHomeList)
{
    // OMBRA_HOME with two entries of which only the second has .peridot.
    in_child([] {
        clear_layout_env();
        TempDir dir;
        std::string h1 = dir.path() + "/h1";
        std::string h2 = dir.path() + "/h2";
        make_dirs(h1);
        make_dirs(h2 + "/.peridot");
        // The trailing slashes must not reappear in the result. HOME points to a missing directory
        // so that falling back to it would show.
        std::string list = h1 + "/:" + h2 + "/";
        setenv("OMBRA_HOME", list.c_str(), 1);
        setenv("HOME", "/nonexistent-home", 1);
        EXPECT_EQ(std::string(gen__ombra_get_user_dir()), h2 + "/.peridot");
        EXPECT_FALSE(is_dir(h1 + "/.peridot"));
    });
    // None has one: the first entry's is created with permission 0755.
    in_child([] {
        clear_layout_env();
        TempDir dir;
        std::string h1 = dir.path() + "/h1";
        make_dirs(h1);
        // With this mask a plain mkdir for 0755 would give 0700. The check on the mode below
        // therefore shows that the permission does not depend on the caller's mask.
        umask(077);
        // The two leading colons form empty entries, which have to be skipped: taken as a
        // directory, an empty entry would put .peridot at the file-system root.
        std::string list = "::" + h1 + ":" + dir.path() + "/h2";
        setenv("OMBRA_HOME", list.c_str(), 1);
        EXPECT_EQ(std::string(gen__ombra_get_user_dir()), h1 + "/.peridot");
        struct stat st;
        ASSERT_EQ(stat((h1 + "/.peridot").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    });
    // HOME when OMBRA_HOME is unset; the password database when neither is.
    in_child([] {
        clear_layout_env();
        TempDir dir;
        make_dirs(dir.path() + "/.peridot");
        setenv("HOME", dir.path().c_str(), 1);
        EXPECT_EQ(std::string(gen__ombra_get_user_dir()), dir.path() + "/.peridot");
    });
    in_child([] {
        clear_layout_env();
        unsetenv("HOME");
        std::string pw = getpwuid_home();
        // A home of "/" is treated as empty before joining, so the expected path is "/.peridot"
        // and not "//.peridot".
        EXPECT_EQ(std::string(gen__ombra_get_user_dir()), (pw == "/" ? "" : pw) + "/.peridot");
    });
}

// Without any home directory the user layer is skipped and nothing is
// written at the file-system root.
TEST(OmbraDirs, NoHomeSkipsTheUserLayer)
{
    in_child([] {
        clear_layout_env();
        unsetenv("HOME");
        TempDir dir;
        std::string root = dir.path() + "/root";
        make_dirs(root + "/sys");
        gentest::write_file(root + "/sys/cfg", "x");
        setenv("OMBRA_DIR", root.c_str(), 1);
        // After the change of user below, the child is no longer the owner of these directories,
        // so others need permission to pass through them.
        chmod(dir.path().c_str(), 0755);
        chmod(root.c_str(), 0777);
        // A user without an entry in the password database.
        ASSERT_EQ(setgid(54321), 0);
        ASSERT_EQ(setuid(54321), 0);
        ConsoleCapture cap;
        const char *u = gen__ombra_get_user_dir();
        cap.stop();
        EXPECT_STREQ(u, "");
        EXPECT_TRUE(has_report(cap.err.text(), "home != ((void *)0)", "gen_ombra_dirs.cpp"))
            << cap.err.text();
        // The report is written with the console echo off.
        EXPECT_EQ(cap.out.text().find("home != "), std::string::npos) << cap.out.text();
        char path[GEN_OMBRA_PATH_SIZE];
        unsigned char found = 9;
        // The user layer is asked for but has no directory, so the search moves on to the system
        // layer without an error.
        EXPECT_EQ(gen__ombra_get_dir(GEN_OMBRA_LAYER_USER | GEN_OMBRA_LAYER_SYS, "cfg", path,
                                     sizeof(path), &found),
                  0);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(std::string(path), root + "/sys/cfg");
        EXPECT_EQ(gen__ombra_set_current_dc("dc1"), 0);
        // An empty user directory joined with the file name would give exactly this path, so its
        // absence shows that the design center was not recorded there.
        EXPECT_EQ(access("/recent_dc", F_OK), -1);
        char last[64] = "junk";
        EXPECT_EQ(gen__ombra_get_last_current_dc(last), 0);
        EXPECT_STREQ(last, "");
    });
}

namespace {

// A layout in a temporary directory: root (with sys, hosts/<host>), edir
// (with all), a user home and a design-center directory.
struct Layout {
    TempDir dir;
    std::string root, sys, host, edir, inst, home, user, dcs;
    // Must run before the first directory request of the process, as later changes to most of
    // these variables would go unnoticed. The old variables are cleared before the new ones are
    // set, since clearing afterwards would remove them again.
    Layout()
    {
        root = dir.path() + "/root";
        sys = root + "/sys";
        host = root + "/hosts/" + short_host();
        edir = dir.path() + "/edir";
        inst = edir + "/all";
        home = dir.path() + "/home";
        user = home + "/.peridot";
        dcs = dir.path() + "/dcs";
        for (const auto &d : {sys, host, inst, user, dcs})
            make_dirs(d);
        clear_layout_env();
        setenv("OMBRA_DIR", root.c_str(), 1);
        setenv("OMBRA_EDIR", edir.c_str(), 1);
        setenv("OMBRA_HOME", home.c_str(), 1);
        setenv("OMBRA_DC_DIR", dcs.c_str(), 1);
    }
};

struct Found {
    int status;
    std::string path;
    int found;
};
Found get_dir(int mode, const char *name, int size = GEN_OMBRA_PATH_SIZE, bool containing = false)
{
    // The fill character and the bounded strnlen below make a missing terminator show up as odd
    // text and not as a read past the end. The buffer has at least one byte, but the function is
    // told the size the caller asked for.
    std::vector<char> buf((size_t)std::max(size, 1), 'z');
    // A start value that is neither 0 nor 1 reveals a call that never wrote the flag.
    unsigned char found = 7;
    int st = containing ? gen__ombra_get_containing_dir(mode, name, buf.data(), size, &found)
                        : gen__ombra_get_dir(mode, name, buf.data(), size, &found);
    return {st, std::string(buf.data(), strnlen(buf.data(), buf.size())), found};
}

}  // namespace

TEST(OmbraDirs, LayerDirectories)
{
    in_child([] {
        Layout l;
        EXPECT_EQ(std::string(gen__ombra_get_sys()), l.sys);
        EXPECT_EQ(std::string(gen__ombra_get_user_dir()), l.user);
        EXPECT_EQ(std::string(gen__ombra_get_share_dir()), l.root + "/share");
        EXPECT_EQ(std::string(gen__ombra_get_host_name()), short_host());
        EXPECT_STREQ(gen__ombra_get_dfm2_prefix(), "__ff");
        EXPECT_STREQ(gen__ombra_dfm2_prefix, "__ff");
        // With a null name the layer's own directory is returned. The bits are tried one at a
        // time: 16 is the user's, 4 the host's, 2 the system's and 1 the "all" directory. Bit 8,
        // the design center, is missing here because none has been chosen yet.
        for (int bit : {16, 4, 2, 1}) {
            Found f = get_dir(bit, nullptr);
            const std::string expect = bit == 16 ? l.user : bit == 4 ? l.host : bit == 2 ? l.sys : l.inst;
            EXPECT_EQ(f.status, 0);
            EXPECT_EQ(f.path, expect) << bit;
            EXPECT_EQ(f.found, 1) << bit;
        }
    });
    // The system directory is created when missing; PERIDOT_SHAREDIR.
    in_child([] {
        clear_layout_env();
        TempDir dir;
        // The root exists but holds no sys directory, so the first request has to create it.
        setenv("OMBRA_DIR", dir.path().c_str(), 1);
        setenv("PERIDOT_SHAREDIR", "\\share\\here", 1);
        EXPECT_EQ(std::string(gen__ombra_get_sys()), dir.path() + "/sys");
        EXPECT_TRUE(is_dir(dir.path() + "/sys"));
        EXPECT_STREQ(gen__ombra_get_share_dir(), "/share/here");
    });
}

TEST(OmbraDirs, SearchThroughTheLayers)
{
    in_child([] {
        Layout l;
        gentest::write_file(l.sys + "/only_sys", "s");
        gentest::write_file(l.inst + "/only_inst", "i");
        gentest::write_file(l.user + "/both", "u");
        gentest::write_file(l.sys + "/both", "s");
        make_dirs(l.dcs + "/dc1");
        gentest::write_file(l.dcs + "/dc1/in_dc", "d");
        gentest::write_file(l.host + "/in_host", "h");

        struct Case {
            int mode;
            const char *name;
            std::string path;
            int found;
            std::string containing;
        };
        // The file "both" shows the precedence: the user layer beats the system layer, which in
        // turn beats "all". When nothing is found, the path is the last candidate tried, so modes
        // 16 and 2 together give sys/nowhere with the flag at 0. The containing form answers a
        // miss with the "all" directory even if bit 1 was not asked for.
        const Case cases[] = {
            {16 | 2, "only_sys", l.sys + "/only_sys", 1, l.sys},
            {16 | 2, "nowhere", l.sys + "/nowhere", 0, l.inst},
            {31, "only_inst", l.inst + "/only_inst", 1, l.inst},
            {31, "both", l.user + "/both", 1, l.user},
            {2 | 1, "both", l.sys + "/both", 1, l.sys},
            {31, "in_host", l.host + "/in_host", 1, l.host},
            {31, "in_dc", l.inst + "/in_dc", 0, l.inst},   // no current design center yet
            {8, "in_dc", "", 0, l.inst},                   // no layer tried at all
        };
        for (const Case &c : cases) {
            Found f = get_dir(c.mode, c.name);
            EXPECT_EQ(f.status, 0) << c.name;
            EXPECT_EQ(f.path, c.path) << c.mode << " " << c.name;
            EXPECT_EQ(f.found, c.found) << c.mode << " " << c.name;
            Found d = get_dir(c.mode, c.name, GEN_OMBRA_PATH_SIZE, true);
            EXPECT_EQ(d.path, c.containing) << c.mode << " " << c.name;
            EXPECT_EQ(d.found, c.found);
        }
        // From here on the design-center layer takes part: the same search with mode 31 that
        // missed before now finds the file, and bit 8 alone gives a containing directory of its
        // own.
        EXPECT_EQ(gen__ombra_set_current_dc("dc1"), 0);
        Found f = get_dir(31, "in_dc");
        EXPECT_EQ(f.path, l.dcs + "/dc1/in_dc");
        EXPECT_EQ(f.found, 1);
        f = get_dir(8, "in_dc", GEN_OMBRA_PATH_SIZE, true);
        EXPECT_EQ(f.path, l.dcs + "/dc1");
        // The found flag may be left out.
        char path[GEN_OMBRA_PATH_SIZE];
        EXPECT_EQ(gen__ombra_get_dir(2, "only_sys", path, sizeof(path), nullptr), 0);
        EXPECT_EQ(std::string(path), l.sys + "/only_sys");
    });
}

TEST(OmbraDirs, SearchArgumentChecks)
{
    in_child([] {
        Layout l;
        char path[64] = "untouched";
        ConsoleCapture cap;
        EXPECT_EQ(gen__ombra_get_dir(2, "x", nullptr, 10, nullptr), GEN_OMBRA_INTERNAL);
        EXPECT_EQ(gen__ombra_get_dir(2, "x", path, 0, nullptr), GEN_OMBRA_INTERNAL);
        // 0x20 lies outside the five layer bits, so no layer would be searched; that is refused up
        // front and not reported as a plain miss.
        EXPECT_EQ(gen__ombra_get_containing_dir(0x20, "x", path, sizeof(path), nullptr),
                  GEN_OMBRA_INTERNAL);
        cap.stop();
        std::string err = cap.err.text();
        // The null path and the size of 0 fail one shared check, which explains the count of two.
        EXPECT_EQ(gentest::count_reports(err, "((ullong)(path) > 1000) && path_size > 0",
                                         "gen_ombra_dirs.cpp"),
                  2)
            << err;
        EXPECT_TRUE(has_report(err, "mode & (0x01 | 0x02 | 0x04 | 0x08 | 0x10)",
                               "gen_ombra_dirs.cpp"))
            << err;
        EXPECT_STREQ(path, "untouched");
    });
}

// A candidate that does not fit the destination is refused, never cut into
// the name of another file.
TEST(OmbraDirs, OverlongCandidatesAreRefusedNotCut)
{
    in_child([] {
        Layout l;
        // The user layer's candidate cut by one character names a file that
        // exists; the system layer holds the real one.
        gentest::write_file(l.user + "/cf", "wrong");
        gentest::write_file(l.sys + "/cfg", "right");
        std::string user_cand = l.user + "/cfg";
        ASSERT_LT(l.sys.size() + 4, user_cand.size());
        // The numbers work out as follows: below the temporary directory the user candidate takes
        // 18 characters and the system one 13. A buffer of the temporary path's length plus 18
        // lacks room for the first one's terminator but holds the second. Cut to fit, the first
        // would read ".peridot/cf", the file with the wrong content.
        int size = (int)user_cand.size();   // one byte short for the user candidate
        ConsoleCapture cap;
        Found f = get_dir(16 | 2, "cfg", size);
        cap.stop();
        EXPECT_EQ(f.status, 0);
        EXPECT_EQ(f.path, l.sys + "/cfg");
        EXPECT_EQ(f.found, 1);
        EXPECT_TRUE(has_report(cap.err.text(), "total < cap", "gen_ombra_dirs.cpp"))
            << cap.err.text();

        // The last candidate does not fit: no path, 12501.
        std::string name(600, 'n');
        ConsoleCapture cap2;
        f = get_dir(16 | 2, name.c_str());
        cap2.stop();
        EXPECT_EQ(f.status, GEN_OMBRA_INTERNAL);
        EXPECT_EQ(f.path, "");
        EXPECT_EQ(f.found, 0);
    });
}

TEST(OmbraDirs, OverlongRootIsReportedAndNeverActedOn)
{
    in_child([] {
        clear_layout_env();
        TempDir dir;
        std::string a = dir.path() + "/" + std::string(200, 'a') + "/" + std::string(200, 'b');
        std::string root = a + "/" + std::string(200, 'c');
        std::string cut = root.substr(0, 511);
        // Only the parent of the cut path is created. A mkdir on the cut path would therefore
        // succeed if it were attempted, which is what gives the checks below their meaning.
        make_dirs(cut.substr(0, cut.rfind('/')));
        setenv("OMBRA_DIR", root.c_str(), 1);
        setenv("OMBRA_EDIR", "/e", 1);
        ConsoleCapture cap;
        const char *r = gen__ombra_get_root(nullptr);
        const char *s = gen__ombra_get_sys();
        Found f = get_dir(2, nullptr);
        cap.stop();
        // The shortened text is still handed back to the caller, but no directory is made from it
        // and the search reports nothing found.
        EXPECT_EQ(std::string(r), cut);
        EXPECT_TRUE(has_report(cap.err.text(), "status == 0", "gen_ombra_dirs.cpp"))
            << cap.err.text();
        EXPECT_FALSE(is_dir(cut)) << "the cut root was created";
        EXPECT_FALSE(is_dir(std::string(s)));
        EXPECT_EQ(f.found, 0);
    });
}

TEST(OmbraDirs, TemporaryDirectory)
{
    // The override, then PERIDOT_TMP, the root's tmp and the platform's.
    in_child([] {
        Layout l;
        make_dirs(l.root + "/tmp");
        setenv("PERIDOT_TMP", "\\t\\p", 1);
        // The override stands above PERIDOT_TMP and can be set and withdrawn at any point here;
        // null withdraws it, and the variable with its backslashes turned shows through again. The
        // root's own tmp exists all the while and is not chosen.
        EXPECT_EQ(gen__ombra_set_tmp("/over"), 0);
        EXPECT_STREQ(gen__ombra_get_tmp(), "/over");
        EXPECT_EQ(gen__ombra_set_tmp(nullptr), 0);
        EXPECT_STREQ(gen__ombra_get_tmp(), "/t/p");
        EXPECT_EQ(gen__ombra_set_tmp("/over2"), 0);
        EXPECT_STREQ(gen__ombra_get_tmp(), "/over2");
        EXPECT_EQ(gen__ombra_set_tmp(nullptr), 0);
    });
    in_child([] {
        Layout l;
        make_dirs(l.root + "/tmp");
        EXPECT_EQ(std::string(gen__ombra_get_tmp()), l.root + "/tmp");
    });
    in_child([] {
        Layout l;
        // This layout has no tmp directory below the root, so the platform's choice is used,
        // without its trailing slash.
        setenv("TMPDIR", "/plat/tmp/", 1);
        EXPECT_STREQ(gen__ombra_get_tmp(), "/plat/tmp");
    });
    // A PERIDOT_TMP too long to be named is refused: the next choice serves.
    in_child([] {
        Layout l;
        std::string longer(600, 't');
        setenv("PERIDOT_TMP", ("/" + longer).c_str(), 1);
        ConsoleCapture cap;   // its files go to the real TMPDIR
        setenv("TMPDIR", "/plat", 1);
        EXPECT_STREQ(gen__ombra_get_tmp(), "/plat");
        cap.stop();
        EXPECT_TRUE(has_report(cap.err.text(), "strlen(v) <= kPathMax", "gen_ombra_dirs.cpp"))
            << cap.err.text();
    });
}

TEST(OmbraDirs, Dfm2Directories)
{
    in_child([] {
        Layout l;
        char dst[GEN_OMBRA_PATH_SIZE];
        ConsoleCapture cap;
        // Neither layer has an adm directory yet, which is an error here. The message spells the
        // path with two slashes, while the path returned on success has one, so the two texts are
        // checked differently.
        EXPECT_EQ(gen__ombra_dfm2_dir(16 | 2, dst), GEN_OMBRA_INTERNAL);
        cap.stop();
        std::string all = cap.out.text() + cap.err.text();
        EXPECT_NE(all.find("dfm2 folder " + l.sys + "//adm is not defined"), std::string::npos)
            << all;
        make_dirs(l.sys + "/adm");
        EXPECT_EQ(gen__ombra_dfm2_dir(16 | 2, dst), 0);
        EXPECT_EQ(std::string(dst), l.sys + "/adm");

        unsigned char found = 5;
        strcpy(dst, "junk");
        // A supplier directory is optional. With the variable unset or naming a missing path, the
        // call returns 0 with the flag at 0; only a path that exists but is no directory is an
        // error. The destination is emptied even when there is nothing to report.
        EXPECT_EQ(gen__ombra_dfm2_supplier_dir(dst, &found), 0);
        EXPECT_STREQ(dst, "");
        EXPECT_EQ(found, 0);
        setenv("OMBRA_ADM_DIR", (l.dir.path() + "/missing").c_str(), 1);
        EXPECT_EQ(gen__ombra_dfm2_supplier_dir(dst, &found), 0);
        EXPECT_EQ(found, 0);
        std::string file = l.dir.write("afile", "x");
        setenv("OMBRA_ADM_DIR", file.c_str(), 1);
        ConsoleCapture cap2;
        EXPECT_EQ(gen__ombra_dfm2_supplier_dir(dst, &found), GEN_OMBRA_INTERNAL);
        cap2.stop();
        all = cap2.out.text() + cap2.err.text();
        EXPECT_NE(all.find("Environment SUPPLIER_DIR doesn't point to a folder: " + file + " "),
                  std::string::npos)
            << all;
        setenv("OMBRA_ADM_DIR", l.dcs.c_str(), 1);
        EXPECT_EQ(gen__ombra_dfm2_supplier_dir(dst, &found), 0);
        EXPECT_EQ(found, 1);
        EXPECT_EQ(std::string(dst), l.dcs);
    });
}

TEST(OmbraDirs, DesignCenters)
{
    in_child([] {
        Layout l;
        char dst[GEN_OMBRA_PATH_SIZE];
        EXPECT_EQ(gen__ombra_get_dc_dir(dst), 0);
        EXPECT_EQ(std::string(dst), l.dcs);
        // The name is only joined to the directory; x1 does not exist and still gets a path.
        EXPECT_EQ(gen__ombra_get_dc_path("x1", dst), 0);
        EXPECT_EQ(std::string(dst), l.dcs + "/x1");
        // Unlike the root, this variable is looked up anew at each request, so the changes within
        // this one process take effect at once.
        unsetenv("OMBRA_DC_DIR");
        EXPECT_EQ(gen__ombra_get_dc_dir(dst), 0);
        EXPECT_EQ(std::string(dst), l.root + "/sys/design_centers");
        setenv("OMBRA_DC_DIR", l.dcs.c_str(), 1);

        // The impossible start values show that an empty directory sets both outputs, to null and
        // 0.
        char **list = (char **)1;
        int count = -1;
        EXPECT_EQ(gen__ombra_get_dc_list(&list, &count), 0);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(count, 0);
        for (const char *d : {"zeta", "alpha", "mid"})
            make_dirs(l.dcs + "/" + d);
        gentest::write_file(l.dcs + "/plainfile", "");
        // The names come back sorted and not in the order of creation, and the plain file is left
        // out.
        EXPECT_EQ(gen__ombra_get_dc_list(&list, &count), 0);
        ASSERT_EQ(count, 3);
        EXPECT_STREQ(list[0], "alpha");
        EXPECT_STREQ(list[1], "mid");
        EXPECT_STREQ(list[2], "zeta");
        // The caller owns the list as well as its strings, and this call releases them together.
        gen__str_list_text_free(list, count);
        setenv("OMBRA_DC_DIR", (l.dir.path() + "/nodcs").c_str(), 1);
        // A directory that does not exist counts as one without design centers and is no error.
        EXPECT_EQ(gen__ombra_get_dc_list(&list, &count), 0);
        EXPECT_EQ(count, 0);

        char name[64] = "junk";
        EXPECT_EQ(gen__ombra_get_current_dc(name), 0);
        EXPECT_STREQ(name, "");
        // Setting the name has three effects that are checked in turn: the DC variable, the
        // recent_dc file in the user directory, and the current name. An empty name undoes them by
        // removing the variable and emptying the file, which itself remains.
        EXPECT_EQ(gen__ombra_set_current_dc("mid"), 0);
        EXPECT_EQ(env_or("DC"), "mid");
        EXPECT_EQ(gentest::read_file(l.user + "/recent_dc"), "mid");
        EXPECT_EQ(gen__ombra_get_current_dc(name), 0);
        EXPECT_STREQ(name, "mid");
        EXPECT_EQ(gen__ombra_get_last_current_dc(name), 0);
        EXPECT_STREQ(name, "mid");
        EXPECT_EQ(gen__ombra_set_current_dc(""), 0);
        EXPECT_EQ(env_or("DC"), "(unset)");
        EXPECT_EQ(gentest::read_file(l.user + "/recent_dc"), "");
        EXPECT_EQ(gen__ombra_get_last_current_dc(name), 0);
        EXPECT_STREQ(name, "");

        // A long name is cut to 63 characters after a report; the recent
        // file gives back its first line.
        std::string longer(80, 'd');
        ConsoleCapture cap;
        EXPECT_EQ(gen__ombra_set_current_dc(longer.c_str()), 0);
        cap.stop();
        EXPECT_EQ(gen__ombra_get_current_dc(name), 0);
        EXPECT_EQ(std::string(name), std::string(63, 'd'));
        // The Windows line end must be dropped together with everything after it. The next content
        // has no line end at all and is cut to the 63 characters that fit beside the terminator.
        gentest::write_file(l.user + "/recent_dc", "first\r\nsecond\n");
        EXPECT_EQ(gen__ombra_get_last_current_dc(name), 0);
        EXPECT_STREQ(name, "first");
        gentest::write_file(l.user + "/recent_dc", std::string(100, 'q'));
        EXPECT_EQ(gen__ombra_get_last_current_dc(name), 0);
        EXPECT_EQ(std::string(name), std::string(63, 'q'));

        ConsoleCapture cap2;
        EXPECT_EQ(gen__ombra_get_last_current_dc(nullptr), GEN_OMBRA_INTERNAL);
        cap2.stop();
        EXPECT_TRUE(has_report(cap2.err.text(), "((ullong)(dc_name_p) > 1000)",
                               "gen_ombra_dirs.cpp"));

        EXPECT_EQ(gen__ombra_set_current_checklist("chk1"), 0);
        EXPECT_EQ(gen__ombra_get_current_chklist(name), 0);
        EXPECT_STREQ(name, "chk1");
    });
}

TEST(OmbraDirs, CopperWeight)
{
    // With no such parameter registered the built-in value applies. It needs a child of its own,
    // as the value is kept from the first call on.
    in_child([] { EXPECT_EQ(gen__ombra_get_cu_density(), 1.35); });
    in_child([] {
        gen_cfg_prm prm{};
        prm.type = GEN_CFG_TYPE_FLOAT;
        prm.name = "copper_weight";
        prm.min_val = 0;
        prm.max_val = 100;
        prm.loc_mask = 15;
        prm.def_val = "2.5";
        ASSERT_EQ(gen__cfg_add_prms(&prm, 1), 0);
        EXPECT_EQ(gen__ombra_get_cu_density(), 2.5);
        // Kept from the first call on.
        ASSERT_EQ(gen__cfg_set("copper_weight", "3", GEN_CFG_SYS), 0);
        EXPECT_EQ(gen__ombra_get_cu_density(), 2.5);
        // The kept weight also enters the unit conversion from code 30 to 31: 1 times 2.5 times
        // 25.4 gives 63.5. The value 3 set above must not appear here.
        double v = 1;
        int code = 30;
        gen__ombra_units_convert_d(&v, &code, 1);
        EXPECT_EQ(code, 31);
        EXPECT_DOUBLE_EQ(v, 2.5 * 25.4);
        gen__cfg_free();
    });
}

// ---------------------------------------------------------------------------
// Entity names
// ---------------------------------------------------------------------------

TEST(OmbraNames, Validity)
{
    struct Case {
        std::string name;
        int status;
    };
    // The pairs mark the borders of the rule: 64 characters pass and 65 do not, a dot may stand
    // inside but not at either end, and a hyphen may not come first. Upper case, blanks and bytes
    // above 127 are refused wherever they occur.
    const Case cases[] = {
        {"top", 0}, {"top-1", 0}, {"a.b", 0}, {"1_x", 0}, {"a+b", 0}, {"_x.", GEN_OMBRA_ILLEGAL_NAME},
        {std::string(64, 'a'), 0}, {"Top", GEN_OMBRA_ILLEGAL_NAME}, {".top", GEN_OMBRA_ILLEGAL_NAME},
        {"-top", GEN_OMBRA_ILLEGAL_NAME}, {"top.", GEN_OMBRA_ILLEGAL_NAME},
        {std::string(65, 'a'), GEN_OMBRA_ILLEGAL_NAME}, {"", GEN_OMBRA_ILLEGAL_NAME},
        {"a b", GEN_OMBRA_ILLEGAL_NAME}, {"a\xe9", GEN_OMBRA_ILLEGAL_NAME},
        {std::string(10000, 'a'), GEN_OMBRA_ILLEGAL_NAME},
    };
    for (const Case &c : cases)
        EXPECT_EQ(gen__ombra_val_name(c.name.c_str()), c.status) << c.name.substr(0, 70);
    ConsoleCapture cap;
    EXPECT_EQ(gen__ombra_val_name(nullptr), GEN_OMBRA_INTERNAL);
    cap.stop();
    EXPECT_TRUE(has_report(cap.err.text(), "((ullong)(name) > 1000)", "gen_ombra_names.cpp"));
}

TEST(OmbraNames, Correction)
{
    struct Case {
        const char *in;
        char repl;
        const char *out;
        int status;
    };
    // With no replacement given, the character is derived from the code of the one replaced: a
    // blank is 32, and 32 % 40 picks '6', just as 8 picks 'i', which fits a row of a to z followed
    // by the digits. A replacement that is not allowed at its position gives way to an underscore.
    // A replacement that is illegal everywhere, such as the blank, leaves the name illegal.
    const Case cases[] = {
        {"My Job", 0, "my6job", 0},
        {"My Job", '_', "my_job", 0},
        {".abc.", '.', "_abc_", 0},
        {"-abc.", '-', "_abc-", 0},
        {".abc", 0, "_abc", 0},
        {"top", 0, "top", 0},
        {"a\x80z", 0, "aiz", 0},   // |-128| % 40 = 8
        {"", 0, "", GEN_OMBRA_ILLEGAL_NAME},
        {"ab cd", ' ', "ab cd", GEN_OMBRA_ILLEGAL_NAME},
    };
    for (const Case &c : cases) {
        char buf[128];
        strcpy(buf, c.in);
        ConsoleCapture cap;
        int st = gen__ombra_make_name_valid(buf, c.repl);
        cap.stop();
        EXPECT_EQ(st, c.status) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    std::string huge(10000, 'Q');
    // Correction works in place and never shortens. A name that is too long is still put into
    // lower case, but the status says that it is not usable.
    EXPECT_EQ(gen__ombra_make_name_valid(huge.data(), '_'), GEN_OMBRA_ILLEGAL_NAME);
    EXPECT_EQ(huge, std::string(10000, 'q'));
    std::string seventy = "AB" + std::string(68, 'x');
    std::vector<char> buf(seventy.begin(), seventy.end());
    buf.push_back('\0');
    EXPECT_EQ(gen__ombra_make_name_valid(buf.data(), '_'), GEN_OMBRA_ILLEGAL_NAME);
    EXPECT_EQ(std::string(buf.data()), "ab" + std::string(68, 'x'));
}

TEST(OmbraNames, FullWidthCharactersInShiftJis)
{
    in_child([] {
        GENTEST_MULTIBYTE(mb, "ja_JP.SJIS");
        gen__nls_set_encoding(1);
        // Full-width "Ｔｏｐ－１" (82 73 82 8F 82 90 81 7C 82 50).
        char name[65] = "\x82\x73\x82\x8f\x82\x90\x81\x7c\x82\x50";
        // Each two-byte character shrinks to one ASCII character, so ten bytes become five, and
        // the capital letter is lowered as well.
        EXPECT_EQ(gen__ombra_make_name_valid(name, 0), 0);
        EXPECT_STREQ(name, "top-1");
        // A trail byte never starts a match: 0x83 0x82 is one character
        // (illegal), and the 0x82 0x60 inside "\x83\x82\x60" is not "A".
        char mixed[65] = "a\x83\x82\x60";
        EXPECT_EQ(gen__ombra_make_name_valid(mixed, '_'), 0);
        // The illegal two-byte character yields one underscore per byte, and the backquote 0x60
        // yields the third.
        EXPECT_STREQ(mixed, "a___");
        // Seventy full-width letters stay too long: the conversion never cuts.
        std::string fw;
        for (int i = 0; i < 70; ++i)
            fw += "\x82\x81";
        std::vector<char> buf(fw.begin(), fw.end());
        buf.push_back('\0');
        EXPECT_EQ(gen__ombra_make_name_valid(buf.data(), '_'), GEN_OMBRA_ILLEGAL_NAME);
        EXPECT_EQ(std::string(buf.data()), std::string(70, 'a'));
        gen__nls_set_encoding(0);
    });
    // The same seventy characters in Big5, where 0x82 0x81 is no full-width
    // letter: nothing is cut either.
    in_child([] {
        GENTEST_MULTIBYTE(mb, "zh_TW.big5");
        gen__nls_set_encoding(3);
        std::string fw;
        for (int i = 0; i < 70; ++i)
            fw += "\xa4\x40";
        std::vector<char> buf(fw.begin(), fw.end());
        buf.push_back('\0');
        EXPECT_EQ(gen__ombra_make_name_valid(buf.data(), '_'), GEN_OMBRA_ILLEGAL_NAME);
        // The bytes come back exactly as they went in: although an underscore was offered as a
        // replacement, none was used.
        EXPECT_EQ(std::string(buf.data()), fw);
        gen__nls_set_encoding(0);
    });
}

TEST(OmbraNames, CorrectionByConfiguration)
{
    struct Case {
        const char *def;   // null: not registered
        int status;
        const char *out;
    };
    // An unregistered parameter acts like "no": the name is refused and left as it was. With "yes"
    // the blank becomes an underscore and not the derived digit '6' that the correction function
    // gives when called without a replacement.
    for (Case c : {Case{nullptr, GEN_OMBRA_ILLEGAL_NAME, "My Job"},
                   Case{"no", GEN_OMBRA_ILLEGAL_NAME, "My Job"}, Case{"yes", 0, "my_job"}}) {
        in_child([c] {
            gen_cfg_prm prm{};
            prm.type = GEN_CFG_TYPE_BOOL;
            prm.name = "ent_name_correct";
            prm.loc_mask = 15;
            prm.def_val = c.def;
            if (c.def) {
                ASSERT_EQ(gen__cfg_add_prms(&prm, 1), 0);
            }
            char name[65] = "My Job";
            EXPECT_EQ(gen__ombra_get_correct_name(name), c.status);
            EXPECT_STREQ(name, c.out);
            char good[65] = "top";
            // A name that is already valid passes under all three settings, so the parameter
            // matters only for illegal ones.
            EXPECT_EQ(gen__ombra_get_correct_name(good), 0);
            gen__cfg_free();
        });
    }
}

TEST(OmbraNames, LegalizeTexts)
{
    // Quotes are dropped, while the blank, the tab, the control byte and the byte above 127 each
    // become an underscore, so the text may get shorter.
    char t1[] = "say \"hi\"\tnow\x01\xe9";
    EXPECT_EQ(gen__ombra_legalize_name(t1), 0);
    EXPECT_STREQ(t1, "say_hi_now__");
    // Net names follow other rules: the semicolon turns into a colon and the quote stays, with
    // only the blank becoming an underscore.
    char t2[] = "VCC;1 a\"b";
    EXPECT_EQ(gen__ombra_legalize_net_name(t2), 0);
    EXPECT_STREQ(t2, "VCC:1_a\"b");
    EXPECT_EQ(gen__ombra_legalize_name(nullptr), 0);
    EXPECT_EQ(gen__ombra_legalize_net_name(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Units
// ---------------------------------------------------------------------------

TEST(OmbraUnits, NamesAndKinds)
{
    EXPECT_STREQ(gen__ombra_get_units_str(0), "\" ");
    EXPECT_STREQ(gen__ombra_get_units_str_in(0, 0), "in");
    EXPECT_STREQ(gen__ombra_get_units_str_in(0, 1), "\" ");
    EXPECT_STREQ(gen__ombra_get_units_str_in(1, 0), "mm");
    EXPECT_STREQ(gen__ombra_get_Units_str(0), "Inch");
    EXPECT_STREQ(gen__ombra_get_Units_str(31), "mu");
    EXPECT_STREQ(gen__ombra_get_Units_str(1), "MM");
    EXPECT_STREQ(gen__ombra_get_units_str(57), "F");
    EXPECT_STREQ(gen__ombra_get_units_str(99), "");
    EXPECT_STREQ(gen__ombra_get_Units_str(-1), "");
    struct Name {
        const char *name;
        int code;
    };
    // Letter case does not matter in the lookup. An unknown name gives 0, which is also the code
    // for inches, so a caller who must tell them apart uses the variant with a default of its own,
    // checked below.
    for (Name n : {Name{"MU", 3}, Name{"f", 40}, Name{"Micron", 3}, Name{"OZ/FT^2", 30},
                   Name{"mil/10", 4}, Name{"\" ", 0}, Name{"cm", 5}, Name{"grad", 77},
                   Name{"furlong", 0}, Name{"", 0}})
        EXPECT_EQ(gen__ombra_get_str_units(n.name), n.code) << n.name;
    EXPECT_EQ(gen__ombra_get_str_units_def("furlong", -1), -1);
    EXPECT_EQ(gen__ombra_get_str_units_def(nullptr, 7), 7);
    EXPECT_EQ(gen__ombra_get_str_units(nullptr), 0);

    // Pairs of unit code and kind. Codes that belong to no kind, negative ones included, give 0.
    const int kinds[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 0}, {5, 0}, {6, 1}, {10, 2},
                            {15, 2}, {20, 3}, {24, 3}, {30, 4}, {31, 4}, {40, 5}, {42, 5},
                            {50, 6}, {51, 6}, {52, 7}, {53, 8}, {54, 9}, {55, 10}, {56, 11},
                            {57, 12}, {58, 13}, {70, 14}, {72, 14}, {75, 15}, {77, 15},
                            {-1, 0}, {1000, 0}, {-7, 0}};
    for (const auto &k : kinds)
        EXPECT_EQ(gen__ombra_get_unit_type(k[0]), k[1]) << k[0];
    // Below 50 the system follows from the parity of the code: even gives 0 and odd gives 1, also
    // for negative codes such as -5 and -4. The codes -1 and 6 are exceptions with -1, and from 50
    // on the result is 50. The conversion test below depends on this rule.
    const int systems[][2] = {{-1, -1}, {6, -1}, {0, 0}, {1, 1}, {42, 0}, {41, 1}, {50, 50},
                              {77, 50}, {1000, 50}, {-5, 1}, {-4, 0}};
    for (const auto &s : systems)
        EXPECT_EQ(gen__ombra_units2system(s[0]), s[1]) << s[0];
    EXPECT_EQ(gen__ombra_get_app_units(), 0);
}

TEST(OmbraUnits, Conversion)
{
    struct Case {
        double in;
        int code;
        int target;
        double out;
        int out_code;
    };
    const double g = 28.3495231;
    // The target matters only by its system: 1 inch with target 3 becomes 25.4 in code 1, not a
    // value in code 3. A code moves to its counterpart, so 4 turns into 3, with 10 / 10 * 25.4 =
    // 25.4. Where the systems agree, or either side has none, both value and code stay unchanged.
    const Case cases[] = {
        {1, 0, 3, 25.4, 1},
        {1, 0, 2, 1, 0},
        {25.4, 1, 0, 25.4 / 25.4, 0},
        {3, 2, 1, 3 * 25.4, 3},
        {50.8, 3, 0, 50.8 / 25.4, 2},
        {10, 4, 1, 10.0 / 10 * 25.4, 3},
        {2.54, 5, 0, 2.54 * 10 / 25.4, 0},
        {1, 10, 1, 1 * 25.4 * 25.4, 11},
        {645.16, 11, 0, 645.16 / 25.4 / 25.4, 10},
        {1, 14, 1, 1.0 * 144 * 25.4 * 25.4 / 100, 15},
        {929.0304, 15, 0, 929.0304 * 100 / 25.4 / 25.4 / 144, 14},
        {1, 20, 1, g, 21},
        {2, 22, 1, 2.0 * 16 * g / 1000, 23},
        {5, 24, 1, 5.0 / 5 / g, 20},
        {100, 41, 40, 212, 40},
        {212, 40, 41, (212.0 - 32) * 0.5555555555555556, 41},
        {0, 42, 41, (0 - 273.15) * 1.8 + 32, 40},   // kelvin counts as imperial: it becomes Fahrenheit
        {42, 42, 40, 42, 42},
        {7, 50, 1, 7, 50},
        {7, 1, 50, 7, 1},
        {7, 1, -1, 7, 1},
        {7, -1, 1, 7, -1},
        {7, 43, 0, 7, 43},
        {7, 6, 1, 7, 6},
    };
    for (const Case &c : cases) {
        double v = c.in;
        int code = c.code;
        gen__ombra_units_convert_d(&v, &code, c.target);
        // The comparison is exact, so the expected values are written as the same chain of
        // operations in the same order. Simplifying one of them could change its last bit.
        EXPECT_EQ(v, c.out) << c.in << " " << c.code << "->" << c.target;
        EXPECT_EQ(code, c.out_code) << c.in << " " << c.code << "->" << c.target;
    }
    double k = 0;
    int kcode = 42;
    gen__ombra_units_convert_d(&k, &kcode, 1);
    EXPECT_NEAR(k, -459.67, 1e-12);
    // 2 lb to kg and back.
    double v = 2;
    int code = 22;
    gen__ombra_units_convert_d(&v, &code, 1);
    EXPECT_NEAR(v, 0.90718474, 1e-9);
    gen__ombra_units_convert_d(&v, &code, 0);
    EXPECT_EQ(code, 22);
    EXPECT_NEAR(v, 2.0, 1e-12);
    // Null value pointer: the code still moves; a bad code pointer: nothing.
    code = 0;
    gen__ombra_units_convert_d(nullptr, &code, 1);
    EXPECT_EQ(code, 1);
    gen__ombra_units_convert_d(&v, nullptr, 1);

    float f = 1;
    code = 0;
    gen__ombra_units_convert(&f, &code, 1);
    // The float form computes in double and rounds once at the end, so the expected value is the
    // double constant narrowed to float.
    EXPECT_EQ(f, (float)25.4);
    EXPECT_EQ(code, 1);
    f = 2;
    gen__ombra_units_convert_2(&f, 0, 1);
    EXPECT_EQ(f, (float)(2 * 25.4));
    // The reverse direction: 25.4 mm (the target's system) as inches.
    f = 25.4f;
    gen__ombra_units_convert_f(&f, 0, 1);
    // The float 25.4 is not exactly the double 25.4, so the quotient is worked out from the
    // widened float and not written as 1.
    EXPECT_EQ(f, (float)((double)25.4f / 25.4));
    f = 212;
    gen__ombra_units_convert_f(&f, 41, 0);
    EXPECT_EQ(f, 100.0f);

    EXPECT_STREQ(gen__ombra_cur_units_str(0, 1), "mm");
    EXPECT_STREQ(gen__ombra_cur_units_str(0, 0), "\" ");
    // The name belongs to the unit after conversion: code 42 with a metric target turns into 40,
    // which is shown as F.
    EXPECT_STREQ(gen__ombra_cur_units_str(42, 1), "F");
}

TEST(OmbraUnits, DigitsAndPixels)
{
    // Each row holds a code, a target system and the expected number of digits. Code 2 has 5
    // digits in its own system and 4 when shown in the other one, and codes 10 and 12 lose a digit
    // in the same way; code 0 keeps 6 either way.
    const int digits[][3] = {{0, 1, 6}, {2, 2, 5}, {2, 1, 4}, {3, 3, 4}, {0, 0, 6}, {10, 10, 4},
                             {10, 1, 3}, {12, 12, 2}, {12, 1, 1}, {20, 1, 5}, {24, 24, 2},
                             {30, 30, 5}, {40, 1, 4}, {50, 0, 4}, {77, 0, 6}};
    for (const auto &d : digits)
        EXPECT_EQ(gen__ombra_get_num_digits(d[0], d[1]), d[2]) << d[0] << " " << d[1];

    struct Pix {
        double v;
        int code;
        int32_t out;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One millimetre is 400000 pixels, so an inch is 25.4 times that, 10160000. The limits follow
    // from it: 211 inches give 2143760000, which still fits, while 212 would give 2153920000 and
    // stop at INT32_MAX. For 0.49999999999999994 the sum with 0.5 already rounds to 1.0 in double,
    // hence the 1. Codes without a length scale, such as 6 and 42, are only rounded.
    const Pix pix[] = {
        {1.0, 1, 400000},
        {-0.5, 6, -1},
        {0.5, 6, 1},
        {0.49999999999999994, 6, 1},   // "+0.5 then truncate", not round()
        {-0.49999999999999994, 6, -1},
        {1.0, 0, 10160000},
        {1.0, 2, 10160},
        {1.0, 3, 400},
        {1.0, 4, 1016},
        {1.0, 5, 4000000},
        {-2.5, 6, -3},
        {211.0, 0, 2143760000},
        {212.0, 0, INT32_MAX},
        {-212.0, 0, INT32_MIN},
        {1e300, 6, INT32_MAX},
        {-1e300, 6, INT32_MIN},
        {std::numeric_limits<double>::infinity(), 6, INT32_MAX},
        {nan, 0, 0},
        {2147483646.6, 6, INT32_MAX},
        {-2147483648.4, 6, INT32_MIN},
        {7, 42, 7},
    };
    for (const Pix &p : pix)
        EXPECT_EQ(gen__ombra_units_convert_to_pixels(p.v, p.code), p.out) << p.v << " " << p.code;
}

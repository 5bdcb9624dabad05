// Shared helpers of the test programs: a private temporary directory, a
// capture of descriptors 1 and 2, and scoped environment variables.
#pragma once

#include <gen.h>

#include <string>
#include <utility>
#include <vector>

namespace gentest {

// A fresh directory of its own (mkdtemp under TMPDIR or /tmp), removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Writes a file below the directory (creating parent directories).
    std::string write(const std::string &name, const std::string &content) const;
private:
    std::string path_;
};

// Captures a descriptor (1 or 2) into a temporary file while alive;
// text() returns what was written so far.
class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture &) = delete;
    FdCapture &operator=(const FdCapture &) = delete;
    std::string text() const;
    void stop();
private:
    int fd_;
    int saved_ = -1;
    std::string file_;
};

// Captures descriptors 1 and 2 together.
struct ConsoleCapture {
    FdCapture out{1};
    FdCapture err{2};
    // Ends both captures, so that test failures reach the real output again.
    void stop()
    {
        out.stop();
        err.stop();
    }
};

// Sets (or, with null, unsets) an environment variable until destroyed.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// A status and what was written to standard error while it was made.
struct Outcome {
    int status;
    std::string err;
};

// Runs f (returning a status) with descriptor 2 captured.
template <typename F>
Outcome run_captured(F &&f)
{
    FdCapture cap(2);
    int st = std::forward<F>(f)();
    return {st, cap.text()};
}

// s with every regular-expression special character escaped.
std::string regex_escape(const std::string &s);
// True when err holds the internal-check report "(cond) at file N".
bool has_report(const std::string &err, const std::string &cond, const std::string &file);
// The same, with the report's "ERROR INTERNAL" header line right before it.
bool has_internal_report(const std::string &err, const std::string &cond, const std::string &file);
// Expects exactly one report made in file, and that it quotes cond.
void expect_one_report(const std::string &err, const std::string &cond, const std::string &file);

// The allocator's statistics now.
gen_mem_info mem_now();
// Expects the same number and bytes of tracked blocks as before.
void expect_same_memory(const gen_mem_info &before, const gen_mem_info &after);

// Number of internal-check reports "(cond) at file N" in err.
int count_reports(const std::string &err, const std::string &cond, const std::string &file);

// Multibyte handling under a locale for the object's lifetime (the language
// is set to Japanese and both string modes to multibyte); then the "C"
// locale and single-byte mode again.  ok() is false when the locale is not
// installed.
class MultibyteMode {
public:
    explicit MultibyteMode(const char *locale);
    ~MultibyteMode();
    MultibyteMode(const MultibyteMode &) = delete;
    MultibyteMode &operator=(const MultibyteMode &) = delete;
    bool ok() const { return ok_; }
private:
    bool ok_;
};

// The path of the running program ("" when it cannot be read).
std::string self_path();

// Runs this test program again with only the tests the filter names and the
// variables given ("NAME=value", in place of inherited ones of that name)
// in the environment (for state a process reads once); true when they pass.
bool run_self(const std::string &filter, const std::vector<std::string> &env_add);

// "Suite.Name" of the running test.
std::string current_test_name();

// Runs the rest of the test in a fresh process of this program (the
// test's own name as the filter, with the variables given), for what a
// process reads or numbers only once; the test fails when the run fails.
#define GENTEST_IN_FRESH_PROCESS(...)                                                     \
    do {                                                                                  \
        if (!getenv("GENTEST_FRESH_PROCESS")) {                                           \
            EXPECT_TRUE(gentest::run_self(gentest::current_test_name(),                   \
                                          {"GENTEST_FRESH_PROCESS=1", ##__VA_ARGS__}))    \
                << "in a fresh process";                                                  \
            return;                                                                       \
        }                                                                                 \
    } while (0)

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
// Number of non-overlapping occurrences of needle in hay.
int count_of(const std::string &hay, const std::string &needle);

}  // namespace gentest

// Declares a gentest::MultibyteMode named var for locale, or skips the test
// when the locale is not installed.
#define GENTEST_MULTIBYTE(var, locale)                                                 \
    gentest::MultibyteMode var(locale);                                                 \
    if (!var.ok())                                                                      \
        GTEST_SKIP() << "locale " locale " is not installed (generate it with localedef)"

// Regular expressions: compile errors and their log lines, the node program
// and its hints, matching (leftmost-first, group positions, multibyte
// stepping), matches against a plain backtracking reference over the same
// program, substitution, the text helpers and the file search.
#include "gen_test.h"
#include "strings/gen_regexp_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Compiles one expression for the life of the object and owns the resulting program. The
// destructor frees it, so a Compiled must outlive each use of its re and must not be copied. When
// compilation fails, re stays null and status and err tell why.
struct Compiled {
    gen_regexp *re = nullptr;
    int status = 0;
    std::string err;
    explicit Compiled(const char *expr)
    {
        // The capture starts before the compile call and is read while still active, so err holds
        // just the log output of this one compilation.
        gentest::FdCapture cap(2);
        status = gen__regexp_comp(expr, &re);
        err = cap.text();
    }
    ~Compiled()
    {
        // A rejected expression leaves no program behind, so there is nothing to free in that
        // case.
        if (re)
            GEN_FREE(re);
    }
};

// Runs re over text: -1 when there is no match, else the whole match as
// "start-end" followed by each group as " n:start-end".
std::string run(gen_regexp *re, const char *text)
{
    // Starts at a value that is neither 0 nor 1. If gen__regexp_exec returned 0 without storing a
    // result, -7 would count as a match and the comparison with "-" would fail.
    int ok = -7;
    int st = gen__regexp_exec(re, text, &ok);
    if (st != 0)
        return "status " + std::to_string(st);
    if (!ok)
        return "-";
    std::string out;
    for (int k = 0; k < GEN_REGEXP_NSUBEXP; ++k) {
        // Groups that took no part in the match have a null start and are left out. "(a)(b)?c" on
        // "ac" therefore gives "0-2 1:0-1", with no entry for group 2.
        if (!re->startp[k])
            continue;
        if (k)
            out += " " + std::to_string(k) + ":";
        // The positions are pointers into the text passed to gen__regexp_exec, so subtracting that
        // same pointer turns them into byte offsets, also in multibyte mode.
        out += std::to_string(re->startp[k] - text) + "-" + std::to_string(re->endp[k] - text);
    }
    return out;
}

std::string match(const char *expr, const char *text)
{
    // The program lives until the function returns, and the result is a string of its own, so
    // freeing the program afterwards does no harm. A compile failure comes back as text too, which
    // lets a table expect it like a position, as "(a*)*b" does with "compile 13002".
    Compiled c(expr);
    if (c.status != 0)
        return "compile " + std::to_string(c.status);
    return run(c.re, text);
}

// ----------------------------------------------------------------------
// Plain backtracking over the node program, as the classic matcher runs it
// (recursion; test texts are short).
// ----------------------------------------------------------------------
struct Reference {
    // State shared by exec, m and repeat: bol is the text start that a BOL node tests, and input
    // is the current position. The recursive calls of m all move the same input, so whoever tries
    // an alternative has to save and restore it.
    const char *bol;
    const char *input;
    // Index 0 is the whole match and is filled by exec; 1 to 9 are the groups and are filled by m
    // while its recursion unwinds.
    const char *startp[10];
    const char *endp[10];

    // Reads the opcode as unsigned, so that a byte above 127 does not turn negative where char is
    // signed.
    static int op(const char *p) { return (unsigned char)*p; }
    static const char *next(const char *p)
    {
        // A node is an opcode byte, a two-byte offset with the high byte first, then the operand
        // at +3. Bytes 0, 10 mean that the next node starts 10 bytes after this one; an offset of
        // 0 means that there is none.
        int off = (((unsigned char)p[1]) << 8) | (unsigned char)p[2];
        if (!off)
            return nullptr;
        // Offsets are stored without a sign. A BACK node closes a loop, so its offset is the one
        // that counts towards the program start.
        return op(p) == GEN_RE_BACK ? p - off : p + off;
    }
    // Advances input over as many bytes as the single-character node p accepts and returns their
    // number. It is greedy; giving bytes back is left to the STAR and PLUS case of m.
    int repeat(const char *p)
    {
        const char *s = input;
        const char *o = p + 3;
        switch (op(p)) {
        case GEN_RE_ANY: s += strlen(s); break;
        // Compares with the first operand byte only, since a repeated literal holds one character:
        // "abc*" is compiled as "ab" followed by a repeated "c".
        case GEN_RE_EXACTLY: while (*o == *s && *s) ++s; break;
        // The test for the end of text has to come first, because strchr also finds the
        // terminating zero and would carry s past the end of the text.
        case GEN_RE_ANYOF: while (*s && strchr(o, *s)) ++s; break;
        case GEN_RE_ANYBUT: while (*s && !strchr(o, *s)) ++s; break;
        }
        int n = (int)(s - input);
        input = s;
        return n;
    }
    // Matches from node prog at input up to END. It loops along simple nodes and recurses where
    // something must happen after the rest has matched or failed. True means the whole remaining
    // program matched, so each caller passes it straight up and input is left at the end of the
    // match.
    bool m(const char *prog)
    {
        for (const char *scan = prog; scan;) {
            const char *nx = next(scan);
            int o = op(scan);
            switch (o) {
            case GEN_RE_BOL: if (input != bol) return false; break;
            case GEN_RE_EOL: if (*input) return false; break;
            case GEN_RE_ANY: if (!*input) return false; ++input; break;
            case GEN_RE_EXACTLY: {
                size_t l = strlen(scan + 3);
                if (strncmp(scan + 3, input, l)) return false;
                input += l;
                break;
            }
            case GEN_RE_ANYOF: if (!*input || !strchr(scan + 3, *input)) return false; ++input; break;
            case GEN_RE_ANYBUT: if (!*input || strchr(scan + 3, *input)) return false; ++input; break;
            case GEN_RE_NOTHING: case GEN_RE_BACK: break;
            case GEN_RE_BRANCH: {
                // With no further BRANCH behind it there is a single alternative, so the loop
                // continues inside its operand instead of recursing.
                if (!nx || op(nx) != GEN_RE_BRANCH) { nx = scan + 3; break; }
                do {
                    const char *save = input;
                    // Alternatives are tried in written order and the first that lets the rest of
                    // the program match wins, even if a later one is longer: "a|ab" on "ab" gives
                    // 0-1.
                    if (m(scan + 3)) return true;
                    input = save;
                    // The next pointer of the last alternative leads to the node behind the whole
                    // group, which is no BRANCH and so ends the loop.
                    scan = next(scan);
                } while (scan && op(scan) == GEN_RE_BRANCH);
                return false;
            }
            case GEN_RE_STAR: case GEN_RE_PLUS: {
                int min = o == GEN_RE_STAR ? 0 : 1;
                const char *save = input;
                // Takes the longest run first, then hands back one byte at a time until the rest
                // matches. For "a*ab" on "aaab" the run is 3; "ab" fails at offset 3, and with 2
                // kept it matches at offset 2. A PLUS that finds no byte has 0 < min and fails
                // without a try.
                int no = repeat(scan + 3);
                while (no >= min) {
                    input = save + no;
                    if (m(nx)) return true;
                    --no;
                }
                return false;
            }
            case GEN_RE_END: return true;
            default:
                // The group number is part of the opcode. OPEN + 0 is excluded because entry 0 is
                // set by exec.
                if (o > GEN_RE_OPEN && o < GEN_RE_OPEN + 10) {
                    const char *save = input;
                    if (m(nx)) {
                        // The mark is set after the rest has matched, so failed attempts leave
                        // none. In a repeated group the last pass is the deepest call and returns
                        // first, and the null test keeps its value: "(a|b)*c" on "abac" reports
                        // group 1 as 2-3, not 0-1.
                        if (!startp[o - GEN_RE_OPEN]) startp[o - GEN_RE_OPEN] = save;
                        return true;
                    }
                    return false;
                }
                if (o > GEN_RE_CLOSE && o < GEN_RE_CLOSE + 10) {
                    const char *save = input;
                    if (m(nx)) {
                        // Same rule as for the start mark: the last pass through the group sets
                        // the end and earlier passes leave it alone.
                        if (!endp[o - GEN_RE_CLOSE]) endp[o - GEN_RE_CLOSE] = save;
                        return true;
                    }
                    return false;
                }
                return false;
            }
            scan = nx;
        }
        // Reached when the chain of nodes runs out without an END node, which does not count as a
        // match.
        return false;
    }
    // Tries each start offset from the left and formats the first success exactly as run does, so
    // that the two strings can be compared. It reads only the program and reganch from re, not the
    // other hints, which keeps it a check on them.
    std::string exec(const gen_regexp *re, const char *text)
    {
        bol = text;
        for (const char *s = text;; ++s) {
            memset(startp, 0, sizeof startp);
            memset(endp, 0, sizeof endp);
            input = s;
            // The first program byte is the magic number; the nodes start behind it.
            if (m(re->program + 1)) {
                startp[0] = s;
                endp[0] = input;
                std::string out;
                for (int k = 0; k < 10; ++k) {
                    if (!startp[k] || !endp[k]) continue;
                    if (k) out += " " + std::to_string(k) + ":";
                    out += std::to_string(startp[k] - text) + "-" + std::to_string(endp[k] - text);
                }
                return out;
            }
            // This test comes after the attempt, so the position of the terminating zero is tried
            // as well. That is how "$" on "abc" can give 3-3. An anchored program gets only the
            // attempt at offset 0.
            if (!*s || re->reganch) return "-";
        }
    }
};

}  // namespace

/* ------------------------------------------------------------- compile */

TEST(RegexpCompile, ErrorsWriteTheirLogLine)
{
    struct Case { const char *expr; const char *line; };
    // Declared ahead of the table because the last case keeps a pointer into it. Ten groups are
    // one more than the nine allowed; entry 0 of the position arrays is the whole match.
    std::string ten;
    for (int i = 0; i < 10; ++i)
        ten += "(a)";
    const Case cases[] = {
        {"a**", "gen_regexp: nested *?+\n"},
        {"a*?", "gen_regexp: nested *?+\n"},
        {"*a", "gen_regexp: ?+* follows nothing\n"},
        {"a|+", "gen_regexp: ?+* follows nothing\n"},
        {"(a", "gen_regexp: unmatched ()\n"},
        {"a)", "gen_regexp: junk on end\n"},
        {"[a", "gen_regexp: unmatched []\n"},
        {"[z-a]", "gen_regexp: invalid [] range\n"},
        {"[a-a]", "gen_regexp: invalid [] range\n"},
        {"()*", "gen_regexp: *+ operand could be empty\n"},
        {"(a|)+", "gen_regexp: *+ operand could be empty\n"},
        {"(^)*", "gen_regexp: *+ operand could be empty\n"},
        {"(a?)*", "gen_regexp: *+ operand could be empty\n"},
        {"ab\\", "gen_regexp: trailing \\\n"},
        {ten.c_str(), "gen_regexp: too many ()\n"},
    };
    for (const Case &c : cases) {
        Compiled r(c.expr);
        EXPECT_EQ(r.status, GEN_REGEXP_NO_COMPILE) << c.expr;
        EXPECT_EQ(r.re, nullptr) << c.expr;
        // Two things are checked in the captured text: the general error marker and the specific
        // line, newline included. Other output around them is accepted.
        EXPECT_NE(r.err.find("ERROR INTERNAL"), std::string::npos) << c.expr << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.expr << r.err;
    }
    Compiled nine("(a)(a)(a)(a)(a)(a)(a)(a)(a)");
    EXPECT_EQ(nine.status, 0);
}

TEST(RegexpCompile, InvalidArgumentsAndSizeLimit)
{
    gen_regexp *re = nullptr;
    auto o = gentest::run_captured([&] { return gen__regexp_comp(nullptr, &re); });
    EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);
    // The expected text is the failed argument check as it appears in the report, spelled out
    // character by character, so changing that condition in the source changes this string too.
    gentest::expect_one_report(o.err, "((ullong)(exp) > 1000) && ((ullong)(re_p) > 1000)",
                               "gen_regexp.cpp");
    o = gentest::run_captured([&] { return gen__regexp_comp("a", nullptr); });
    EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);

    // One literal node: magic + 3 + n + 1 (operand) + branch 3 + end 3.
    std::string big(32767 - 12, 'x');
    // The parts add up to n + 11 bytes. With n = 32755 the program has 32766 bytes and is
    // accepted; one more letter makes 32767 and is rejected.
    Compiled fits(big.c_str());
    EXPECT_EQ(fits.status, 0);
    big += "x";
    Compiled too(big.c_str());
    EXPECT_EQ(too.status, GEN_REGEXP_NO_COMPILE);
    EXPECT_NE(too.err.find("gen_regexp: regexp too big\n"), std::string::npos);
}

TEST(RegexpCompile, ProgramLayoutAndHints)
{
    Compiled lit("abc");
    ASSERT_EQ(lit.status, 0);
    const unsigned char *p = (const unsigned char *)lit.re->program;
    // magic, BRANCH -> END, EXACTLY "abc", END
    const unsigned char want[] = {156, GEN_RE_BRANCH, 0, 10, GEN_RE_EXACTLY, 0, 7, 'a', 'b', 'c', 0,
                                  GEN_RE_END, 0, 0};
    EXPECT_EQ(memcmp(p, want, sizeof want), 0);
    // Each match of "abc" must begin with 'a', so the first byte is known and recorded as a hint.
    EXPECT_EQ(lit.re->regstart, 'a');
    EXPECT_EQ(lit.re->reganch, 0);
    EXPECT_EQ(lit.re->regmust, nullptr);

    Compiled anch("^ab");
    EXPECT_EQ(anch.re->reganch, 1);
    // For an anchored expression the anchor hint is set and the first-byte hint stays 0.
    EXPECT_EQ(anch.re->regstart, 0);

    // "ab", "cd" and "xy" all have to occur in a matching text and are equally long, so this case
    // fixes which of them becomes the hint.
    Compiled must(".*ab.*cd.*xy");
    ASSERT_NE(must.re->regmust, nullptr);
    EXPECT_EQ(std::string(must.re->regmust, must.re->regmlen), "xy");  // the last of equals
    EXPECT_EQ(must.re->regmlen, 2);

    Compiled alt("ab|cd");
    // A match may begin with 'a' or with 'c', so no single first byte or required literal can be
    // given.
    EXPECT_EQ(alt.re->regstart, 0);
    EXPECT_EQ(alt.re->regmust, nullptr);

    // A literal run before a repetition leaves its last character to it.
    Compiled split("abc*");
    const unsigned char *q = (const unsigned char *)split.re->program;
    EXPECT_EQ(q[4], GEN_RE_EXACTLY);
    EXPECT_STREQ((const char *)q + 7, "ab");
    EXPECT_EQ(q[10], GEN_RE_STAR);
    EXPECT_EQ(q[13], GEN_RE_EXACTLY);
    EXPECT_STREQ((const char *)q + 16, "c");
}

/* --------------------------------------------------------------- match */

static void check_exec_cases()
{
    // want uses the format of run: "-" for no match, otherwise the whole match followed by the
    // groups that were set.
    struct Case { const char *expr, *text, *want; };
    // Some rows settle priorities. "(a|ab)(c|bcd)(d*)" on "abcd" keeps the earlier "a", so group 2
    // takes "bcd" and group 3 is the empty 4-4. In "(a(b)?)+" on "aba" the second pass skips the
    // inner group, which keeps 1-2 from the first pass. An empty match such as "x*" on "abc"
    // counts and wins at offset 0.
    const Case cases[] = {
        {"ab*c", "ac", "0-2"},
        {"ab*c", "abbbc", "0-5"},
        {"ab*c", "xxabcx", "2-5"},
        {"^a", "ba", "-"},
        {"a$", "ba", "1-2"},
        {"(a)(b)?c", "ac", "0-2 1:0-1"},
        {"[]a]", "]", "0-1"},
        {"[]a]+", "xa]a", "1-4"},
        {"[^0-9]", "5", "-"},
        {"[^0-9]", "5x", "1-2"},
        {"[a-]", "-", "0-1"},
        {"[-a]", "-", "0-1"},
        {"a|b|", "x", "0-0"},
        {"", "abc", "0-0"},
        {"$", "abc", "3-3"},
        {"x*", "abc", "0-0"},
        {"(a|ab)(c|bcd)(d*)", "abcd", "0-4 1:0-1 2:1-4 3:4-4"},
        {"(a*)*b", "aab", "compile 13002"},
        {"(a+)+b", "aaab", "0-4 1:0-3"},
        {"(a|b)*c", "abac", "0-4 1:2-3"},
        {"(a(b)?)+", "aba", "0-3 1:2-3 2:1-2"},
        {"(ab)*", "ababx", "0-4 1:2-4"},
        {"x(ab)*y", "xy", "0-2"},
        {"a.c", "a\nc", "0-3"},
        {"\\.\\*", "a.*b", "1-3"},
        {"a?b", "b", "0-1"},
        {"(foo|foobar)x", "foobarx", "0-7 1:0-6"},
        {"^[a-z]+_[0-9]+\\.gbr$", "layer_12.gbr", "0-12"},
        {"^[a-z]+_[0-9]+\\.gbr$", "layer_12.gbrx", "-"},
        {".*top.*", "pcb_top_1", "0-9"},
        {".*top.*", "pcb_bot_1", "-"},
        {"x+y", "xxxz xxy", "5-8"},
        {"a[bc]+d?", "abcbcx", "0-5"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(match(c.expr, c.text), c.want) << c.expr << " on " << c.text;
}

TEST(RegexpExec, InvalidArgumentsAndDamagedProgram)
{
    Compiled c("ab");
    int ok = 5;
    auto o = gentest::run_captured([&] { return gen__regexp_exec(c.re, nullptr, &ok); });
    EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);
    gentest::expect_one_report(
        o.err, "((ullong)(prog) > 1000) && ((ullong)(string) > 1000) && ((ullong)(success_p) > 1000)",
        "gen_regexp.cpp");

    struct Damage { int at; unsigned char value; const char *line; };
    // Offsets refer to the program of "ab": 0 is the magic byte, 3 the low byte of the BRANCH
    // offset and 4 the opcode of the literal node. Setting byte 3 to 200 sends the next pointer
    // far beyond the END node at 10.
    const Damage damages[] = {
        {0, 0, "gen_regexp: corrupted program\n"},
        {4, 17, "gen_regexp: memory corruption\n"},
        {4, 20, "gen_regexp: memory corruption\n"},
        {3, 200, "gen_regexp: corrupted pointers\n"},  // next offset out of the program
    };
    for (const Damage &d : damages) {
        // Compiled anew for each row, because the damage is written into the program itself and
        // would otherwise add up.
        Compiled r("ab");
        r.re->program[d.at] = (char)d.value;
        // Set to a nonzero value again, so that the 0 expected below proves that a failing run
        // still stores "no match". The text contains "ab" and would match with an intact program.
        ok = 5;
        auto e = gentest::run_captured([&] { return gen__regexp_exec(r.re, "xab", &ok); });
        EXPECT_EQ(e.status, GEN_REGEXP_INTERNAL) << d.at;
        EXPECT_EQ(ok, 0);
        EXPECT_NE(e.err.find(d.line), std::string::npos) << e.err;
    }
}

// Runs the body once with each matcher: backtracking with marks (short
// texts) and breadth-first (long texts; forced with a limit of 0).
class RegexpEngines : public ::testing::TestWithParam<bool> {
protected:
    // The setter returns the previous limit. Its argument is evaluated before the assignment, so
    // old_ first supplies the limit for the backtracking run and afterwards holds the value that
    // TearDown puts back.
    void SetUp() override { old_ = gen_regexp_backtrack_limit(GetParam() ? old_ : 0); }
    void TearDown() override { gen_regexp_backtrack_limit(old_); }
    // 32 MiB as the limit for the backtracking parameter; after SetUp it holds the limit that was
    // in force before the test.
    size_t old_ = (size_t)32 << 20;
};
INSTANTIATE_TEST_SUITE_P(BothMatchers, RegexpEngines, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Backtracking" : "BreadthFirst"; });

TEST_P(RegexpEngines, ExecCases)
{
    check_exec_cases();
}

TEST_P(RegexpEngines, SameResultsAsBacktrackingOverTheProgram)
{
    // Random expressions over a small alphabet against random texts.
    std::mt19937 rng(12345);
    const char atoms[][8] = {"a", "b", "ab", ".", "[ab]", "[^a]", "(a)", "(b|a)", "(ab|a)", "c"};
    // The empty entry appears twice, so two pieces in five carry no repetition.
    const char reps[][2] = {"", "", "*", "+", "?"};
    int compared = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string expr;
        int pieces = 1 + (int)(rng() % 4);
        for (int i = 0; i < pieces; ++i) {
            std::string a = atoms[rng() % 10];
            // One piece in five gets an extra group with its own repetition inside, which produces
            // nested groups such as "((b|a)+)*".
            if (rng() % 5 == 0)
                a = "(" + a + std::string(reps[rng() % 5]) + ")";
            expr += a + reps[rng() % 5];
            if (rng() % 7 == 0)
                expr += "|";
        }
        if (rng() % 6 == 0)
            expr = "^" + expr;
        if (rng() % 6 == 0)
            expr += "$";
        std::string text;
        // Texts have 0 to 8 bytes, which keeps the recursion and the backtracking of the reference
        // small.
        int n = (int)(rng() % 9);
        for (int i = 0; i < n; ++i)
            text += "abc"[rng() % 3];
        gen_regexp *re = nullptr;
        gentest::FdCapture quiet(2);
        // Many random expressions are illegal, for example a repetition whose operand could be
        // empty. They are skipped, and no program exists then that would need freeing.
        if (gen__regexp_comp(expr.c_str(), &re) != 0)
            continue;
        // Ends the capture before matching, so that messages of the matcher itself are not
        // swallowed.
        quiet.stop();
        Reference ref;
        EXPECT_EQ(run(re, text.c_str()), ref.exec(re, text.c_str())) << expr << " on " << text;
        ++compared;
        GEN_FREE(re);
    }
    // Guards against a hollow pass: if the compiler began to reject most expressions, the loop
    // would compare little and still succeed. More than half of the 3000 rounds must reach the
    // comparison.
    EXPECT_GT(compared, 1500);
}

TEST_P(RegexpEngines, PathologicalInputsFinish)
{
    // Nested repetition: a backtracking matcher takes 2^30 steps here.
    std::string as(30, 'a');
    // The "b" that the pattern needs never comes, so a naive matcher would try each way of
    // splitting the 30 letters between the two repetitions before giving up.
    EXPECT_EQ(match("(a+)+b", as.c_str()), "-");
    EXPECT_EQ(match("(a|aa)+$", (as + "b").c_str()), "-");
    // A megabyte of repetitions: no recursion depth grows with the text.
    std::string big;
    for (int i = 0; i < (1 << 19); ++i)
        big += "ab";
    // 2^19 copies of "ab" make 1048576 bytes, and group 1 must report the last copy, the final two
    // bytes.
    EXPECT_EQ(match("(ab)*", big.c_str()), "0-1048576 1:1048574-1048576");
    EXPECT_EQ(match("^(a|b)*$", big.c_str()), "0-1048576 1:1048575-1048576");
}

TEST_P(RegexpEngines, MultibyteStepsByCharacter)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.SJIS");
    // 0x95 0x5C is one character whose second byte is '\'; 0x83 0x41 one
    // whose second byte is 'A'.
    EXPECT_EQ(match("A", "\x83\x41" "A"), "2-3");  // never the trail byte
    // The dot takes the whole two-byte character, and positions count bytes, so the match is 0-3
    // and not 0-2.
    EXPECT_EQ(match(".A", "\x83\x41" "A"), "0-3");
    EXPECT_EQ(match("\x95\x5C+", "x\x95\x5C\x95\x5C"), "1-5");  // the repetition takes the character
    EXPECT_EQ(match("[\x83\x41]", "x\x83\x42"), "1-3");  // a set tests the first byte
    EXPECT_EQ(match("a\x95\x5C" "b", "a\x95\x5C" "b"), "0-4");   // '\' as trail byte is no escape
    // The text grows in place, so the array needs room for the added backslash. Only the dot gets
    // one; the trail byte 0x5C is part of a character and stays as it is.
    char s[16] = "\x95\x5C.";
    ASSERT_EQ(gen__regexp_protect_str(s), 0);
    EXPECT_STREQ(s, "\x95\x5C\\.");
}

TEST(RegexpExec, LanguageFlagReadAtEachRun)
{
    // Compiled once in single-byte mode and run in both modes. The result must follow the mode at
    // the time of the run, not the one at compile time, and must change back when the scope below
    // ends.
    Compiled c("A");
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(run(c.re, "\x83\x41" "A"), "1-2");  // single-byte: the trail byte matches
    {
        GENTEST_MULTIBYTE(mb, "ja_JP.SJIS");
        EXPECT_EQ(run(c.re, "\x83\x41" "A"), "2-3");
    }
    EXPECT_EQ(run(c.re, "\x83\x41" "A"), "1-2");
}

/* ------------------------------------------------------ the fast paths */

// Runs expr over each text with the fast paths on and off (and with each
// general matcher) and expects the same positions, groups included.
static void expect_fast_same(const std::string &expr, const std::vector<std::string> &texts,
                             int *compared = nullptr)
{
    gen_regexp *re = nullptr;
    {
        gentest::FdCapture quiet(2);
        // Expressions that do not compile are passed over silently. Callers that depend on
        // coverage pass a counter and check it.
        if (gen__regexp_comp(expr.c_str(), &re) != 0)
            return;
    }
    for (const std::string &text : texts) {
        const int old_fast = gen_regexp_fast_paths(1);
        // Each run overwrites the positions stored in re, so the result is turned into a string
        // before the next matcher starts.
        const std::string fast = run(re, text.c_str());
        gen_regexp_fast_paths(0);
        const std::string general = run(re, text.c_str());
        const size_t old_limit = gen_regexp_backtrack_limit(0);
        // The fast paths are still off here, and the limit of 0 forces the breadth-first matcher,
        // so this is a third independent result.
        const std::string breadth = run(re, text.c_str());
        gen_regexp_backtrack_limit(old_limit);
        // Both settings are global to the matcher; they are put back before the comparisons so
        // that the next text and later tests start from the same state.
        gen_regexp_fast_paths(old_fast);
        EXPECT_EQ(fast, general) << expr << " on " << text;
        EXPECT_EQ(fast, breadth) << expr << " on " << text;
        // Counts texts, not expressions: one expression with three texts adds 3.
        if (compared)
            ++*compared;
    }
    GEN_FREE(re);
}

TEST(RegexpFast, TableOfPatternsSameAsGeneralMatchers)
{
    struct Case { const char *expr, *text, *want; };
    // Several rows deal with anchors inside alternatives. In "^ab|b" the anchor binds only the
    // first one, so "cab" still matches "b" at 2-3; "a$|b" on "ab" must reject the "a" at offset 0
    // and go on to the "b".
    const Case cases[] = {
        {"^[a-z]+_[0-9]+\\.gbr$", "layer_12.gbr", "0-12"},
        {"^[a-z]+_[0-9]+\\.gbr$", "layer_12.gbrx", "-"},
        {"^[a-z]+_[0-9]+\\.gbr$", "jobtop_7_l3.gbr", "-"},
        {"^[a-z]+_[0-9]+\\.gbr$", "Top_7.gbr", "-"},
        {".*top.*", "pcb_top_1", "0-9"},
        {".*top.*", "pcb_bot_1", "-"},
        {".*top.*", "toptop", "0-6"},
        {"(drill|mask|paste|silk|outline)", "jobsilk_12.gbr", "3-7 1:3-7"},
        {"(drill|mask|paste|silk|outline)", "top_12.gbr", "-"},
        {"drill|mask|paste|silk|outline", "xx_outline_mask", "3-10"},
        {"a|ab", "ab", "0-1"},
        {"ab|a", "ab", "0-2"},
        {"^ab|b", "ab", "0-2"},
        {"^ab|b", "cab", "2-3"},
        {"x*", "abc", "0-0"},
        {"x*$", "abxx", "2-4"},
        {"$", "abc", "3-3"},
        {"^$", "a", "-"},
        {"a$|b", "ab", "1-2"},
        {"a$|b", "ba", "0-1"},
        {"a$$", "ba", "1-2"},
        {"$a", "a", "-"},
        {"^^a", "a", "0-1"},
        {"a^", "a", "-"},
        {".*", "abc", "0-3"},
        {"^.*$", "a\nb", "0-3"},
        {"x+y", "xxxz xxy", "5-8"},
        {"a[bc]+d?", "abcbcx", "0-5"},
        {"[^a]+", "aabba", "2-4"},
        {"b+$", "abbab", "4-5"},
        {"ab*c", "xxabcx", "2-5"},
        {"(ab)*", "ababx", "0-4 1:2-4"},
        {"(a|b)*c", "abac", "0-4 1:2-3"},
        {".*(top|bot)", "top_bot", "0-7 1:4-7"},
        {"^(a+)+b", "aaab", "0-4 1:0-3"},
        {"abc", "ababc", "2-5"},
        {"a.c", "a\nc", "0-3"},
        {"a?b", "b", "0-1"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(match(c.expr, c.text), c.want) << c.expr << " on " << c.text;
        // Beyond the fixed expectation, the matchers must also agree on an empty text, a single
        // letter and the text doubled, which moves its end and offers a second place to match.
        expect_fast_same(c.expr, {c.text, "", "a", std::string(c.text) + c.text});
    }
}

TEST(RegexpFast, RandomPatternsSameAsGeneralMatchers)
{
    // Group-free expressions (whose end the automaton gives) and ones with
    // groups (where it only tells whether there is a match), anchored, with
    // a leading ".*", alternations and end anchors.
    std::mt19937 rng(2024);
    const char atoms[][8] = {"a", "b", "ab", ".", "[ab]", "[^a]", "(a)", "(b|a)", "c", "ba", "[bc]"};
    const char reps[][2] = {"", "", "*", "+", "?"};
    int compared = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string expr;
        const bool groups = rng() % 2 == 0;
        int pieces = 1 + (int)(rng() % 5);
        for (int i = 0; i < pieces; ++i) {
            std::string a = atoms[rng() % 11];
            // Takes the parentheses off for group-free expressions. "(a)" becomes "a", but "(b|a)"
            // must become the set "[ab]": a bare "b|a" would split the whole expression, and a
            // following repetition would apply to "a" only.
            if (!groups && a[0] == '(')
                a = a.substr(1, a.size() - 2), a = a.find('|') != std::string::npos ? "[ab]" : a;
            if (groups && rng() % 5 == 0)
                a = "(" + a + std::string(reps[rng() % 5]) + ")";
            expr += a + reps[rng() % 5];
            // Either a plain "|" or one with an end anchor before it. If it follows the last
            // piece, the expression ends in an empty alternative.
            if (rng() % 7 == 0)
                expr += rng() % 2 ? "|" : "$|";
        }
        // The added "^" and ".*" belong to the first alternative only and the "$" to the last, so
        // expressions with mixed anchoring arise as well.
        switch (rng() % 6) {
        case 0: expr = "^" + expr; break;
        case 1: expr = ".*" + expr; break;
        case 2: expr += "$"; break;
        default: break;
        }
        std::vector<std::string> texts;
        for (int k = 0; k < 3; ++k) {
            std::string text;
            int n = (int)(rng() % 12);
            for (int i = 0; i < n; ++i)
                text += "abc"[rng() % 3];
            texts.push_back(text);
        }
        expect_fast_same(expr, texts, &compared);
    }
    // With three texts per expression, more than 2000 of the 4000 expressions must have compiled.
    EXPECT_GT(compared, 6000);
}

TEST(RegexpFast, ManyTextsOverOneAutomatonSameAsGeneralMatchers)
{
    // Many texts per expression, so later ones run over transitions (of one
    // byte and of two) that earlier ones built, and matches end at odd and
    // even offsets, with and without groups.
    const char *exprs[] = {"^[a-z]+_[0-9]+\\.gbr$", ".*top.*", ".*ab", "^(ab)*$", "a[bc]*d",
                           "b+$", "^a.c", "(to|p_)+"};
    std::mt19937 rng(77);
    std::vector<std::string> texts;
    for (int k = 0; k < 300; ++k) {
        std::string text;
        const int n = (int)(rng() % 40);
        for (int i = 0; i < n; ++i)
            text += "abcdtop_0.gbr"[rng() % 13];
        texts.push_back(text);
    }
    // Added by hand so that at least one text fully matches the long anchored pattern, which
    // random texts would rarely do.
    texts.push_back("jobtop_12.gbr");
    int compared = 0;
    for (const char *e : exprs)
        expect_fast_same(e, texts, &compared);
    // Eight expressions times 301 texts. The exact count also proves that each expression
    // compiled, since a rejected one would add nothing.
    EXPECT_EQ(compared, 8 * 301);
}

TEST(RegexpFast, ProgramsTakeTurnsAndAnchorHintChanges)
{
    // The automaton belongs to the program run last: alternating programs,
    // and the anchored hint changed in the record, give their own results.
    Compiled a("b+"), b("^b+"), c(".*b");
    ASSERT_EQ(a.status + b.status + c.status, 0);
    for (int i = 0; i < 3; ++i) {
        // The programs give different answers for the same text: "b+" finds 1-3 in "abba" while
        // "^b+" finds nothing. Transitions left over from the previous program would show up here.
        EXPECT_EQ(run(a.re, "abba"), "1-3");
        EXPECT_EQ(run(b.re, "abba"), "-");
        EXPECT_EQ(run(b.re, "bba"), "0-2");
        EXPECT_EQ(run(c.re, "abbac"), "0-3");
    }
    // The program bytes stay the same and only the hint changes, so whatever is kept between runs
    // has to depend on reganch too and not just on the program.
    a.re->reganch = 1;  // tried at the text start only
    EXPECT_EQ(run(a.re, "abba"), "-");
    EXPECT_EQ(run(a.re, "bba"), "0-2");
    // Switching back must restore the first result, so the anchored state must not survive either.
    a.re->reganch = 0;
    EXPECT_EQ(run(a.re, "abba"), "1-3");
}

TEST(RegexpFast, ManyStatesFallBackWithSameResults)
{
    // The n-th byte from the end is an 'a': the automaton needs 2^n states
    // and gives up, the general matchers answer.
    std::mt19937 rng(99);
    std::vector<std::string> texts;
    for (int k = 0; k < 12; ++k) {
        std::string text;
        for (int i = 0; i < 3000; ++i)
            text += "ab"[rng() % 2];
        texts.push_back(text);
    }
    std::string expr = "[ab]*a";
    // Twelve sets behind the "a" make it the 13th byte from the end. To know whether that byte is
    // an 'a', an automaton has to remember the last 13 bytes, which is 2^13 = 8192 combinations.
    for (int i = 0; i < 12; ++i)
        expr += "[ab]";
    // Three variants: without groups, with a group whose positions must be right as well, and
    // without the end anchor, where the end of the match has to be found too.
    expect_fast_same(expr + "$", texts);
    expect_fast_same("(" + expr + ")$", texts);
    expect_fast_same(expr, texts);
}

TEST(RegexpFast, MultibyteModeSameAsGeneralMatchers)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.SJIS");
    // Plain ASCII texts take the fast paths, others the general matchers.
    const char *exprs[] = {"A", ".A", "\x95\x5C+", "[\x83\x41]", "^[a-z]+_[0-9]+\\.gbr$", ".*top.*",
                           "(drill|mask)", "a\x95\x5C" "b", "\x83", "x\x83\xf9*"};
    for (const char *e : exprs)
        expect_fast_same(e, {"\x83\x41" "A", "xA", "layer_12.gbr", "pcb_top_1", "a\x95\x5C" "b",
                             "x\x95\x5C\x95\x5C", "x\x83\x42", "jobmask_3", "x"});
    EXPECT_EQ(match("A", "\x83\x41" "A"), "2-3");
    EXPECT_EQ(match("A", "xA"), "1-2");
    // The leading ".*" steps over a two-byte character, and the five bytes of the text give 0-5.
    EXPECT_EQ(match(".*top.*", "\x83\x41top"), "0-5");
}

/* -------------------------------------------------------- substitution */

TEST(RegexpSub, Template)
{
    char dest[64];
    {
        Compiled c("b+");
        ASSERT_EQ(run(c.re, "abbc"), "1-3");
        // "&" stands for the whole match. A size of 0 sets no limit, unlike the sizes 4 and 5
        // below, so the caller must provide a buffer that is large enough.
        ASSERT_EQ(gen__regexp_sub(c.re, "<&>", dest, 0), 0);
        EXPECT_STREQ(dest, "<bb>");
        ASSERT_EQ(gen__regexp_sub(c.re, "\\&\\\\x\\5", dest, 0), 0);
        EXPECT_STREQ(dest, "&\\x");
    }
    {
        Compiled c("(b)c");
        ASSERT_EQ(run(c.re, "abc"), "1-3 1:1-2");
        // "\\0" means the whole match, just like "&".
        ASSERT_EQ(gen__regexp_sub(c.re, "\\1-\\0", dest, 0), 0);
        EXPECT_STREQ(dest, "b-bc");
        // A capacity that the result does not fit.
        memset(dest, 'Z', sizeof dest);
        // "b-bc" needs 5 bytes with its terminator. With 4 the call fails but leaves the cut,
        // terminated "b-b"; the buffer was filled with 'Z' before, so the terminator must come
        // from this call.
        auto o = gentest::run_captured([&] { return gen__regexp_sub(c.re, "\\1-\\0", dest, 4); });
        EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);
        EXPECT_STREQ(dest, "b-b");
        gentest::expect_one_report(o.err, "len < dest_size", "gen_regexp.cpp");
        EXPECT_EQ(gen__regexp_sub(c.re, "\\1-\\0", dest, 5), 0);
        EXPECT_STREQ(dest, "b-bc");
    }
    {
        Compiled c("b");
        std::string text = "abc";
        ASSERT_EQ(run(c.re, text.c_str()), "1-2");
        // The match positions point into this string, so the substitution reads the text as it is
        // now and meets a zero inside the matched range. Storing a character does not move the
        // buffer, so the pointers stay valid.
        text[1] = '\0';  // the matched text was overwritten
        auto o = gentest::run_captured([&] { return gen__regexp_sub(c.re, "x&", dest, 0); });
        EXPECT_EQ(o.status, GEN_REGEXP_BAD_MATCH);
        EXPECT_NE(o.err.find("gen_regexp: damaged match string\n"), std::string::npos);
        c.re->program[0] = 0;
        o = gentest::run_captured([&] { return gen__regexp_sub(c.re, "x&", dest, 0); });
        EXPECT_EQ(o.status, GEN_REGEXP_BAD_PROGRAM);
        EXPECT_NE(o.err.find("gen_regexp: damaged regexp fed to regsub\n"), std::string::npos);
        // Puts the magic byte back, so that the next failure comes from the null template and not
        // from the damaged program.
        c.re->program[0] = (char)156;
        o = gentest::run_captured([&] { return gen__regexp_sub(c.re, nullptr, dest, 0); });
        EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);
        EXPECT_NE(o.err.find("gen_regexp: NULL parm to regsub\n"), std::string::npos);
    }
}

TEST(RegexpGet, GroupsAndLimits)
{
    Compiled c("(a)(b)?c");
    const char *text = "xac";
    ASSERT_EQ(run(c.re, text), "1-3 1:1-2");
    char dest[8] = "junk";
    EXPECT_EQ(gen__regexp_get(c.re, text, 0, dest, sizeof dest), 0);
    EXPECT_STREQ(dest, "ac");
    EXPECT_EQ(gen__regexp_get(c.re, text, 1, dest, sizeof dest), 0);
    EXPECT_STREQ(dest, "a");
    // Group 2 took no part in the match, which is no error: the result is an empty string, and it
    // has to replace the "a" left in dest by the previous call.
    EXPECT_EQ(gen__regexp_get(c.re, text, 2, dest, sizeof dest), 0);
    EXPECT_STREQ(dest, "");
    // The check wants the length to be less than dest_size - 1. For "ac" with size 3 that is 2 < 2
    // and fails; size 4 would be the smallest accepted.
    auto o = gentest::run_captured([&] { return gen__regexp_get(c.re, text, 0, dest, 3); });
    EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);
    gentest::expect_one_report(
        o.err, "prog->endp[num_subexp] - prog->startp[num_subexp] < dest_size-1", "gen_regexp.cpp");
    // The values just outside the valid group numbers 0 to 9.
    for (int n : {-1, 10}) {
        o = gentest::run_captured([&] { return gen__regexp_get(c.re, text, n, dest, 8); });
        EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);
        gentest::expect_one_report(o.err,
                                   "((ullong)(prog) > 1000) && ((ullong)(source) > 1000) && "
                                   "((ullong)(dest) > 1000) && num_subexp >= 0 && num_subexp < 10",
                                   "gen_regexp.cpp");
    }
}

/* ------------------------------------------------------------ helpers */

TEST(RegexpText, SpecialProtectParenthesize)
{
    // Starts at 1 because strchr would find the terminating zero for 0 and report it as a special
    // character.
    for (int c = 1; c < 256; ++c) {
        int sp = -1;
        ASSERT_EQ(gen__regexp_special_char((char)c, &sp), 0);
        // Comparing an int with a bool demands exactly 1 or 0, so neither another nonzero value
        // nor the untouched -1 would pass.
        EXPECT_EQ(sp, strchr("$()*+.?[\\]^|", c) != nullptr) << c;
    }
    char s[32] = "a.b*c";
    ASSERT_EQ(gen__regexp_protect_str(s), 0);
    EXPECT_STREQ(s, "a\\.b\\*c");
    // All twelve special characters double to 24 bytes plus the terminator, because the text is
    // changed in place; the array has room for that.
    char all[40] = "$()*+.?[\\]^|";
    ASSERT_EQ(gen__regexp_protect_str(all), 0);
    // The protected text matches the original literally.
    EXPECT_EQ(match(all, "x$()*+.?[\\]^|"), "1-13");
    char p[16] = "x|y";
    // Works in place as well and needs two more bytes for the parentheses.
    ASSERT_EQ(gen__regexp_parenthesize(p), 0);
    EXPECT_STREQ(p, "(x|y)");
    auto o = gentest::run_captured([] { return gen__regexp_protect_str(nullptr); });
    EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);
    gentest::expect_one_report(o.err, "((ullong)(s) > 1000)", "gen_regexp.cpp");
    o = gentest::run_captured([] { return gen__regexp_parenthesize(nullptr); });
    EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);
}

/* -------------------------------------------------------- file search */

TEST(RegexpFile, FindsUpperCasedWholeLines)
{
    gentest::TempDir dir;
    // Makes a line of 2006 characters with "NEEDLE" in the middle. "XNEEDLEX" is found only if the
    // word and its neighbours on both sides reach the matcher together.
    std::string longline(1000, 'x');
    std::string path = dir.write("f.txt", "first line\nan error here\n" + longline + "NEEDLE" +
                                              longline + "\nlast");
    struct Case { const char *expr; int found; };
    // The file text is lower case, so "ERROR" is found and "error" is not. "^" means the start of
    // a line: "^AN ERROR" matches, "^LINE" does not. "HERE$" finds nothing because a newline
    // follows "here" in the file, while "LAST$" finds the last line, which has none.
    const Case cases[] = {
        {"ERROR", 1}, {"error", 0}, {"^AN ERROR", 1}, {"^ERROR", 0}, {"XNEEDLEX", 1},
        {"HERE$", 0}, {"LAST$", 1}, {"^LINE", 0},
    };
    for (const Case &c : cases) {
        Compiled re(c.expr);
        int found = -1;
        EXPECT_EQ(gen__regexp_find_regexp_in_file(re.re, path.c_str(), &found), 0) << c.expr;
        EXPECT_EQ(found, c.found) << c.expr;
    }
    Compiled re("X");
    int found = -1;
    auto o = gentest::run_captured(
        [&] { return gen__regexp_find_regexp_in_file(re.re, dir.file("missing").c_str(), &found); });
    EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);
    // found was -1 before the call, so the 0 shows that it is set even when the file cannot be
    // opened.
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(gentest::has_report(o.err, "fp != ((void *)0)", "gen_regexp.cpp")) << o.err;
    // A directory opens but cannot be read.
    o = gentest::run_captured(
        [&] { return gen__regexp_find_regexp_in_file(re.re, dir.path().c_str(), &found); });
    EXPECT_EQ(o.status, GEN_REGEXP_INTERNAL);
}

// A character cut by the end of the expression (a Shift_JIS lead byte
// alone) never matches half a character of the text, in either matcher.
TEST(RegexpMultibyte, CutCharactersMatchTheSameInBothMatchers)
{
    GENTEST_MULTIBYTE(mb, "ja_JP.SJIS");
    // The second row expects an empty match at 0: the star covers both bytes before it and takes
    // zero copies. If it repeated only the second byte, the first would have to match and the
    // result would be 0-1.
    struct Case {
        const char *expr, *text;
        int start, end;   // -1: no match
    } cases[] = {
        {"\x83", ".AA\x83" "B", -1, -1},
        {"\x83\xf9*", "\x83", 0, 0},
        {"\x83\x41", "x\x83\x41", 1, 3},
    };
    for (const Case &c : cases) {
        gen_regexp *re = nullptr;
        ASSERT_EQ(gen__regexp_comp(c.expr, &re), 0);
        // The same program runs under both limits; 32 MiB lets the backtracking matcher work and 0
        // forces the breadth-first one.
        for (size_t limit : {(size_t)32 << 20, (size_t)0}) {
            const size_t old = gen_regexp_backtrack_limit(limit);
            int ok = 0;
            EXPECT_EQ(gen__regexp_exec(re, c.text, &ok), 0);
            gen_regexp_backtrack_limit(old);
            // The positions are read only after a match; otherwise -1 stands in, the value the
            // table uses for no match.
            EXPECT_EQ(ok ? (int)(re->startp[0] - c.text) : -1, c.start) << c.expr << " limit " << limit;
            EXPECT_EQ(ok ? (int)(re->endp[0] - c.text) : -1, c.end) << c.expr << " limit " << limit;
        }
        GEN_FREE(re);
    }
}

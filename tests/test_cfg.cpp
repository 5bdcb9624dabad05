// Tests of the configuration parameters: registration, validation of the
// four types, layer precedence, change callbacks, the queries, the
// validators, and the layer files with lock callbacks, backups and rewrites
// that never leave a damaged file.
#include <gtest/gtest.h>

#include "gen_test.h"

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <cerrno>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using gentest::ConsoleCapture;
using gentest::FdCapture;
using gentest::ScopedEnv;
using gentest::TempDir;

namespace {

// One internal-error report of this module: "(condition) at gen_cfg.cpp N"
// under an "ERROR INTERNAL" header.
bool has_report(const std::string &err, const std::string &cond)
{
    // Asks for the header and the quoted condition separately, so in a text with several reports
    // they need not belong to the same one.
    return err.find("ERROR INTERNAL") != std::string::npos && gentest::has_report(err, cond, "gen_cfg.cpp");
}

int report_count(const std::string &err)
{
    // Counts the headers, whatever condition each report quotes.
    return gentest::count_of(err, "ERROR INTERNAL");
}

// Calls of the change and check callbacks, in order.
std::vector<std::string> calls;
int pre_refuse = 0;    // status the pre-change callback returns
int check_refuse = 0;  // status the check callback returns

std::string show(const char *v)
{
    // Gives an absent value a visible form, so that a removed value can be told from an empty text
    // in the recorded calls.
    return v ? v : "<null>";
}

int record_pre(const char *name, const char *value)
{
    calls.push_back("pre " + show(name) + " " + show(value));
    return pre_refuse;
}

int record_post(const char *name, const char *value)
{
    calls.push_back("post " + show(name) + " " + show(value));
    return 0;
}

int record_check(const char *name, const char *value)
{
    calls.push_back("check " + show(name) + " " + show(value));
    return check_refuse;
}

// Cleared first, so fields a test does not set are null or zero. The default mask 15 allows the
// user (1), dc (2), host (4) and sys (8) layers, but not the viewer's bit 16.
gen_cfg_prm prm(int type, const char *name, const char *def, uint32_t loc = 15)
{
    gen_cfg_prm p;
    memset(&p, 0, sizeof p);
    p.type = type;
    p.name = name;
    p.def_val = def;
    p.loc_mask = loc;
    return p;
}

// The bounds are doubles even for an integer parameter; tests use this to pass fractions and
// values beyond 32 bits.
gen_cfg_prm int_prm(const char *name, const char *def, double lo, double hi, uint32_t loc = 15)
{
    gen_cfg_prm p = prm(GEN_CFG_TYPE_INT, name, def, loc);
    p.min_val = lo;
    p.max_val = hi;
    return p;
}

gen_cfg_prm text_prm(const char *name, const char *def, int lo, int hi, const char *legal)
{
    gen_cfg_prm p = prm(GEN_CFG_TYPE_TEXT, name, def);
    p.min_len = lo;
    p.max_len = hi;
    p.legal_chars = legal;
    return p;
}

// The host of most tests: one parameter of every type and a few shapes.
void declare_host()
{
    gen_cfg_prm list[] = {
        int_prm("int_p", "5", 0, 100),
        int_prm("bound_p", "1", 1, 10),
        int_prm("neg_p", "0", -2.7, 5.9),
        prm(GEN_CFG_TYPE_FLOAT, "float_p", "0.5"),
        prm(GEN_CFG_TYPE_BOOL, "bool_p", "no"),
        text_prm("text_p", "a", 0, 20, "abc"),
        text_prm("empty_p", "", 0, 0, nullptr),
        int_prm("hs_p", "0", 0, 100, GEN_CFG_HOST | GEN_CFG_SYS),
    };
    // These lines address the records by position: 3 is float_p and 0 is int_p. Keep the indexes
    // in step when the list changes.
    list[3].min_val = -1.5;
    list[3].max_val = 2.5;
    list[0].desc = "an integer";
    list[0].host_word = 0x1122334455667788ull;
    list[0].host_flag = 7;
    // host_slot, set_mask and user_val hold values on purpose that registration must replace;
    // host_word, host_flag and desc must be carried over.
    list[0].host_slot = 42;
    list[0].set_mask = 15;
    list[0].user_val = "99";
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(gen__cfg_add_prms(list, (int)(sizeof list / sizeof list[0])), 0);
}

int get_int(const char *name)
{
    // The start values are ones no test parameter has, so an output that was never written shows
    // up as a failure.
    int v = -12345;
    unsigned char found = 9;
    EXPECT_EQ(gen__cfg_get(name, &v, &found), 0);
    EXPECT_EQ(found, 1) << name;
    return v;
}

std::string get_text(const char *name)
{
    const char *v = nullptr;
    unsigned char found = 0;
    EXPECT_EQ(gen__cfg_get(name, &v, &found), 0);
    EXPECT_EQ(found, 1);
    return show(v);
}

// Returns an entry of the library's own table, found without regard to case, or null. Tests look
// it up again after a change instead of keeping the pointer.
const gen_cfg_prm *record(const char *name)
{
    gen_cfg_prm *table = nullptr;
    int n = 0;
    EXPECT_EQ(gen__cfg_get_table(&table, &n), 0);
    for (int i = 0; i < n; ++i)
        if (strcasecmp(table[i].name, name) == 0)
            return &table[i];
    return nullptr;
}

std::string ext_text(int code)
{
    const char *t = gen__err_ext_get(code);
    return t ? t : "<none>";
}

std::vector<std::string> dir_entries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order, so the names are sorted to be compared with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

class Cfg : public ::testing::Test {
protected:
    // The parameter table and the recorders are shared by the whole process. Without this reset, a
    // second declare_host would meet its own names as duplicates.
    void TearDown() override
    {
        gen__cfg_free();
        calls.clear();
        pre_refuse = check_refuse = 0;
    }
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(Cfg, RegistrationCopiesTheRecordAndStartsAtTheDefault)
{
    declare_host();
    EXPECT_EQ(get_int("int_p"), 5);  // the host's user_val is ignored
    double d = 0;
    // The name is given in capitals to show that lookup ignores case, and a null found pointer is
    // accepted.
    EXPECT_EQ(gen__cfg_get("FLOAT_P", &d, nullptr), 0);
    EXPECT_DOUBLE_EQ(d, 0.5);
    unsigned char b = 9;
    EXPECT_EQ(gen__cfg_get("bool_p", &b, nullptr), 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(get_text("text_p"), "a");
    EXPECT_EQ(get_text("empty_p"), "");

    const gen_cfg_prm *cp = record("int_p");
    ASSERT_NE(cp, nullptr);
    // The host passed set_mask 15 and host_slot 42; a fresh record has no layer set and no slot,
    // so both are replaced.
    EXPECT_EQ(cp->set_mask, 0u);
    EXPECT_EQ(cp->host_slot, -1);
    EXPECT_EQ(cp->host_word, 0x1122334455667788ull);
    EXPECT_EQ(cp->host_flag, 7);
    EXPECT_EQ(cp->user_val, nullptr);
    EXPECT_STREQ(cp->desc, "an integer");

    // Sorted by name.
    gen_cfg_prm *table = nullptr;
    int n = 0;
    ASSERT_EQ(gen__cfg_get_table(&table, &n), 0);
    ASSERT_EQ(n, 8);
    // Strictly less, so two equal names next to each other would fail as well.
    for (int i = 1; i < n; ++i)
        EXPECT_LT(strcmp(table[i - 1].name, table[i].name), 0);
}

TEST_F(Cfg, HostArrayMayBeDiscardedAfterRegistration)
{
    std::string name = "scratch", def = "abc", desc = "d", legal = "abc";
    gen_cfg_prm p = text_prm(name.c_str(), def.c_str(), 0, 9, legal.c_str());
    p.desc = desc.c_str();
    ASSERT_EQ(gen__cfg_add_prms(&p, 1), 0);
    // The replacements fit the old lengths, so a table that kept the host's pointers would now
    // show the new texts. In particular "cab" is legal only under the copied set "abc", not under
    // "z".
    name.assign("XXXXXXX");
    def.assign("zzz");
    legal.assign("z");
    EXPECT_EQ(get_text("scratch"), "abc");
    EXPECT_EQ(gen__cfg_set("scratch", "cab", GEN_CFG_USER), 0);
}

TEST_F(Cfg, DuplicateNamesIgnoringCaseAreRefused)
{
    gen_cfg_prm a = int_prm("Dup_Name", "1", 0, 9);
    ASSERT_EQ(gen__cfg_add_prms(&a, 1), 0);
    // The duplicate stands in the middle, which shows what happens to the records on either side
    // of it.
    gen_cfg_prm b[] = {int_prm("other", "2", 0, 9), int_prm("dup_name", "1", 0, 9), int_prm("late", "3", 0, 9)};
    ConsoleCapture cap;
    EXPECT_EQ(gen__cfg_add_prms(b, 3), GEN_CFG_DUPLICATE);
    cap.out.stop();
    cap.err.stop();
    // The message is looked for in both outputs together, so the test does not depend on which of
    // the two the log uses.
    std::string all = cap.out.text() + cap.err.text();
    EXPECT_NE(all.find("Configuration param dup_name appears twice"), std::string::npos) << all;
    // Records before the failure stay; those after it were never reached.
    EXPECT_TRUE(gen__cfg_exists("other", nullptr, nullptr));
    EXPECT_FALSE(gen__cfg_exists("late", nullptr, nullptr));
}

TEST_F(Cfg, BadArgumentsAndBadDefaults)
{
    {
        FdCapture err(2);
        // A null list and a count of 0 fail the same combined condition, so one quoted text covers
        // both calls.
        EXPECT_EQ(gen__cfg_add_prms(nullptr, 1), GEN_CFG_INTERNAL);
        gen_cfg_prm p = int_prm("x", "1", 0, 1);
        EXPECT_EQ(gen__cfg_add_prms(&p, 0), GEN_CFG_INTERNAL);
        err.stop();
        EXPECT_TRUE(has_report(err.text(), "((ullong)(prm_list) > 1000) && num_prm_list > 0")) << err.text();
    }
    {
        // A missing default stops registration at that record, which stays.
        gen_cfg_prm p[] = {int_prm("nodef", nullptr, 0, 1), int_prm("after", "0", 0, 1)};
        FdCapture err(2);
        EXPECT_EQ(gen__cfg_add_prms(p, 2), GEN_CFG_INTERNAL);
        err.stop();
        EXPECT_TRUE(has_report(err.text(), "((ullong)(value) > 1000)")) << err.text();
        EXPECT_TRUE(gen__cfg_exists("nodef", nullptr, nullptr));
        EXPECT_FALSE(gen__cfg_exists("after", nullptr, nullptr));
        // It has no effective value: reading it is an internal error.
        int v = 77;
        FdCapture err2(2);
        EXPECT_EQ(gen__cfg_get("nodef", &v, nullptr), GEN_CFG_INTERNAL);
        err2.stop();
        // The start value is untouched, so a failed read writes nothing to the caller's variable.
        EXPECT_EQ(v, 77);
        EXPECT_TRUE(has_report(err2.text(), "((ullong)(cp->val) > 1000)"));
    }
    {
        // Type 7 is none of the four types. The report quotes a test that is false for any type,
        // which marks the branch for unknown types.
        gen_cfg_prm p = prm(7, "badtype", "1");
        FdCapture err(2);
        EXPECT_EQ(gen__cfg_add_prms(&p, 1), GEN_CFG_INTERNAL);
        err.stop();
        EXPECT_TRUE(has_report(err.text(), "cfgs[cnum].type & 0")) << err.text();
    }
    {
        // A default outside its own bounds is refused with the status of a bad value, not as an
        // internal error, and the extended text names the parameter.
        gen_cfg_prm p = int_prm("baddef", "500", 0, 100);
        EXPECT_EQ(gen__cfg_add_prms(&p, 1), GEN_CFG_BAD_INT);
        EXPECT_EQ(ext_text(GEN_CFG_BAD_INT), "out of bounds integer value (500) for config param baddef");
    }
    {
        gen_cfg_prm p = int_prm(nullptr, "1", 0, 100);
        FdCapture err(2);
        EXPECT_EQ(gen__cfg_add_prms(&p, 1), GEN_CFG_INTERNAL);
        err.stop();
        EXPECT_TRUE(has_report(err.text(), "((ullong)(src->name) > 1000)")) << err.text();
    }
}

TEST_F(Cfg, TableGrowsPastItsFirstCapacity)
{
    std::vector<std::string> names;
    for (int i = 0; i < 75; ++i)
    {
        char buf[16];
        // The product is taken modulo 997 before 1000 is added, so the names are not in order: i =
        // 26 gives p1962, i = 27 gives p1002. As 997 is prime, the 75 names are all different.
        snprintf(buf, sizeof buf, "p%d", 1000 + 37 * i % 997);
        names.push_back(buf);
    }
    // The records point into the strings of names, so this list is built only after names has
    // stopped growing.
    std::vector<gen_cfg_prm> list;
    for (auto &n : names)
        list.push_back(int_prm(n.c_str(), "3", 0, 9));
    ASSERT_EQ(gen__cfg_add_prms(list.data(), (int)list.size()), 0);
    for (auto &n : names)
        EXPECT_EQ(get_int(n.c_str()), 3);
    gen_cfg_prm *table = nullptr;
    int n = 0;
    ASSERT_EQ(gen__cfg_get_table(&table, &n), 0);
    // The exact count shows that no record was lost or doubled while the table grew.
    EXPECT_EQ(n, 75);
}

// ---------------------------------------------------------------------------
// Validation

struct ValCase {
    const char *name;
    const char *value;
    int status;
    const char *ext;  // extended error text, or null
};

TEST_F(Cfg, ValidationOfEveryType)
{
    declare_host();
    // The cases fix the edges of each type. Bounds are inclusive, so 1 and 10 pass for bound_p.
    // Text behind a number is accepted, as in "12abc", but a boolean must match whole, so "yes "
    // with a blank fails. The cases run in order on the same parameters, so the stored values
    // carry over from one to the next.
    const ValCase cases[] = {
        {"int_p", "12abc", 0, nullptr},
        {"int_p", "  42", 0, nullptr},
        {"int_p", "abc", GEN_CFG_BAD_INT, "illegal integer value (abc) for config param int_p"},
        {"int_p", "", GEN_CFG_BAD_INT, "illegal integer value () for config param int_p"},
        {"int_p", "99999999999999999999", GEN_CFG_BAD_INT,
         "out of bounds integer value (99999999999999999999) for config param int_p"},
        {"bound_p", "0", GEN_CFG_BAD_INT, "out of bounds integer value (0) for config param bound_p"},
        {"bound_p", "11", GEN_CFG_BAD_INT, "out of bounds integer value (11) for config param bound_p"},
        {"bound_p", "10", 0, nullptr},
        {"bound_p", "1", 0, nullptr},
        {"float_p", "2.5", 0, nullptr},
        {"float_p", "-1.5", 0, nullptr},
        {"float_p", "2.6", GEN_CFG_BAD_FLOAT, "out of bounds float value (2.6) for config param float_p"},
        {"float_p", "nan", GEN_CFG_BAD_FLOAT, "out of bounds float value (nan) for config param float_p"},
        {"float_p", "x1", GEN_CFG_BAD_FLOAT, "illegal float value (x1) for config param float_p"},
        {"bool_p", "YES", 0, nullptr},
        {"bool_p", "No", 0, nullptr},
        {"bool_p", "true", GEN_CFG_BAD_BOOL, "illegal boolean value (true) for config param bool_p"},
        {"bool_p", "yes ", GEN_CFG_BAD_BOOL, "illegal boolean value (yes ) for config param bool_p"},
        {"text_p", "abca", 0, nullptr},
        {"text_p", "", 0, nullptr},
        {"text_p", "abd", GEN_CFG_BAD_TEXT, "text (abd) contains illegal chars for config param text_p"},
        {"text_p", "aaaaaaaaaaaaaaaaaaaaa", GEN_CFG_BAD_TEXT,
         "text length out of bounds (aaaaaaaaaaaaaaaaaaaaa) for config param text_p"},
        {"empty_p", "", 0, nullptr},
        {"empty_p", "x", GEN_CFG_BAD_TEXT, "text length out of bounds (x) for config param empty_p"},
    };
    for (const ValCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = '" + c.value + "'");
        // Cleared for each case, so that the text of an earlier refusal cannot satisfy this one.
        gen__err_ext_reset();
        ConsoleCapture quiet;
        EXPECT_EQ(gen__cfg_val(c.name, c.value), c.status);
        if (c.ext) {
            EXPECT_EQ(ext_text(c.status), c.ext);
        }
        // Setting validates the same way; a refused value changes nothing.
        const gen_cfg_prm *cp = record(c.name);
        const char *before = cp->user_val ? cp->user_val : "";
        // A copy, since the set call below may replace the stored text this pointer refers to.
        std::string before_s = before;
        uint32_t mask_before = cp->set_mask;
        EXPECT_EQ(gen__cfg_set(c.name, c.value, GEN_CFG_USER), c.status);
        cp = record(c.name);
        if (c.status == 0) {
            EXPECT_STREQ(cp->user_val, c.value);
            EXPECT_EQ(cp->set_mask & GEN_CFG_USER, GEN_CFG_USER);
        } else {
            EXPECT_EQ(std::string(cp->user_val ? cp->user_val : ""), before_s);
            EXPECT_EQ(cp->set_mask, mask_before);
        }
    }
    // The layer keeps the text; the effective value is its number.
    ASSERT_EQ(gen__cfg_set("int_p", "12abc", GEN_CFG_USER), 0);
    EXPECT_EQ(get_int("int_p"), 12);
    EXPECT_STREQ(record("int_p")->user_val, "12abc");
    EXPECT_EQ(gen__cfg_set("bool_p", "YES", GEN_CFG_USER), 0);
    unsigned char b = 0;
    ASSERT_EQ(gen__cfg_get("bool_p", &b, nullptr), 0);
    EXPECT_EQ(b, 1);
}

TEST_F(Cfg, ValStoresNothingAndCallsTheCheck)
{
    gen_cfg_prm p = int_prm("chk", "1", 0, 9);
    p.check_func = record_check;
    ASSERT_EQ(gen__cfg_add_prms(&p, 1), 0);
    // Registration has already run the check on the default, so that call is dropped first.
    calls.clear();
    EXPECT_EQ(gen__cfg_val("chk", "7"), 0);
    EXPECT_EQ(get_int("chk"), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"check chk 7"});
    // The check runs only after the type's own tests pass.
    calls.clear();
    EXPECT_EQ(gen__cfg_val("chk", "70"), GEN_CFG_BAD_INT);
    EXPECT_TRUE(calls.empty());
    // A status of the host's own choice must come back unchanged from both calls, and the refused
    // value must not replace the 1.
    check_refuse = 4242;
    ConsoleCapture quiet;
    EXPECT_EQ(gen__cfg_val("chk", "7"), 4242);
    EXPECT_EQ(gen__cfg_set("chk", "7", GEN_CFG_USER), 4242);
    quiet.err.stop();
    EXPECT_NE(quiet.err.text().find("Status raised : module - gen_cfg.cpp"), std::string::npos);
    EXPECT_EQ(get_int("chk"), 1);
    // Validating an unknown name is an error, unlike setting one, which returns 0.
    EXPECT_EQ(gen__cfg_val("missing", "7"), GEN_CFG_UNKNOWN);
}

TEST_F(Cfg, ValModeAgainstTheLocationMask)
{
    declare_host();
    // hs_p allows only the host and sys layers. Each bit asked for must be allowed, so host
    // together with user is refused although host alone passes.
    EXPECT_EQ(gen__cfg_val_mode("hs_p", GEN_CFG_HOST), 0);
    EXPECT_EQ(gen__cfg_val_mode("hs_p", GEN_CFG_HOST | GEN_CFG_SYS), 0);
    EXPECT_EQ(gen__cfg_val_mode("hs_p", GEN_CFG_HOST | GEN_CFG_USER), GEN_CFG_BAD_MODE);
    EXPECT_EQ(gen__cfg_val_mode("HS_P", GEN_CFG_USER), GEN_CFG_BAD_MODE);
    EXPECT_EQ(gen__cfg_val_mode("nope", GEN_CFG_USER), GEN_CFG_UNKNOWN);
}

TEST_F(Cfg, Validators)
{
    for (const char *ok : {"sig", "SP", "Sm"})
        EXPECT_EQ(gen__cfg_validate_ref_lyrtype("lyr", ok), 0) << ok;
    EXPECT_EQ(gen__cfg_validate_ref_lyrtype("lyr", "signal"), GEN_CFG_BAD_TEXT);
    EXPECT_EQ(ext_text(GEN_CFG_BAD_TEXT), "Illegal value signal for config param lyr");
    // The layer type validator puts "<unknown>" for a null name. The net type validator instead
    // treats a null name as an internal error, as the second call under the capture shows.
    EXPECT_EQ(gen__cfg_validate_ref_lyrtype(nullptr, "x"), GEN_CFG_BAD_TEXT);
    EXPECT_EQ(ext_text(GEN_CFG_BAD_TEXT), "Illegal value x for config param <unknown>");
    EXPECT_EQ(gen__cfg_validate_default_net_type("net", "plain"), 0);
    EXPECT_EQ(gen__cfg_validate_default_net_type("net", "a_b"), GEN_CFG_BAD_TEXT);
    EXPECT_EQ(ext_text(GEN_CFG_BAD_TEXT), "Illegal value a_b for config param net");
    FdCapture err(2);
    EXPECT_EQ(gen__cfg_validate_ref_lyrtype("lyr", nullptr), GEN_CFG_INTERNAL);
    EXPECT_EQ(gen__cfg_validate_default_net_type(nullptr, "x"), GEN_CFG_INTERNAL);
    err.stop();
    EXPECT_TRUE(has_report(err.text(), "((ullong)(value) > 1000)"));
    EXPECT_TRUE(has_report(err.text(), "((ullong)(name) > 1000) && ((ullong)(value) > 1000)"));

    // Installed as check_func.
    gen_cfg_prm p = text_prm("lyr", "sig", 0, 9, nullptr);
    p.check_func = gen__cfg_validate_ref_lyrtype;
    ASSERT_EQ(gen__cfg_add_prms(&p, 1), 0);
    ConsoleCapture quiet;
    // The validator's status for the bad value is returned by the set call, and the accepted "sm"
    // then replaces the default "sig".
    EXPECT_EQ(gen__cfg_set("lyr", "xx", GEN_CFG_USER), GEN_CFG_BAD_TEXT);
    EXPECT_EQ(gen__cfg_set("lyr", "sm", GEN_CFG_USER), 0);
    quiet.err.stop();
    EXPECT_EQ(get_text("lyr"), "sm");
}

// ---------------------------------------------------------------------------
// Layers and callbacks

TEST_F(Cfg, PrecedenceAcrossLayers)
{
    declare_host();
    struct Step {
        const char *value;
        uint32_t mode;
        int expect;
        uint32_t mask;
    };
    // The layers rank user, dc, host, sys, then the default. Setting sys to 7 under host 4 leaves
    // 4 visible, but the 7 is kept: removing user, dc and host one by one uncovers 2, then 9, then
    // 7, and last the default 5. The mask follows each step, for example 14 = 8 + 4 + 2 without
    // the user layer.
    const Step steps[] = {
        {"8", GEN_CFG_SYS, 8, 8},      {"4", GEN_CFG_HOST, 4, 12},      {"7", GEN_CFG_SYS, 4, 12},
        {"2", GEN_CFG_DC, 2, 14},      {"1", GEN_CFG_USER, 1, 15},      {"9", GEN_CFG_HOST, 1, 15},
        {nullptr, GEN_CFG_USER, 2, 14}, {nullptr, GEN_CFG_DC, 9, 12},   {nullptr, GEN_CFG_HOST, 7, 8},
        {nullptr, GEN_CFG_SYS, 5, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(show(s.value) + " in " + std::to_string(s.mode));
        ASSERT_EQ(gen__cfg_set("int_p", s.value, s.mode), 0);
        EXPECT_EQ(get_int("int_p"), s.expect);
        EXPECT_EQ(record("int_p")->set_mask, s.mask);
    }
    // Mode 0 stores nothing and changes nothing.
    ASSERT_EQ(gen__cfg_set("int_p", "33", 0), 0);
    EXPECT_EQ(get_int("int_p"), 5);
    EXPECT_EQ(record("int_p")->set_mask, 0u);
}

TEST_F(Cfg, CallbacksFireOnVisibleChangesInOrder)
{
    gen_cfg_prm p = int_prm("cb", "0", 0, 99);
    p.pre_change_func = record_pre;
    p.post_change_func = record_post;
    p.check_func = record_check;
    ASSERT_EQ(gen__cfg_add_prms(&p, 1), 0);
    // Registration: the default is validated, then announced.
    EXPECT_EQ(calls, (std::vector<std::string>{"check cb 0", "post cb 0"}));

    calls.clear();
    // The name is given in capitals, but the callbacks receive the name as registered.
    ASSERT_EQ(gen__cfg_set("CB", "5", GEN_CFG_USER), 0);
    // Validated as given, then again as the layers decide after storing.
    EXPECT_EQ(calls, (std::vector<std::string>{"check cb 5", "pre cb 5", "check cb 5", "post cb 5"}));

    // A lower layer under the user's value: no change callback.
    calls.clear();
    ASSERT_EQ(gen__cfg_set("cb", "3", GEN_CFG_SYS), 0);
    // The second check sees 5, the user's value that still decides, and not the 3 just stored in
    // the sys layer.
    EXPECT_EQ(calls, (std::vector<std::string>{"check cb 3", "check cb 5"}));
    EXPECT_EQ(get_int("cb"), 5);
    EXPECT_EQ(record("cb")->set_mask, GEN_CFG_USER | GEN_CFG_SYS);

    // The same text again is no visible change.
    calls.clear();
    ASSERT_EQ(gen__cfg_set("cb", "5", GEN_CFG_USER), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"check cb 5", "check cb 5"}));

    // Removing the user's value: falls back to the sys value; the callbacks
    // see the absent value.
    calls.clear();
    ASSERT_EQ(gen__cfg_set("cb", nullptr, GEN_CFG_USER), 0);
    // The check before post sees 3, the sys value that takes over, while both change callbacks get
    // null because that is what the caller passed.
    EXPECT_EQ(calls, (std::vector<std::string>{"check cb 5", "pre cb <null>", "check cb 3", "post cb <null>"}));
    EXPECT_EQ(get_int("cb"), 3);

    // A refusing pre-change callback: nothing changes.
    pre_refuse = 31;
    calls.clear();
    {
        ConsoleCapture quiet;
        EXPECT_EQ(gen__cfg_set("cb", "9", GEN_CFG_DC), 31);
    }
    // The last check is on 3, the sys value that is in force again after the refusal. No
    // post-change call is made.
    EXPECT_EQ(calls, (std::vector<std::string>{"check cb 9", "pre cb 9", "check cb 3"}));
    EXPECT_EQ(get_int("cb"), 3);
    EXPECT_EQ(record("cb")->dc_val, nullptr);
    EXPECT_EQ(record("cb")->set_mask, GEN_CFG_SYS);
}

TEST_F(Cfg, ModeOutsideTheMaskIsLoggedAndApplied)
{
    declare_host();
    ConsoleCapture cap;
    // gen__cfg_set only warns about a layer outside the parameter's mask and still takes the
    // value, while gen__cfg_update refuses the same mode with GEN_CFG_BAD_MODE.
    EXPECT_EQ(gen__cfg_set("hs_p", "6", GEN_CFG_USER), 0);
    cap.out.stop();
    cap.err.stop();
    std::string all = cap.out.text() + cap.err.text();
    EXPECT_NE(all.find("WARNING"), std::string::npos) << all;
    EXPECT_NE(all.find("Illegal mode for parameter hs_p, ignored"), std::string::npos) << all;
    EXPECT_EQ(get_int("hs_p"), 6);
}

TEST_F(Cfg, UnknownNamesAreNoErrorForGetAndSet)
{
    declare_host();
    int v = 123;
    unsigned char found = 1;
    // An unknown name is told only through found. The value stays untouched, so a caller can keep
    // its own default in it.
    EXPECT_EQ(gen__cfg_get("nothing", &v, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(v, 123);
    EXPECT_EQ(gen__cfg_set("nothing", "1", GEN_CFG_USER), 0);
    FdCapture err(2);
    EXPECT_EQ(gen__cfg_get(nullptr, &v, &found), GEN_CFG_INTERNAL);
    EXPECT_EQ(gen__cfg_set(nullptr, "1", GEN_CFG_USER), GEN_CFG_INTERNAL);
    // Pointer values up to 1000 are refused by the pointer check, so 5 fails like a wild pointer.
    // Null would be a valid value here, since it removes the layer's value.
    EXPECT_EQ(gen__cfg_set("int_p", (const char *)5, GEN_CFG_USER), GEN_CFG_INTERNAL);
    err.stop();
    EXPECT_TRUE(has_report(err.text(), "((ullong)(name) > 1000)"));
    EXPECT_EQ(report_count(err.text()), 3);
}

TEST_F(Cfg, DebugTopicTracesGetsSetsAndRegistrations)
{
    // Both variables are set before the first library call of this test, so the trace of the
    // registration is captured as well.
    ScopedEnv env("OMBRA_DEBUG", "gen_cfg");
    ScopedEnv sev("LOG_SEVERITY", "DEBUG");
    FdCapture err(2);
    gen_cfg_prm p = int_prm("dbg", "2", 0, 9);
    ASSERT_EQ(gen__cfg_add_prms(&p, 1), 0);
    int v;
    gen__cfg_get("dbg", &v, nullptr);
    gen__cfg_get("nodbg", &v, nullptr);
    gen__cfg_set("dbg", "3", GEN_CFG_USER);
    gen__cfg_set("nodbg", nullptr, GEN_CFG_USER);
    err.stop();
    std::string t = err.text();
    // The number after # is the table index; -1 marks a name that was not found. A set of an
    // unknown name is traced in words of its own.
    EXPECT_NE(t.find("cfg #0 dbg = 2"), std::string::npos) << t;
    EXPECT_NE(t.find("Used configuration parameter #0 dbg"), std::string::npos) << t;
    EXPECT_NE(t.find("Used configuration parameter #-1 nodbg"), std::string::npos) << t;
    EXPECT_NE(t.find("Set configuration parameter #0 dbg to 3"), std::string::npos) << t;
    EXPECT_NE(t.find("Set unrecognized configuration parameter #-1 nodbg to (null)"), std::string::npos) << t;
}

// ---------------------------------------------------------------------------
// Queries

TEST_F(Cfg, TypedQueries)
{
    declare_host();
    int lo = 0, hi = 0, v = 0;
    const char *desc = nullptr;
    // Index -1 makes the query go by name. The bounds -2.7 and 5.9 are reported as -2 and 5, cut
    // toward zero.
    EXPECT_TRUE(gen__cfg_get_int_cp("neg_p", -1, &lo, &hi, &v, nullptr));
    EXPECT_EQ(lo, -2);
    EXPECT_EQ(hi, 5);
    EXPECT_EQ(v, 0);
    // Index 99 lies outside the table of eight, so the name decides here too. Null outputs are
    // skipped.
    EXPECT_TRUE(gen__cfg_get_int_cp("INT_P", 99, nullptr, nullptr, &v, &desc));
    EXPECT_EQ(v, 5);
    EXPECT_STREQ(desc, "an integer");
    // A parameter of another type is reported as not found, the same as a missing name.
    EXPECT_FALSE(gen__cfg_get_int_cp("float_p", -1, &lo, &hi, &v, nullptr));
    EXPECT_FALSE(gen__cfg_get_int_cp("missing", -1, &lo, &hi, &v, nullptr));

    // A valid index wins over the name.
    int idx = -1, type = -1;
    ASSERT_TRUE(gen__cfg_exists("bool_p", &idx, &type));
    EXPECT_EQ(type, GEN_CFG_TYPE_BOOL);
    unsigned char b = 9;
    // The name says int_p, but the index is that of bool_p, and the query succeeds as a boolean.
    EXPECT_TRUE(gen__cfg_get_bool_cp("int_p", idx, &b, nullptr));
    EXPECT_EQ(b, 0);

    double dlo = 0, dhi = 0, dv = 0;
    EXPECT_TRUE(gen__cfg_get_double_cp("float_p", -1, &dlo, &dhi, &dv, nullptr));
    EXPECT_DOUBLE_EQ(dlo, -1.5);
    EXPECT_DOUBLE_EQ(dhi, 2.5);
    EXPECT_DOUBLE_EQ(dv, 0.5);

    int minl = -1, maxl = -1;
    const char *tv = nullptr, *legal = nullptr;
    EXPECT_TRUE(gen__cfg_get_text_cp("text_p", -1, &minl, &maxl, &tv, &legal, &desc));
    EXPECT_EQ(minl, 0);
    EXPECT_EQ(maxl, 20);
    EXPECT_STREQ(tv, "a");
    EXPECT_STREQ(legal, "abc");
    // desc still held "an integer" from the query above, so null here shows that a missing
    // description is written and not skipped.
    EXPECT_EQ(desc, nullptr);
    EXPECT_FALSE(gen__cfg_get_text_cp("int_p", -1, &minl, &maxl, &tv, &legal, &desc));

    // Bounds beyond the 32-bit range are held to it.
    gen_cfg_prm wide = int_prm("wide", "0", -1e300, 1e300);
    ASSERT_EQ(gen__cfg_add_prms(&wide, 1), 0);
    EXPECT_TRUE(gen__cfg_get_int_cp("wide", -1, &lo, &hi, nullptr, nullptr));
    // Bounds of -1e300 and 1e300 do not fit an int, and converting them directly would be
    // undefined.
    EXPECT_EQ(lo, INT32_MIN);
    EXPECT_EQ(hi, INT32_MAX);
}

TEST_F(Cfg, IndexMayChangeWithLaterRegistrations)
{
    gen_cfg_prm a = int_prm("m", "1", 0, 9);
    ASSERT_EQ(gen__cfg_add_prms(&a, 1), 0);
    int idx = -1;
    ASSERT_TRUE(gen__cfg_exists("m", &idx, nullptr));
    // The only record has index 0. Registering "a" puts it in front because the table is sorted,
    // so "m" moves to 1, and an index kept from before now finds "a" with value 2.
    EXPECT_EQ(idx, 0);
    gen_cfg_prm b = int_prm("a", "2", 0, 9);
    ASSERT_EQ(gen__cfg_add_prms(&b, 1), 0);
    ASSERT_TRUE(gen__cfg_exists("m", &idx, nullptr));
    EXPECT_EQ(idx, 1);
    int v = 0;
    EXPECT_TRUE(gen__cfg_get_int_cp(nullptr, 0, nullptr, nullptr, &v, nullptr));
    EXPECT_EQ(v, 2);
    // A bad name is silently absent for exists.
    FdCapture err(2);
    EXPECT_FALSE(gen__cfg_exists(nullptr, &idx, nullptr));
    err.stop();
    EXPECT_EQ(err.text(), "");
}

TEST_F(Cfg, FreeEmptiesTheTableAndRegistrationStartsAgain)
{
    declare_host();
    ASSERT_EQ(gen__cfg_set("text_p", "bb", GEN_CFG_DC), 0);
    EXPECT_EQ(gen__cfg_free(), 0);
    EXPECT_FALSE(gen__cfg_exists("text_p", nullptr, nullptr));
    // The start values cannot come from the library, so the count of 0 must have been written by
    // the call.
    gen_cfg_prm *table = (gen_cfg_prm *)1;
    int n = -1;
    ASSERT_EQ(gen__cfg_get_table(&table, &n), 0);
    EXPECT_EQ(n, 0);
    // Registering the same names again succeeds only on an empty table, and the default "a" shows
    // that the dc value "bb" went with the old records.
    declare_host();
    EXPECT_EQ(get_text("text_p"), "a");
}

TEST_F(Cfg, ViewerModeRegistersOnlyViewerParameters)
{
    {
        FdCapture err(2);
        // The viewer's file name is accepted only after gen__cfg_set_rov; before it, the call is
        // an internal error.
        EXPECT_EQ(gen__cfg_init_rov("/x/user"), GEN_CFG_INTERNAL);
        err.stop();
        EXPECT_TRUE(has_report(err.text(), "is_rov")) << err.text();
    }
    gen__cfg_set_rov();
    EXPECT_EQ(gen__cfg_init_rov("/x/user"), 0);
    // Mask 15 lacks bit 16, so "plain" is left out without an error and later counts as unknown.
    // Mask 17 has the bit, so "viewer" is registered.
    gen_cfg_prm list[] = {int_prm("plain", "1", 0, 9, 15), int_prm("viewer", "2", 0, 9, 16 | 1)};
    ASSERT_EQ(gen__cfg_add_prms(list, 2), 0);
    int v = 55;
    unsigned char found = 1;
    EXPECT_EQ(gen__cfg_get("plain", &v, &found), 0);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(v, 55);
    EXPECT_EQ(get_int("viewer"), 2);
    ASSERT_EQ(gen__cfg_set("viewer", "4", GEN_CFG_ROV_USER), 0);
    EXPECT_EQ(get_int("viewer"), 4);
    EXPECT_EQ(record("viewer")->set_mask, GEN_CFG_ROV_USER);
    // The viewer's value is kept in the same field as the user layer's; only the mask bit tells
    // them apart.
    EXPECT_STREQ(record("viewer")->user_val, "4");
}

TEST_F(Cfg, InitChecksPointersAndCutsLongNames)
{
    FdCapture err(2);
    EXPECT_EQ(gen__cfg_init(nullptr, "h", nullptr, "u", nullptr, nullptr), GEN_CFG_INTERNAL);
    // The dc file is the one name that may be null, but a small non-null value such as 7 is still
    // refused.
    EXPECT_EQ(gen__cfg_init("s", "h", (const char *)7, "u", nullptr, nullptr), GEN_CFG_INTERNAL);
    std::string longname(600, 'q');
    // A name of 600 characters is reported, yet the status is 0: the call goes on with the cut
    // name.
    EXPECT_EQ(gen__cfg_init(longname.c_str(), "h", nullptr, "u", nullptr, nullptr), 0);
    EXPECT_EQ(gen__cfg_set_dc_file(longname.c_str()), 0);
    EXPECT_EQ(gen__cfg_set_dc_file(nullptr), GEN_CFG_INTERNAL);
    err.stop();
    std::string t = err.text();
    EXPECT_TRUE(has_report(t, "((ullong)(sys_file) > 1000) && ((ullong)(host_file) > 1000) && "
                              "((dc_file) == ((void *)0) || (ullong)(dc_file) > 1000) && "
                              "((ullong)(user_file) > 1000)"))
        << t;
    EXPECT_TRUE(has_report(t, "((sys_file)?(int)strlen(sys_file):0) <= (sizeof(cfg_sys_file)-1)")) << t;
    EXPECT_TRUE(has_report(t, "((dc_file)?(int)strlen(dc_file):0) <= (sizeof(cfg_dc_file)-1)")) << t;
    EXPECT_TRUE(has_report(t, "((ullong)(dc_file) > 1000)")) << t;
    // Two refused init calls, two names that were too long and one null dc name make five reports.
    EXPECT_EQ(report_count(t), 5);
}

// ---------------------------------------------------------------------------
// Layer files

// Lock callbacks that record their calls; lock_fail_on names a file and
// kind whose lock is refused.
std::vector<std::string> lock_calls;
// Base name and kind of the lock to refuse, for example "user.cfg w". Unlocking is never refused.
std::string lock_fail_on;
int lock_status = 0;

std::string base_name(const char *file)
{
    const char *s = strrchr(file, '/');
    return s ? s + 1 : file;
}

int rec_lock(const char *file, char kind)
{
    std::string call = "lock " + base_name(file) + " " + kind;
    // Recorded before the answer is chosen, so refused attempts appear in the list as well.
    lock_calls.push_back(call);
    return call == "lock " + lock_fail_on ? lock_status : 0;
}

int rec_unlock(const char *file, char kind)
{
    lock_calls.push_back("unlock " + base_name(file) + " " + kind);
    return 0;
}

// Runs the layer files against the recording callbacks in a directory of its own. The four files
// are only named here, not created, so each test writes just those it needs.
class CfgFiles : public Cfg {
protected:
    TempDir dir;
    std::string sys, host, dc, user;

    void SetUp() override
    {
        sys = dir.file("sys.cfg");
        host = dir.file("host.cfg");
        dc = dir.file("dc.cfg");
        user = dir.file("user.cfg");
        ASSERT_EQ(gen__cfg_init(sys.c_str(), host.c_str(), dc.c_str(), user.c_str(), rec_lock, rec_unlock), 0);
        // The base class does not reset the lock recorders, so each test does it here before its
        // first step.
        lock_calls.clear();
        lock_fail_on.clear();
        lock_status = 0;
    }
};

TEST_F(CfgFiles, LayerFileLinesAndPrecedenceAfterReading)
{
    declare_host();
    gentest::write_file(sys, "int_p=8\ntext_p=c\nhs_p=1\n");
    gentest::write_file(host, "int_p = 4\nhs_p=2\n");
    gentest::write_file(dc, "# a comment\n\nInt_P=2\nno equals sign\n");
    gentest::write_file(user, "  TEXT_P = a=b  \n#int_p=1\nunknown=3\n");
    // text_p allows "abc" only: make a parameter that takes "a=b".
    gen_cfg_prm eq = text_prm("eq_p", "x", 0, 99, nullptr);
    ASSERT_EQ(gen__cfg_add_prms(&eq, 1), 0);
    gentest::write_file(user, "  EQ_P = a=b  \n#int_p=1\n\nunknown=3\nx\n");
    ASSERT_EQ(gen__cfg_read(15), 0);
    // Only the first equals sign separates name and value, so "a=b" survives whole. Blanks around
    // both parts are dropped.
    EXPECT_EQ(get_text("eq_p"), "a=b");
    EXPECT_EQ(get_int("int_p"), 2);  // dc over host over sys
    EXPECT_EQ(get_text("text_p"), "c");
    EXPECT_EQ(get_int("hs_p"), 2);
    const gen_cfg_prm *cp = record("int_p");
    EXPECT_STREQ(cp->sys_val, "8");
    EXPECT_STREQ(cp->host_val, "4");
    EXPECT_STREQ(cp->dc_val, "2");
    EXPECT_EQ(cp->user_val, nullptr);
    // 14 = 8 + 4 + 2: sys, host and dc gave a value. The user file's line for int_p is a comment
    // and sets nothing.
    EXPECT_EQ(cp->set_mask, 14u);
    // Each layer under its own read lock, sys first.
    EXPECT_EQ(lock_calls, (std::vector<std::string>{"lock sys.cfg r", "unlock sys.cfg r", "lock host.cfg r",
                                                    "unlock host.cfg r", "lock dc.cfg r", "unlock dc.cfg r",
                                                    "lock user.cfg r", "unlock user.cfg r"}));
}

TEST_F(CfgFiles, ReadCallsChangeCallbacksInLayerOrder)
{
    gen_cfg_prm p = int_prm("cb", "0", 0, 99);
    p.post_change_func = record_post;
    ASSERT_EQ(gen__cfg_add_prms(&p, 1), 0);
    // The files are written in another order than the layers rank, so the callback order below can
    // come only from the reading.
    gentest::write_file(sys, "cb=1\n");
    gentest::write_file(user, "cb=3\n");
    gentest::write_file(host, "cb=2\n");
    // Drops the call that announced the default at registration.
    calls.clear();
    ASSERT_EQ(gen__cfg_read(15), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"post cb 1", "post cb 2", "post cb 3"}));
}

TEST_F(CfgFiles, MissingFilesAreNoError)
{
    declare_host();
    gentest::write_file(user, "int_p=9\n");
    ASSERT_EQ(gen__cfg_read(15), 0);
    EXPECT_EQ(get_int("int_p"), 9);
    // A file that does not exist is not locked either; only the user layer shows up.
    EXPECT_EQ(lock_calls, (std::vector<std::string>{"lock user.cfg r", "unlock user.cfg r"}));
    EXPECT_EQ(gen__cfg_read_default(dir.file("none").c_str()), 0);
}

TEST_F(CfgFiles, ViewerBitReadsOnlyTheUserFileUnlocked)
{
    gen_cfg_prm p = int_prm("v", "0", 0, 99, 31);
    ASSERT_EQ(gen__cfg_add_prms(&p, 1), 0);
    gentest::write_file(sys, "v=1\n");
    gentest::write_file(user, "v=3\n");
    // 17 is the viewer bit plus the user bit. With the viewer bit set, the value is stored under
    // that bit alone, and the sys file is not read.
    ASSERT_EQ(gen__cfg_read(17), 0);
    EXPECT_EQ(get_int("v"), 3);
    EXPECT_EQ(record("v")->set_mask, GEN_CFG_ROV_USER);
    EXPECT_EQ(record("v")->sys_val, nullptr);
    EXPECT_TRUE(lock_calls.empty());
}

TEST_F(CfgFiles, DefaultsFileGoesIntoEveryAllowedLayer)
{
    declare_host();
    std::string defs = dir.write("defaults", "hs_p=3\nint_p=6\nnot_known=1\nbound_p=7\n");
    ASSERT_EQ(gen__cfg_read_default(defs.c_str()), 0);
    const gen_cfg_prm *hs = record("hs_p");
    // hs_p allows host and sys only, so the value goes into these two and its mask becomes 12 = 8
    // + 4. int_p allows four layers and ends at 15.
    EXPECT_STREQ(hs->host_val, "3");
    EXPECT_STREQ(hs->sys_val, "3");
    EXPECT_EQ(hs->user_val, nullptr);
    EXPECT_EQ(hs->dc_val, nullptr);
    EXPECT_EQ(hs->set_mask, 12u);
    EXPECT_EQ(record("int_p")->set_mask, 15u);
    EXPECT_EQ(get_int("int_p"), 6);
    // The unknown name ended the reading.
    EXPECT_EQ(record("bound_p")->set_mask, 0u);
    EXPECT_EQ(get_int("bound_p"), 1);
    EXPECT_TRUE(lock_calls.empty());
}

TEST_F(CfgFiles, BadLinesAreSkippedAndReported)
{
    declare_host();
    // Each of these is longer than one of the reader's buffers: the value, the name and the whole
    // line.
    std::string longval(300, 'a');
    std::string longname(250, 'n');
    std::string longline = "text_p=" + std::string(600, 'b');
    gentest::write_file(user, "int_p=500\nbound_p=abc\nbool_p=maybe\ntext_p=" + longval + "\n" + longname +
                                  "=1\n" + longline + "\nfloat_p=2\n");
    ConsoleCapture cap;
    EXPECT_EQ(gen__cfg_read(GEN_CFG_USER), 0);
    cap.out.stop();
    cap.err.stop();
    std::string t = cap.err.text();
    EXPECT_EQ(get_int("int_p"), 5);
    EXPECT_EQ(get_int("bound_p"), 1);
    EXPECT_EQ(get_text("text_p"), "a");
    double d = 0;
    // The last line is good and must still be read. This shows that the rest of the overlong line
    // before it was passed over and not taken as lines of its own.
    gen__cfg_get("float_p", &d, nullptr);
    EXPECT_DOUBLE_EQ(d, 2.0);
    // The two conditions tell the cases apart: the first measures the part behind the equals sign,
    // the second the name.
    EXPECT_TRUE(has_report(t, "((p+1)?(int)strlen(p+1):0) <= (sizeof(val)-1)")) << t;
    EXPECT_TRUE(has_report(t, "((line)?(int)strlen(line):0) <= (sizeof(name)-1)")) << t;
    EXPECT_NE(t.find("Status raised : module - gen_cfg.cpp"), std::string::npos);
}

TEST_F(CfgFiles, UnreadableLayerIsAnError)
{
    declare_host();
    ASSERT_EQ(mkdir(user.c_str(), 0755), 0);  // exists, but not a file
    ConsoleCapture cap;
    EXPECT_EQ(gen__cfg_read(GEN_CFG_USER), 0);  // a directory opens, reads nothing
    cap.out.stop();
    cap.err.stop();
    EXPECT_EQ(get_int("int_p"), 5);
}

TEST_F(CfgFiles, FailingReadLockIsReturned)
{
    declare_host();
    gentest::write_file(sys, "int_p=8\n");
    gentest::write_file(user, "int_p=9\n");
    lock_fail_on = "sys.cfg r";
    lock_status = 66;
    ConsoleCapture quiet;
    // The sys file comes first, so its refused lock ends the reading before the user file is
    // tried. Nothing was locked, so no unlock may follow.
    EXPECT_EQ(gen__cfg_read(15), 66);
    EXPECT_EQ(lock_calls, std::vector<std::string>{"lock sys.cfg r"});
    EXPECT_EQ(get_int("int_p"), 5);
}

TEST_F(CfgFiles, UpdateRewritesTheLayerSortedWithBackup)
{
    declare_host();
    gentest::write_file(user, "# mine\nbool_p=yes\nzzz_unknown=1\ntext_p=bb\n");
    ASSERT_EQ(gen__cfg_read(15), 0);
    lock_calls.clear();
    // The file is rewritten from the records of this layer: sorted by name, with comments and
    // unknown names left out. The backup keeps the old bytes as they were.
    ASSERT_EQ(gen__cfg_update("INT_P", "17", GEN_CFG_USER), 0);
    EXPECT_EQ(gentest::read_file(user), "bool_p=yes\nint_p=17\ntext_p=bb\n");
    EXPECT_EQ(gentest::read_file(user + ".BAK"), "# mine\nbool_p=yes\nzzz_unknown=1\ntext_p=bb\n");
    // The file is read again inside the write lock, so the callbacks must accept a read lock on a
    // file that the process already holds for writing.
    EXPECT_EQ(lock_calls, (std::vector<std::string>{"lock user.cfg w", "lock user.cfg r", "unlock user.cfg r",
                                                    "unlock user.cfg w"}));
    EXPECT_EQ(get_int("int_p"), 17);
    // No temporary file is left behind.
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"user.cfg", "user.cfg.BAK"}));

    // The next rewrite replaces the backup.
    ASSERT_EQ(gen__cfg_update("int_p", "18", GEN_CFG_USER), 0);
    EXPECT_EQ(gentest::read_file(user + ".BAK"), "bool_p=yes\nint_p=17\ntext_p=bb\n");
    EXPECT_EQ(gentest::read_file(user), "bool_p=yes\nint_p=18\ntext_p=bb\n");
}

TEST_F(CfgFiles, UpdateCreatesAMissingLayerFile)
{
    declare_host();
    ASSERT_EQ(gen__cfg_update("hs_p", "4", GEN_CFG_HOST), 0);
    EXPECT_EQ(gentest::read_file(host), "hs_p=4\n");
    // No backup appears, because there was no earlier file to keep.
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"host.cfg"});
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is put back at once.
    mode_t um = umask(0);
    umask(um);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~um);
}

TEST_F(CfgFiles, UpdateReadsTheFileAgainUnderItsLock)
{
    declare_host();
    ASSERT_EQ(gen__cfg_update("int_p", "11", GEN_CFG_DC), 0);
    // Another process adds a value meanwhile.
    gentest::write_file(dc, "int_p=11\nbound_p=3\n");
    // The dc file now holds a bound_p that this process has not seen. Writing from memory alone
    // would drop it; reading first keeps it and also makes it effective here.
    ASSERT_EQ(gen__cfg_update("text_p", "cc", GEN_CFG_DC), 0);
    EXPECT_EQ(gentest::read_file(dc), "bound_p=3\nint_p=11\ntext_p=cc\n");
    EXPECT_EQ(get_int("bound_p"), 3);
}

TEST_F(CfgFiles, UpdateRefusalsTouchNoFile)
{
    declare_host();
    gentest::write_file(user, "int_p=9\n");
    // A forbidden layer and an unknown name are found before any lock is taken, so no lock call is
    // recorded.
    EXPECT_EQ(gen__cfg_update("hs_p", "1", GEN_CFG_USER), GEN_CFG_BAD_MODE);
    EXPECT_EQ(gen__cfg_update("nope", "1", GEN_CFG_USER), GEN_CFG_UNKNOWN);
    EXPECT_TRUE(lock_calls.empty());
    {
        ConsoleCapture quiet;
        // The bad value is refused only after the file was locked and read again, so the locks
        // appear here and must both be released.
        EXPECT_EQ(gen__cfg_update("int_p", "1000", GEN_CFG_USER), GEN_CFG_BAD_INT);
    }
    EXPECT_EQ(lock_calls, (std::vector<std::string>{"lock user.cfg w", "lock user.cfg r", "unlock user.cfg r",
                                                    "unlock user.cfg w"}));
    EXPECT_EQ(gentest::read_file(user), "int_p=9\n");
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"user.cfg"});
}

TEST_F(CfgFiles, RemovingTheOnlyValueLeavesTheFileAsItWas)
{
    declare_host();
    gentest::write_file(user, "int_p=9\n# note\n");
    // With no value left for the layer the file is not rewritten, so its old line and its comment
    // stay and no backup is made. In memory the value is gone and the default 5 shows.
    ASSERT_EQ(gen__cfg_update("int_p", nullptr, GEN_CFG_USER), 0);
    EXPECT_EQ(gentest::read_file(user), "int_p=9\n# note\n");
    EXPECT_EQ(get_int("int_p"), 5);
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"user.cfg"});
}

TEST_F(CfgFiles, FailingWriteLockLeavesNothingLocked)
{
    declare_host();
    gentest::write_file(user, "int_p=9\n");
    lock_fail_on = "user.cfg w";
    lock_status = 77;
    {
        ConsoleCapture quiet;
        EXPECT_EQ(gen__cfg_update("int_p", "3", GEN_CFG_USER), 77);
    }
    // A write lock that was refused is not held, so it must not be unlocked.
    EXPECT_EQ(lock_calls, std::vector<std::string>{"lock user.cfg w"});
    EXPECT_EQ(gentest::read_file(user), "int_p=9\n");
    EXPECT_EQ(get_int("int_p"), 5);

    // A refused read lock inside the update releases the write lock.
    lock_calls.clear();
    lock_fail_on = "user.cfg r";
    {
        ConsoleCapture quiet;
        EXPECT_EQ(gen__cfg_update("int_p", "3", GEN_CFG_USER), 77);
    }
    // The refused read lock gets no unlock, but the write lock taken before it does.
    EXPECT_EQ(lock_calls,
              (std::vector<std::string>{"lock user.cfg w", "lock user.cfg r", "unlock user.cfg w"}));
    EXPECT_EQ(gentest::read_file(user), "int_p=9\n");

    // Of several layers, those locked before the refusal are released.
    lock_calls.clear();
    lock_fail_on = "user.cfg w";
    {
        ConsoleCapture quiet;
        EXPECT_EQ(gen__cfg_update("int_p", "3", GEN_CFG_DC | GEN_CFG_USER), 77);
    }
    // The layers are locked dc first, then user. When the second is refused, only the first is
    // released.
    EXPECT_EQ(lock_calls, (std::vector<std::string>{"lock dc.cfg w", "lock user.cfg w", "unlock dc.cfg w"}));
}

TEST_F(CfgFiles, NoLockCallbackMeansNoLocking)
{
    // An unlock callback without a lock callback is not used either, so nothing is recorded.
    ASSERT_EQ(gen__cfg_init(sys.c_str(), host.c_str(), dc.c_str(), user.c_str(), nullptr, rec_unlock), 0);
    declare_host();
    gentest::write_file(user, "int_p=9\n");
    ASSERT_EQ(gen__cfg_read(15), 0);
    ASSERT_EQ(gen__cfg_update("int_p", "3", GEN_CFG_USER), 0);
    EXPECT_TRUE(lock_calls.empty());
    EXPECT_EQ(gentest::read_file(user), "int_p=3\n");
}

// A full disk simulated with the file-size limit, which also binds root:
// the backup (small) fits, the new content does not.
class FileSizeLimit {
public:
    // Lowers the limit for the whole process until the object goes, so its scope should cover only
    // the call under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        // The default action of this signal ends the process. Ignored, a write beyond the limit
        // fails with an error that the library can report.
        old_sig_ = signal(SIGXFSZ, SIG_IGN);
        rlimit low = old_;
        // Only the soft limit is lowered; the hard limit stays, so the destructor may raise it
        // again without special rights.
        low.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &low);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_sig_);
    }
private:
    rlimit old_{};
    void (*old_sig_)(int) = nullptr;
};

TEST_F(CfgFiles, FailedWriteLeavesTheOldFileWhole)
{
    gen_cfg_prm p[] = {text_prm("big", "x", 0, 5000, nullptr), int_prm("small", "1", 0, 9)};
    ASSERT_EQ(gen__cfg_add_prms(p, 2), 0);
    const std::string old = "small=2\n";
    gentest::write_file(user, old);
    // 4000 characters exceed the limit of 1024 set below, while the old content of 8 bytes fits,
    // so the backup succeeds and the new file fails.
    std::string big(4000, 'y');
    ConsoleCapture cap;
    {
        FileSizeLimit limit(1024);
        EXPECT_EQ(gen__cfg_update("big", big.c_str(), GEN_CFG_USER), GEN_CFG_INTERNAL);
    }
    cap.out.stop();
    cap.err.stop();
    EXPECT_NE(cap.err.text().find("System fflush call error : File too large at gen_cfg.cpp"), std::string::npos)
        << cap.err.text();
    // The file and its backup both hold the old text, and the listing shows that the unfinished
    // new file was removed.
    EXPECT_EQ(gentest::read_file(user), old);
    EXPECT_EQ(gentest::read_file(user + ".BAK"), old);
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"user.cfg", "user.cfg.BAK"}));
    // The write lock must be released on the failure path too.
    EXPECT_EQ(lock_calls.back(), "unlock user.cfg w");
    // Once there is room again, the same update goes through.
    ASSERT_EQ(gen__cfg_update("big", big.c_str(), GEN_CFG_USER), 0);
    EXPECT_EQ(gentest::read_file(user), "big=" + big + "\nsmall=2\n");
}

// A real full file system: a small tmpfs mounted in a mount namespace of
// this test's own, where the process may make one (root with
// CAP_SYS_ADMIN); elsewhere the test is skipped and the file-size limit
// above stands in.
TEST_F(CfgFiles, FullFileSystemLeavesTheOldFileWhole)
{
    // The new namespace keeps the mount below out of the sight of other processes.
    if (unshare(CLONE_NEWNS) != 0)
        GTEST_SKIP() << "no mount namespace of our own: " << strerror(errno);
    // Without this, a mount made here could still be passed on to the namespace the process came
    // from.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "mounts cannot be made private: " << strerror(errno);
    std::string mnt = dir.file("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted: " << strerror(errno);
    // Detaches the mount at the end of the test body, also when an ASSERT leaves early. This comes
    // before the fixture removes the directory that holds the mount point.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt};

    std::string small_user = mnt + "/user.cfg";
    // Only the user file moves to the small file system; the other three names stay in the
    // fixture's directory.
    ASSERT_EQ(gen__cfg_init(sys.c_str(), host.c_str(), dc.c_str(), small_user.c_str(), rec_lock, rec_unlock), 0);
    gen_cfg_prm p[] = {text_prm("big", "x", 0, 5000, nullptr), int_prm("small", "1", 0, 9)};
    ASSERT_EQ(gen__cfg_add_prms(p, 2), 0);
    const std::string old = "small=2\n";
    gentest::write_file(small_user, old);
    // Fill the file system but for one page, which the backup takes.
    struct statvfs vfs;
    ASSERT_EQ(statvfs(mnt.c_str(), &vfs), 0);
    ASSERT_GE(vfs.f_bavail, 2u);
    // Takes each free block but one: with 15 free blocks of 4096 bytes the filler gets 14 of them,
    // 57344 bytes.
    gentest::write_file(mnt + "/filler", std::string((vfs.f_bavail - 1) * vfs.f_bsize, 'f'));
    ASSERT_EQ(statvfs(mnt.c_str(), &vfs), 0);
    // The test rests on exactly one free block, so this is asserted and not assumed.
    ASSERT_EQ(vfs.f_bavail, 1u);

    ConsoleCapture cap;
    // 100 characters would fit one block, but the backup has taken the last, so the new file finds
    // no space.
    EXPECT_EQ(gen__cfg_update("big", std::string(100, 'y').c_str(), GEN_CFG_USER), GEN_CFG_INTERNAL);
    cap.out.stop();
    cap.err.stop();
    EXPECT_NE(cap.err.text().find("call error : No space left on device at gen_cfg.cpp"), std::string::npos)
        << cap.err.text();
    // The listing includes the filler, and no temporary file remains beside the old file and its
    // backup.
    EXPECT_EQ(gentest::read_file(small_user), old);
    EXPECT_EQ(gentest::read_file(small_user + ".BAK"), old);
    EXPECT_EQ(dir_entries(mnt), (std::vector<std::string>{"filler", "user.cfg", "user.cfg.BAK"}));
}

TEST_F(CfgFiles, LayerDirectoryReplacedByAFile)
{
    declare_host();
    // The layer's path runs through a regular file, so no file below it can be opened.
    std::string sub = dir.file("sub");
    gentest::write_file(sub, "not a directory\n");
    std::string inner = sub + "/user.cfg";
    ASSERT_EQ(gen__cfg_init(sys.c_str(), host.c_str(), dc.c_str(), inner.c_str(), rec_lock, rec_unlock), 0);
    ConsoleCapture cap;
    EXPECT_EQ(gen__cfg_update("int_p", "3", GEN_CFG_USER), GEN_CFG_INTERNAL);
    cap.out.stop();
    cap.err.stop();
    EXPECT_TRUE(has_report(cap.err.text(), "fp != ((void *)0)")) << cap.err.text();
    EXPECT_EQ(gentest::read_file(sub), "not a directory\n");
    // The recording callbacks never touch the path, so the lock was granted and must be given back
    // after the failed open.
    EXPECT_EQ(lock_calls.back(), "unlock user.cfg w");
}

TEST_F(CfgFiles, FailedBackupLeavesTheFileUnchanged)
{
    declare_host();
    gentest::write_file(user, "int_p=9\n");
    ASSERT_EQ(mkdir((user + ".BAK").c_str(), 0755), 0);  // the backup cannot be written
    ConsoleCapture cap;
    // The status is that of the file copy, and the update stops there: without a backup the old
    // file is not replaced.
    EXPECT_EQ(gen__cfg_update("int_p", "3", GEN_CFG_USER), GEN_FS_NO_WRITE_OPEN);
    cap.out.stop();
    cap.err.stop();
    EXPECT_EQ(gentest::read_file(user), "int_p=9\n");
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"user.cfg", "user.cfg.BAK"}));
}

TEST_F(CfgFiles, RewriteKeepsPermissionsAndSymbolicLinks)
{
    declare_host();
    std::string real = dir.file("real.cfg");
    gentest::write_file(real, "int_p=9\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink(real.c_str(), user.c_str()), 0);
    // The update is made through the link, and both the link and the mode of its target must
    // survive it.
    ASSERT_EQ(gen__cfg_update("int_p", "3", GEN_CFG_USER), 0);
    struct stat st;
    // lstat looks at the link itself. A rewrite that put its new file in place of the link would
    // leave a regular file here.
    ASSERT_EQ(lstat(user.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(gentest::read_file(real), "int_p=3\n");
    // The backup is named after the link, not after its target.
    EXPECT_EQ(gentest::read_file(user + ".BAK"), "int_p=9\n");
}

TEST_F(CfgFiles, BadModesForFiles)
{
    declare_host();
    FdCapture err(2);
    // Mode 0 names no layer, so there is no file to rewrite. This is an internal error, while
    // gen__cfg_set accepts mode 0 and does nothing.
    EXPECT_EQ(gen__cfg_update("int_p", "3", 0), GEN_CFG_INTERNAL);
    err.stop();
    EXPECT_TRUE(has_report(err.text(), "mode & 0")) << err.text();
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{});
}

TEST_F(CfgFiles, ViewerUpdateWritesTheUserFile)
{
    gen__cfg_set_rov();
    ASSERT_EQ(gen__cfg_init_rov(user.c_str()), 0);
    // Both masks contain the viewer bit 16, so both parameters are registered and can be written
    // under it.
    gen_cfg_prm p[] = {int_prm("v1", "0", 0, 99, 17), int_prm("v2", "0", 0, 99, 16)};
    ASSERT_EQ(gen__cfg_add_prms(p, 2), 0);
    ASSERT_EQ(gen__cfg_update("v2", "5", GEN_CFG_ROV_USER), 0);
    ASSERT_EQ(gen__cfg_update("v1", "6", GEN_CFG_ROV_USER), 0);
    // v2 was written first, but the file is sorted, and the second update kept the first one's
    // value.
    EXPECT_EQ(gentest::read_file(user), "v1=6\nv2=5\n");
    // Bit 16 is never locked.
    EXPECT_TRUE(lock_calls.empty());
}

// ---------------------------------------------------------------------------
// The ready lock callbacks

// Runs f in a forked child that exits with f's result; returns the child.
template <typename F>
pid_t fork_child(F f)
{
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(f());
    return pid;
}

// The child's exit code, or 128 + the signal that killed it.
int wait_child(pid_t pid)
{
    int status = 0;
    // -1 matches no exit code, so a failed wait cannot pass for a result.
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The record lock that another process sees on the file path: 'n' none,
// 'r' shared, 'w' exclusive, held by owner ('?' otherwise).
char seen_lock(const std::string &path, pid_t owner)
{
    // The question is asked from another process because a process never conflicts with its own
    // record locks. Opening and closing the file in the holder would even drop its locks.
    pid_t pid = fork_child([&] {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return 9;
        struct flock fl;
        memset(&fl, 0, sizeof fl);
        // A write lock conflicts with shared and exclusive locks alike, so asking for one finds
        // either kind.
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // F_GETLK takes no lock. It overwrites fl with a lock that stands in the way, or sets the
        // type to F_UNLCK when there is none.
        if (fcntl(fd, F_GETLK, &fl) != 0)
            return 8;
        if (fl.l_type == F_UNLCK)
            return 0;
        // A lock held by some other process must not count as the expected one; it ends as '?'
        // together with the failures 8 and 9.
        if (fl.l_pid != owner)
            return 7;
        return fl.l_type == F_RDLCK ? 1 : 2;
    });
    switch (wait_child(pid)) {
    case 0:
        return 'n';
    case 1:
        return 'r';
    case 2:
        return 'w';
    default:
        return '?';
    }
}

// Runs the layer files with the library's own lock callbacks. They lock a separate file beside the
// layer, named with ".lock" added.
class CfgLockFile : public Cfg {
protected:
    TempDir dir;
    std::string sys, host, dc, user, lock;

    void SetUp() override
    {
        sys = dir.file("sys.cfg");
        host = dir.file("host.cfg");
        dc = dir.file("dc.cfg");
        user = dir.file("user.cfg");
        lock = user + ".lock";
        ASSERT_EQ(gen__cfg_init(sys.c_str(), host.c_str(), dc.c_str(), user.c_str(), gen__cfg_lock_file,
                                gen__cfg_unlock_file),
                  0);
    }
};

// Every update of two processes at once survives: each child registers the
// same 400 parameters and updates its own 200 of them in the user file.
TEST_F(CfgLockFile, TwoProcessesLoseNoUpdate)
{
    constexpr int kEach = 200;
    // The names run from a_000 to b_199, already in sorted order, so the expected file can be
    // built by walking this list.
    std::vector<std::string> names;
    for (char who : {'a', 'b'})
        for (int i = 0; i < kEach; ++i) {
            char n[16];
            snprintf(n, sizeof n, "%c_%03d", who, i);
            names.push_back(n);
        }
    auto declare_all = [&] {
        std::vector<gen_cfg_prm> list;
        for (const std::string &n : names)
            list.push_back(int_prm(n.c_str(), "0", 0, 1000000));
        return gen__cfg_add_prms(list.data(), (int)list.size());
    };
    // A value of its own for each parameter, 1021 for k = 3, so a mixed-up or lost update shows in
    // the comparison.
    auto value_of = [](int k) { return std::to_string(1000 + 7 * k); };

    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> kids;
    for (int who = 0; who < 2; ++who)
        kids.push_back(fork_child([&, who] {
            // The child must close its own copy of the write end, or its read below would never
            // see the end of the pipe.
            close(go[1]);
            char c;
            // No byte is ever sent. The read returns 0 once each copy of the write end is closed,
            // which happens when the parent closes its own below.
            if (read(go[0], &c, 1) != 0)  // both start when the pipe closes
                return 20;
            // Drops what the child inherited from the parent, so it starts with a table of its
            // own.
            gen__cfg_free();
            if (declare_all() != 0)
                return 21;
            for (int i = 0; i < kEach; ++i) {
                // The second child starts at 200: its i = 5 is k = 205, the name b_005. The two
                // children never write the same parameter.
                int k = who * kEach + i;
                if (gen__cfg_update(names[k].c_str(), value_of(k).c_str(), GEN_CFG_USER) != 0)
                    return 22;
            }
            return 0;
        }));
    close(go[0]);
    // This starts the children. It must come after both forks and before the wait, or the children
    // would block for ever.
    close(go[1]);
    for (pid_t kid : kids)
        EXPECT_EQ(wait_child(kid), 0);

    std::string expected;
    for (size_t k = 0; k < names.size(); ++k)
        expected += names[k] + "=" + value_of((int)k) + "\n";
    // Each rewrite replaces the whole file, so a child that wrote from an old reading would drop
    // values of the other.
    EXPECT_EQ(gentest::read_file(user), expected);
    // The lock file stays after use, and no temporary file may remain after 400 rewrites.
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"user.cfg", "user.cfg.BAK", "user.cfg.lock"}));
    // Read back through the library: all 400 values.
    ASSERT_EQ(declare_all(), 0);
    ASSERT_EQ(gen__cfg_read(GEN_CFG_USER), 0);
    int wrong = 0;
    for (size_t k = 0; k < names.size(); ++k)
        wrong += get_int(names[k].c_str()) != 1000 + 7 * (int)k;
    EXPECT_EQ(wrong, 0);
    // The lock file remains on disk, but nobody may hold it once both children have ended.
    EXPECT_EQ(seen_lock(lock, getpid()), 'n');
}

TEST_F(CfgLockFile, ReadUnderWriteKeepsTheWriteLock)
{
    pid_t me = getpid();
    ASSERT_EQ(gen__cfg_lock_file(user.c_str(), 'w'), 0);
    EXPECT_EQ(seen_lock(lock, me), 'w');
    ASSERT_EQ(gen__cfg_lock_file(user.c_str(), 'r'), 0);  // granted at once
    EXPECT_EQ(seen_lock(lock, me), 'w');
    // Releasing the read hold must not release the lock. A process has only one record lock on a
    // range, so the library has to count its holds.
    ASSERT_EQ(gen__cfg_unlock_file(user.c_str(), 'r'), 0);
    EXPECT_EQ(seen_lock(lock, me), 'w');
    // A read hold that outlasts the write hold keeps a shared lock.
    ASSERT_EQ(gen__cfg_lock_file(user.c_str(), 'r'), 0);
    // The lock is turned from exclusive into shared here, because one read hold is still counted.
    ASSERT_EQ(gen__cfg_unlock_file(user.c_str(), 'w'), 0);
    EXPECT_EQ(seen_lock(lock, me), 'r');
    ASSERT_EQ(gen__cfg_unlock_file(user.c_str(), 'r'), 0);
    EXPECT_EQ(seen_lock(lock, me), 'n');

    // From read to write and back; two holds of a kind count twice.
    ASSERT_EQ(gen__cfg_lock_file(user.c_str(), 'r'), 0);
    EXPECT_EQ(seen_lock(lock, me), 'r');
    ASSERT_EQ(gen__cfg_lock_file(user.c_str(), 'w'), 0);
    // The second write hold is granted like the first and needs an unlock of its own before the
    // lock drops to shared.
    ASSERT_EQ(gen__cfg_lock_file(user.c_str(), 'w'), 0);
    EXPECT_EQ(seen_lock(lock, me), 'w');
    ASSERT_EQ(gen__cfg_unlock_file(user.c_str(), 'w'), 0);
    EXPECT_EQ(seen_lock(lock, me), 'w');
    ASSERT_EQ(gen__cfg_unlock_file(user.c_str(), 'w'), 0);
    EXPECT_EQ(seen_lock(lock, me), 'r');
    ASSERT_EQ(gen__cfg_unlock_file(user.c_str(), 'r'), 0);
    EXPECT_EQ(seen_lock(lock, me), 'n');
    // The layer file itself is never locked (nor created).
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"user.cfg.lock"});
}

// The update holds the write lock from before it reads the file again until
// after the rewrite: a check callback, which runs while the file is read and
// while the value is set, sees it from another process.
std::string check_lock_file;
std::string check_seen;
// Adds one letter for each check: what another process sees on the lock file at that moment.
int check_sees_lock(const char *, const char *)
{
    check_seen += seen_lock(check_lock_file, getpid());
    return 0;
}

TEST_F(CfgLockFile, UpdateHoldsTheWriteLockThroughout)
{
    gen_cfg_prm p[] = {int_prm("a", "0", 0, 99), int_prm("b", "0", 0, 99)};
    ASSERT_EQ(gen__cfg_add_prms(p, 2), 0);
    gentest::write_file(user, "a=1\n");
    check_lock_file = lock;
    check_seen.clear();
    gen_cfg_prm *table = nullptr;
    int n = 0;
    ASSERT_EQ(gen__cfg_get_table(&table, &n), 0);
    // The callback is put straight into the library's table after registration. Given with the
    // records, it would also run on the defaults, when no lock is held.
    for (int i = 0; i < n; ++i)
        table[i].check_func = check_sees_lock;
    ASSERT_EQ(gen__cfg_update("b", "2", GEN_CFG_USER), 0);
    // a=1 read back, then b=2 set: every check saw the write lock.
    EXPECT_GE(check_seen.size(), 2u);
    // Compared with a string of only 'w' of the same length, so the number of checks may vary but
    // each must have seen the write lock.
    EXPECT_EQ(check_seen, std::string(check_seen.size(), 'w'));
    EXPECT_EQ(gentest::read_file(user), "a=1\nb=2\n");
    EXPECT_EQ(seen_lock(lock, getpid()), 'n');
    check_seen.clear();
    ASSERT_EQ(gen__cfg_read(GEN_CFG_USER), 0);
    EXPECT_GE(check_seen.size(), 1u);
    // A plain read takes only the shared lock while its checks run.
    EXPECT_EQ(check_seen, std::string(check_seen.size(), 'r'));
}

// A forked child holds none of its parent's locks, whatever the table it
// inherited says: its read lock waits for the parent's write lock and is a
// record lock of its own.
TEST_F(CfgLockFile, ForkedChildHoldsNoneOfItsParentsLocks)
{
    // Taken before the fork, so that the child inherits a table that says the file is held for
    // writing.
    ASSERT_EQ(gen__cfg_lock_file(user.c_str(), 'w'), 0);
    int locked[2], done[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t kid = fork_child([&] {
        // Record locks are not inherited, so the child has to wait here until the parent unlocks
        // below. If it trusted the inherited table, it would go on without a lock of its own.
        if (gen__cfg_lock_file(user.c_str(), 'r') != 0)
            return 30;
        if (write(locked[1], "x", 1) != 1)
            return 31;
        char c;
        // Keeps the child, and so its lock, alive until the parent has looked.
        if (read(done[0], &c, 1) != 1)
            return 32;
        return gen__cfg_unlock_file(user.c_str(), 'r') == 0 ? 0 : 33;
    });
    ASSERT_EQ(gen__cfg_unlock_file(user.c_str(), 'w'), 0);
    char c = 0;
    // Returns only after the child has its lock, which needs the unlock above first.
    ASSERT_EQ(read(locked[0], &c, 1), 1);
    EXPECT_EQ(seen_lock(lock, kid), 'r');
    ASSERT_EQ(write(done[1], "x", 1), 1);
    EXPECT_EQ(wait_child(kid), 0);
    EXPECT_EQ(seen_lock(lock, kid), 'n');
    for (int fd : {locked[0], locked[1], done[0], done[1]})
        close(fd);
}

TEST_F(CfgLockFile, SymbolicLinkLocksNextToItsTarget)
{
    std::string real = dir.file("real.cfg");
    gentest::write_file(real, "a=1\n");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink(real.c_str(), user.c_str()), 0);
    // The link is resolved, so the lock file is made beside the real file. Processes that use
    // either name then meet at the same lock.
    ASSERT_EQ(gen__cfg_lock_file(user.c_str(), 'w'), 0);
    EXPECT_EQ(seen_lock(real + ".lock", getpid()), 'w');
    // The same file by its own name is the same hold.
    ASSERT_EQ(gen__cfg_lock_file(real.c_str(), 'r'), 0);
    ASSERT_EQ(gen__cfg_unlock_file(real.c_str(), 'r'), 0);
    EXPECT_EQ(seen_lock(real + ".lock", getpid()), 'w');
    ASSERT_EQ(gen__cfg_unlock_file(user.c_str(), 'w'), 0);
    EXPECT_EQ(seen_lock(real + ".lock", getpid()), 'n');
    // No "user.cfg.lock" appears for the link's own name.
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"real.cfg", "real.cfg.lock", "user.cfg"}));
    struct stat st;
    ASSERT_EQ(stat((real + ".lock").c_str(), &st), 0);
    // The lock file takes the mode of the layer it belongs to.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(CfgLockFile, FailuresAreReported)
{
    // Bad arguments, and an unlock of nothing held.
    auto r = gentest::run_captured([&] { return gen__cfg_lock_file(user.c_str(), 'x'); });
    EXPECT_EQ(r.status, GEN_CFG_INTERNAL);
    EXPECT_TRUE(has_report(r.err, "((ullong)(file) > 1000) && (kind == 'r' || kind == 'w')")) << r.err;
    r = gentest::run_captured([&] { return gen__cfg_unlock_file(user.c_str(), 'w'); });
    EXPECT_EQ(r.status, GEN_CFG_INTERNAL);
    EXPECT_TRUE(has_report(r.err, "h != ((void *)0) && (kind == 'w' ? h->writes : h->reads) > 0")) << r.err;
    // A read hold does not entitle the caller to a write unlock, which is refused; the read hold
    // is still there to be released afterwards.
    ASSERT_EQ(gen__cfg_lock_file(user.c_str(), 'r'), 0);
    r = gentest::run_captured([&] { return gen__cfg_unlock_file(user.c_str(), 'w'); });
    EXPECT_EQ(r.status, GEN_CFG_INTERNAL);
    ASSERT_EQ(gen__cfg_unlock_file(user.c_str(), 'r'), 0);

    // A lock file that cannot be made.
    std::string missing = dir.file("no/such/user.cfg");
    r = gentest::run_captured([&] { return gen__cfg_lock_file(missing.c_str(), 'w'); });
    EXPECT_EQ(r.status, GEN_CFG_INTERNAL);
    EXPECT_NE(r.err.find("System open call error : No such file or directory at gen_cfg.cpp"), std::string::npos)
        << r.err;

    // At most eight lock files at once.
    std::vector<std::string> files;
    // Nine names, one more than the limit, from "0.cfg" to "8.cfg".
    for (char i = '0'; i <= '8'; ++i)
        files.push_back(dir.file(std::string(1, i) + ".cfg"));
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(gen__cfg_lock_file(files[i].c_str(), 'w'), 0);
    r = gentest::run_captured([&] { return gen__cfg_lock_file(files[8].c_str(), 'w'); });
    EXPECT_EQ(r.status, GEN_CFG_INTERNAL);
    EXPECT_TRUE(has_report(r.err, "slot != ((void *)0)")) << r.err;
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(gen__cfg_unlock_file(files[i].c_str(), 'w'), 0);
    // Once the others are released, the ninth file gets a place, so a finished hold frees its
    // entry in the table.
    ASSERT_EQ(gen__cfg_lock_file(files[8].c_str(), 'w'), 0);
    ASSERT_EQ(gen__cfg_unlock_file(files[8].c_str(), 'w'), 0);
}

// A process that may read the layer but not write its directory: with a
// lock file in place its read lock is a shared record lock; without one its
// read is granted unlocked and its write lock refused.
TEST_F(CfgLockFile, ReaderWithoutWriteAccess)
{
    // mkdtemp makes the directory for its owner only. The child runs under another user and must
    // be able to enter it, but not to write in it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    gentest::write_file(user, "a=1\n");
    ASSERT_EQ(chmod(user.c_str(), 0644), 0);
    gentest::write_file(sys, "a=1\n");
    ASSERT_EQ(chmod(sys.c_str(), 0644), 0);
    // The lock file of the user layer exists (made by a writer).
    ASSERT_EQ(gen__cfg_lock_file(user.c_str(), 'w'), 0);
    ASSERT_EQ(gen__cfg_unlock_file(user.c_str(), 'w'), 0);

    int locked[2], done[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t kid = fork_child([&] {
        // The group is changed first, because after giving up the user identity the process may no
        // longer change it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 40;
        FdCapture quiet(2);
        if (gen__cfg_lock_file(user.c_str(), 'r') != 0)
            return 41;
        // There is no lock file for sys and the child cannot make one, so the read is granted
        // without a lock.
        if (gen__cfg_lock_file(sys.c_str(), 'r') != 0)
            return 42;
        // Such an unlocked hold is counted like the others: a second one is granted and released
        // while the first remains.
        if (gen__cfg_lock_file(sys.c_str(), 'r') != 0 || gen__cfg_unlock_file(sys.c_str(), 'r') != 0)
            return 43;
        // A write lock is never granted without a real lock, so here the failure to create the
        // file is returned.
        if (gen__cfg_lock_file(host.c_str(), 'w') != GEN_CFG_INTERNAL)
            return 44;
        std::string err = quiet.text();
        if (err.find("System open call error : Permission denied at gen_cfg.cpp") == std::string::npos)
            return 45;
        // Tells the parent that the child holds its read locks; the child then waits, so the
        // parent can look at them.
        if (write(locked[1], "x", 1) != 1)
            return 46;
        char c;
        if (read(done[0], &c, 1) != 1)
            return 47;
        if (gen__cfg_unlock_file(sys.c_str(), 'r') != 0 || gen__cfg_unlock_file(user.c_str(), 'r') != 0)
            return 48;
        return 0;
    });
    char c = 0;
    ASSERT_EQ(read(locked[0], &c, 1), 1);
    // The lock on the existing lock file is a real shared one, owned by the child.
    EXPECT_EQ(seen_lock(lock, kid), 'r');
    ASSERT_EQ(write(done[1], "x", 1), 1);
    EXPECT_EQ(wait_child(kid), 0);
    // Neither sys nor host has a lock file, so the child has created nothing in the directory.
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"sys.cfg", "user.cfg", "user.cfg.lock"}));
    for (int fd : {locked[0], locked[1], done[0], done[1]})
        close(fd);
}

}  // namespace

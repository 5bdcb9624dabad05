// Tests of the message keys and the catalog: key splitting and its buffers,
// string files (escaped quotes, multi-line texts, header files), the
// lookup and its fallbacks, translations and their conversion check, the
// building operations and malformed string files.
#include <gtest/gtest.h>

#include "gen_test.h"
#include "mem_fail.h"

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using gentest::FdCapture;
using gentest::ScopedEnv;
using gentest::TempDir;

namespace {

using gentest::regex_escape;

// The text of a failed-check report of this module.
bool has_report(const std::string &err, const std::string &cond)
{
    // Conditions hold brackets, dots and asterisks, so the text is escaped before it joins the
    // pattern. The helper adds one outer pair of brackets itself, so a condition that has its own
    // pair is passed with that pair. The report's line number stays open, so moving code in
    // gen_nls.cpp breaks no test.
    return std::regex_search(err, std::regex(regex_escape("(" + cond + ") at gen_nls.cpp ") + R"(\d+)"));
}

int reports(const std::string &err)
{
    // Counts reports by their common tail, whatever their condition. Used beside has_report, it
    // shows that no further check failed.
    return gentest::count_of(err, ") at gen_nls.cpp ");
}

std::string key(const std::string &module, const std::string &group, int num, const std::string &text)
{
    // Four markers, with the number third and the English text last: key("m", "G", 1, "x") gives
    // "@$@#m@$@#G@$@#1@$@#x".
    return "@$@#" + module + "@$@#" + group + "@$@#" + std::to_string(num) + "@$@#" + text;
}

std::string gkey(const std::string &module, const std::string &text)
{
    // The fixed number 1 is good enough for any entry, because the lookup goes by module, category
    // and text and not by number.
    return key(module, "GENERAL", 1, text);
}

// A catalog of English string files in C/strings and French translations in
// fr/strings below a private directory; the language is set to French (6).
class Catalog : public ::testing::Test {
protected:
    TempDir tmp;
    std::string eng_dir() const { return tmp.file("C/strings"); }
    std::string tr_dir() const { return tmp.file("fr/strings"); }
    void eng(const std::string &file, const std::string &content) { tmp.write("C/strings/" + file, content); }
    void tr(const std::string &file, const std::string &content) { tmp.write("fr/strings/" + file, content); }

    // Loads with the translations; stderr of the load is kept in load_err.
    int load(bool with_translations = true)
    {
        // A test may come here without an English directory, and a missing one is a load error of
        // its own. Creating a directory that exists already is no error.
        std::filesystem::create_directories(eng_dir());
        FdCapture cap(2);
        int st = gen__nls_load_catalog(eng_dir().c_str(), with_translations ? tr_dir().c_str() : nullptr);
        load_err = cap.text();
        // Set after the load and even when it failed. With language 0 a key gives its English part
        // straight away, so the checks that follow would never reach the translations.
        gen__nls_set_lang(6);
        return st;
    }

    // Resolves a key, keeping stderr in err.
    std::string nlst(const std::string &k)
    {
        // Each call replaces err, so a check of err after several lookups speaks for the last one
        // alone. Tests that care about all of them collect the texts themselves.
        FdCapture cap(2);
        const char *r = gen__nls_nlst(k.c_str());
        err = cap.text();
        // Copied into a string at once, because the library reuses its buffers after a hundred
        // results. The copy needs a result that is not null, so null keys are tested by calling
        // the library directly.
        return r;
    }

    void TearDown() override
    {
        // The calls take no handle: catalog and language belong to the process and would outlive
        // the fixture. Both go back to the state that the tests without a catalog expect.
        gen__nls_free_catalog();
        gen__nls_set_lang(0);
    }

    std::string load_err;
    std::string err;
};

// ---------------------------------------------------------------------------
// Keys without a catalog
// ---------------------------------------------------------------------------

TEST(NlsKey, PlainTextAndNullComeBackUnchanged)
{
    const char *plain = "no marker here";
    // EXPECT_EQ on two char pointers compares addresses, so this asks for the very same pointer
    // and not for an equal text. EXPECT_STREQ is used where the content counts.
    EXPECT_EQ(gen__nls_nlst(plain), plain);
    // A marker further inside the text does not make it a key; it has to stand at the very start.
    const char *inner = "text @$@#gen_log@$@#GENERAL@$@#1@$@#x";
    EXPECT_EQ(gen__nls_nlst(inner), inner);

    FdCapture cap(2);
    EXPECT_EQ(gen__nls_nlst(nullptr), nullptr);
    // 1000 is the highest address the check "> 1000" refuses. It comes back unread, as null does,
    // and each of the two calls leaves one report.
    EXPECT_EQ(gen__nls_nlst((const char *)1000), (const char *)1000);
    std::string err = cap.text();
    EXPECT_EQ(reports(err), 2) << err;
    EXPECT_TRUE(has_report(err, "((ullong)(in_str) > 1000)")) << err;
}

TEST(NlsKey, EnglishLanguageGivesTheEnglishPart)
{
    EXPECT_STREQ(gen__nls_nlst("@$@#gen_log@$@#GENERAL@$@#719@$@#%s"), "%s");
    // An empty English part is valid as long as the fourth marker is there; the result is an empty
    // text, not the key.
    EXPECT_STREQ(gen__nls_nlst("@$@#m@$@#G@$@#1@$@#"), "");
    // The English text may hold anything after the fourth marker.
    EXPECT_STREQ(gen__nls_nlst("@$@#m@$@#G@$@#1@$@#a @$@# b"), "a @$@# b");
}

TEST(NlsKey, AKeyWithThreeMarkersIsReportedAndReturned)
{
    // The text stands where the number belongs, so the cut finds no English part. The caller still
    // gets a usable pointer, the key itself, and the report names the key.
    const char *bad = "@$@#gen_log@$@#GENERAL@$@#no text";
    FdCapture cap(2);
    EXPECT_EQ(gen__nls_nlst(bad), bad);
    std::string err = cap.text();
    EXPECT_TRUE(has_report(err, "status == 0")) << err;
    EXPECT_NE(err.find(std::string("Problems to cut string - ") + bad), std::string::npos) << err;
}

TEST(NlsKey, HasHeader)
{
    // The edge cases are three of the four marker characters, a blank before the marker and a
    // wrong fourth character. Results are compared as true or false, so another non-zero value
    // would pass too.
    struct {
        const char *text;
        int want;
    } cases[] = {{nullptr, 0}, {"", 0}, {"@$@", 0}, {"@$@#", 1}, {"@$@#x", 1}, {" @$@#", 0}, {"@$@$", 0}};
    for (auto &c : cases)
        EXPECT_EQ(gen__nls_has_header(c.text) != 0, c.want != 0) << (c.text ? c.text : "null");
}

TEST(NlsKey, HundredEnglishPartsStayDistinctAndTheNextReusesTheFirst)
{
    // One key more than there are buffers: keys 0 to 99 fill the hundred buffers and key 100 has
    // to go round to the first.
    std::vector<std::string> keys;
    for (int i = 0; i < 101; ++i)
        keys.push_back(gkey("m", "text number " + std::to_string(1000 + i)));
    std::vector<const char *> got;
    for (int i = 0; i < 100; ++i)
        got.push_back(gen__nls_nlst(keys[i].c_str()));
    EXPECT_EQ(std::set<const char *>(got.begin(), got.end()).size(), 100u);
    // The texts are compared after all hundred calls, not during them. A buffer shared too early
    // would show here as an older result overwritten by a later one.
    for (int i = 0; i < 100; ++i) {
        EXPECT_STREQ(got[i], ("text number " + std::to_string(1000 + i)).c_str());
        // Key end minus text length is where the English part starts inside the key. The result
        // must not point there, so it stays valid when the caller's key goes away.
        EXPECT_NE(got[i], keys[i].c_str() + keys[i].size() - strlen(got[i]));   // a copy
    }
    const char *again = gen__nls_nlst(keys[100].c_str());
    // The pointer from the first call now shows the new text, 1000 + 100 = 1100. A caller that
    // keeps a result over a hundred further lookups has to copy it.
    EXPECT_EQ(again, got[0]);
    EXPECT_STREQ(again, "text number 1100");
}

TEST(NlsKey, GetEnglishStringAndJdbWithoutCatalog)
{
    EXPECT_STREQ(gen__nls_get_english_string("@$@#m@$@#G@$@#1@$@#Hello"), "Hello");
    const char *plain = "Open";
    EXPECT_EQ(gen__nls_get_english_string(plain), plain);
    // Without a catalog a plain text comes back as the same pointer, so callers may pass literals
    // and need not free anything.
    EXPECT_EQ(gen__nls_nlst_jdb(plain), plain);
    FdCapture cap(2);
    EXPECT_EQ(gen__nls_nlst_jdb(nullptr), nullptr);
    EXPECT_TRUE(has_report(cap.text(), "((ullong)(in_str) > 1000)"));
}

// ---------------------------------------------------------------------------
// Lookups through a loaded catalog
// ---------------------------------------------------------------------------

TEST_F(Catalog, TranslationByModuleCategoryAndTextWhateverTheNumber)
{
    // An entry is "$@number,category,"text""; the line with # is passed over. Number 12 gets no
    // translation below, for the fallback to English.
    eng("gen_err.str", "# errors\n$@10,GENERAL,\"Cannot open %s\"\n$@11,OTHER,\"Only other\"\n"
                       "$@12,GENERAL,\"Not translated\"\n");
    // The category of number 10 is deliberately different here: a translation is paired with its
    // English entry by number, and its own category has no say.
    tr("gen_err.str", "$@10,ignored,\"Impossible d'ouvrir %s\"\n$@11,OTHER,\"Seulement autre\"\n");
    ASSERT_EQ(load(), 0) << load_err;
    EXPECT_EQ(load_err, "");

    EXPECT_EQ(nlst(key("gen_err", "GENERAL", 10, "Cannot open %s")), "Impossible d'ouvrir %s");
    // 4711 is in neither file. The number in a key does not take part in the lookup, so code and
    // string files may be renumbered apart.
    EXPECT_EQ(nlst(key("gen_err", "GENERAL", 4711, "Cannot open %s")), "Impossible d'ouvrir %s");
    EXPECT_EQ(err, "");
    EXPECT_EQ(nlst(key("gen_err", "OTHER", 11, "Only other")), "Seulement autre");
    // An entry without a translation, and a text the module does not have.
    EXPECT_EQ(nlst(key("gen_err", "GENERAL", 12, "Not translated")), "Not translated");
    EXPECT_EQ(nlst(key("gen_err", "GENERAL", 13, "Unknown text")), "Unknown text");

    // The same text under another category: the records of that checksum
    // hold none of that category.
    EXPECT_EQ(nlst(key("gen_err", "WARNING", 10, "Cannot open %s")), "Cannot open %s");
    // A known text under a wrong category is reported, while the caller still gets the English
    // part.
    EXPECT_TRUE(has_report(err, "found")) << err;

    // English language: the English part, catalog or not.
    gen__nls_set_lang(0);
    // The catalog is still loaded here; language 0 alone is enough to leave it out of the result.
    EXPECT_EQ(nlst(gkey("gen_err", "Cannot open %s")), "Cannot open %s");
    EXPECT_EQ(err, "");
}

TEST_F(Catalog, EscapedQuotesAndMultiLineTexts)
{
    // After the C++ escapes the file holds \" for a quote inside a text. Entry 749 runs over two
    // lines, 750 ends in two backslashes and has a stray comma after its closing quote, and 751
    // consists of one escaped quote.
    eng("gen_log.str", "$@748,GENERAL,\"Error \\\"%s\\\" occurred %d times\"\n"
                       "$@749,GENERAL,\"first line\nsecond line\"\n"
                       "$@750,GENERAL,\"ends in a backslash\\\\\",\n"
                       "$@751,GENERAL,\"\\\"\"\n");
    tr("gen_log.str", "$@748,GENERAL,\"Erreur \\\"%s\\\" survenue %d fois\"\n"
                      "$@749,GENERAL,\"  premi\xe8re ligne\nseconde ligne\"\n"
                      "$@750,GENERAL,\"finit par\\\\\"\n"
                      "$@751,GENERAL,\"guillemet \\\"\"\n");
    ASSERT_EQ(load(), 0) << load_err;
    // The key carries plain quotes although the file has them escaped, so both sides must come to
    // the same form before they are compared. The translation comes back without the escapes too.
    EXPECT_EQ(nlst(gkey("gen_log", "Error \"%s\" occurred %d times")), "Erreur \"%s\" survenue %d fois");
    // Leading blanks of a translation are skipped; line breaks are kept.
    EXPECT_EQ(nlst(gkey("gen_log", "first line\nsecond line")), "premi\xe8re ligne\nseconde ligne");
    // A quote after two backslashes ends the text; the backslashes stay.
    EXPECT_EQ(nlst(gkey("gen_log", "ends in a backslash\\\\")), "finit par\\\\");
    EXPECT_EQ(nlst(gkey("gen_log", "\"")), "guillemet \"");
    EXPECT_EQ(err, "");
}

TEST_F(Catalog, MismatchedConversionsKeepTheEnglishText)
{
    // Numbers 1 and 2 have the same English text on purpose: one translation is refused and the
    // other accepted, which shows which record the lookup picks.
    eng("gen_fs.str", "$@1,GENERAL,\"%d files in %s\"\n"
                      "$@2,GENERAL,\"%d files in %s\"\n"
                      "$@3,GENERAL,\"%5.2f%% done\"\n"
                      "$@4,GENERAL,\"copy %s to %s\"\n"
                      "$@5,GENERAL,\"size %ld\"\n");
    // A translation serves as the format for the English arguments, so types and order must agree.
    // Number 1 swaps %s and %d, 4 adds %n and 5 adds %*d: refused. Number 2 changes the width and
    // 3 the precision, which leaves the argument types alone: accepted.
    tr("gen_fs.str", "$@1,GENERAL,\"dans %s : %d fichiers\"\n"
                     "$@2,GENERAL,\"%-4d fichiers dans %s\"\n"
                     "$@3,GENERAL,\"%.1f %% fait\"\n"
                     "$@4,GENERAL,\"copie %s vers %s%n\"\n"
                     "$@5,GENERAL,\"taille %ld %*d\"\n");
    ASSERT_EQ(load(), 0) << load_err;
    std::regex wrong(R"(Wrong match of string fields in module - gen_fs, Line number - (\d+))");
    std::set<std::string> refused;
    for (std::sregex_iterator it(load_err.begin(), load_err.end(), wrong), e; it != e; ++it)
        refused.insert((*it)[1]);
    EXPECT_EQ(refused, (std::set<std::string>{"1", "4", "5"})) << load_err;
    // The set above swallows duplicates. Counting the ERROR lines as well proves that each refused
    // number was reported once and nothing else went wrong.
    EXPECT_EQ(gentest::count_of(load_err, "ERROR"), 3) << load_err;

    // The second text of the same English is translated; the lookup takes
    // the translated record.
    EXPECT_EQ(nlst(gkey("gen_fs", "%d files in %s")), "%-4d fichiers dans %s");
    EXPECT_EQ(nlst(gkey("gen_fs", "%5.2f%% done")), "%.1f %% fait");
    // Conversions the string files do not count (a written-count, a star
    // width) still have to match the English arguments.
    EXPECT_EQ(nlst(gkey("gen_fs", "copy %s to %s")), "copy %s to %s");
    EXPECT_EQ(nlst(gkey("gen_fs", "size %ld")), "size %ld");
}

TEST_F(Catalog, HeaderStringFilesAndTheStaticFallback)
{
    // Two header files whose numbers coincide, and a translation that the
    // header module pairs by its own number.
    eng("panel.h.str", "$@1,GENERAL,\"Panel closed\"\n$@2,GENERAL,\"Panel open\"\n");
    // The numbers run in reverse order, so pairing by position in the file would give "Panel
    // closed" the translation "Panneau ouvert".
    tr("panel.h.str", "$@2,GENERAL,\"Panneau ouvert\"\n$@1,GENERAL,\"Panneau ferm\xe9\"\n");
    eng("view.h.str", "$@1,GENERAL,\"View closed\"\n");
    // The literal is split after \xe9 because a hex escape takes every hex digit that follows, and
    // the next letter, e, is one.
    tr("view.h.str", "$@1,GENERAL,\"Vue ferm\xe9""e\"\n");
    eng("main_hfname_static.str", "$@1,GENERAL,\"Static text\"\n");
    tr("main_hfname_static.str", "$@1,GENERAL,\"Texte statique\"\n");
    ASSERT_EQ(load(), 0) << load_err;

    // Found in its own module.
    EXPECT_EQ(nlst(gkey("panel.h", "Panel open")), "Panneau ouvert");
    EXPECT_EQ(err, "");
    // The module of the key is not in the catalog: reported, then found in
    // "main_hfname".
    EXPECT_EQ(nlst(gkey("panel", "Panel closed")), "Panneau ferm\xe9");
    EXPECT_TRUE(has_report(err, "f_p != ((void *)0)")) << err;
    // One report for the missing module; the fallback that then succeeds adds none.
    EXPECT_EQ(reports(err), 1) << err;
    EXPECT_EQ(nlst(gkey("view", "View closed")), "Vue ferm\xe9""e");
    // Then in "main_hfname_static".
    EXPECT_EQ(nlst(gkey("somewhere", "Static text")), "Texte statique");
    EXPECT_EQ(nlst(gkey("main_hfname_static", "Static text")), "Texte statique");
    // Neither fallback module has this text, so the English part of the key is the last resort.
    EXPECT_EQ(nlst(gkey("somewhere", "Nowhere at all")), "Nowhere at all");
}

TEST_F(Catalog, EnglishOnlyDisplayAndGetEnglishString)
{
    eng("gen_mem.str", "$@1,GENERAL,\"Out of memory\"\n");
    tr("gen_mem.str", "$@1,GENERAL,\"M\xe9moire pleine\"\n");
    ASSERT_EQ(load(), 0);
    std::string k = gkey("gen_mem", "Out of memory");
    EXPECT_EQ(nlst(k), "M\xe9moire pleine");
    // Asks for English while the language is French. The lookup after it makes sure that this call
    // leaves the language as it was.
    EXPECT_STREQ(gen__nls_get_english_string(k.c_str()), "Out of memory");
    EXPECT_EQ(nlst(k), "M\xe9moire pleine");   // switched back after the call
    gen__nls_set_english_only(1);
    // The English-only switch wins over the language, which is still 6. It is a switch of the
    // process, so the test has to clear it again itself.
    EXPECT_EQ(nlst(k), "Out of memory");
    EXPECT_EQ(gen__nls_english_only(), 1);
    gen__nls_set_english_only(0);
    gen__nls_free_catalog();
    // With the catalog gone and the language still French, the key alone supplies the text.
    EXPECT_EQ(nlst(k), "Out of memory");
}

TEST_F(Catalog, JdbLooksPlainTextsUpInProgWhateverTheLanguage)
{
    // Two commas in a row give an empty category. The plain-text lookup searches the module "prog"
    // under that empty category, so "Close", filed under MENU, cannot be found.
    eng("prog.str", "$@1,,\"Open\"\n$@2,,\"Say \\\"hi\\\"\"\n$@3,MENU,\"Close\"\n");
    tr("prog.str", "$@1,,\"Ouvrir\"\n$@2,,\"Dire \\\"salut\\\"\"\n$@3,,\"Fermer\"\n");
    ASSERT_EQ(load(), 0);
    // load() left the language at French; English is set to show that this lookup, unlike that of
    // a key, does not depend on it.
    gen__nls_set_lang(0);
    EXPECT_STREQ(gen__nls_nlst_jdb("Open"), "Ouvrir");
    EXPECT_STREQ(gen__nls_nlst_jdb("Say \"hi\""), "Dire \"salut\"");
    const char *close = "Close";   // its category is not empty
    FdCapture cap(2);
    EXPECT_EQ(gen__nls_nlst_jdb(close), close);
    const char *other = "Other";
    EXPECT_EQ(gen__nls_nlst_jdb(other), other);
    gen__nls_set_english_only(1);
    const char *open = "Open";
    // English-only does stop the plain-text lookup, though the language does not: "Open" was
    // translated above and now comes back as the same pointer.
    EXPECT_EQ(gen__nls_nlst_jdb(open), open);
    gen__nls_set_english_only(0);
}

TEST_F(Catalog, MissingTranslationFilesAreQuietUnlessAsked)
{
    eng("a.str", "$@1,GENERAL,\"Alpha\"\n");
    eng("b.str", "$@1,GENERAL,\"Beta\"\n");
    tr("b.str", "$@1,GENERAL,\"B\xeata\"\n");
    // An empty English file is no error. The load still returns 0 and says so only when messages
    // are asked for.
    eng("empty.str", "");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(load_err, "");
    EXPECT_EQ(nlst(gkey("a", "Alpha")), "Alpha");
    EXPECT_EQ(nlst(gkey("b", "Beta")), "B\xeata");

    // The variable is set after one load and takes effect at the next. That second load also runs
    // with the first catalog still in place, and the lookup at the end shows that the new one
    // works.
    ScopedEnv msg("OMBRA_NLS_MSG", "1");
    ASSERT_EQ(load(), 0);
    std::string a_tr = tr_dir() + "/a.str";
    EXPECT_NE(load_err.find("Unable to find file - " + a_tr), std::string::npos) << load_err;
    EXPECT_NE(load_err.find("Error reading translation file - " + a_tr), std::string::npos) << load_err;
    EXPECT_NE(load_err.find("File " + eng_dir() + "/empty.str is empty"), std::string::npos) << load_err;
    EXPECT_EQ(nlst(gkey("b", "Beta")), "B\xeata");
}

TEST_F(Catalog, AMessageLoggedWithAKeyIsWrittenTranslated)
{
    eng("gen_fs.str", "$@277,GENERAL,\"File %s does not exist\"\n");
    tr("gen_fs.str", "$@277,GENERAL,\"Le fichier %s n'existe pas\"\n");
    ASSERT_EQ(load(), 0);
    FdCapture cap(2);
    // The log writer resolves the key first and fills in the arguments afterwards, so the
    // translation must accept the same arguments. The level "NONE" takes the same way.
    gen__log_write("ERROR", GEN_KEY("gen_fs", 277, "File %s does not exist"), "/x/y");
    gen__log_write("NONE", GEN_KEY("gen_fs", 277, "File %s does not exist"), "/z");
    std::string out = cap.text();
    EXPECT_NE(out.find("Le fichier /x/y n'existe pas\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Le fichier /z n'existe pas\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("does not exist"), std::string::npos) << out;
}

TEST_F(Catalog, IsNewAndNative2Eng)
{
    // With no catalog every text counts as new, so 1 also means "cannot tell" and not just
    // "searched and not found".
    EXPECT_EQ(gen__nls_is_new("gen_err", "GENERAL", "Cannot open %s"), 1);   // no catalog
    EXPECT_STREQ(gen__nls_native2eng("Ouvrir"), "Ouvrir");
    eng("gen_err.str", "$@1,GENERAL,\"Cannot open %s\"\n$@2,GENERAL,\"Open\"\n$@3,GENERAL,\"Open the file\"\n"
                       "$@4,GENERAL,\"Say \\\"x\\\"\"\n");
    tr("gen_err.str", "$@1,GENERAL,\"Impossible d'ouvrir %s\"\n$@2,GENERAL,\"Ouvrir\"\n"
                      "$@3,GENERAL,\"Ouvrir le fichier\"\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(gen__nls_is_new("gen_err", "GENERAL", "Cannot open %s"), 0);
    // This query compares with the text as it stands in the file, backslashes included. A key
    // lookup takes the same text with plain quotes.
    EXPECT_EQ(gen__nls_is_new("gen_err", "GENERAL", "Say \\\"x\\\""), 0);   // as stored
    EXPECT_EQ(gen__nls_is_new("gen_err", "OTHER", "Cannot open %s"), 1);
    EXPECT_EQ(gen__nls_is_new("gen_err", "GENERAL", "Cannot close"), 1);
    EXPECT_EQ(gen__nls_is_new("nowhere", "GENERAL", "Cannot open %s"), 1);
    {
        FdCapture cap(2);
        EXPECT_EQ(gen__nls_is_new(nullptr, "GENERAL", "x"), 1);
        EXPECT_TRUE(has_report(cap.text(), "((ullong)(file) > 1000) && ((ullong)(group) > 1000) && ((ullong)(str) > 1000)"));
    }

    // Case is ignored, and the translation need only match the beginning of the text. Both
    // "Ouvrir" and "Ouvrir le fichier" fit here, and the longer one decides.
    EXPECT_STREQ(gen__nls_native2eng("OUVRIR LE FICHIER maintenant"), "Open the file");
    // The shorter translation matches now. The result is its English text alone; the rest, "la
    // porte", is dropped.
    EXPECT_STREQ(gen__nls_native2eng("ouvrir la porte"), "Open");
    const char *none = "Fermer";
    EXPECT_EQ(gen__nls_native2eng(none), none);
}

// ---------------------------------------------------------------------------
// Building operations
// ---------------------------------------------------------------------------

TEST(NlsBuild, AddModuleAddStrAndLastId)
{
    // Building needs no earlier load: the first module added starts the catalog and gets index 0.
    int a = gen__nls_add_module("alpha");
    int b = gen__nls_add_module("beta");
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(gen__nls_add_module("alpha"), a);
    // The value is one above the count of records: 1 for an empty module, 3 after two records
    // below. It does not follow the entry numbers, which are 5 and 5 by then.
    EXPECT_EQ(gen__nls_last_id(a), 1);

    std::string text = "Hello there";
    EXPECT_EQ(gen__nls_add_str("alpha.str", a, 5, "GENERAL", text.c_str(), (int)text.size(), 1), 0);
    EXPECT_EQ(gen__nls_add_str("alpha.str", a, 5, "GENERAL", "Hello again", 11, 1), 0);   // equal numbers kept
    EXPECT_EQ(gen__nls_add_str("alpha.str", a, 6, "GENERAL", "", 0, 1), 0);                // empty: nothing
    EXPECT_EQ(gen__nls_last_id(a), 3);
    // Only the given length is taken.
    EXPECT_EQ(gen__nls_add_str("alpha.str", a, 7, "GENERAL", "Cut here and not there", 8, 1), 0);
    // Length 8 covers exactly "Cut here". The caller's text need not end there, which lets a
    // parser pass pieces of its file buffer.
    EXPECT_EQ(gen__nls_is_new("alpha", "GENERAL", "Cut here"), 0);
    // The translation goes to the first record of the number.
    EXPECT_EQ(gen__nls_add_str("alpha.fr", a, 5, "x", "\t Bonjour", 9, 0), 0);

    gen__nls_set_lang(6);
    EXPECT_STREQ(gen__nls_nlst(gkey("alpha", "Hello there").c_str()), "Bonjour");
    // This text has number 5 too, but the translation went to the first record of that number, so
    // this one stays English.
    EXPECT_STREQ(gen__nls_nlst(gkey("alpha", "Hello again").c_str()), "Hello again");

    FdCapture cap(2);
    // A translation without an English entry is reported but returns 0, so one stale line does not
    // stop the loading of a translation file.
    EXPECT_EQ(gen__nls_add_str("alpha.fr", a, 9, "x", "Rien", 4, 0), 0);
    EXPECT_EQ(gen__nls_add_str("p", a, 1, "G", nullptr, 3, 1), -1);
    EXPECT_EQ(gen__nls_add_str("p", 7, 1, "G", "abc", 3, 1), GEN_NLS_INTERNAL);
    EXPECT_EQ(gen__nls_add_str("p", -1, 1, "G", "abc", 3, 1), GEN_NLS_INTERNAL);
    EXPECT_EQ(gen__nls_last_id(-1), -1);
    // Modules 0 and 1 exist, so 2 is the first index past the end. Indices too low and too high
    // are both answered with -1.
    EXPECT_EQ(gen__nls_last_id(2), -1);
    std::string err = cap.text();
    EXPECT_TRUE(has_report(err, "i < p->num")) << err;
    EXPECT_NE(err.find("Unable to locate source string  in file- alpha.fr. Number is - 9"), std::string::npos) << err;
    EXPECT_TRUE(has_report(err, "text_in != ((void *)0)")) << err;
    EXPECT_EQ(gentest::count_of(err, "(((ullong)(p) > 1000)) at gen_nls.cpp"), 2) << err;
    EXPECT_TRUE(has_report(err, "mindex >= 0")) << err;
    gen__nls_free_catalog();
}

TEST(NlsBuild, ALongModuleNameIsReportedAndCut)
{
    // 150 letters against a field for 99 and the terminator. The module is created all the same,
    // and the query below finds it under the first 99 letters.
    std::string name(150, 'm');
    FdCapture cap(2);
    int i = gen__nls_add_module(name.c_str());
    EXPECT_GE(i, 0);
    EXPECT_TRUE(has_report(cap.text(), "((module)?(int)strlen(module):0) <= (sizeof(m.module)-1)")) << cap.text();
    EXPECT_EQ(gen__nls_add_str("f", i, 1, "G", "T", 1, 1), 0);
    EXPECT_EQ(gen__nls_is_new(name.substr(0, 99).c_str(), "G", "T"), 0);
    gen__nls_free_catalog();
}

TEST_F(Catalog, RecordsAddedAfterLoadingAreFound)
{
    for (int m = 0; m < 5; ++m) {
        std::string body;
        for (int i = 1; i <= 50; ++i)
            body += "$@" + std::to_string(i) + ",GENERAL,\"m" + std::to_string(m) + " text " + std::to_string(i) + "\"\n";
        eng("mod" + std::to_string(m) + ".str", body);
    }
    ASSERT_EQ(load(), 0);
    int late = gen__nls_add_module("late");
    ASSERT_GE(late, 0);
    int m2 = gen__nls_add_module("mod2");
    EXPECT_NE(m2, late);
    // mod2 was found again and not created anew: its 50 loaded records give 50 + 1 = 51.
    EXPECT_EQ(gen__nls_last_id(m2), 51);
    ASSERT_EQ(gen__nls_add_str("late.str", late, 1, "GENERAL", "Late text", 9, 1), 0);
    // The length must fit the text by hand: "Texte tardif" has 12 characters. The empty category
    // is fine for a translation, which is paired by number.
    ASSERT_EQ(gen__nls_add_str("late.fr", late, 1, "", "Texte tardif", 12, 0), 0);
    ASSERT_EQ(gen__nls_add_str("mod2.str", m2, 99, "GENERAL", "Extra", 5, 1), 0);
    ASSERT_EQ(gen__nls_add_str("mod2.fr", m2, 99, "", "En plus", 7, 0), 0);
    EXPECT_EQ(nlst(gkey("late", "Late text")), "Texte tardif");
    EXPECT_EQ(nlst(gkey("mod2", "Extra")), "En plus");
    // An entry from the last loaded module, to show that adding a module and a record in the
    // middle did not disturb what the load had stored.
    EXPECT_EQ(nlst(gkey("mod4", "m4 text 50")), "m4 text 50");
    EXPECT_EQ(err, "");
}

TEST_F(Catalog, LargeModulesAreSearchedThroughTheirIndex)
{
    // 5,000 entries (several index levels), every third one translated, and
    // one text under 40 categories: 40 records of one checksum that run
    // across blocks of the index, the last of them translated.
    std::string body, trans;
    // Multiplying by 7919 modulo the prime 100003 gives 5000 different numbers in scattered order:
    // i = 1 gives 7919 and i = 13 gives 102947 - 100003 = 2944. The largest product, 39,595,000,
    // still fits an int.
    auto text = [](int i) { return "message " + std::to_string(i * 7919 % 100003) + " of %s"; };
    for (int i = 1; i <= 5000; ++i) {
        body += "$@" + std::to_string(i) + ",GENERAL,\"" + text(i) + "\"\n";
        if (i % 3 == 0)
            trans += "$@" + std::to_string(i) + ",GENERAL,\"fr " + text(i) + "\"\n";
    }
    // Numbers 10001 to 10040 keep clear of 1 to 5000, since an equal number would draw the
    // translation to another entry.
    for (int c = 1; c <= 40; ++c)
        body += "$@" + std::to_string(10000 + c) + ",CAT" + std::to_string(c) + ",\"Shared text\"\n";
    trans += "$@10040,CAT40,\"Texte commun\"\n";
    eng("big.str", body);
    tr("big.str", trans);
    ASSERT_EQ(load(), 0) << load_err;

    std::string errs;
    for (int i = 1; i <= 5000; ++i) {
        std::string want = i % 3 == 0 ? "fr " + text(i) : text(i);
        ASSERT_EQ(nlst(key("big", "GENERAL", i, text(i))), want) << i;
        // nlst() replaces err at each call, so the texts are collected; otherwise a report from an
        // early lookup would be lost.
        errs += err;
    }
    EXPECT_EQ(errs, "");
    EXPECT_EQ(nlst(key("big", "CAT40", 1, "Shared text")), "Texte commun");
    EXPECT_EQ(nlst(key("big", "CAT1", 1, "Shared text")), "Shared text");
    EXPECT_EQ(nlst(key("big", "CAT17", 1, "Shared text")), "Shared text");
    EXPECT_EQ(err, "");
    // CAT41 comes after the last of the forty categories, so the search has to run through all
    // records of the checksum and stop at their end instead of taking a neighbour.
    EXPECT_EQ(nlst(key("big", "CAT41", 1, "Shared text")), "Shared text");
    EXPECT_TRUE(has_report(err, "found")) << err;
    // Texts the module lacks, with checksums below, among and above its own.
    EXPECT_EQ(nlst(gkey("big", "")), "");
    EXPECT_EQ(nlst(gkey("big", "message 12 of %d")), "message 12 of %d");
    // The long text also makes the buffer for the English part grow. Unlike a wrong category, a
    // text the module lacks altogether is not reported.
    EXPECT_EQ(nlst(gkey("big", std::string(3000, 'z'))), std::string(3000, 'z'));
    EXPECT_EQ(err, "");

    // A translation added after loading reaches the lookup.
    int big = gen__nls_add_module("big");
    ASSERT_GE(big, 0);
    // Entry 1 had no translation from the file, since 1 is no multiple of 3. The new one must show
    // up in the index that the load has already built.
    ASSERT_EQ(gen__nls_add_str("big.fr", big, 1, "", "fr un %s", 8, 0), 0);
    ASSERT_EQ(gen__nls_add_str("big.fr", big, 10001, "", "Texte un", 8, 0), 0);
    EXPECT_EQ(nlst(key("big", "GENERAL", 1, text(1))), "fr un %s");
    EXPECT_EQ(nlst(key("big", "CAT1", 1, "Shared text")), "Texte un");
    // The translation just given to CAT1 must leave the other records of the same checksum alone.
    EXPECT_EQ(nlst(key("big", "CAT40", 1, "Shared text")), "Texte commun");
    EXPECT_EQ(err, "");
}

// ---------------------------------------------------------------------------
// Loading failures and malformed string files
// ---------------------------------------------------------------------------

TEST_F(Catalog, NoStringFilesNoCatalog)
{
    // The directory has a file, but not one ending in .str. The load passes it over and succeeds
    // without making a module of it.
    eng("notes.txt", "$@1,GENERAL,\"x\"\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(gen__nls_is_new("notes", "GENERAL", "x"), 1);
    FdCapture cap(2);
    // A directory that cannot be listed passes on the file layer's status, while an empty or null
    // path is refused by the module's own check.
    EXPECT_EQ(gen__nls_load_catalog(tmp.file("missing").c_str(), nullptr), GEN_FS_NO_LIST);
    EXPECT_EQ(gen__nls_load_catalog("", nullptr), GEN_NLS_INTERNAL);
    EXPECT_EQ(gen__nls_load_catalog(nullptr, nullptr), GEN_NLS_INTERNAL);
    std::string err = cap.text();
    EXPECT_NE(err.find("Status raised : module - gen_nls.cpp"), std::string::npos) << err;
}

TEST_F(Catalog, AnUnreadableEnglishFileAbandonsTheLoading)
{
    eng("a.str", "$@1,GENERAL,\"Alpha\"\n");
    tr("a.str", "$@1,GENERAL,\"Alfa\"\n");
    std::filesystem::create_directories(eng_dir());
    // A dangling link appears in the directory listing but cannot be opened, whatever the rights
    // of the user running the test.
    ASSERT_EQ(symlink("/nonexistent/target.str", (eng_dir() + "/b.str").c_str()), 0);
    EXPECT_EQ(load(), GEN_NLS_INTERNAL);
    std::string b = eng_dir() + "/b.str";
    EXPECT_NE(load_err.find("Unable to find file - " + b), std::string::npos) << load_err;
    EXPECT_NE(load_err.find("Error reading string file - " + b), std::string::npos) << load_err;
    // a.str was readable, and yet its text is not translated: an English file that fails takes the
    // whole catalog with it, not just its own module.
    EXPECT_EQ(nlst(gkey("a", "Alpha")), "Alpha");   // no catalog
    EXPECT_EQ(err, "");
}

TEST_F(Catalog, AnUnreadableTranslationIsSkipped)
{
    eng("a.str", "$@1,GENERAL,\"Alpha\"\n");
    eng("b.str", "$@1,GENERAL,\"Beta\"\n");
    tr("b.str", "$@1,GENERAL,\"B\xeata\"\n");
    std::filesystem::create_directories(tr_dir() + "/a.str");   // a directory: the read comes up short
    ASSERT_EQ(load(), 0) << load_err;
    EXPECT_TRUE(has_report(load_err, "actual == file_size")) << load_err;
    // Reported without OMBRA_NLS_MSG being set here: a file that is there but cannot be read is an
    // error, while a missing one stays quiet.
    EXPECT_NE(load_err.find("Error reading translation file - " + tr_dir() + "/a.str"), std::string::npos);
    EXPECT_EQ(nlst(gkey("a", "Alpha")), "Alpha");
    EXPECT_EQ(nlst(gkey("b", "Beta")), "B\xeata");
}

TEST_F(Catalog, MalformedEntriesEndTheFileAndKeepWhatCameBefore)
{
    // The flag tells two kinds of damage apart. A number that is missing, zero, negative or too
    // large for an int is reported; a broken comma, quote or ending stops the file silently.
    struct Case {
        const char *what;
        std::string rest;   // what follows the first entry
        bool report;        // "num > 0"
    } cases[] = {
        {"zero", "$@0,GENERAL,\"Second\"\n", true},
        {"negative", "$@-4,GENERAL,\"Second\"\n", true},
        {"no digits", "$@x,GENERAL,\"Second\"\n", true},
        {"too large", "$@99999999999,GENERAL,\"Second\"\n", true},
        {"no comma", "$@2 GENERAL \"Second\"\n", false},
        {"one comma", "$@2,GENERAL \"Second\"\n", false},
        {"no quote", "$@2,GENERAL,Second\n", false},
        {"unterminated", "$@2,GENERAL,\"Second\n", false},
        {"escaped end", "$@2,GENERAL,\"Second\\\"", false},
        {"truncated", "$@2,GEN", false},
        {"truncated number", "$@", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The text before the first "$@" is passed over, so the first entry must load in every
        // case. The file is overwritten in each round and the catalog loaded anew.
        eng("m.str", "junk before\n$@1,GENERAL,\"First\"\n" + c.rest);
        // The translation for number 2 has no English entry to go to, because the damaged one was
        // not stored. That gives one report in every case, and a bad number adds the second.
        tr("m.str", "$@1,GENERAL,\"Premier\"\n$@2,GENERAL,\"Deuxi\xe8me\"\n");
        ASSERT_EQ(load(), 0) << load_err;
        EXPECT_EQ(has_report(load_err, "num > 0"), c.report) << load_err;
        // The translation of the entry that is not there is refused.
        EXPECT_TRUE(has_report(load_err, "i < p->num")) << load_err;
        EXPECT_NE(load_err.find("Number is - 2"), std::string::npos) << load_err;
        EXPECT_EQ(reports(load_err), c.report ? 2 : 1) << load_err;
        EXPECT_EQ(nlst(gkey("m", "First")), "Premier");
        EXPECT_EQ(nlst(gkey("m", "Second")), "Second");
        EXPECT_EQ(err, "");
    }
}

TEST_F(Catalog, BinaryFilesLoadWithoutHarm)
{
    std::string bin;
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        // A fixed start value and unsigned arithmetic that wraps at 32 bits give the same bytes on
        // every run, so a failure can be repeated.
        x = x * 1103515245u + 12345u;
        bin += (char)(x >> 24);
        // Pieces of real syntax are strewn in, so that the parser gets past the search for an
        // entry: "$@7," at bytes 0, 997, 1994 and so on, a quote at 0, 1999 and so on.
        if (i % 997 == 0)
            bin += "$@7,";
        if (i % 1999 == 0)
            bin += "\"";
    }
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. 28 counts that byte, the 26 characters of the entry and the closing zero.
    bin += std::string("\0$@1,GENERAL,\"after a zero\"", 28);
    eng("bin.str", bin);
    tr("bin.str", bin);
    int st = load();
    // The status is checked, but not what the lookup finds, since that depends on where the random
    // bytes open and close a text.
    EXPECT_EQ(st, 0) << load_err;
    (void)nlst(gkey("bin", "after a zero"));
    EXPECT_EQ(gen__nls_native2eng("anything"), std::string("anything"));
}

TEST_F(Catalog, MemoryFailuresWhileLoadingLeaveNoCatalogAndNoBlocks)
{
    eng("a.str", "$@1,GENERAL,\"Alpha\"\n$@2,GENERAL,\"Alpha two\"\n");
    eng("h.h.str", "$@1,GENERAL,\"Header\"\n");
    tr("a.str", "$@1,GENERAL,\"Alfa\"\n");
    tr("h.h.str", "$@1,GENERAL,\"Ent\xeate\"\n");
    ASSERT_EQ(load(), 0);
    gen__nls_free_catalog();
    // The part buffers of the keys the reports resolve grow once and stay.
    std::string wide(300, 'w');
    // Module, group and text are all 300 long, and a hundred rounds reach every buffer. Without
    // this a buffer growing inside the loop below would change the block count and look like a
    // leak.
    for (int i = 0; i < 100; ++i)
        gen__nls_nlst(key(wide, wide, 1, wide).c_str());
    gen_mem_info before{};
    gen__mem_get_info(&before);
    int calls = 0;
    {
        // Without a number the helper fails nothing and just counts. The count then bounds the
        // loop, which makes the first, second and so on up to the last allocation of a load fail.
        gentest::MemFail count;
        ASSERT_EQ(load(), 0);
        calls = count.allocs();
    }
    gen__nls_free_catalog();
    // Guards the loop: with a count of zero it would check nothing and still pass.
    ASSERT_GT(calls, 5);
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(n);
        int st;
        {
            // The block ends before the checks, so the forced failure touches the load and not the
            // queries that follow it.
            gentest::MemFail fail(n);
            st = load();
        }
        // A load may succeed in spite of the failure, for instance when a translation can be done
        // without. The catalog then exists and is freed below like that of a normal load.
        if (st != 0) {
            EXPECT_TRUE(st == GEN_NLS_NOMEM || st == GEN_FS_NOMEM || st == GEN_NLS_INTERNAL ||
                        st == GEN_FS_NO_LIST) << st;
            EXPECT_EQ(gen__nls_is_new("a", "GENERAL", "Alpha"), 1);   // no catalog
        }
        gen__nls_free_catalog();
        gen_mem_info after{};
        gen__mem_get_info(&after);
        // The count must be back at its value from before the loop. This holds for failed loads
        // too, so each error path has to release what it had allocated.
        EXPECT_EQ(after.alloc_num, before.alloc_num);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding conversion between EUC-JP and Shift_JIS
// ---------------------------------------------------------------------------

#include <iconv.h>

namespace nls_convert {

// Runs one conversion and frees its result, which the library allocates and the caller owns. The
// input goes in as a C string, so it must not hold a zero byte. EXPECT is used because ASSERT
// cannot leave a function that returns a value.
std::string convert(int (*fn)(const char *, char **), const std::string &in)
{
    char *out = nullptr;
    EXPECT_EQ(fn(in.c_str(), &out), 0);
    std::string r = out ? out : "";
    if (out)
        gen__mem_free(out, 1, __FILE__, __LINE__);
    return r;
}

// Japanese process: language 1 with the Japanese encoding, so the files'
// encoding (EUC-JP) is not the process's.
struct JapaneseProcess {
    JapaneseProcess()
    {
        gen__nls_set_lang(1);
        gen__nls_set_encoding(2);
    }
    // Resets the process state at the end of the scope, also when an ASSERT leaves the test early.
    // The English test below relies on language 0.
    ~JapaneseProcess()
    {
        gen__nls_set_lang(0);
        gen__nls_set_encoding(0);
    }
};

TEST(NlsConvert, HiraganaKatakanaAndAscii)
{
    JapaneseProcess jp;
    EXPECT_FALSE(gen__nls_native_encoding());
    // A4 A2 is row 4, cell 2. Two rows share a Shift_JIS lead byte, so row 4 gives 81 + 1 = 82,
    // and as an even row its second byte starts at 9F: 9F + 2 - 1 = A0 (all hex).
    EXPECT_EQ(convert(gen__nls_global2native, "\xA4\xA2"), "\x82\xA0");
    EXPECT_EQ(convert(gen__nls_native2global, "\x82\xA0"), "\xA4\xA2");
    // Half-width katakana take two bytes in EUC-JP, the prefix 8E and the character, but one byte
    // in Shift_JIS. The length of a text can therefore change either way.
    EXPECT_EQ(convert(gen__nls_global2native, "\x8E\xB1"), "\xB1");
    EXPECT_EQ(convert(gen__nls_native2global, "\xB1"), "\x8E\xB1");
    EXPECT_EQ(convert(gen__nls_global2native, "net_12 pad.gbr"), "net_12 pad.gbr");
    EXPECT_EQ(convert(gen__nls_native2global, "net_12 pad.gbr"), "net_12 pad.gbr");
    // A character cut by the end of the text ends the conversion.
    EXPECT_EQ(convert(gen__nls_global2native, "ab\xA4"), "ab");
    EXPECT_EQ(convert(gen__nls_native2global, "ab\x82"), "ab");
    // A null text gives an allocated empty text.
    char *out = nullptr;
    EXPECT_EQ(gen__nls_global2native(nullptr, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, "");
    gen__mem_free(out, 1, __FILE__, __LINE__);
}

TEST(NlsConvert, EnglishRefusesTheProcessConversionButNotEucToSjis)
{
    EXPECT_TRUE(gen__nls_native_encoding());
    char *out = nullptr;
    // In an English process the two encodings are the same, and asking for a conversion is treated
    // as a caller's error. The output pointer stays untouched.
    gentest::Outcome o = gentest::run_captured([&] { return gen__nls_global2native("x", &out); });
    EXPECT_EQ(o.status, GEN_NLS_INTERNAL);
    gentest::expect_one_report(o.err, "!gen__nls_native_encoding()", "gen_nls_convert.cpp");
    EXPECT_EQ(out, nullptr);
    // This function names both encodings itself and does not ask for the language, so it works in
    // an English process too.
    EXPECT_EQ(convert(gen__nls_euc2sjis, "\xA4\xA2"), "\x82\xA0");
    o = gentest::run_captured([] { return gen__nls_euc2sjis("x", nullptr); });
    EXPECT_EQ(o.status, GEN_NLS_INTERNAL);
    // The condition lets a null input through but not a null output pointer.
    gentest::expect_one_report(o.err, "(((ullong)(in_str) > 1000) || in_str == ((void *)0)) && ((ullong)(out_str_p) > 1000)",
                               "gen_nls_convert.cpp");
}

// Every JIS X 0208 character and every half-width katakana, against
// iconv as the reference, both ways.
TEST(NlsConvert, EveryCharacterMatchesIconv)
{
    JapaneseProcess jp;
    iconv_t to_sjis = iconv_open("SHIFT_JIS", "EUC-JP");
    ASSERT_NE(to_sjis, (iconv_t)-1);
    std::string euc, sjis;
    int compared = 0;
    auto add = [&](std::string e) {
        char sj[8];
        char *in = e.data(), *out = sj;
        size_t in_left = e.size(), out_left = sizeof sj;
        // Puts iconv back into its initial state, so that a pair rejected before cannot affect the
        // next one.
        iconv(to_sjis, nullptr, nullptr, nullptr, nullptr);
        if (iconv(to_sjis, &in, &in_left, &out, &out_left) == (size_t)-1)
            return;  // not assigned in JIS X 0208
        euc += e;
        // What is left of the 8 bytes tells how many were written: 8 - 6 = 2 for a full-width
        // character, 8 - 7 = 1 for a half-width one.
        sjis.append(sj, sizeof sj - out_left);
        ++compared;
    };
    // 94 x 94 = 8836 pairs plus the 63 half-width katakana below are tried; those iconv rejects
    // are left out of both texts, which keeps the two in step.
    for (int c = 0xA1; c <= 0xFE; ++c)
        for (int d = 0xA1; d <= 0xFE; ++d)
            add(std::string{(char)c, (char)d});
    for (int k = 0xA1; k <= 0xDF; ++k)
        add(std::string{'\x8E', (char)k});
    iconv_close(to_sjis);
    // Makes sure that the reference accepted enough characters; if iconv refused nearly all of
    // them, the comparison below would pass on almost nothing.
    EXPECT_GT(compared, 6800);
    // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing two texts of many thousand
    // bytes. All characters go through in one call, which tests long texts as well.
    EXPECT_TRUE(convert(gen__nls_global2native, euc) == sjis);
    EXPECT_TRUE(convert(gen__nls_native2global, sjis) == euc);
}

}  // namespace nls_convert

// ---------------------------------------------------------------------------
// Languages, encodings and resource paths (each test runs in a process of
// its own: the installation and the language are read once)
// ---------------------------------------------------------------------------

namespace nls_lang {

// An installation with language directories.
struct Installation {
    TempDir root;
    explicit Installation(std::initializer_list<const char *> langs)
    {
        // Each language gets its directory below all/lang. Whether that directory exists decides
        // if a language can be chosen, so leaving one out here makes it count as not installed.
        for (const char *l : langs)
            std::filesystem::create_directories(root.file(std::string("all/lang/") + l + "/strings"));
    }
};

TEST(NlsLanguage, PeridotLangSelectsAnInstalledLanguage)
{
    Installation inst({"C", "ja"});
    // Written in capitals while the directory is "ja": the case of the variable does not matter.
    // The language comes from this variable and the encoding from LANG.
    ScopedEnv lang("PERIDOT_LANG", "JA");
    ScopedEnv enc("LANG", "ja_JP.SJIS");
    ScopedEnv support("PERIDOT_LANG_SUPPORT", nullptr);
    FdCapture err(2);
    ASSERT_EQ(gen__nls_init_for_build_nls(inst.root.path().c_str()), 0);
    err.stop();
    EXPECT_EQ(gen__nls_lang(), 1);
    EXPECT_EQ(gen__nls_encoding(), 2);
    EXPECT_FALSE(gen__nls_native_encoding());
    EXPECT_FALSE(gen__nls_lang_english());
    EXPECT_FALSE(gen__nls_english_only());
    const char *xml = nullptr;
    EXPECT_EQ(gen__nls_encoding_xml(&xml), 0);
    EXPECT_STREQ(xml, "Shift_JIS");
    EXPECT_EQ(std::string(gen__nls_err_path()), inst.root.path() + "/all/lang/ja/errs");
    // The argument 1 asks for the English strings, so the path leads to C although the language is
    // Japanese.
    EXPECT_EQ(std::string(gen__nls_str_path(1)), inst.root.path() + "/all/lang/C/strings");
    EXPECT_EQ(std::string(gen__nls_qttrans_path()), inst.root.path() + "/all/lang/ja/qt/qt_ja_JP.pm");
    int is_default = -1;
    // This file lies below the program's own root, not the test's installation, so that prefix is
    // cut off before comparing.
    EXPECT_EQ(std::string(gen__nls_categories_desc_path(&is_default)).substr(std::string(gen__ombra_get_epath()).size()),
              "/Tarvek/resources/lang/messages_ja.txt");
    EXPECT_EQ(is_default, 0);
    int valid = -1;
    EXPECT_EQ(gen__nls_is_lang_text_valid("jpn", &valid), 0);
    EXPECT_EQ(valid, 1);
    // Unlike the environment variable, this check is strict about case.
    EXPECT_EQ(gen__nls_is_lang_text_valid("JPN", &valid), 0);
    EXPECT_EQ(valid, 0);
}

TEST(NlsLanguage, MissingLanguageDirectoryFallsBackToEnglish)
{
    Installation inst({"C"});
    ScopedEnv lang("PERIDOT_LANG", "ja");
    ScopedEnv enc("LANG", "ja_JP.SJIS");
    FdCapture err(2);
    ASSERT_EQ(gen__nls_init_for_build_nls(inst.root.path().c_str()), 0);
    err.stop();
    EXPECT_EQ(gen__nls_lang(), 0);
    // The encoding still follows LANG after the language fell back. With language 0 the encoding
    // counts as native all the same, so no text is converted.
    EXPECT_EQ(gen__nls_encoding(), 2);
    EXPECT_TRUE(gen__nls_native_encoding());
    EXPECT_EQ(gen__nls_qttrans_path(), nullptr);
}

TEST(NlsLanguage, GermanIsSingleByteAndEncodingsFollowLang)
{
    Installation inst({"C", "gr"});
    ScopedEnv lang("PERIDOT_LANG", "gr");
    ScopedEnv enc("LANG", "BIG5");
    FdCapture err(2);
    ASSERT_EQ(gen__nls_init_for_build_nls(inst.root.path().c_str()), 0);
    err.stop();
    EXPECT_EQ(gen__nls_lang(), 5);
    // True although the language is 5: the call groups German with English, so it must not be read
    // as "the language is English".
    EXPECT_TRUE(gen__nls_lang_english());
    EXPECT_EQ(gen__nls_encoding(), 6);
    // LANG names a Big5 encoding while the language is German.
    EXPECT_TRUE(gentest::has_report(err.text(), "nls_lang==0 || nls_lang==11", "gen_nls_lang.cpp")) << err.text();
    EXPECT_EQ(gen__nls_qttrans_path(), nullptr);
    const char *xml = nullptr;
    EXPECT_EQ(gen__nls_encoding_xml(&xml), 0);
    // The XML name follows the German language and not the Big5 encoding taken from LANG, which
    // was reported as a mismatch.
    EXPECT_STREQ(xml, "ISO-8859-1");
}

TEST(NlsLanguage, NamesAndNumbers)
{
    gen__nls_set_lang(0);
    EXPECT_EQ(gen__nls_get_lang_by_text("Chinese-simplified"), 3);
    EXPECT_EQ(gen__nls_get_lang_by_text("BIG5"), 11);
    EXPECT_EQ(gen__nls_get_lang_by_text("klingon"), -1);
    // -1 stands for the current language, which is 0 here and gives "C".
    EXPECT_STREQ(gen__nls_get_lang_text(-1), "C");
    EXPECT_STREQ(gen__nls_get_lang_text(6), "fr");
    // 12 is one past the last language. The result is an empty text and not null, since strlen
    // reads it and returns 0.
    gentest::Outcome o = gentest::run_captured([] { return (int)strlen(gen__nls_get_lang_text(12)); });
    EXPECT_EQ(o.status, 0);
    gentest::expect_one_report(o.err, "l >= 0 && l < kNumLanguages", "gen_nls_lang.cpp");
    char dst[80];
    EXPECT_EQ(gen__secure_encrypt(7, "secret", dst), 0);
    EXPECT_STREQ(dst, "secret");
    std::string long_text(100, 'x');
    EXPECT_EQ(gen__secure_decrypt(0, long_text.c_str(), dst), 0);
    // The copy stops after 64 characters, so with the terminator the caller's buffer needs 65
    // bytes.
    EXPECT_EQ(std::string(dst), std::string(64, 'x'));
    o = gentest::run_captured([] { return gen__nls_init_for_build_nls(""); });
    EXPECT_EQ(o.status, GEN_NLS_INTERNAL);
    gentest::expect_one_report(o.err, "!((edir_path_input) ? (edir_path_input)[0]=='\\0' : 1)", "gen_nls_lang.cpp");
}

// A Japanese installation keeps its string, errors and map files in EUC-JP;
// the Shift_JIS process sees them converted.
TEST(NlsLanguage, JapaneseFilesAreConvertedForAShiftJisProcess)
{
    Installation inst({"C", "ja"});
    inst.root.write("all/lang/C/strings/gen_job.str", "$@1,GENERAL,\"Job saved\"\n");
    inst.root.write("all/lang/ja/strings/gen_job.str", "$@1,GENERAL,\"\xA4\xA2 saved\"\n");
    // A line of this file is the internal name, a tab and the prompt shown to the user, the latter
    // in EUC-JP like the string files.
    inst.root.write("all/lang/ja/sysattr", "drill\t\xA5\xC9\n");
    ScopedEnv lang("PERIDOT_LANG", "ja");
    ScopedEnv enc("LANG", "ja_JP.SJIS");
    ScopedEnv support("PERIDOT_LANG_SUPPORT", nullptr);
    FdCapture err(2);
    // The initialisation also loads the string files of the installation, as the lookup below
    // works without a load of its own.
    ASSERT_EQ(gen__nls_init_for_build_nls(inst.root.path().c_str()), 0);
    err.stop();
    ASSERT_EQ(gen__nls_lang(), 1);
    EXPECT_STREQ(gen__nls_nlst(GEN_KEY("gen_job", 1, "Job saved")), "\x82\xA0 saved");
    // The name is found whatever its case. A5 C9 is row 5, cell 41: the lead byte is 81 + 2 = 83
    // and, in an odd row, the second is 40 + 28 = 68 (all hex), which is the letter h.
    EXPECT_STREQ(gen__nls_nlsa_get_att_prompt("DRILL", "fallback"), "\x83h");
    // The way back takes the prompt in the encoding of the process, so the converted bytes are
    // compared and not those in the file.
    EXPECT_STREQ(gen__nls_nlsa_get_att_name("\x83h"), "drill");
    EXPECT_STREQ(gen__nls_nlsa_get_att_prompt("via", "fallback"), "fallback");
    // An unknown prompt gives null, whereas an unknown name gives the caller's fallback text;
    // callers of this direction have to check.
    EXPECT_EQ(gen__nls_nlsa_get_att_name("none"), nullptr);
}

}  // namespace nls_lang

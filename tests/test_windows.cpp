// The desktop operations against stand-in zenity, kdialog and xdg-mime
// scripts first on PATH (they record their arguments and answer as told),
// a fixture desktop entry whose Exec line runs a stand-in viewer that
// writes a marker, the real xdg-mime against the fixture data directory,
// real shared files and real processes.
#include <gtest/gtest.h>

#include "gen_test.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using gentest::ScopedEnv;
using gentest::TempDir;

using Call = std::vector<std::string>;

// Records its arguments (each ended by a zero byte, each call by byte 1)
// in <dir>/<name>.args, prints <dir>/<key>.out and exits with the number in
// <dir>/<key>.code (0 when missing); key is the name, for xdg-mime the name
// and its second argument ("xdg-mime.filetype").
const char kStandIn[] = R"SH(#!/bin/sh
d="$STANDIN_DIR"
n="$(/usr/bin/basename "$0")"
k="$n"
[ "$n" = xdg-mime ] && k="$n.$2"
{ printf '%s\0' "$@"; printf '\1'; } >> "$d/$n.args"
if [ "$k" = xdg-mime.filetype ] && [ -e "$3" ]; then echo exists >> "$d/$n.seen"; fi
[ -f "$d/$k.out" ] && /bin/cat "$d/$k.out"
code=0
[ -f "$d/$k.code" ] && code=$(/bin/cat "$d/$k.code")
exit $code
)SH";

// The stand-in viewer: its working directory, its standard input, whether
// descriptor $KEEP_FD reached it, its session id and its arguments.
const char kViewer[] = R"SH(#!/bin/sh
m="$STANDIN_DIR/viewer.marker"
{
pwd -P
/bin/readlink /proc/$$/fd/0
if [ -n "$KEEP_FD" ] && [ -e /proc/$$/fd/$KEEP_FD ]; then echo inherited; else echo closed; fi
/usr/bin/cut -d' ' -f6 /proc/$$/stat
printf '%s\0' "$@"
} > "$m.tmp"
/bin/mv "$m.tmp" "$m"
)SH";

class Desktop : public ::testing::Test {
protected:
    // Must stay the first member: the initializers of the four paths below call td.path(), and
    // members are initialized in the order of declaration. For the same reason it is destroyed
    // last, after the environment objects.
    TempDir td;
    std::string bin = td.path() + "/bin";
    std::string state = td.path() + "/state";
    std::string data = td.path() + "/data";
    std::string tmp = td.path() + "/tmp";
    // Empty until SetUp fills them, since PATH may point at the bin directory no sooner than its
    // scripts are written. Declared last, they are destroyed before the paths and the directory.
    std::unique_ptr<ScopedEnv> env_path, env_dir, env_home, env_dirs, env_tmp;

    void SetUp() override
    {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(state);
        std::filesystem::create_directories(data + "/applications");
        std::filesystem::create_directories(tmp);
        // One script text serves all three names. It takes its own name from $0, which decides the
        // log file it appends to and the answer files it reads.
        for (const char *n : {"zenity", "kdialog", "xdg-mime"})
            script(n, kStandIn);
        script("viewer", kViewer);
        // PATH holds the bin directory alone, so an installed zenity or kdialog is never found.
        // This is also why the scripts call cat, basename, cut and mv by absolute path.
        env_path = std::make_unique<ScopedEnv>("PATH", bin.c_str());
        env_dir = std::make_unique<ScopedEnv>("STANDIN_DIR", state.c_str());
        env_home = std::make_unique<ScopedEnv>("XDG_DATA_HOME", data.c_str());
        // The directory "nothing" is never created. Desktop entries installed on the machine
        // therefore stay out of the search, which leaves the fixture's data directory.
        env_dirs = std::make_unique<ScopedEnv>("XDG_DATA_DIRS", (td.path() + "/nothing").c_str());
        // The tests compare with this path twice: for the file made to ask for an extension's
        // type, and for the working directory of the started viewer.
        env_tmp = std::make_unique<ScopedEnv>("TMPDIR", tmp.c_str());
    }

    // Overwrites a script of the same name. The execute bits are needed because the scripts are
    // started as programs through their #! line.
    void script(const std::string &name, const std::string &text)
    {
        gentest::write_file(bin + "/" + name, text);
        chmod((bin + "/" + name).c_str(), 0755);
    }
    // Writes the output and the exit code together, so that a failing code from an earlier answer
    // cannot stay behind with a new output. The answer holds for all later calls with that key
    // until it is replaced: answer("zenity", "", 1) makes each following zenity print nothing and
    // exit with 1.
    void answer(const std::string &key, const std::string &out, int code = 0)
    {
        gentest::write_file(state + "/" + key + ".out", out);
        gentest::write_file(state + "/" + key + ".code", std::to_string(code) + "\n");
    }
    // Gives the calls in the order they were made. The scripts append to one log during a whole
    // test, so at(1) is the second call since the test began, not since the last answer().
    std::vector<Call> calls(const std::string &name)
    {
        std::string path = state + "/" + name + ".args";
        std::vector<Call> r;
        // The first call of a script creates its log, so a missing file means that the program was
        // never started. The result is then an empty list.
        if (access(path.c_str(), F_OK) != 0)
            return r;
        std::string all = gentest::read_file(path);
        size_t p = 0;
        while (p < all.size()) {
            // Cuts off one call at its byte 1, then splits it at the zero bytes. The record "--a",
            // 0, "--b", 0, 1 becomes the call {"--a", "--b"}. Spaces, newlines and empty arguments
            // survive this. A call without arguments reads as one empty string, because printf
            // writes its format once even then.
            size_t e = all.find('\1', p);
            std::string one = all.substr(p, e - p);
            Call c;
            for (size_t q = 0; q < one.size();) {
                size_t z = one.find('\0', q);
                c.push_back(one.substr(q, z - q));
                q = z + 1;
            }
            r.push_back(c);
            p = e + 1;
        }
        return r;
    }
    // A desktop entry in the fixture data directory and xdg-mime answers
    // that lead to it.
    void entry(const std::string &exec, const std::string &id = "viewer.desktop")
    {
        // The second group has an Exec line of its own. Tests that expect the command from exec
        // thereby also check that the lookup does not take the line of the action group.
        gentest::write_file(data + "/applications/" + id,
                            "[Desktop Entry]\nType=Application\nName=Fixture Viewer\nIcon=fixture-icon\n"
                            "Exec=" + exec + "\n\n[Desktop Action other]\nExec=other %f\n");
        // Two questions lead to the entry: the type of the file, then the default entry of that
        // type. Both answers get exit code 0, which also clears failures set earlier in the test.
        answer("xdg-mime.filetype", "text/x-fixture\n");
        answer("xdg-mime.default", id + "\n");
    }
    // Waits up to 10 seconds for the viewer's marker.
    bool marker(std::string &text)
    {
        // The viewer writes to a temporary name and renames it at the end, so once the marker
        // exists its text is complete and can be read at once.
        std::string m = state + "/viewer.marker";
        // Polling is needed since the viewer runs detached and is no child of the test, so waitpid
        // cannot wait for it.
        for (int i = 0; i < 1000; ++i) {
            if (access(m.c_str(), F_OK) == 0) {
                text = gentest::read_file(m);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The arguments the viewer received (after its four report lines).
    static Call viewer_args(const std::string &text, std::vector<std::string> *lines = nullptr)
    {
        // The report lines end in newlines but the arguments in zero bytes. The two parts are
        // therefore read by different rules, and an argument may contain a newline without being
        // split.
        size_t p = 0;
        std::vector<std::string> head;
        for (int i = 0; i < 4; ++i) {
            size_t e = text.find('\n', p);
            head.push_back(text.substr(p, e - p));
            p = e + 1;
        }
        // The lines are, in order: the working directory, the target of standard input,
        // "inherited" or "closed" for the descriptor in KEEP_FD, and the session id.
        if (lines)
            *lines = head;
        Call c;
        while (p < text.size()) {
            size_t z = text.find('\0', p);
            c.push_back(text.substr(p, z - p));
            p = z + 1;
        }
        return c;
    }
};

// Pairs of a name and its patterns, ended by a null pointer. The order matters to the tests, as
// "*" matches everything: report.log must be described by "Text files", while out.bin fails the
// first pair and falls to "All files".
const char *const kFilters[] = {"Text files", "*.txt *.log", "All files", "*", nullptr};

// ---------------------------------------------------------------------------
// File chooser
// ---------------------------------------------------------------------------

TEST_F(Desktop, FileChooserOpenTranslatesFiltersAndReturnsThePath)
{
    answer("zenity", "/work/jobs/report.log\n");
    // The buffer works in both directions: it brings the proposed name and receives the chosen
    // path. 513 bytes hold 512 characters and the final zero.
    char name[513] = "proposed.txt";
    char desc[1000] = "untouched";
    int chosen = -1;
    auto o = gentest::run_captured([&] {
        return gen__windows_show_file_dialog(nullptr, "/work/jobs", kFilters, nullptr, GEN_WINDOWS_DIALOG_OPEN,
                                             name, desc, &chosen);
    });
    // The status tells whether the operation worked, chosen whether the user picked something. A
    // cancelled dialog has the same status 0, so both must be looked at.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(chosen, 1);
    // The newline that the chooser prints after the path has been cut off.
    EXPECT_STREQ(name, "/work/jobs/report.log");
    EXPECT_STREQ(desc, "Text files");
    auto c = calls("zenity");
    ASSERT_EQ(c.size(), 1u);
    // Folder and proposed name are joined with a slash into one start path, and a null title gives
    // the default one. Comparing the whole list also catches an extra argument or a changed order.
    EXPECT_EQ(c[0], (Call{"--file-selection", "--title=Open File...", "--filename=/work/jobs/proposed.txt",
                          "--file-filter=Text files | *.txt *.log", "--file-filter=All files | *"}));
}

TEST_F(Desktop, FileChooserSaveAsksForOverwriteAndTellsTheMatchingFilter)
{
    answer("zenity", "/work/out.bin\n");
    char name[513] = "";
    char desc[1000] = "x";
    int chosen = -1;
    // With 0 in place of GEN_WINDOWS_DIALOG_OPEN the dialog is one for saving, which adds --save
    // and --confirm-overwrite.
    EXPECT_EQ(gen__windows_show_file_dialog(nullptr, "/work/", kFilters, "Keep it", 0, name, desc, &chosen), 0);
    EXPECT_EQ(chosen, 1);
    EXPECT_STREQ(name, "/work/out.bin");
    EXPECT_STREQ(desc, "All files");
    auto c = calls("zenity");
    ASSERT_EQ(c.size(), 1u);
    // The folder already ends in a slash and gets no second one. With an empty name it is the
    // whole start path.
    EXPECT_EQ(c[0], (Call{"--file-selection", "--save", "--confirm-overwrite", "--title=Keep it",
                          "--filename=/work/", "--file-filter=Text files | *.txt *.log",
                          "--file-filter=All files | *"}));
    // "|" separates a zenity filter's name from its patterns.
    const char *const bar[] = {"Left|Right", "*.lr", nullptr};
    // The name buffer still holds the result of the first call, so "/work/out.bin" becomes the
    // start path although no folder is given. The description pointer may be null.
    EXPECT_EQ(gen__windows_show_file_dialog(nullptr, nullptr, bar, "T", 10, name, nullptr, &chosen), 0);
    // The bar inside the name is replaced by a slash, so that the one bar left is the separator.
    EXPECT_EQ(calls("zenity").at(1), (Call{"--file-selection", "--title=T", "--filename=/work/out.bin",
                                           "--file-filter=Left/Right | *.lr"}));
    // Default save title, no filters, no start.
    char name2[513] = "";
    // An empty title counts as none. Without folder and name the --filename argument is left out
    // altogether.
    EXPECT_EQ(gen__windows_show_file_dialog(nullptr, nullptr, nullptr, "", 3, name2, nullptr, &chosen), 0);
    EXPECT_EQ(calls("zenity").at(2), (Call{"--file-selection", "--save", "--confirm-overwrite", "--title=Save File..."}));
}

TEST_F(Desktop, FileChooserCancelledLeavesTheName)
{
    // Exit code 1 with no output is how the chooser tells that the user cancelled.
    answer("zenity", "", 1);
    char name[513] = "keep.txt";
    char desc[1000] = "keep";
    int chosen = -1;
    auto o = gentest::run_captured([&] {
        return gen__windows_show_file_dialog(nullptr, "/d", kFilters, nullptr, 10, name, desc, &chosen);
    });
    // Cancelling is no error: status 0, nothing reported, name and description untouched. Only
    // chosen changes, from -1 to 0.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(chosen, 0);
    EXPECT_STREQ(name, "keep.txt");
    EXPECT_STREQ(desc, "keep");
    EXPECT_EQ(o.err, "");
}

TEST_F(Desktop, FileChooserFailuresAreErrorsNotCancellations)
{
    // The first two cases fail by an exit code other than 0 and 1, the others end with code 0 but
    // print something that cannot be used as a path. The text with a zero byte is built with its
    // length of 5, since a plain C string would end after "/a".
    struct Case {
        const char *what;
        std::string out;
        int code;
        const char *report;
    } cases[] = {
        {"timeout", "", 5, "zenity ended with exit code 5"},
        {"error", "", 255, "zenity ended with exit code 255"},
        {"prints nothing", "", 0, "zenity gave no usable path"},
        {"only a newline", "\n", 0, "zenity gave no usable path"},
        {"zero byte", std::string("/a\0b\n", 5), 0, "zenity gave no usable path"},
        {"two lines", "/a\n/b\n", 0, "zenity gave no usable path"},
        {"10000 bytes", std::string(10000, 'p'), 0, "zenity is longer than 512 characters"},
        {"513 characters", "/" + std::string(512, 'q') + "\n", 0, "zenity is longer than 512 characters"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        answer("zenity", k.out, k.code);
        // Start values that no correct result contains, set anew for each case, so that a partial
        // write would show.
        char name[513] = "prop";
        char desc[1000] = "d";
        int chosen = -1;
        auto o = gentest::run_captured([&] {
            return gen__windows_show_file_dialog(nullptr, "/d", kFilters, nullptr, 10, name, desc, &chosen);
        });
        // Unlike a cancelled dialog these give an error status and a report. Even so chosen is set
        // to 0, so a caller that looks at it alone does not use the old name.
        EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
        EXPECT_EQ(chosen, 0);
        EXPECT_STREQ(name, "prop");
        EXPECT_STREQ(desc, "d");
        EXPECT_NE(o.err.find("ERROR"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(k.report), std::string::npos) << o.err;
    }
}

TEST_F(Desktop, FileChooserTakesAPathOfExactly512Characters)
{
    // One slash and 511 letters make 512 characters, which with the final zero fill the buffer of
    // 513 bytes. The newline after them is not counted.
    std::string longest = "/" + std::string(511, 'r');
    answer("zenity", longest + "\n");
    char name[513] = "";
    int chosen = 0;
    EXPECT_EQ(gen__windows_show_file_dialog(nullptr, nullptr, nullptr, nullptr, 10, name, nullptr, &chosen), 0);
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(std::string(name), longest);
}

TEST_F(Desktop, FileChooserFallsBackToKdialog)
{
    // With both programs present zenity is used, so it has to be gone from PATH before kdialog
    // gets its turn.
    unlink((bin + "/zenity").c_str());
    answer("kdialog", "/d/one.txt\n");
    char name[513] = "one.txt";
    char desc[1000] = "";
    int chosen = 0;
    EXPECT_EQ(gen__windows_show_file_dialog(nullptr, "/d", kFilters, nullptr, 10, name, desc, &chosen), 0);
    EXPECT_EQ(chosen, 1);
    EXPECT_STREQ(name, "/d/one.txt");
    EXPECT_STREQ(desc, "Text files");
    auto c = calls("kdialog");
    ASSERT_EQ(c.size(), 1u);
    // kdialog takes the start path as a plain argument and all filters as one: a line for each,
    // patterns before the name. That is the reverse of the order zenity expects.
    EXPECT_EQ(c[0], (Call{"--getopenfilename", "/d/one.txt", "*.txt *.log|Text files\n*|All files", "--title",
                          "Open File..."}));
    // Exit code 1 means cancelled for kdialog as well.
    answer("kdialog", "", 1);
    EXPECT_EQ(gen__windows_show_file_dialog(nullptr, nullptr, nullptr, "T", 0, name, nullptr, &chosen), 0);
    EXPECT_EQ(chosen, 0);
    // The start path comes from the name buffer, which the first call filled and the cancelled one
    // leaves alone.
    EXPECT_EQ(calls("kdialog").at(1), (Call{"--getsavefilename", "/d/one.txt", "--title", "T"}));
    // A starting folder that looks like an option is passed as a path.
    char fresh[513] = "";
    EXPECT_EQ(gen__windows_show_file_dialog(nullptr, "-odd", nullptr, "T", 10, fresh, nullptr, &chosen), 0);
    // The prefix "./" keeps the leading dash from being read as an option. The closing slash marks
    // the path as a folder, as there is no name to follow it.
    EXPECT_EQ(calls("kdialog").at(2), (Call{"--getopenfilename", "./-odd/", "--title", "T"}));
}

TEST_F(Desktop, NoChooserOnPathIsAnError)
{
    // Hides the fixture's PATH for the rest of this test. The directory does not exist, so neither
    // chooser can be found.
    ScopedEnv empty("PATH", (td.path() + "/nothing").c_str());
    char name[513] = "n";
    char dir[260] = "d";
    int chosen = -1;
    auto o = gentest::run_captured([&] {
        return gen__windows_show_file_dialog(nullptr, nullptr, kFilters, nullptr, 10, name, nullptr, &chosen);
    });
    EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
    EXPECT_EQ(chosen, 0);
    EXPECT_NE(o.err.find("No chooser program (zenity or kdialog) was found on PATH"), std::string::npos) << o.err;
    // Set back to -1, because the first call has already made it 0 and the check below would prove
    // nothing.
    chosen = -1;
    // The folder chooser looks for the same two programs and must fail in the same way, leaving
    // its own buffer alone.
    o = gentest::run_captured([&] { return gen__windows_open_dir_select(nullptr, "/", nullptr, dir, &chosen); });
    EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
    EXPECT_EQ(chosen, 0);
    EXPECT_STREQ(dir, "d");
    EXPECT_NE(o.err.find("No chooser program"), std::string::npos) << o.err;
}

TEST_F(Desktop, FilterListBeyond999BytesShowsNoChooser)
{
    // Texts of 499 + 1 and 498 + 1 bytes and the final zero: 1000 bytes.
    std::string d(499, 'd'), p(498, 'p');
    const char *const too_long[] = {d.c_str(), p.c_str(), nullptr};
    char name[513] = "";
    int chosen = -1;
    auto o = gentest::run_captured([&] {
        return gen__windows_show_file_dialog(nullptr, nullptr, too_long, nullptr, 10, name, nullptr, &chosen);
    });
    EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
    EXPECT_EQ(chosen, 0);
    // The report quotes the failed condition and names the source file, so a change of that
    // condition's text must be followed here.
    gentest::expect_one_report(o.err, "p < sizeof(formatFilters)-1", "gen_windows.cpp");
    // The list is checked before a program is started, so the user never sees a dialog with part
    // of the filters.
    EXPECT_TRUE(calls("zenity").empty());
    // One byte less fits.
    std::string p2(497, 'p');
    // 499 + 1 and 497 + 1 bytes and the final zero make 999, the largest list that is accepted.
    const char *const fits[] = {d.c_str(), p2.c_str(), nullptr};
    answer("zenity", "", 1);
    EXPECT_EQ(gen__windows_show_file_dialog(nullptr, nullptr, fits, nullptr, 10, name, nullptr, &chosen), 0);
    // A count of one shows that this list reached the chooser and that the refused one had not.
    EXPECT_EQ(calls("zenity").size(), 1u);
}

TEST_F(Desktop, FileChooserChecksItsPointers)
{
    int chosen = -1;
    auto o = gentest::run_captured([&] {
        // The file name is the null pointer here; the other required one, chosen, is valid. One
        // condition covers both, so the report shows them together.
        return gen__windows_show_file_dialog(nullptr, nullptr, nullptr, nullptr, 10, nullptr, nullptr, &chosen);
    });
    EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
    EXPECT_TRUE(gentest::has_internal_report(o.err, "((ullong)(file_name) > 1000) && ((ullong)(chosen) > 1000)",
                                             "gen_windows.cpp"))
        << o.err;
    EXPECT_TRUE(calls("zenity").empty());
}

// ---------------------------------------------------------------------------
// Folder chooser
// ---------------------------------------------------------------------------

TEST_F(Desktop, FolderChooserBoundsAndArguments)
{
    // 260 bytes hold 259 characters and the final zero, a lower limit than that of the file
    // chooser.
    char dir[260] = "old";
    int chosen = -1;
    answer("zenity", "/work/jobs\n");
    EXPECT_EQ(gen__windows_open_dir_select(nullptr, "/work", nullptr, dir, &chosen), 0);
    EXPECT_EQ(chosen, 1);
    EXPECT_STREQ(dir, "/work/jobs");
    // The start folder gets a closing slash, so that the chooser opens inside /work instead of
    // selecting it in its parent.
    EXPECT_EQ(calls("zenity").at(0), (Call{"--file-selection", "--directory",
                                           "--title=Please select or type in a legal directory",
                                           "--filename=/work/"}));
    // One slash and 258 letters: exactly the 259 characters that fit.
    std::string longest = "/" + std::string(258, 'f');
    answer("zenity", longest + "\n");
    EXPECT_EQ(gen__windows_open_dir_select(nullptr, nullptr, "Pick", dir, &chosen), 0);
    EXPECT_EQ(std::string(dir), longest);
    EXPECT_EQ(calls("zenity").at(1), (Call{"--file-selection", "--directory", "--title=Pick"}));

    // One letter more makes 260 characters, which must be refused as a whole rather than cut.
    answer("zenity", longest + "g\n");
    // The buffer still holds the long path from the call before; a known text is needed to see
    // that the refused call writes nothing.
    strcpy(dir, "old");
    auto o = gentest::run_captured([&] { return gen__windows_open_dir_select(nullptr, nullptr, nullptr, dir, &chosen); });
    EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
    EXPECT_EQ(chosen, 0);
    EXPECT_STREQ(dir, "old");
    EXPECT_NE(o.err.find("The result of " + bin + "/zenity is longer than 259 characters"), std::string::npos) << o.err;

    answer("zenity", "", 1);
    EXPECT_EQ(gen__windows_open_dir_select(nullptr, nullptr, nullptr, dir, &chosen), 0);
    EXPECT_EQ(chosen, 0);
    EXPECT_STREQ(dir, "old");

    // From here on the fallback to kdialog is tested, which has a separate option for choosing
    // folders.
    unlink((bin + "/zenity").c_str());
    answer("kdialog", "/k\n");
    EXPECT_EQ(gen__windows_open_dir_select(nullptr, "/s", "T", dir, &chosen), 0);
    EXPECT_STREQ(dir, "/k");
    EXPECT_EQ(calls("kdialog").at(0), (Call{"--getexistingdirectory", "/s/", "--title", "T"}));
}

// ---------------------------------------------------------------------------
// Program of a file type
// ---------------------------------------------------------------------------

TEST_F(Desktop, CommandOfAnExtensionIsTheEntrysExecLine)
{
    // The quotes belong to the Exec line. They test that the command comes back word for word.
    entry("viewer --mode \"a b\" %f");
    char cmd[512] = "";
    // The extension is given without its point. The result is the raw line: quotes stay and %f is
    // not replaced, as there is no file yet to put in its place.
    EXPECT_EQ(gen__windows_get_cmd_by_file_ext("fix", cmd), 0);
    EXPECT_STREQ(cmd, "viewer --mode \"a b\" %f");
    auto c = calls("xdg-mime");
    ASSERT_EQ(c.size(), 2u);
    ASSERT_EQ(c[0].size(), 3u);
    EXPECT_EQ(c[0][0], "query");
    EXPECT_EQ(c[0][1], "filetype");
    // xdg-mime is asked about a file, not about an extension, so a file ending in .fix is made in
    // the temporary directory for the question.
    EXPECT_EQ(c[0][2].substr(0, tmp.size() + 1), tmp + "/");
    EXPECT_EQ(c[0][2].substr(c[0][2].size() - 4), ".fix");
    EXPECT_EQ(gentest::read_file(state + "/xdg-mime.seen"), "exists\n");
    EXPECT_EQ(access(c[0][2].c_str(), F_OK), -1) << "the question's file is removed";
    // The type is passed on without the newline that ended the first answer.
    EXPECT_EQ(c[1], (Call{"query", "default", "text/x-fixture"}));
    // The buffer may be null for a caller that just wants to know whether a program exists.
    EXPECT_EQ(gen__windows_get_cmd_by_file_ext("fix", nullptr), 0);
}

TEST_F(Desktop, EntryIsFoundUnderTheSystemDataDirectories)
{
    std::string sys = td.path() + "/sys";
    std::filesystem::create_directories(sys + "/applications");
    // Two directories separated by a colon, the first of them missing. The search must go on past
    // it, and past the data home, which has no sysview.desktop.
    ScopedEnv dirs("XDG_DATA_DIRS", (td.path() + "/none:" + sys).c_str());
    answer("xdg-mime.filetype", "text/x-fixture\n");
    answer("xdg-mime.default", "sysview.desktop\n");
    gentest::write_file(sys + "/applications/sysview.desktop", "[Desktop Entry]\nExec=sysview %U\n");
    char cmd[512] = "";
    EXPECT_EQ(gen__windows_get_cmd_by_file_ext("fix", cmd), 0);
    EXPECT_STREQ(cmd, "sysview %U");
}

TEST_F(Desktop, ExtensionsWithoutAProgram)
{
    // The cases follow the steps of the lookup: no type, no default entry, no readable entry, then
    // Exec lines that cannot be turned into a command. The last kind has a report text, since
    // there an entry exists and the user should learn why it is refused.
    struct Case {
        const char *what;
        std::string filetype;
        int filetype_code;
        std::string deflt;
        std::string exec;   // empty: no entry written
        const char *report;
    } cases[] = {
        {"no type", "", 1, "", "", nullptr},
        {"no default", "text/x-fixture\n", 0, "", "", nullptr},
        {"missing entry", "text/x-fixture\n", 0, "gone.desktop\n", "", nullptr},
        {"entry name with a slash", "text/x-fixture\n", 0, "../x.desktop\n", "", nullptr},
        {"unbalanced quote", "text/x-fixture\n", 0, "viewer.desktop\n", "viewer \"%f", "unbalanced quote"},
        {"unknown field code", "text/x-fixture\n", 0, "viewer.desktop\n", "viewer %z %f", "unknown field code %z"},
        {"lone percent", "text/x-fixture\n", 0, "viewer.desktop\n", "viewer %", "a lone %"},
        {"empty exec", "text/x-fixture\n", 0, "viewer.desktop\n", " ", "no program"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Removes the entry of the case before, which would otherwise answer for a case that
        // writes none. In the first round there is nothing to remove and the failure does not
        // matter.
        unlink((data + "/applications/viewer.desktop").c_str());
        // An empty exec writes no entry, while the single blank of the last case writes one whose
        // command is blank.
        if (!k.exec.empty())
            gentest::write_file(data + "/applications/viewer.desktop", "[Desktop Entry]\nExec=" + k.exec + "\n");
        answer("xdg-mime.filetype", k.filetype, k.filetype_code);
        answer("xdg-mime.default", k.deflt);
        char cmd[512] = "same";
        auto o = gentest::run_captured([&] { return gen__windows_get_cmd_by_file_ext("fix", cmd); });
        // All these end in the same status with the buffer unchanged, so a caller can treat them
        // alike as "no program".
        EXPECT_EQ(o.status, GEN_WINDOWS_NO_PROGRAM);
        EXPECT_STREQ(cmd, "same");
        if (k.report) {
            EXPECT_NE(o.err.find(std::string("is refused: ") + k.report), std::string::npos) << o.err;
        }
    }
    char cmd[512] = "same";
    // The extension becomes the end of a file name in the temporary directory. A slash in it would
    // point into another folder, and an empty one names no type.
    EXPECT_EQ(gen__windows_get_cmd_by_file_ext("", cmd), GEN_WINDOWS_NO_PROGRAM);
    EXPECT_EQ(gen__windows_get_cmd_by_file_ext("a/b", cmd), GEN_WINDOWS_NO_PROGRAM);
    // A missing xdg-mime also counts as "no program", not as an internal error, but it is
    // reported.
    ScopedEnv no_xdg("PATH", (td.path() + "/nothing").c_str());
    auto o = gentest::run_captured([&] { return gen__windows_get_cmd_by_file_ext("fix", cmd); });
    EXPECT_EQ(o.status, GEN_WINDOWS_NO_PROGRAM);
    EXPECT_NE(o.err.find("xdg-mime was not found on PATH"), std::string::npos) << o.err;
}

TEST_F(Desktop, CommandLongerThan511BytesIsRefused)
{
    std::string exec = "viewer " + std::string(500, 'a') + " %f";   // 510 bytes
    entry(exec);
    char cmd[512];
    // 510 characters and the final zero fit into the 512 bytes of the buffer.
    EXPECT_EQ(gen__windows_get_cmd_by_file_ext("fix", cmd), 0);
    EXPECT_EQ(std::string(cmd), exec);
    entry("viewer " + std::string(502, 'a') + " %f");   // 512 bytes
    strcpy(cmd, "same");
    auto o = gentest::run_captured([&] { return gen__windows_get_cmd_by_file_ext("fix", cmd); });
    // A command that is too long gives the internal status, not GEN_WINDOWS_NO_PROGRAM: a program
    // does exist, but its command cannot be handed over whole.
    EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
    EXPECT_STREQ(cmd, "same");
    EXPECT_NE(o.err.find("is longer than 511 characters"), std::string::npos) << o.err;
}

// ---------------------------------------------------------------------------
// Opening a file in its program
// ---------------------------------------------------------------------------

TEST_F(Desktop, ViewerGetsAHostileNameAsOneLiteralArgument)
{
    // In the file the line reads --title "%c \\$HOME". The escape rule of desktop entries turns
    // the two backslashes into one, then the quoting rule turns \$ into a plain dollar sign. %c
    // becomes the entry's Name, so the argument is Fixture Viewer $HOME, with the variable left
    // unexpanded.
    entry("viewer --title \"%c \\\\$HOME\" %f");
    // Quotes, blanks, a command substitution and backticks: a shell that read this name would
    // split it or create the files pwned and pwned2.
    std::string name = "we\"ird $(touch pwned) `touch pwned2` 'q'.txt";
    std::string path = td.write(name, "text\n");
    // A descriptor of the host without close-on-exec must not reach it.
    int keep = open("/dev/null", O_RDONLY);
    // Below 3 it would take the place of a standard descriptor, and the viewer's check for it
    // would mean nothing.
    ASSERT_GE(keep, 3);
    // The viewer gets the number through its environment and looks for it under its own /proc
    // entry.
    ScopedEnv keep_env("KEEP_FD", std::to_string(keep).c_str());
    unsigned char handled = 9;
    auto o = gentest::run_captured([&] { return gen__windows_activate_viewer(path.c_str(), &handled); });
    close(keep);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(handled, 1);
    std::string text;
    // The call returns without waiting for the viewer to finish, so its report has to be awaited.
    ASSERT_TRUE(marker(text)) << o.err;
    std::vector<std::string> lines;
    Call args = viewer_args(text, &lines);
    EXPECT_EQ(args, (Call{"--title", "Fixture Viewer $HOME", path}));
    // The viewer prints its directory with pwd -P, which resolves symbolic links, so the expected
    // path is resolved too.
    EXPECT_EQ(lines[0], std::filesystem::canonical(tmp).string()) << "works in the temporary directory";
    EXPECT_EQ(lines[1], "/dev/null");
    EXPECT_EQ(lines[2], "closed");
    EXPECT_NE(lines[3], std::to_string(getsid(0))) << "runs in a session of its own";
    // The files would appear in the directory of whoever ran the substitution, so both the
    // viewer's working directory and the folder of the document are looked at.
    EXPECT_NE(access((tmp + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(access((tmp + "/pwned2").c_str(), F_OK), 0);
    EXPECT_NE(access((td.path() + "/pwned").c_str(), F_OK), 0);
    // The type is asked of the file itself.
    EXPECT_EQ(calls("xdg-mime").at(0), (Call{"query", "filetype", path}));
    // The report shows the command in a quoted form, with a backslash before each double quote,
    // dollar sign and backtick. That is for reading; the program itself received the plain name,
    // as checked above.
    EXPECT_NE(o.err.find("(1) viewer --title \"Fixture Viewer \\$HOME\" \"" + td.path() +
                         "/we\\\"ird \\$(touch pwned) \\`touch pwned2\\` 'q'.txt\"\n"),
              std::string::npos)
        << o.err;
    // The detached program is no child of the host: nothing is left to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(Desktop, ViewerFieldCodesAndRelativePaths)
{
    // %i becomes two arguments, --icon and the entry's Icon. %k becomes the path of the entry and
    // %% a single percent sign. %d is dropped without leaving an empty argument.
    entry("viewer %i %k %% %d");
    td.write("rel.fix", "x");
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof(old)));
    // The relative path has to be resolved against this directory, because the viewer works in
    // another one.
    ASSERT_EQ(chdir(td.path().c_str()), 0);
    unsigned char handled = 0;
    int st = gen__windows_activate_viewer("rel.fix", &handled);
    // The working directory belongs to the whole test process, so it is restored before the
    // results are checked; a failed ASSERT would otherwise leave it changed for later tests.
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(handled, 1);
    std::string text;
    ASSERT_TRUE(marker(text));
    // No file code: the absolute path comes last.
    EXPECT_EQ(viewer_args(text), (Call{"--icon", "fixture-icon", data + "/applications/viewer.desktop", "%",
                                       td.path() + "/rel.fix"}));
}

TEST_F(Desktop, ViewerStartsWhenTheHostHasNoStandardDescriptors)
{
    entry("viewer %f");
    std::string doc = td.write("doc.fix", "x");
    // The standard descriptors are closed in a child, so the test program keeps its own for its
    // output.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The start's pipe then takes a standard descriptor's number.
        close(0);
        close(1);
        close(2);
        unsigned char handled = 0;
        int st = gen__windows_activate_viewer(doc.c_str(), &handled);
        // The result travels as the exit code. _exit skips destructors and exit handlers, so the
        // child does not clean up the fixture directory that the parent still uses.
        _exit(st == 0 && handled == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string text;
    // The files are shared with the child, so the parent can wait for the marker of a viewer that
    // the child started.
    ASSERT_TRUE(marker(text));
    std::vector<std::string> lines;
    EXPECT_EQ(viewer_args(text, &lines), (Call{doc}));
    // Standard input is /dev/null even though the host had no descriptor 0 to replace.
    EXPECT_EQ(lines[1], "/dev/null");
}

TEST_F(Desktop, ViewerFallsBackToTheExtensionsType)
{
    entry("viewer %F");
    // The file itself has no type (xdg-mime fails for it, as for a missing
    // file); the type of its extension is asked next.
    gentest::write_file(bin + "/xdg-mime",
                        std::string(kStandIn).replace(std::string(kStandIn).find("[ -f \"$d/$k.out\" ]"), 0,
                                                      "if [ \"$k\" = xdg-mime.filetype ] && [ \"$3\" = \"" +
                                                          td.path() + "/missing.fix\" ]; then exit 2; fi\n"));
    chmod((bin + "/xdg-mime").c_str(), 0755);
    unsigned char handled = 0;
    EXPECT_EQ(gen__windows_activate_viewer((td.path() + "/missing.fix").c_str(), &handled), 0);
    EXPECT_EQ(handled, 1);
    std::string text;
    ASSERT_TRUE(marker(text));
    EXPECT_EQ(viewer_args(text), (Call{td.path() + "/missing.fix"}));
    auto c = calls("xdg-mime");
    // Three questions: the type of the file itself, which fails with code 2, the type of a made
    // file with the same extension, and the default entry of that type. The inserted line comes
    // after the logging, so the failed question is counted too.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0], (Call{"query", "filetype", td.path() + "/missing.fix"}));
    EXPECT_EQ(c[1][2].substr(c[1][2].size() - 4), ".fix");
}

TEST_F(Desktop, ViewerNotHandled)
{
    struct Case {
        const char *what;
        std::string path;
        std::string exec;   // empty: no program for the type
        const char *report;
    } cases[] = {
        {"no extension", "/d/README", "viewer %f", nullptr},
        {"point in a folder only", "/d.x/README", "viewer %f", nullptr},
        {"no program", "/d/a.fix", "", nullptr},
        {"unbalanced quote", "/d/a.fix", "viewer \"--x %f", "is refused: unbalanced quote"},
        {"unknown field code", "/d/a.fix", "viewer %q", "is refused: unknown field code %q"},
        {"field code as the program", "/d/a.fix", "%f", "is refused: field code in the program"},
        {"program missing", "/d/a.fix", "no-such-viewer %f", "no-such-viewer cannot be started: No such file or directory"},
        {"program not executable", "/d/a.fix", "@/plain %f", "/plain cannot be started: Permission denied"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The log is cleared for each case; the check for the README paths must not see calls of
        // another one.
        unlink((state + "/xdg-mime.args").c_str());
        if (k.exec.empty()) {
            unlink((data + "/applications/viewer.desktop").c_str());
            answer("xdg-mime.filetype", "", 1);
            answer("xdg-mime.default", "", 0);
        } else if (k.exec[0] == '@') {
            std::string plain = td.write("plain", "#!/bin/sh\n");
            // The file exists but has no execute bit, so its start fails with "Permission denied"
            // instead of "No such file or directory".
            chmod(plain.c_str(), 0644);
            entry(td.path() + k.exec.substr(1));
        } else {
            entry(k.exec);
        }
        unsigned char handled = 7;
        auto o = gentest::run_captured([&] { return gen__windows_activate_viewer(k.path.c_str(), &handled); });
        // A file that cannot be shown is not an error: the status is 0 and handled is set to 0, so
        // the caller can do something else with it.
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(handled, 0);
        if (k.report) {
            // For the last two cases the text contains the system's reason, so a failed start is
            // passed back to the host although the program would have run detached.
            EXPECT_NE(o.err.find(k.report), std::string::npos) << o.err;
        }
        if (k.path.find("README") != std::string::npos) {
            EXPECT_TRUE(calls("xdg-mime").empty());
        }
    }
    std::string text;
    // None of the cases may have started the viewer.
    EXPECT_NE(access((state + "/viewer.marker").c_str(), F_OK), 0);
}

TEST_F(Desktop, ViewerChecksItsPointers)
{
    unsigned char handled = 5;
    auto o = gentest::run_captured([&] { return gen__windows_activate_viewer(nullptr, &handled); });
    EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
    // A failed pointer check returns before anything is written. This differs from a file that is
    // not handled, where the value becomes 0.
    EXPECT_EQ(handled, 5);
    gentest::expect_one_report(o.err, "((ullong)(user_path) > 1000) && ((ullong)(handled_p) > 1000)",
                               "gen_windows.cpp");
}

TEST_F(Desktop, RealXdgMimeFindsTheFixtureEntry)
{
    if (access("/usr/bin/xdg-mime", X_OK) != 0)
        GTEST_SKIP() << "xdg-mime is not installed (package xdg-utils)";
    if (access("/usr/bin/mimetype", X_OK) != 0 && access("/usr/bin/file", X_OK) != 0)
        GTEST_SKIP() << "xdg-mime has no type detector (package libfile-mimeinfo-perl)";
    unlink((bin + "/xdg-mime").c_str());
    std::string config = td.path() + "/config";
    std::filesystem::create_directories(config);
    // The real xdg-mime is a shell script and needs the system's tools. The bin directory stays
    // first, for the viewer.
    ScopedEnv path("PATH", (bin + ":/usr/bin:/bin").c_str());
    ScopedEnv sys_dirs("XDG_DATA_DIRS", "/usr/share");
    // An empty configuration directory keeps the default programs of the user and of the system
    // from winning over the fixture's list.
    ScopedEnv cfg_home("XDG_CONFIG_HOME", config.c_str());
    ScopedEnv cfg_dirs("XDG_CONFIG_DIRS", config.c_str());
    // xdg-mime looks at variables like these to choose a desktop's own tool. The answer should
    // come from the fixture's files whatever session runs the tests.
    ScopedEnv desk1("XDG_CURRENT_DESKTOP", nullptr);
    ScopedEnv desk2("DESKTOP_SESSION", nullptr);
    ScopedEnv desk3("KDE_FULL_SESSION", nullptr);
    ScopedEnv desk4("GNOME_DESKTOP_SESSION_ID", nullptr);
    ScopedEnv desk5("XDG_SESSION_DESKTOP", nullptr);
    ScopedEnv desk6("DISPLAY", nullptr);
    gentest::write_file(data + "/applications/fixture-viewer.desktop",
                        "[Desktop Entry]\nType=Application\nName=Fixture\nExec=viewer --real %f\n");
    // Makes the fixture entry the default for text/plain, the type a detector gives for the short
    // text file below.
    gentest::write_file(data + "/applications/mimeapps.list", "[Default Applications]\ntext/plain=fixture-viewer.desktop\n");
    std::string doc = td.write("notes.txt", "plain text here\n");
    unsigned char handled = 0;
    auto o = gentest::run_captured([&] { return gen__windows_activate_viewer(doc.c_str(), &handled); });
    EXPECT_EQ(o.status, 0);
    ASSERT_EQ(handled, 1) << o.err;
    std::string text;
    ASSERT_TRUE(marker(text));
    EXPECT_EQ(viewer_args(text), (Call{"--real", doc}));
}

// ---------------------------------------------------------------------------
// Shared file
// ---------------------------------------------------------------------------

TEST_F(Desktop, SharedFileReadsUpToItsSizeOrItsFirstZeroByte)
{
    // Sizes around a page matter when a file is mapped: the rest of a last, partly used page reads
    // as zero, but a file that fills its page has no zero byte after it. The reader must then stop
    // at the size.
    long page = sysconf(_SC_PAGESIZE);
    // content is what the file holds, text what must come back. Those with a zero byte are built
    // with their length, since a plain C string would end at that byte.
    struct Case {
        const char *what;
        std::string content;
        std::string text;
    } cases[] = {
        {"no zero byte", "abc", "abc"},
        {"zero byte", std::string("ab\0cd", 5), "ab"},
        {"zero first", std::string("\0x", 2), ""},
        {"exactly one page", std::string((size_t)page, 'x'), std::string((size_t)page, 'x')},
        {"one page and one", std::string((size_t)page + 1, 'y'), std::string((size_t)page + 1, 'y')},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::string path = td.write("shared.txt", k.content);
        gen_mem_info before = gentest::mem_now();
        // An address that is neither null nor valid, so the checks notice if the pointer is never
        // set.
        char *text = (char *)1;
        int64_t size = -1;
        EXPECT_EQ(gen__windows_shared_file_read("Local\\shared", path.c_str(), &text, &size), 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(size, (int64_t)k.text.size());
        EXPECT_EQ(std::string(text, (size_t)size), k.text);
        // The size does not count the final zero, but it is there, also for files that contain
        // none.
        EXPECT_EQ(text[size], '\0');
        // The text is a block of gen's own memory that the caller owns and must free with
        // gen__mem_free. The comparison at the end then shows that nothing else stayed allocated.
        EXPECT_EQ(gen__mem_pointer_ok(text), 0);
        gen__mem_free(text, 1, __FILE__, __LINE__);
        gentest::expect_same_memory(before, gentest::mem_now());
    }
}

TEST_F(Desktop, SharedFileFailures)
{
    std::string empty = td.write("empty", "");
    struct Case {
        const char *what;
        std::string path;
        const char *report;
    } cases[] = {
        {"missing", td.file("missing"), "cannot be read: No such file or directory"},
        {"empty", empty, "is empty"},
        {"a directory", td.path(), "cannot be read: Invalid argument"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Both results start with wrong values, as a failed call has to set them to null and 0.
        char *text = (char *)1;
        int64_t size = -1;
        auto o = gentest::run_captured(
            [&] { return gen__windows_shared_file_read("name", k.path.c_str(), &text, &size); });
        EXPECT_EQ(o.status, GEN_WINDOWS_NO_SHARED);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(size, 0);
        EXPECT_NE(o.err.find(k.report), std::string::npos) << o.err;
    }
    char *text = nullptr;
    int64_t size = 0;
    // The file is empty, which alone would give GEN_WINDOWS_NO_SHARED. The internal status shows
    // that the missing name is noticed first.
    auto o = gentest::run_captured([&] { return gen__windows_shared_file_read(nullptr, empty.c_str(), &text, &size); });
    EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
    EXPECT_NE(o.err.find(") at gen_windows.cpp "), std::string::npos) << o.err;
}

// ---------------------------------------------------------------------------
// Console and process queries
// ---------------------------------------------------------------------------

TEST(DesktopProcess, ConsoleAndParent)
{
    // Neither call gives a result to compare; the test is that both return.
    gen__windows_show_console(0);
    gen__windows_show_console(1);
    EXPECT_EQ(gen__windows_get_parent_pid(), (int)getppid());
}

TEST(DesktopProcess, ProcessNameIsTheFullProgramPath)
{
    const std::string self = gentest::self_path();
    ASSERT_FALSE(self.empty());
    // 1024 characters and the final zero.
    char name[1025];
    EXPECT_EQ(gen__windows_get_process_name_by_pid(getpid(), name), 0);
    EXPECT_STREQ(name, self.c_str());
    // A null buffer is accepted and the status still tells whether the process was found.
    EXPECT_EQ(gen__windows_get_process_name_by_pid(getpid(), nullptr), 0);
    strcpy(name, "same");
    auto o = gentest::run_captured([&] { return gen__windows_get_process_name_by_pid(-5, name); });
    // A process id that cannot exist gives an error and leaves the earlier text in place.
    EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
    EXPECT_STREQ(name, "same");
    // Kernel threads have no program file: the name they run under.
    int kthread = -1;
    std::string comm;
    for (const auto &de : std::filesystem::directory_iterator("/proc")) {
        std::string id = de.path().filename().string();
        // /proc also has entries that are not processes; those of processes consist of digits
        // alone.
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char target[4096];
        // A link that can be read means the process has a program file. It can also be unreadable
        // for lack of permission, so failure alone does not prove a kernel thread.
        if (readlink(("/proc/" + id + "/exe").c_str(), target, sizeof(target)) >= 0)
            continue;
        comm = gentest::read_file("/proc/" + id + "/comm");
        // An empty command line tells kernel threads from ordinary processes whose link is merely
        // forbidden.
        if (comm.empty() || !gentest::read_file("/proc/" + id + "/cmdline").empty())
            continue;
        // The kernel ends the name with a newline, which the function's result does not have.
        comm.pop_back();
        kthread = std::stoi(id);
        break;
    }
    // In a container the kernel's threads are often not visible, so the rest is skipped instead of
    // failing.
    if (kthread < 0)
        GTEST_SKIP() << "no kernel thread is visible here";
    EXPECT_EQ(gen__windows_get_process_name_by_pid(kthread, name), 0);
    EXPECT_EQ(std::string(name), comm);
}

TEST(DesktopProcess, ProcessNameLongerThan1024IsRefused)
{
    TempDir td;
    std::string dir = td.path();
    // A single directory name may have at most 255 bytes on common file systems, so the length is
    // built from pieces of 201. A start of 20 characters grows to 1226 after six rounds, above the
    // limit of 1024 but below the 4096 of a path.
    while (dir.size() < 1100)
        dir += "/" + std::string(200, 'd');
    std::filesystem::create_directories(dir);
    std::string prog = dir + "/sleeper";
    // A copy is needed because the name asked for is the path of the running program file, and
    // /bin/sleep has a short one.
    std::filesystem::copy_file("/bin/sleep", prog);
    chmod(prog.c_str(), 0755);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(prog.c_str(), "sleeper", "5", (char *)nullptr);
        // Reached when execl fails. The child must not go on running the tests.
        _exit(127);
    }
    // Wait until the child runs the program.
    char link[64], target[4096];
    snprintf(link, sizeof(link), "/proc/%d/exe", (int)pid);
    // Between fork and execl the link still names the test program, whose path may be short enough
    // to be accepted. Asking too early would test the wrong name.
    for (int i = 0; i < 500; ++i) {
        // readlink adds no final zero, so the text is built from the returned length.
        ssize_t n = readlink(link, target, sizeof(target));
        if (n > 0 && std::string(target, (size_t)n) == prog)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // 16 bytes more than the function may use, so that a write past the end would show as well.
    char name[1025 + 16];
    memset(name, 'z', sizeof(name));
    auto o = gentest::run_captured([&] { return gen__windows_get_process_name_by_pid((int)pid, name); });
    // The child is ended and reaped before the checks, so it neither sleeps on nor remains as a
    // zombie for later tests.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(o.status, GEN_WINDOWS_INTERNAL);
    EXPECT_NE(o.err.find("is longer than 1024 characters"), std::string::npos) << o.err;
    // Every byte is still z: a name that is too long is refused without writing even its
    // beginning.
    for (char c : name)
        EXPECT_EQ(c, 'z');
}

}  // namespace

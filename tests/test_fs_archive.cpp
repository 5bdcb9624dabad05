// External archivers and compressors, driving the real programs (GNU tar,
// 7z, zip, unzip, gzip, gunzip, compress, uncompress) on real trees, with
// small stand-in scripts only where an exit code must be forced.  Every
// TEST runs in its own process, so the program paths start empty in each.
#include <gtest/gtest.h>

#include "gen_test.h"

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using gentest::ConsoleCapture;
using gentest::read_file;
using gentest::ScopedEnv;
using gentest::TempDir;

// Passes only for a report that names gen_fs_archive.cpp, so the same condition text reported from
// another source file does not satisfy a test.
bool fs_report(const std::string &err, const std::string &cond)
{
    return gentest::has_internal_report(err, cond, "gen_fs_archive.cpp");
}

// Runs a command line through /bin/sh for the test's own set-up and checks.
std::string sh(const std::string &cmd)
{
    // Only standard output is collected. The exit status from pclose is dropped, and a failed
    // popen gives an empty string, so a command that fails looks like one that printed nothing.
    // Callers that depend on success check the result themselves.
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    // Appending by the count from fread rather than as a C string keeps zero bytes and output
    // longer than one 4096-byte buffer.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Wraps a string in single quotes so that the shell takes blanks, $ and backticks literally. A
// quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. Paths handed to sh() need this, since test trees and TempDir paths are pasted into
// command lines.
std::string q(const std::string &s)
{
    std::string r = "'";
    for (char c : s)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

// The defaults name the real programs. A test changes single members, mostly z7 to a path that
// does not exist, to push the code under test onto its fallback program.
struct Programs {
    std::string tar = "/usr/bin/tar", z7 = "/usr/bin/7z", gzip = "/bin/gzip", gunzip = "/bin/gunzip",
                unzip = "/usr/bin/unzip", zip = "/usr/bin/zip", compress = "/usr/bin/compress",
                uncompress = "/usr/bin/uncompress", zip_script, unzip_script;
};

// Hands over all ten paths on each call, so a second call with a changed copy switches programs in
// mid-test. The table holds bare c_str() pointers into p, which stay valid only because p outlives
// the call.
int set_programs(const Programs &p)
{
    std::vector<gen_var> vars = {
        {"Gen_fsNtarFilePath", p.tar.c_str()},        {"Gen_fsN7zFilePath", p.z7.c_str()},
        {"Gen_fsNgzipFilePath", p.gzip.c_str()},      {"Gen_fsNgunzipFilePath", p.gunzip.c_str()},
        {"Gen_fsNunzipFilePath", p.unzip.c_str()},    {"Gen_fsNzipFilePath", p.zip.c_str()},
        {"Gen_fsNcompressFilePath", p.compress.c_str()}, {"Gen_fsNuncompressFilePath", p.uncompress.c_str()},
        {"Gen_fsNzipScrFilePath", p.zip_script.c_str()}, {"Gen_fsNunzipScrFilePath", p.unzip_script.c_str()},
    };
    // The pairs go in table order, tar first. The result is passed back unchecked because some
    // tests expect a refusal.
    return gen__fs_set_vars(vars.data(), (int)vars.size());
}

// A job tree whose names hold blanks, quotes and shell-special bytes.
void make_job(const TempDir &dir, const std::string &job)
{
    // Each file covers a different risk: an ordinary name, a name full of shell syntax, a leading
    // dash with 10000 bytes of content, and a file with no bytes at all. Tests count on exactly
    // four files, and on no name below the job folder containing "job".
    dir.write(job + "/plain.txt", "plain\n");
    dir.write(job + "/sub dir/it's \"quoted\" $HOME;`x`&.txt", "special\n");
    dir.write(job + "/sub dir/deeper/-dash", std::string(10000, 'z'));
    dir.write(job + "/empty", "");
}

// Every file below root, relative, with its content.
std::set<std::string> tree(const std::string &root)
{
    // Each entry is the relative path, "=", and the content, so one set comparison finds missing,
    // extra and altered files alike. Modes are not part of it.
    std::set<std::string> out;
    // The -type f test leaves out directories, links and FIFOs, so those need checks of their own.
    // If root does not exist, cd fails, find is skipped and the set is empty.
    std::string list = sh("cd " + q(root) + " && find . -type f | sort");
    size_t pos = 0;
    while (pos < list.size()) {
        // Splits the listing at newlines, which works because find ends each name with one and no
        // test name contains one. For "./empty\n" the newline is at 7, the name is "./empty" and
        // pos becomes 8, the end of the list.
        size_t nl = list.find('\n', pos);
        std::string f = list.substr(pos, nl - pos);
        out.insert(f + "=" + read_file(root + "/" + f));
        pos = nl + 1;
    }
    return out;
}

// Writes a small shell script and marks it executable so that it can take the place of a real
// program. The returned path goes straight into a Programs member.
std::string stand_in(const TempDir &dir, const std::string &name, const std::string &body)
{
    std::string p = dir.write(name, "#!/bin/sh\n" + body);
    chmod(p.c_str(), 0755);
    return p;
}

// ---------------------------------------------------------------------------
// Program paths
// ---------------------------------------------------------------------------

TEST(FsArchiveVars, RealProgramsAreAccepted)
{
    EXPECT_EQ(set_programs(Programs()), 0);
    // Starts at 7, neither of the possible answers, so the check for 1 shows that the call wrote
    // the flag.
    int32_t flag = 7;
    EXPECT_EQ(gen__fs_zip_exists(&flag), 0);
    EXPECT_EQ(flag, 1);
}

// A missing gzip makes the set-up call itself fail, unlike a missing 7z, which is only reported.
// The later gzip call then fails with GEN_FS_INTERNAL because its path was cleared, rather than
// trying to run the missing file.
TEST(FsArchiveVars, MissingRequiredProgramStopsAndClearsItsPath)
{
    TempDir dir;
    Programs p;
    p.gzip = dir.file("no-gzip");
    ConsoleCapture cap;
    EXPECT_EQ(set_programs(p), GEN_FS_NO_SIZE);
    std::string in = dir.write("in", "data");
    unsigned char done = 9;
    EXPECT_EQ(gen__fs_gzip_file(in.c_str(), dir.file("out").c_str(), &done), GEN_FS_INTERNAL);
    cap.stop();
    std::string err = cap.err.text();
    EXPECT_NE(err.find("Missing required file (gzip_file_path) : " + p.gzip), std::string::npos) << err;
    EXPECT_TRUE(fs_report(err, "ex")) << err;
    // This is the condition after macro expansion, as the report prints it. Rewording the check in
    // the code under test changes this text too.
    EXPECT_TRUE(fs_report(err, "!((gzip_file_path) ? (gzip_file_path)[0]=='\\0' : 1)")) << err;
    EXPECT_NE(err.find("gzip program does not exist, please check"), std::string::npos) << err;
}

TEST(FsArchiveVars, MissingOptionalProgramUnknownNamesAndBadTables)
{
    TempDir dir;
    ConsoleCapture cap;
    gen_var vars[] = {{"Gen_fsN7zFilePath", "/no/7z"},
                      {"Gen_fsNnoSuchThing", "x"},
                      {"GEN_FSNZIPFILEPATH", "/usr/bin/zip"}};   // letter case ignored
    // Two of the three pairs have something wrong, a missing optional program and an unknown name,
    // yet the call succeeds: both are reported and the table is still worked through to its end.
    EXPECT_EQ(gen__fs_set_vars(vars, 3), 0);
    EXPECT_EQ(gen__fs_set_vars(nullptr, 1), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_set_vars(vars, -1), GEN_FS_INTERNAL);
    // A null table is refused even with a count of 0, while a real table with a count of 0 is a
    // valid empty request.
    EXPECT_EQ(gen__fs_set_vars(nullptr, 0), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_set_vars(vars, 0), 0);
    // 600 characters pass the 512 limit that the message names, and the error code is the GEN_UNIX
    // one rather than a GEN_FS one.
    std::string longpath(600, 'a');
    gen_var too_long[] = {{"Gen_fsNtarFilePath", longpath.c_str()}};
    EXPECT_EQ(gen__fs_set_vars(too_long, 1), GEN_UNIX_INTERNAL);
    cap.stop();
    std::string err = cap.err.text();
    EXPECT_NE(err.find("Missing file (z7_file_path) : /no/7z"), std::string::npos) << err;
    EXPECT_NE(err.find("variable does not exist - Gen_fsNnoSuchThing"), std::string::npos) << err;
    EXPECT_TRUE(fs_report(err, "0"));
    // One report for each of the three refused tables: null with 1, a count of -1, and null with
    // 0. The condition shows NULL in its expanded form.
    EXPECT_EQ(gentest::count_of(err, "(args != ((void *)0) && num_args >= 0) at gen_fs_archive.cpp"), 3) << err;
    EXPECT_NE(err.find("Path length exceeds 512 symbols"), std::string::npos) << err;
    int32_t flag = 0;
    EXPECT_EQ(gen__fs_zip_exists(&flag), 0);
    EXPECT_EQ(flag, 1);   // the pair after the unknown one was applied
}

TEST(FsArchiveVars, DebugTopicLogsEveryPair)
{
    // The topic is switched on before the first library call of this process, so the setting is in
    // place whenever the library looks at it.
    ScopedEnv debug("OMBRA_DEBUG", "gen_fs");
    ConsoleCapture cap;
    gen_var vars[] = {{"Gen_fsNzipFilePath", "/usr/bin/zip"}};
    EXPECT_EQ(gen__fs_set_vars(vars, 1), 0);
    cap.stop();
    // The two streams are joined because the test fixes the text of the log entry, not the stream
    // it goes to.
    EXPECT_NE((cap.err.text() + cap.out.text()).find("Arg #0 name = Gen_fsNzipFilePath\n       val  = /usr/bin/zip"),
              std::string::npos)
        << cap.err.text() << cap.out.text();
}

// ---------------------------------------------------------------------------
// Packing and unpacking
// ---------------------------------------------------------------------------

struct RoundTrip {
    const char *name;
    bool pack_7z;     // 7z set for packing (else missing: the fallback runs)
    bool unpack_7z;
    // These are the last argument of gen__fs_tar: 0 packs a tar, 1 unpacks one, 2 packs a zip and
    // 3 unpacks one. Code 4, used further down, packs through the site's zip script.
    int pack_code, unpack_code;
};

// Packs with one program and unpacks with another, so an archive from either has to be readable by
// the other. Only the 7z path changes between the two halves; pointing it at a missing file makes
// tar, zip or unzip do the work.
TEST(FsArchiveTar, RoundTripsBetweenTheProgramsKeepEveryFile)
{
    const RoundTrip cases[] = {
        {"7z tar -> tar", true, false, 0, 1},  {"tar -> 7z", false, true, 0, 1},
        {"tar -> tar", false, false, 0, 1},    {"7z zip -> unzip", true, false, 2, 3},
        {"zip -> unzip", false, false, 2, 3},
    };
    for (const RoundTrip &c : cases) {
        TempDir dir;
        make_job(dir, "a b/job");
        std::string job = dir.file("a b/job");
        std::string archive = dir.file(c.pack_code == 0 ? "out/job.tar" : "out/job.zip");
        // The parent folder has to exist first, because packing into a missing one is refused.
        mkdir(dir.file("out").c_str(), 0755);
        Programs p;
        p.z7 = c.pack_7z ? "/usr/bin/7z" : dir.file("no-7z");
        ConsoleCapture cap;
        ASSERT_EQ(set_programs(p), 0);
        EXPECT_EQ(gen__fs_tar(job.c_str(), archive.c_str(), 0, c.pack_code), 0) << c.name;
        p.z7 = c.unpack_7z ? "/usr/bin/7z" : dir.file("no-7z");
        ASSERT_EQ(set_programs(p), 0);
        std::string dest = dir.file("dest");
        mkdir(dest.c_str(), 0755);
        EXPECT_EQ(gen__fs_tar(archive.c_str(), dest.c_str(), 0, c.unpack_code), 0) << c.name;
        cap.stop();
        // Packing used mode 0, which keeps the top folder in the member names, so the files come
        // back below dest/job.
        EXPECT_EQ(tree(dest + "/job"), tree(job)) << c.name << cap.err.text();
        if (!c.pack_7z) {
            // The fallback is not silent: the missing 7z is reported although the packing
            // succeeds. This also shows that the case really went through the fallback and not
            // through 7z.
            EXPECT_NE(cap.err.text().find(dir.file("no-7z") + " program does not exist"), std::string::npos)
                << c.name << cap.err.text();
        }
        // Guards the comparison above, since two empty sets would be equal as well. Four is the
        // number of files that make_job writes.
        EXPECT_EQ(tree(job).size(), 4u);
    }
}

// Mode 0 stores members under the folder's own name, as job/plain.txt, and mode 1 stores the
// folder's contents alone, as plain.txt. Both the 7z path and the fallback have to agree on this,
// for tar and for zip.
TEST(FsArchiveTar, PackingModesGiveTheSameMembersWhicheverProgramPacks)
{
    TempDir dir;
    make_job(dir, "job");
    std::string job = dir.file("job");
    ConsoleCapture cap;
    for (bool with_7z : {true, false}) {
        Programs p;
        p.z7 = with_7z ? "/usr/bin/7z" : dir.file("no-7z");
        ASSERT_EQ(set_programs(p), 0);
        std::string t0 = dir.file(std::string("m0-") + (with_7z ? "7z" : "tar") + ".tar");
        std::string t1 = dir.file(std::string("m1-") + (with_7z ? "7z" : "tar") + ".tar");
        EXPECT_EQ(gen__fs_tar(job.c_str(), t0.c_str(), 0, 0), 0);
        EXPECT_EQ(gen__fs_tar(job.c_str(), t1.c_str(), 1, 0), 0);
        // The programs spell members differently, so the listing is brought to one form: a leading
        // "./" and a trailing "/" go, then lines left empty or holding just "." are dropped.
        // "./sub dir/" becomes "sub dir", and "./" disappears.
        std::string l0 = sh("tar tf " + q(t0) + " | sed 's#^\\./##; s#/$##' | grep -v '^\\.\\?$' | sort");
        std::string l1 = sh("tar tf " + q(t1) + " | sed 's#^\\./##; s#/$##' | grep -v '^\\.\\?$' | sort");
        EXPECT_NE(l0.find("job/plain.txt\n"), std::string::npos) << l0;
        EXPECT_NE(l1.find("plain.txt\n"), std::string::npos) << l1;
        EXPECT_EQ(l1.find("job/"), std::string::npos) << l1;
        // Packing a tar file leaves its permissions as the program made them.
        struct stat st;
        ASSERT_EQ(stat(t0.c_str(), &st), 0);
        // Unpacking opens its results to mode 0777; this makes sure that packing does not do the
        // same to the archive.
        EXPECT_NE(st.st_mode & 0777, 0777u);
        for (bool zip_with_7z : {true, false}) {
            p.z7 = zip_with_7z ? "/usr/bin/7z" : dir.file("no-7z");
            ASSERT_EQ(set_programs(p), 0);
            std::string z1 = dir.file(std::string("m1-") + (zip_with_7z ? "7z" : "zip") + ".zip");
            // The outer loop runs twice and builds the same zip names each time. Without the
            // removal the second pass would add to the existing zip instead of making a new one.
            unlink(z1.c_str());
            EXPECT_EQ(gen__fs_tar(job.c_str(), z1.c_str(), 1, 2), 0);
            std::string lz = sh("unzip -Z1 " + q(z1) + " | sed 's#/$##' | sort");
            EXPECT_NE(lz.find("plain.txt\n"), std::string::npos) << lz;
            // Searching for "job" without a slash also catches an entry for the folder itself,
            // whose trailing slash sed has removed. No other name in the tree contains those
            // letters.
            EXPECT_EQ(lz.find("job"), std::string::npos) << lz;
        }
    }
    // Another mode is refused before anything runs.
    EXPECT_EQ(gen__fs_tar(job.c_str(), dir.file("m2.tar").c_str(), 2, 0), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_tar(job.c_str(), dir.file("m2.tar").c_str(), 0, 6), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_tar(job.c_str(), dir.file("m2.tar").c_str(), 0, -1), GEN_FS_INTERNAL);
    cap.stop();
    EXPECT_NE(access(dir.file("m2.tar").c_str(), F_OK), 0);
    EXPECT_TRUE(fs_report(cap.err.text(), "tar_mode & 0"));
    EXPECT_EQ(gentest::count_of(cap.err.text(), "(tar_opt & 0) at gen_fs_archive.cpp"), 2);
}

// An archive given by a relative name has to end up in the caller's directory even if a packer is
// run from somewhere else, and the caller's own working directory must be the same afterwards.
TEST(FsArchiveTar, HostsWorkingDirectoryStaysAndRelativeArchivesLandThere)
{
    TempDir dir;
    make_job(dir, "src/job");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ASSERT_EQ(set_programs(Programs()), 0);
    EXPECT_EQ(gen__fs_tar("src/job", "rel.zip", 0, 2), 0);
    EXPECT_EQ(gen__fs_tar("src/job", "rel.tar", 1, 0), 0);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
    EXPECT_EQ(access((std::string(after) + "/rel.zip").c_str(), F_OK), 0);
    EXPECT_EQ(access((std::string(after) + "/rel.tar").c_str(), F_OK), 0);
    // src is the parent of the packed folder, where the archive would land if the relative name
    // were resolved from there.
    EXPECT_EQ(access(dir.file("src/rel.zip").c_str(), F_OK), -1);
    // Leaves the temporary directory before it is removed at the end of the test.
    ASSERT_EQ(chdir(before), 0);
    // getcwd returns the path with links resolved, so pwd -P is needed to match it when the
    // temporary directory is reached through a link. Cutting the output to the length of after
    // drops the final newline.
    EXPECT_EQ(std::string(after), sh("cd " + q(dir.path()) + " && pwd -P").substr(0, strlen(after)));
}

// The full paths begin with a slash, so the dash matters as soon as a program is given just the
// last part of a name: -job could then be read as a bundle of options. Both the folder and the zip
// archives are named this way.
TEST(FsArchiveTar, NamesStartingWithADashAreNoOptions)
{
    TempDir dir;
    make_job(dir, "-job");
    ConsoleCapture cap;
    for (bool with_7z : {false, true}) {
        Programs p;
        p.z7 = with_7z ? "/usr/bin/7z" : dir.file("no-7z");
        ASSERT_EQ(set_programs(p), 0);
        std::string archive = dir.file(with_7z ? "a7.tar" : "at.tar");
        EXPECT_EQ(gen__fs_tar(dir.file("-job").c_str(), archive.c_str(), 0, 0), 0);
        std::string dest = dir.file(with_7z ? "d7" : "dt");
        mkdir(dest.c_str(), 0755);
        EXPECT_EQ(gen__fs_tar(archive.c_str(), dest.c_str(), 0, 1), 0);
        EXPECT_EQ(tree(dest + "/-job"), tree(dir.file("-job")));
        std::string zip = dir.file(with_7z ? "-a7.zip" : "-az.zip");
        EXPECT_EQ(gen__fs_tar(dir.file("-job").c_str(), zip.c_str(), 0, 2), 0);
        std::string zdest = dir.file(with_7z ? "z7" : "zz");
        mkdir(zdest.c_str(), 0755);
        EXPECT_EQ(gen__fs_tar(zip.c_str(), zdest.c_str(), 0, 3), 0);
        EXPECT_EQ(tree(zdest + "/-job"), tree(dir.file("-job")));
    }
    cap.stop();
}

TEST(FsArchiveTar, PreconditionsRunNothing)
{
    TempDir dir;
    make_job(dir, "job");
    ASSERT_EQ(set_programs(Programs()), 0);
    ConsoleCapture cap;
    // A missing source gives GEN_FS_NO_SIZE when packing, whereas a missing archive gives
    // GEN_FS_INTERNAL when unpacking.
    EXPECT_EQ(gen__fs_tar(dir.file("missing").c_str(), dir.file("x.tar").c_str(), 0, 0), GEN_FS_NO_SIZE);
    EXPECT_EQ(gen__fs_tar(dir.file("job").c_str(), dir.file("no/dir/x.tar").c_str(), 0, 0), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_tar(dir.file("missing.tar").c_str(), dir.path().c_str(), 0, 1), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_tar(dir.file("missing.zip").c_str(), dir.path().c_str(), 0, 3), GEN_FS_INTERNAL);
    // The temporary path plus 600 letters is over the 512 limit, so this is refused for its length
    // before the file system matters.
    std::string longpath = dir.file(std::string(600, 'a'));
    EXPECT_EQ(gen__fs_tar(dir.file("job").c_str(), longpath.c_str(), 0, 0), GEN_UNIX_INTERNAL);
    EXPECT_EQ(gen__fs_tar(nullptr, "x", 0, 0), GEN_FS_INTERNAL);
    cap.stop();
    std::string err = cap.err.text();
    // The source is reported twice, once in the 7z wording and once in the tar wording, because
    // the fallback makes its own check after the 7z attempt is turned down.
    EXPECT_NE(err.find("Input 7z path not exist - " + dir.file("missing")), std::string::npos) << err;
    EXPECT_NE(err.find("source tar path not found - " + dir.file("missing")), std::string::npos) << err;
    EXPECT_NE(err.find("destination tar path not writable - " + dir.file("no/dir")), std::string::npos) << err;
    EXPECT_NE(err.find("Input unzip path not exist - " + dir.file("missing.zip")), std::string::npos) << err;
    // The folder still holds only the job tree, so no refused call left a partial archive behind.
    EXPECT_EQ(sh("ls " + q(dir.path())), "job\n");
}

// A non-zero exit from tar is forgiven only if the destination had no sub-directory before and has
// one afterwards. A new plain file is not enough, and a sub-directory that was already there
// proves nothing about this run.
TEST(FsArchiveTar, UnpackExitCodesCountOnlyWithNewSubDirectories)
{
    TempDir dir;
    std::string archive = dir.write("a.tar", "not really");
    Programs p;
    p.z7 = dir.file("no-7z");
    struct Case {
        const char *name;
        // The expansion cuts the option name from the second argument: --directory=/x/dest becomes
        // /x/dest. The scripts do not read the archive, which is why its content can be plain
        // text.
        const char *body;     // the stand-in tar, in the destination ($2 is --directory=...)
        bool had_subdir;
        int expected;
    } cases[] = {
        {"exit 2 with a new sub-directory", "mkdir \"${2#--directory=}/new\"; exit 2\n", false, 0},
        {"exit 2 with only a file", "touch \"${2#--directory=}/file\"; exit 2\n", false, GEN_FS_INTERNAL},
        {"exit 2 into a tree that had one", "exit 2\n", true, GEN_FS_INTERNAL},
        {"exit 0", "exit 0\n", false, 0},
    };
    for (const Case &c : cases) {
        TempDir d;
        // With 7z missing, this script is what runs for code 1, so its exit code alone decides the
        // result together with the folders it makes.
        p.tar = stand_in(d, "tar", c.body);
        ASSERT_EQ(set_programs(p), 0);
        std::string dest = d.file("dest");
        mkdir(dest.c_str(), 0755);
        if (c.had_subdir)
            mkdir((dest + "/old").c_str(), 0755);
        ConsoleCapture cap;
        EXPECT_EQ(gen__fs_tar(archive.c_str(), dest.c_str(), 0, 1), c.expected) << c.name;
    }
}

TEST(FsArchiveTar, StandardInputIsNullSoOverwritePromptsNeverHang)
{
    TempDir dir;
    make_job(dir, "job");
    ASSERT_EQ(set_programs(Programs()), 0);
    std::string zip = dir.file("job.zip");
    ASSERT_EQ(gen__fs_tar(dir.file("job").c_str(), zip.c_str(), 0, 2), 0);
    std::string dest = dir.file("dest");
    mkdir(dest.c_str(), 0755);
    // This first extraction into an empty folder puts the files in place that the later calls
    // collide with.
    ASSERT_EQ(gen__fs_tar(zip.c_str(), dest.c_str(), 0, 3), 0);
    // Again: unzip's "replace?" prompt reads the end of /dev/null ("none",
    // exit code 1); the tar fallback cannot read zip.
    ConsoleCapture cap;
    // Only a non-zero result is required, not a particular code. The point is that the call
    // returns at all.
    EXPECT_NE(gen__fs_tar(zip.c_str(), dest.c_str(), 0, 3), 0);
    std::string tar = dir.file("job.tar");
    ASSERT_EQ(gen__fs_tar(dir.file("job").c_str(), tar.c_str(), 0, 0), 0);
    // 7z x gives up at its prompt (255); the destination already had the
    // sub-directory, so tar takes over and overwrites.
    EXPECT_EQ(gen__fs_tar(tar.c_str(), dest.c_str(), 0, 1), 0);
    cap.stop();
}

TEST(FsArchiveTar, ArchiveMembersNeverLandOutsideTheDestination)
{
    TempDir dir;
    std::string outside = dir.file("outside");
    mkdir(outside.c_str(), 0755);
    // The extra level makes ../dotdot resolve to stage/dotdot while packing, and lets
    // ../../evil.tar land at the top of the temporary directory.
    std::string stage = dir.file("stage/in");
    mkdir(dir.file("stage").c_str(), 0755);
    mkdir(stage.c_str(), 0755);
    // Members "../dotdot", an absolute one, a link to the outside and a file
    // through that link.
    std::string abs = dir.file("absfile");
    // tar needs -P to keep the absolute name and the "..", and zip needs --symlinks to store the
    // link as a link. The originals are deleted once packed, so if one of them exists again later,
    // an unpacking put it there.
    std::string cmd = "cd " + q(stage) + " && echo e > ../dotdot && echo a > " + q(abs) + " && ln -s " +
                      q(outside) + " link && echo planted > " + q(outside + "/planted") +
                      " && tar -cPf ../../evil.tar ../dotdot " + q(abs) +
                      " link link/planted && zip -q --symlinks ../../evil.zip ../dotdot link link/planted && rm " +
                      q(outside + "/planted") + " ../dotdot " + q(abs);
    sh(cmd);
    // sh() hides exit codes, so the archives are checked here. Without them the unpacking calls
    // would fail early and the checks below would pass without testing anything.
    ASSERT_EQ(access(dir.file("evil.tar").c_str(), F_OK), 0);
    ASSERT_EQ(access(dir.file("evil.zip").c_str(), F_OK), 0);
    // Sets a known mode, so that the last check of the loop can tell it from the 0777 given to
    // unpacked trees.
    chmod(outside.c_str(), 0755);
    struct Case {
        const char *name;
        bool with_7z;
        int code;
        const char *archive;
    } cases[] = {
        {"7z", true, 1, "evil.tar"}, {"tar", false, 1, "evil.tar"}, {"unzip", false, 3, "evil.zip"}};
    for (const Case &c : cases) {
        Programs p;
        p.z7 = c.with_7z ? "/usr/bin/7z" : dir.file("no-7z");
        ASSERT_EQ(set_programs(p), 0);
        std::string dest = dir.file(std::string("dest-") + c.name);
        mkdir(dest.c_str(), 0755);
        ConsoleCapture cap;
        (void)gen__fs_tar(dir.file(c.archive).c_str(), dest.c_str(), 0, c.code);
        cap.stop();
        // The result of the unpacking is ignored, because programs differ in whether they skip
        // such members or fail. What counts is the state of the folders around the destination.
        EXPECT_EQ(sh("ls -A " + q(outside)), "") << c.name;
        EXPECT_NE(access(dir.file("stage/dotdot").c_str(), F_OK), 0) << c.name;
        // Taken from dest-7z or its siblings, ../dotdot is this path; the check before it covers
        // the place the member was packed from.
        EXPECT_NE(access(dir.file("dotdot").c_str(), F_OK), 0) << c.name;
        EXPECT_NE(access(abs.c_str(), F_OK), 0) << c.name;
        // Opening the tree to all users did not follow the link.
        struct stat st;
        ASSERT_EQ(stat(outside.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << c.name;
    }
}

TEST(FsArchiveTar, UnpackedTreeIsOpenedToAllUsers)
{
    TempDir dir;
    make_job(dir, "job");
    // The narrow modes are stored in the archive, so 0777 after unpacking has to come from the
    // library and not from the archive or the umask.
    chmod(dir.file("job/plain.txt").c_str(), 0600);
    chmod(dir.file("job/sub dir").c_str(), 0700);
    ASSERT_EQ(mkfifo(dir.file("job/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("plain.txt", dir.file("job/link").c_str()), 0);
    // tar packs (7z would open the FIFO and wait for a writer).
    Programs p;
    p.z7 = dir.file("no-7z");
    ConsoleCapture cap;
    ASSERT_EQ(set_programs(p), 0);
    std::string tar = dir.file("job.tar");
    ASSERT_EQ(gen__fs_tar(dir.file("job").c_str(), tar.c_str(), 0, 0), 0);
    std::string dest = dir.file("dest");
    // The extraction fails because none.zip does not exist, but it creates the destination folder
    // first. The unpacking that follows relies on that folder.
    ASSERT_EQ(gen__fs_extract_zip(dir.file("none.zip").c_str(), dest.c_str()) != 0, true);
    EXPECT_EQ(gen__fs_tar(tar.c_str(), dest.c_str(), 0, 1), 0);
    // The empty string stands for the destination folder itself, which is opened along with its
    // contents, down to a file three folders deep.
    for (const char *f : {"", "/job", "/job/plain.txt", "/job/sub dir", "/job/sub dir/deeper/-dash"}) {
        struct stat st;
        ASSERT_EQ(lstat((dest + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 07777, 0777u) << f;
    }
    struct stat st;
    ASSERT_EQ(lstat((dest + "/job/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Only directories and regular files are opened up; the FIFO keeps the mode it was packed
    // with.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(lstat((dest + "/job/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(FsArchiveZip, CreateAndExtractMakeTheDestination)
{
    TempDir dir;
    make_job(dir, "job");
    ASSERT_EQ(set_programs(Programs()), 0);
    std::string zip = dir.file("job.zip");
    EXPECT_EQ(gen__fs_create_zip(dir.file("job").c_str(), zip.c_str()), 0);
    // Neither new nor new/dest exists, so the extraction has to create two levels.
    std::string dest = dir.file("new/dest");
    EXPECT_EQ(gen__fs_extract_zip(zip.c_str(), dest.c_str()), 0);
    EXPECT_EQ(tree(dest + "/job"), tree(dir.file("job")));
    // No script setting is declared in this test, so the answer has to be 0. The start value 9
    // shows that it was written.
    unsigned char by_script = 9;
    EXPECT_EQ(gen__fs_should_compress_with_script(&by_script), 0);
    EXPECT_EQ(by_script, 0);
}

// ---------------------------------------------------------------------------
// Site scripts
// ---------------------------------------------------------------------------

struct ScriptInstall {
    TempDir dir;
    // Initialised from dir, so it must stay declared after it: members are built in the order of
    // their declaration.
    ScopedEnv edir{"OMBRA_EDIR", dir.path().c_str()};
    ScriptInstall()
    {
        mkdir(dir.file("nv").c_str(), 0755);
        mkdir(dir.file("nv/bin").c_str(), 0755);
        // The site scripts below have no #! line and are not made executable, so they need an
        // interpreter supplied from outside; this link puts a C shell at nv/bin/csh. EXPECT is
        // used because an ASSERT cannot return from a constructor.
        EXPECT_EQ(symlink("/usr/bin/tcsh", dir.file("nv/bin/csh").c_str()), 0);
    }
};

// Declares a configuration parameter whose default carries the value the test wants. Call it
// before the code that reads the parameter.
void declare_bool(const char *name, const char *value)
{
    gen_cfg_prm p;
    memset(&p, 0, sizeof p);
    p.type = GEN_CFG_TYPE_BOOL;
    p.name = name;
    p.def_val = value;
    p.loc_mask = 15;
    // An ASSERT in a helper leaves only the helper, so the test goes on after a failure here,
    // though it is still marked as failed.
    ASSERT_EQ(gen__cfg_add_prms(&p, 1), 0);
}

TEST(FsArchiveScript, ScriptsGetTheirPathsAsArgumentsThatNeitherSplitNorRun)
{
    ScriptInstall inst;
    std::string args = inst.dir.file("args");
    Programs p;
    // A C-shell script in a directory whose name holds shell-special bytes.
    std::string sdir = inst.dir.file("s; $x `y` & z");
    mkdir(sdir.c_str(), 0755);
    // The script records both arguments on separate lines before zipping. A path split at a blank
    // or expanded by a shell would show up as a different text in the args file.
    p.zip_script = inst.dir.write("s; $x `y` & z/zip script", "printf '%s\\n' \"$1\" \"$2\" > " + args +
                                                                  "\nzip -qr \"$2\" \"$1\"\n");
    p.unzip_script = inst.dir.write("s; $x `y` & z/unzip script", "unzip -q \"$1\" -d \"$2\"\n");
    ASSERT_EQ(set_programs(p), 0);
    declare_bool("iol_zip_unzip_by_script", "yes");
    unsigned char by_script = 0;
    EXPECT_EQ(gen__fs_should_compress_with_script(&by_script), 0);
    EXPECT_EQ(by_script, 1);
    make_job(inst.dir, "my job");
    // If a shell parsed this name, the part after the semicolon would run as a command of its own
    // and create pwned.zip in the current directory. The last check of the test looks for that
    // file.
    std::string zip = inst.dir.file("o $HOME; touch pwned.zip");
    // Makes the relative name "my job" valid, and makes the directory the place where a stray
    // pwned.zip would appear.
    ASSERT_EQ(chdir(inst.dir.path().c_str()), 0);
    EXPECT_EQ(gen__fs_create_zip("my job", zip.c_str()), 0);
    // The source arrives as the caller wrote it, still relative, and the target arrives with $HOME
    // unexpanded.
    EXPECT_EQ(read_file(args), "my job\n" + zip + "\n");
    std::string dest = inst.dir.file("d e");
    EXPECT_EQ(gen__fs_extract_zip(zip.c_str(), dest.c_str()), 0);
    EXPECT_EQ(tree(dest + "/my job"), tree(inst.dir.file("my job")));
    EXPECT_NE(access(inst.dir.file("pwned.zip").c_str(), F_OK), 0);
}

TEST(FsArchiveScript, AFailingZipScriptIsNotDoneAndAMissingUnzipScriptFails)
{
    ScriptInstall inst;
    Programs p;
    p.zip_script = inst.dir.write("zip.csh", "exit 4\n");
    p.unzip_script = inst.dir.file("missing.csh");
    // A missing unzip script does not make the set-up fail. The error comes later, when that
    // script is needed.
    ASSERT_EQ(set_programs(p), 0);
    std::string src = inst.dir.write("data", "keep me");
    std::string zip = inst.dir.file("out.zip");
    ConsoleCapture cap;
    // The same failing script is an error through gen__fs_tar, but not through
    // gen__fs_compress_file_by_script below, which returns 0 and tells of the failure only by
    // leaving done at 0.
    EXPECT_EQ(gen__fs_tar(src.c_str(), zip.c_str(), 0, 4), GEN_FS_INTERNAL);
    ASSERT_NE(gen__err_ext_get(GEN_FS_INTERNAL), nullptr);
    EXPECT_STREQ(gen__err_ext_get(GEN_FS_INTERNAL), "Export to zip format by script failed.");
    unsigned char done = 9;
    EXPECT_EQ(gen__fs_compress_file_by_script(src.c_str(), zip.c_str(), &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(gen__fs_compress_file_by_script(src.c_str(), zip.c_str(), nullptr), 0);
    EXPECT_EQ(read_file(src), "keep me");   // kept
    // A script that cannot be found gives GEN_FS_NO_SIZE, while one that runs and fails gives
    // GEN_FS_INTERNAL further down.
    EXPECT_EQ(gen__fs_uncompress_file_by_script(zip.c_str(), inst.dir.path().c_str()), GEN_FS_NO_SIZE);
    // A failing unzip script is a failure too.
    p.unzip_script = inst.dir.write("unzip.csh", "exit 3\n");
    ASSERT_EQ(set_programs(p), 0);
    EXPECT_EQ(gen__fs_uncompress_file_by_script(zip.c_str(), inst.dir.path().c_str()), GEN_FS_INTERNAL);
    cap.stop();
    std::string err = cap.err.text();
    EXPECT_NE(err.find("An error occurred when running script: \n" + p.zip_script + " " + src + " " + zip +
                       ".\nReturn status = 4\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Missing required file (unzip_script_file_path) : " + inst.dir.file("missing.csh")),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Return status = 3"), std::string::npos) << err;
}

// ---------------------------------------------------------------------------
// Compressors
// ---------------------------------------------------------------------------

TEST(FsArchiveCompress, RoundTripsThroughTheRealCompressors)
{
    TempDir dir;
    ASSERT_EQ(set_programs(Programs()), 0);
    std::string text;
    // Only 37 different rows occur among the 5000, so the data is sure to shrink. compress would
    // otherwise report it as not done.
    for (int i = 0; i < 5000; ++i)
        text += "row " + std::to_string(i % 37) + " of the job data\n";
    std::string in = dir.write("data.txt", text);
    // The value 9 is neither 0 nor 1, so a check on the flag also shows that the call set it. It
    // is put back before the next call for the same reason.
    unsigned char done = 9;
    EXPECT_EQ(gen__fs_gzip_file(in.c_str(), dir.file("data.gz").c_str(), &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_NE(access(in.c_str(), F_OK), 0);   // the input is gone when done
    EXPECT_EQ(sh("gzip -dc " + q(dir.file("data.gz"))), text);
    EXPECT_EQ(gen__fs_gunzip_file(dir.file("data.gz").c_str(), dir.file("back.txt").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("back.txt")), text);

    done = 9;
    EXPECT_EQ(gen__fs_compress_file(dir.file("back.txt").c_str(), dir.file("data.Z").c_str(), &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(access(dir.file("back.txt").c_str(), F_OK), 0);   // with a flag the input stays
    EXPECT_EQ(sh("uncompress -c < " + q(dir.file("data.Z"))), text);
    EXPECT_EQ(gen__fs_uncompress_file(dir.file("data.Z").c_str(), dir.file("u.txt").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("u.txt")), text);
    // gen__fs_expand_file reads the same .Z file and must give the same text as
    // gen__fs_uncompress_file. It can do so because uncompressing left data.Z in place.
    EXPECT_EQ(gen__fs_expand_file(dir.file("data.Z").c_str(), dir.file("e.txt").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("e.txt")), text);
    // Without a flag the input is deleted when done.
    EXPECT_EQ(gen__fs_compress_file(dir.file("u.txt").c_str(), dir.file("u.Z").c_str(), nullptr), 0);
    EXPECT_NE(access(dir.file("u.txt").c_str(), F_OK), 0);
    // No temporary files are left beside the targets.
    EXPECT_EQ(sh("ls " + q(dir.path()) + " | grep -c tmp"), "0\n");
}

TEST(FsArchiveCompress, InputAndOutputMayBeTheSameFile)
{
    TempDir dir;
    ASSERT_EQ(set_programs(Programs()), 0);
    std::string text(50000, 'q');
    std::string f = dir.write("same", text);
    unsigned char done = 0;
    // Gzip deletes its input when done, and here that is also the output. The result has to
    // survive that deletion, which the access check below confirms.
    EXPECT_EQ(gen__fs_gzip_file(f.c_str(), f.c_str(), &done), 0);
    EXPECT_EQ(done, 1);
    ASSERT_EQ(access(f.c_str(), F_OK), 0);
    EXPECT_EQ(sh("gzip -dc " + q(f)), text);
    EXPECT_EQ(gen__fs_gunzip_file(f.c_str(), f.c_str()), 0);
    EXPECT_EQ(read_file(f), text);
    // A null flag asks for the input to be deleted, so this is the harder case of compressing a
    // file onto itself.
    EXPECT_EQ(gen__fs_compress_file(f.c_str(), f.c_str(), nullptr), 0);
    ASSERT_EQ(access(f.c_str(), F_OK), 0);
    EXPECT_EQ(gen__fs_uncompress_file(f.c_str(), f.c_str()), 0);
    EXPECT_EQ(read_file(f), text);
}

TEST(FsArchiveCompress, ExitCodeRules)
{
    TempDir dir;
    ASSERT_EQ(set_programs(Programs()), 0);
    // gunzip with trailing garbage exits 2: a success.
    std::string gz = dir.file("t.gz");
    // Appends four plain bytes after a complete gzip stream. gunzip still writes the whole text
    // and only warns about the rest.
    sh("printf 'hello\\n' | gzip > " + q(gz) + " && printf 'junk' >> " + q(gz));
    EXPECT_EQ(gen__fs_gunzip_file(gz.c_str(), dir.file("t.txt").c_str()), 0);
    EXPECT_EQ(read_file(dir.file("t.txt")), "hello\n");
    // uncompress of garbage exits 1: 2015, the target untouched.
    std::string garbage = dir.write("g.Z", "this is not compressed");
    std::string target = dir.write("target", "old");
    ConsoleCapture cap;
    EXPECT_EQ(gen__fs_uncompress_file(garbage.c_str(), target.c_str()), GEN_FS_EXIT_CODE);
    // gunzip on data with no gzip header gives the same error code as uncompress, and target must
    // still hold its old content after both.
    EXPECT_EQ(gen__fs_gunzip_file(garbage.c_str(), target.c_str()), GEN_FS_EXIT_CODE);
    cap.stop();
    EXPECT_EQ(read_file(target), "old");
    EXPECT_NE(cap.err.text().find("Process Exit code - 1"), std::string::npos) << cap.err.text();
    // compress exits 2 when the data does not shrink: not done, no error,
    // the target and the input stay.
    std::string random = dir.file("random");
    // 2000 random bytes do not get smaller under compress, which brings about its exit code 2 with
    // the real program.
    sh("head -c 2000 /dev/urandom > " + q(random));
    std::string random_copy = read_file(random);
    unsigned char done = 9;
    EXPECT_EQ(gen__fs_compress_file(random.c_str(), target.c_str(), &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(read_file(target), "old");
    // A null flag normally deletes the input, but only after a compression that was done; this one
    // was not, so the data must stay.
    EXPECT_EQ(gen__fs_compress_file(random.c_str(), target.c_str(), nullptr), 0);
    EXPECT_EQ(read_file(random), random_copy);
    // A gzip that fails keeps its input.
    Programs p;
    // Reads its whole input before failing, so the failure is that of a program that ran to its
    // end and reported 1.
    p.gzip = stand_in(dir, "fake-gzip", "cat > /dev/null; exit 1\n");
    ASSERT_EQ(set_programs(p), 0);
    done = 9;
    // A failing gzip is told through the flag and not through the return value: the call gives 0
    // with done at 0, and leaves no output or temporary file.
    EXPECT_EQ(gen__fs_gzip_file(random.c_str(), dir.file("r.gz").c_str(), &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(read_file(random), random_copy);
    EXPECT_NE(access(dir.file("r.gz").c_str(), F_OK), 0);
    EXPECT_EQ(sh("ls " + q(dir.path()) + " | grep -c tmp"), "0\n");
}

TEST(FsArchiveCompress, SwitchedOffCompressionWritesNothing)
{
    TempDir dir;
    ASSERT_EQ(set_programs(Programs()), 0);
    // The setting is honoured only when the caller passes a flag, since done at 0 is how that
    // caller learns that nothing was written.
    declare_bool("iol_compress_jdb_files", "no");
    std::string in = dir.write("in", "data data data data");
    unsigned char done = 9;
    EXPECT_EQ(gen__fs_compress_file(in.c_str(), dir.file("out.Z").c_str(), &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_NE(access(dir.file("out.Z").c_str(), F_OK), 0);
    // Without a flag it compresses all the same.
    EXPECT_EQ(gen__fs_compress_file(in.c_str(), dir.file("out.Z").c_str(), nullptr), 0);
    EXPECT_EQ(access(dir.file("out.Z").c_str(), F_OK), 0);
}

TEST(FsArchiveCompress, FilesThatCannotBeOpenedAndMissingPrograms)
{
    TempDir dir;
    ConsoleCapture cap;
    unsigned char done = 9;
    // No program paths set yet.
    EXPECT_EQ(gen__fs_compress_file(dir.file("x").c_str(), dir.file("y").c_str(), &done), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_uncompress_file(dir.file("x").c_str(), dir.file("y").c_str()), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_gunzip_file(dir.file("x").c_str(), dir.file("y").c_str()), GEN_FS_INTERNAL);
    ASSERT_EQ(set_programs(Programs()), 0);
    EXPECT_EQ(gen__fs_gzip_file(dir.file("missing").c_str(), dir.file("y").c_str(), &done), GEN_FS_NO_READ_OPEN);
    std::string in = dir.write("in", "x");
    // An output that cannot be created gives the same code as an unreadable input. The reports
    // tell them apart, by fd_in in one and fd_out in the other.
    EXPECT_EQ(gen__fs_gzip_file(in.c_str(), dir.file("no/dir/y").c_str(), &done), GEN_FS_NO_READ_OPEN);
    // The address is not null but cannot be read, so it has to be recognised before the path is
    // used.
    EXPECT_EQ(gen__fs_gzip_file(in.c_str(), (const char *)8, &done), GEN_FS_INTERNAL);
    cap.stop();
    std::string err = cap.err.text();
    EXPECT_NE(err.find("compress program does not exist, please check"), std::string::npos);
    EXPECT_NE(err.find("uncompress program does not exist, please check"), std::string::npos);
    EXPECT_NE(err.find("gunzip program does not exist, please check"), std::string::npos);
    EXPECT_TRUE(fs_report(err, "fd_in != -1"));
    EXPECT_TRUE(fs_report(err, "fd_out != -1"));
    // Error number 2 is ENOENT, no such file or directory.
    EXPECT_NE(err.find("file/dir causing error #2 : " + dir.file("missing")), std::string::npos) << err;
    // Gzip removes its input only when done, so the failed calls must leave it as it was.
    EXPECT_EQ(read_file(in), "x");
}


TEST(FsArchiveBadInput, BadPointersAreReportedAndRunNothing)
{
    TempDir dir;
    ASSERT_EQ(set_programs(Programs()), 0);
    // A small address that is not null gets past a plain null check, so the calls below pass only
    // if the pointers are tested more thoroughly.
    const char *bad = (const char *)5;
    std::string ok = dir.write("f", "x");
    ConsoleCapture cap;
    EXPECT_EQ(gen__fs_tar(bad, ok.c_str(), 0, 0), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_tar(ok.c_str(), bad, 0, 1), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_create_zip(bad, ok.c_str()), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_extract_zip(ok.c_str(), bad), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_zip_exists((int32_t *)5), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_should_compress_with_script((unsigned char *)5), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_compress_file(bad, ok.c_str(), nullptr), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_compress_file(ok.c_str(), ok.c_str(), (unsigned char *)5), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_uncompress_file(ok.c_str(), bad), GEN_FS_INTERNAL);
    // Both paths are bad here, yet the total below allows this call just one report, so checking
    // stops at the first failed condition.
    EXPECT_EQ(gen__fs_gzip_file(bad, bad, nullptr), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_gunzip_file(bad, ok.c_str()), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_expand_file(bad, ok.c_str()), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_compress_file_by_script(bad, ok.c_str(), nullptr), GEN_FS_INTERNAL);
    EXPECT_EQ(gen__fs_uncompress_file_by_script(ok.c_str(), bad), GEN_FS_INTERNAL);
    gen_var vars[] = {{"Gen_fsNzipFilePath", bad}};
    EXPECT_EQ(gen__fs_set_vars(vars, 1), 0);   // the pair is reported and skipped
    cap.stop();
    // The fourteen calls above give one report each, and the skipped pair gives the fifteenth.
    // Adding a call to this test means raising the number.
    EXPECT_EQ(gentest::count_of(cap.err.text(), ") at gen_fs_archive.cpp "), 15) << cap.err.text();
    EXPECT_EQ(read_file(ok), "x");
    EXPECT_EQ(sh("ls " + q(dir.path())), "f\n");
}

}  // namespace

// External archivers and compressors: the program paths, the command forms,
// the exit-code rules and the fallback order.  Every program runs through
// the OS layer's start on an argument vector with standard input from
// /dev/null (compressors: the input file), never through a shell.
#include "gen/gen_cfg.h"
#include "gen/gen_err.h"
#include "gen/gen_fs.h"
#include "files/gen_fs_internal.h"
#include "gen/gen_log.h"
#include "gen/gen_str.h"
#include "gen/gen_unix.h"
#include "com/gen_com_internal.h"
#include "os/gen_os.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

// Each key fixes the number and types of the arguments its log call must pass, in order:
// K_FILE_ERROR takes an errno and then a path, K_EXIT_CODE a single int. Change a text and its
// call sites together.
#define K_NO_VARIABLE    GEN_KEY("gen_fs", 169, "variable does not exist - %s")
#define K_MISSING_REQ    GEN_KEY("gen_fs", 187, "Missing required file (%s) : %s")
#define K_MISSING        GEN_KEY("gen_fs", 206, "Missing file (%s) : %s")
#define K_NO_UNCOMPRESS  GEN_KEY("gen_fs", 2064, "uncompress program does not exist, please check")
#define K_NO_COMPRESS    GEN_KEY("gen_fs", 2071, "compress program does not exist, please check")
#define K_NO_GZIP        GEN_KEY("gen_fs", 2078, "gzip program does not exist, please check")
#define K_NO_GUNZIP      GEN_KEY("gen_fs", 2085, "gunzip program does not exist, please check")
#define K_EXIT_CODE      GEN_KEY("gen_fs", 2152, "Process Exit code - %d")
#define K_UNZIP_SCRIPT   GEN_KEY("gen_fs", 2310, "An error occurred when running script: \n%s.\nReturn status = %d\n")
#define K_ZIP_SCRIPT     GEN_KEY("gen_fs", 2336, "An error occurred when running script: \n%s.\nReturn status = %d\n")
#define K_ZIP_BY_SCRIPT  GEN_KEY("gen_fs", 2426, "Export to zip format by script failed.")
#define K_INPUT_MISSING  GEN_KEY("gen_fs", 2659, "Input %s path not exist - %s")
#define K_NOT_WRITABLE   GEN_KEY("gen_fs", 2665, "destination %s path not writable - %s")
#define K_NO_PROGRAM     GEN_KEY("gen_fs", 2672, "%s program does not exist")
#define K_NO_TAR_SOURCE  GEN_KEY("gen_fs", 2866, "source tar path not found - %s")
#define K_FILE_ERROR     GEN_KEY("gen_fs", 4303, "file/dir causing error #%d : %s")

// Runs body (returning a status) so that memory the C++ runtime cannot give
// becomes 2019 instead of an exception.
template <typename F>
int nomem_status(F &&body)
{
    // Whatever status body returns passes through unchanged, and only bad_alloc is caught. The
    // extern "C" entry points wrap the helpers that build strings in this, so that exception does
    // not leave through a C interface.
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return GEN_FS_NOMEM;
    }
}

// The program paths and the local path buffers all share this size. That equality is what lets
// gen__fs_set_vars copy an adjusted path into a program path with a plain strcpy.
constexpr int kPathBuf = 512;

// The program paths (the names match the reports that quote them).
char tar_file_path[kPathBuf];
char z7_file_path[kPathBuf];
char gzip_file_path[kPathBuf];
char gunzip_file_path[kPathBuf];
char unzip_file_path[kPathBuf];
char zip_file_path[kPathBuf];
char compress_file_path[kPathBuf];
char uncompress_file_path[kPathBuf];
char zip_script_file_path[kPathBuf];
char unzip_script_file_path[kPathBuf];

// Ties a configuration name to the buffer it fills. The label is what messages print, and kind
// decides what happens when the file is missing.
struct Variable {
    const char *name;
    const char *label;
    char *value;
    // A missing required program stops the setup and clears its path; a missing optional one gives
    // a warning and keeps the path. A script is not looked for until it is about to run.
    enum { required, optional, script } kind;
};

// The value pointers refer to the static buffers above, so a write through this table is what the
// packing and unpacking runs later read. A new program needs both a buffer and a row here.
const Variable kVariables[] = {
    {"Gen_fsNtarFilePath", "tar_file_path", tar_file_path, Variable::required},
    {"Gen_fsN7zFilePath", "z7_file_path", z7_file_path, Variable::optional},
    {"Gen_fsNgzipFilePath", "gzip_file_path", gzip_file_path, Variable::required},
    {"Gen_fsNgunzipFilePath", "gunzip_file_path", gunzip_file_path, Variable::required},
    {"Gen_fsNunzipFilePath", "unzip_file_path", unzip_file_path, Variable::required},
    {"Gen_fsNzipFilePath", "zip_file_path", zip_file_path, Variable::optional},
    {"Gen_fsNcompressFilePath", "compress_file_path", compress_file_path, Variable::required},
    {"Gen_fsNuncompressFilePath", "uncompress_file_path", uncompress_file_path, Variable::required},
    {"Gen_fsNzipScrFilePath", "zip_script_file_path", zip_script_file_path, Variable::script},
    {"Gen_fsNunzipScrFilePath", "unzip_script_file_path", unzip_script_file_path, Variable::script},
};

bool exists(const char *path)
{
    // An empty path means the program was never set, or was cleared, and gives false without
    // asking the system. A failed existence query also counts as absent.
    unsigned char ex = 0;
    return path[0] && gen__unix_check_existance(path, &ex) == 0 && ex;
}

// A name that would read as an option gets "./" before it.
std::string arg_path(const std::string &p)
{
    // For example "-x.tar" becomes "./-x.tar", which names the same file, while "/a/-x" and the
    // empty string come back unchanged.
    if (p.empty() || p[0] != '-')
        return p;
    std::string r("./");
    r.append(p);
    return r;
}

// p made absolute against the host's working directory.
std::string absolute(const std::string &p)
{
    if (!p.empty() && p[0] == '/')
        return p;
    const char *cwd = gen__unix_getcwd();
    // When the working directory cannot be read, the relative path is returned as it was, so the
    // result is not guaranteed to be absolute.
    if (!cwd)
        return p;
    return std::string(cwd) + "/" + p;
}

// The parent of path: every component before the last, joined with "/",
// keeping a leading "/" or "//"; "." for a path of one component.
std::string parent_of(std::string path, std::string *leaf)
{
    // Trailing slashes go first, so "/a/b/" is handled as "/a/b" and yields the leaf "b" and the
    // parent "/a". The size test keeps a lone "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) {
        if (leaf)
            *leaf = path;
        return ".";
    }
    if (leaf)
        *leaf = path.substr(cut + 1);
    size_t end = cut;
    // Repeated separators before the leaf are dropped: in "a//b" the last slash is at 2, end moves
    // back to 1, and the parent is "a".
    while (end > 0 && path[end - 1] == '/')
        --end;
    // Only slashes stand before the leaf. "/x" has cut 0 and gives "/", "//x" has cut 1 and gives
    // "//", and longer runs are limited to two slashes.
    if (end == 0)
        return path.substr(0, cut + 1 > 2 ? 2 : cut + 1);   // "/" or "//"
    return path.substr(0, end);
}

// Runs program with args (argv[0] is the program), standard input from
// /dev/null, in directory cwd (null: the host's).  The exit code, or -1
// after the report when it cannot be started.
int run_program(const char *program, const std::vector<std::string> &args, const char *cwd)
{
    // The vector holds bare pointers into args, so args must stay alive and unchanged until the
    // spawn has returned. The closing null pointer marks the end of the vector.
    std::vector<const char *> argv;
    argv.push_back(program);
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // With /dev/null as input, a program that stops to ask a question reads end of file instead of
    // waiting on the host's own input.
    int null_fd = gen_os::open("/dev/null", gen_os::kRead);
    if (null_fd < 0) {
        GEN_SYSERR("open");
        return -1;
    }
    gen_os::SpawnOptions opt;
    opt.cwd = cwd;
    opt.fd_in = null_fd;
    int pid = -1;
    bool started = gen_os::spawn(program, argv.data(), opt, &pid);
    // close may overwrite errno, so the value left by spawn is kept and put back before the
    // failure is reported.
    int saved = errno;
    gen_os::close(null_fd);
    if (!started) {
        errno = saved;
        GEN_SYSERR("posix_spawn");
        return -1;
    }
    int code = 0;
    if (!gen_os::wait_child(pid, &code)) {
        GEN_SYSERR("waitpid");
        return -1;
    }
    // The exit code is not judged here, because each archiver has its own limit. Callers test for
    // a negative value first to tell a run that never completed from a program that failed.
    return code;
}

// Checks shared by every archiver run.
int preconditions(const char *label, const char *source, const char *destination, const char *program)
{
    // Access mode 4 asks for read permission and mode 2, below, for write permission. Packing runs
    // pass the archive's parent directory as destination, since the archive itself need not exist
    // yet; unpacking runs pass the directory to fill.
    if (source && gen__unix_access(source, 4) != 0) {
        gen__log_write("ERROR", K_INPUT_MISSING, label, source);
        return GEN_FS_INTERNAL;
    }
    if (destination && gen__unix_access(destination, 2) != 0) {
        gen__log_write("ERROR", K_NOT_WRITABLE, label, destination);
        return GEN_FS_INTERNAL;
    }
    // A path that was never set fails here too. This is how an absent optional 7z leads to the
    // next program in the fallback order.
    if (!exists(program)) {
        gen__log_write("ERROR", K_NO_PROGRAM, program);
        return GEN_FS_INTERNAL;
    }
    return 0;
}

// The working directory and member name of a packing run.
int split_source(const std::string &source, int tar_mode, std::string &wd, std::string &member)
{
    if (gen__unix_access(source.c_str(), 4) != 0) {
        gen__log_write("ERROR", K_NO_TAR_SOURCE, source.c_str());
        return GEN_FS_NO_SIZE;
    }
    // Mode 0 stores the source under its own name: "/data/proj" gives the directory "/data" and
    // the member "proj". Mode 1 stores only its contents: the directory is "/data/proj" and the
    // member is ".".
    if (tar_mode == 0) {
        std::string leaf;
        wd = parent_of(source, &leaf);
        member = arg_path(leaf);
    } else if (tar_mode == 1) {
        wd = source;
        member.assign(1, '.');
    } else {
        // The operand is zero for every value of tar_mode, so the check fails for each mode other
        // than 0 and 1.
        GEN_CHECK(tar_mode & 0, GEN_FS_INTERNAL);
    }
    return 0;
}

// The sub-directories of dir; false after the trace when it cannot be
// listed.
int subdirs(const std::string &dir, std::set<std::string> &names)
{
    char **list = nullptr;
    int n = 0;
    GEN_PASS(gen__fs_dir(dir.c_str(), "*", &list, &n, GEN_FS_DIR_DIRS));
    // The names are copied into the set, so the list can be freed straight afterwards. Only
    // directories directly inside dir are listed, not deeper ones.
    for (int i = 0; i < n; ++i)
        names.insert(list[i]);
    gen__str_list_text_free(list, n);
    return 0;
}

// Packing runs.
int pack_tar_by_tar(const std::string &source, const std::string &archive, int tar_mode)
{
    std::string parent = parent_of(archive, nullptr);
    std::string wd, member;
    GEN_PASS(split_source(source, tar_mode, wd, member));
    GEN_PASS(preconditions("tar", source.c_str(), parent.c_str(), tar_file_path));
    // tar starts in the host's directory and changes to wd only for the member, so a relative
    // archive path still resolves correctly. With --force-local, a colon in the archive name is
    // not taken as a remote host.
    int code = run_program(tar_file_path,
                           {"--warning=file-changed", "-cf", arg_path(archive), "--directory=" + wd, member,
                            "--force-local"},
                           nullptr);
    if (code < 0)
        return GEN_FS_INTERNAL;
    // Exit code 1 passes as success; GNU tar uses it, for example, when a file changed while it
    // was being read. Codes from 2 up are returned as they are, so the caller may receive a tar
    // code instead of a GEN_FS status.
    if (code >= 2) {
        GEN_TRACE();
        return code;
    }
    return 0;
}

int pack_by_7z(const std::string &source, const std::string &archive, int tar_mode, bool zip)
{
    std::string parent = parent_of(archive, nullptr);
    std::string wd, member;
    GEN_PASS(split_source(source, tar_mode, wd, member));
    GEN_PASS(preconditions("7z", source.c_str(), parent.c_str(), z7_file_path));
    int code;
    // Runs that start in wd need an absolute archive path, otherwise a relative one would land
    // inside wd. The last form starts in the host's directory, so it can pass the archive path as
    // given.
    if (zip)
        code = run_program(z7_file_path, {"a", "-r", "-tzip", arg_path(absolute(archive)), member},
                           wd.c_str());
    else if (tar_mode == 1)
        code = run_program(z7_file_path, {"a", "-ttar", arg_path(absolute(archive)), "."}, wd.c_str());
    else
        // An absolute source makes 7z store the entry under its last name.
        code = run_program(z7_file_path, {"a", "-ttar", arg_path(archive), absolute(source)}, nullptr);
    if (code < 0)
        return GEN_FS_INTERNAL;
    // 7z returns 1 for warnings that are not fatal, so only 2 and above count as failure and lead
    // archive() on to the next program.
    if (code >= 2) {
        GEN_TRACE();
        return code;
    }
    return 0;
}

int pack_zip_by_zip(const std::string &source, const std::string &archive, int tar_mode)
{
    std::string parent = parent_of(archive, nullptr);
    std::string wd, member;
    GEN_PASS(split_source(source, tar_mode, wd, member));
    GEN_PASS(preconditions("zip", source.c_str(), parent.c_str(), zip_file_path));
    // zip stores names relative to the directory it starts in, so it runs in wd with just the
    // member name. The archive is made absolute because of that change of directory.
    int code = run_program(zip_file_path, {"-r", arg_path(absolute(archive)), member}, wd.c_str());
    if (code < 0)
        return GEN_FS_INTERNAL;
    if (code >= 2) {
        GEN_TRACE();
        return code;
    }
    return 0;
}

// Unpacking runs of tar and 7z: a non-zero exit code counts as a failure
// unless new sub-directories appeared in the destination.
int unpack_judged(int code, const std::string &destination, const std::set<std::string> &before)
{
    if (code < 0)
        return GEN_FS_INTERNAL;
    if (code == 0)
        return 0;
    std::set<std::string> after;
    GEN_PASS(subdirs(destination, after));
    // Suppose the program exits with 2: if the destination held {a} before and {a, b} now, b is
    // new and the run counts as done. If it still holds only {a}, the run has failed, even if
    // plain files were written.
    for (const std::string &name : after)
        if (!before.count(name))
            return 0;
    GEN_TRACE();
    return GEN_FS_INTERNAL;
}

int unpack_by_tar(const std::string &archive, const std::string &destination)
{
    GEN_PASS(preconditions("tar", archive.c_str(), destination.c_str(), tar_file_path));
    std::set<std::string> before;
    // The listing must be taken before the program starts, since unpack_judged compares against
    // it. A destination that cannot be listed ends the attempt before anything is unpacked.
    GEN_PASS(subdirs(destination, before));
    int code = run_program(tar_file_path,
                           {"-o", "--directory=" + destination, "-xf", arg_path(archive), "--force-local",
                            "--no-same-owner"},
                           nullptr);
    return unpack_judged(code, destination, before);
}

int unpack_by_7z(const std::string &archive, const std::string &destination)
{
    GEN_PASS(preconditions("7z", archive.c_str(), destination.c_str(), z7_file_path));
    std::set<std::string> before;
    GEN_PASS(subdirs(destination, before));
    // 7z wants the output directory attached to its switch, so "-o" and the path form one
    // argument. This also keeps a destination that begins with a dash from being read as an
    // option.
    int code = run_program(z7_file_path, {"x", arg_path(archive), "-o" + destination}, nullptr);
    return unpack_judged(code, destination, before);
}

int unpack_by_unzip(const std::string &archive, const std::string &destination)
{
    GEN_PASS(preconditions("unzip", archive.c_str(), destination.c_str(), unzip_file_path));
    int code = run_program(unzip_file_path, {arg_path(archive), "-d", arg_path(destination)}, nullptr);
    if (code < 0)
        return GEN_FS_INTERNAL;
    // Unlike the tar and 7z unpacking runs, any non-zero code is a failure here, with no look at
    // what appeared in the destination.
    if (code != 0) {
        GEN_TRACE();
        return code;
    }
    // Two results are kept apart: the status says whether the script could be run, and *done
    // whether it succeeded. A script that exits with 3 is logged and gives status 0 with *done
    // false, leaving each caller to decide if that is an error.
    return 0;
}

// Site scripts.  *done is 1 when the script exited with 0.
int run_site_script(bool zip, const std::string &source, const std::string &destination, bool *done)
{
    *done = false;
    const char *script = zip ? zip_script_file_path : unzip_script_file_path;
    if (!exists(script)) {
        gen__log_write("ERROR", K_MISSING_REQ, zip ? "zip_script_file_path" : "unzip_script_file_path",
                       script);
        return GEN_FS_NO_SIZE;
    }
    std::string src = arg_path(source), dst = arg_path(destination);
    const char *args[] = {src.c_str(), dst.c_str(), nullptr};
    int code = 0;
    GEN_PASS(gen_com_run_script_file(script, args, &code));
    if (code != 0) {
        std::string shown = std::string(script) + " " + source + " " + destination;
        gen__log_write("ERROR", zip ? K_ZIP_SCRIPT : K_UNZIP_SCRIPT, shown.c_str(), code);
        return 0;
    }
    *done = true;
    return 0;
}

// Options 0 and 2 pack a tar and a zip, 1 and 3 unpack them, and 4 and 5 hand packing and
// unpacking to the site scripts. Only the packing runs of options 0 and 2 use tar_mode.
int archive(const char *source, const char *destination, int tar_mode, int tar_opt)
{
    GEN_CHECK(GEN_PTR_OK(source) && GEN_PTR_OK(destination), GEN_FS_INTERNAL);
    char src_buf[kPathBuf], dst_buf[kPathBuf];
    GEN_PASS(gen__unix_adjust_path(source, src_buf, 0));
    GEN_PASS(gen__unix_adjust_path(destination, dst_buf, 0));
    if (tar_opt < 0 || tar_opt > 5)
        GEN_CHECK(tar_opt & 0, GEN_FS_INTERNAL);
    std::string src = src_buf, dst = dst_buf;
    int st = 0;
    switch (tar_opt) {
    case 0:
        // A packed tar file keeps the permissions its program gave it.
        if (pack_by_7z(src, dst, tar_mode, false) == 0)
            return 0;
        GEN_PASS(pack_tar_by_tar(src, dst, tar_mode));
        return 0;
    case 1:
        // The second program is tried only after the first returns non-zero, and its status
        // replaces the earlier one. If both fail, the caller sees the result of the fallback.
        st = unpack_by_7z(src, dst);
        if (st != 0)
            st = unpack_by_tar(src, dst);
        break;
    case 2:
        st = pack_by_7z(src, dst, tar_mode, true);
        if (st != 0)
            st = pack_zip_by_zip(src, dst, tar_mode);
        break;
    case 3:
        st = unpack_by_unzip(src, dst);
        if (st != 0)
            st = unpack_by_tar(src, dst);
        break;
    case 4: {
        bool done = false;
        st = run_site_script(true, src, dst, &done);
        // Here a script that ran but exited with a non-zero code has to become an error, because
        // gen__fs_tar has no flag through which to report it.
        if (st == 0 && !done) {
            gen__err_ext(GEN_FS_INTERNAL, K_ZIP_BY_SCRIPT);
            st = GEN_FS_INTERNAL;
        }
        break;
    }
    case 5: {
        bool done = false;
        st = run_site_script(false, src, dst, &done);
        if (st == 0 && !done)
            st = GEN_FS_INTERNAL;
        break;
    }
    }
    if (st != 0) {
        GEN_TRACE();
        return st;
    }
    // A link in the tree (to /etc, say) is never followed.
    if (!gen_os::chmod_tree_nofollow(dst.c_str(), 0777))
        gen__log_write("WARNING", "Failed to set permissions to %s", dst.c_str());
    return 0;
}

// The directory path and its missing parents, each with the bits 0777.
int make_dirs(const char *path)
{
    std::string p = path;
    // Starting at 1 keeps a leading slash from producing an empty part. For "/a/b" the parts are
    // "/a" at i = 2 and "/a/b" at i = 4, so parents are made before their children.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i < p.size() && p[i] != '/')
            continue;
        std::string part = p.substr(0, i);
        int kind = 0;
        if (gen__unix_path_is_dir(part.c_str(), &kind) == 0 && kind == 2)
            continue;
        // EEXIST is accepted because another process may create the directory between the test
        // above and this call.
        if (gen__unix_mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            GEN_SYSERR("mkdir");
            gen__log_write("INTERNAL", K_FILE_ERROR, errno, part.c_str());
            return GEN_FS_NO_MKDIR;
        }
    }
    return 0;
}

// Reads a boolean parameter: *value is dflt when it is absent.
int read_bool(const char *name, bool dflt, bool *value)
{
    // A failed lookup returns its status and leaves *value untouched; the default applies only
    // when the lookup works and finds nothing.
    unsigned char v = 0, found = 0;
    GEN_PASS(gen__cfg_get(name, &v, &found));
    *value = found ? v != 0 : dflt;
    return 0;
}

// The compressor runner: modes 0 compress, 1 uncompress, 2 gzip, 3 gunzip.
int run_compressor(int mode, const char *in, const char *out, bool *done, bool *same_file)
{
    *done = false;
    *same_file = false;
    const char *program = nullptr;
    // Each program's check reports its own path variable.
#define GEN_FS_PROGRAM(path, missing)                 \
    if (!GEN_ASSERT(GEN_NONEMPTY(path))) {            \
        gen__log_write("ERROR", missing);             \
        return GEN_FS_INTERNAL;                       \
    }                                                 \
    program = path;                                   \
    break
    // Each macro use ends in a break, so the cases do not run into one another although no break
    // is visible. An unset path returns from the function before any file is opened.
    switch (mode) {
    case 0:
        GEN_FS_PROGRAM(compress_file_path, K_NO_COMPRESS);
    case 1:
        GEN_FS_PROGRAM(uncompress_file_path, K_NO_UNCOMPRESS);
    case 2:
        GEN_FS_PROGRAM(gzip_file_path, K_NO_GZIP);
    case 3:
        GEN_FS_PROGRAM(gunzip_file_path, K_NO_GUNZIP);
    default:
        GEN_CHECK(mode & 0, GEN_FS_INTERNAL);
    }
#undef GEN_FS_PROGRAM
    GEN_CHECK(GEN_PTR_OK(in) && GEN_PTR_OK(out), GEN_FS_INTERNAL);
    char in_path[kPathBuf], out_path[kPathBuf];
    GEN_PASS(gen__unix_adjust_path(in, in_path, 0));
    GEN_PASS(gen__unix_adjust_path(out, out_path, 0));

    int fd_in = gen_os::open(in_path, gen_os::kRead);
    if (!GEN_ASSERT(fd_in != -1)) {
        int e = errno;
        GEN_SYSERR("open");
        gen__log_write("INTERNAL", K_FILE_ERROR, e, in_path);
        return GEN_FS_NO_READ_OPEN;
    }
    gen_os::FileStat in_st, out_st;
    // Device and inode numbers identify the file itself, so two spellings of one path or two hard
    // links are recognised. This must happen before the rename, which puts a new inode at
    // out_path. Callers use the result to avoid deleting the output as if it were the input.
    if (gen_os::fstat(fd_in, &in_st) && gen_os::stat(out_path, &out_st) && in_st.dev == out_st.dev &&
        in_st.ino == out_st.ino)
        *same_file = true;
    // The output goes to a new file beside the target, which replaces the
    // target only when the run is done.
    std::string tmp;
    int fd_out = -1;
    // Exclusive creation never reuses an existing file. With process 42 and the target "/d/f" the
    // first name is "/d/f.gen42-0.tmp"; if it is taken, the next ends in "-1.tmp". Any error other
    // than EEXIST ends the loop, as another name would not help.
    for (int attempt = 0; attempt < 100 && fd_out < 0; ++attempt) {
        char suffix[64];
        snprintf(suffix, sizeof(suffix), ".gen%d-%d.tmp", gen__unix_getpid(), attempt);
        tmp = std::string(out_path) + suffix;
        fd_out = gen_os::open(tmp.c_str(), gen_os::kWrite | gen_os::kCreate | gen_os::kExclusive, 0666);
        if (fd_out < 0 && errno != EEXIST)
            break;
    }
    if (!GEN_ASSERT(fd_out != -1)) {
        int e = errno;
        GEN_SYSERR("open");
        gen__log_write("INTERNAL", K_FILE_ERROR, e, out_path);
        gen_os::close(fd_in);
        return GEN_FS_NO_READ_OPEN;
    }
    // The programs act as filters between the two descriptors and are given no file names. Only
    // mode 1 passes "-cd", to decompress to standard output; in the other modes the second entry
    // is null and ends the vector early.
    const char *argv[] = {program, mode == 1 ? "-cd" : nullptr, nullptr};
    gen_os::SpawnOptions opt;
    opt.fd_in = fd_in;
    opt.fd_out = fd_out;
    int pid = -1, code = 0;
    bool started = gen_os::spawn(program, argv, opt, &pid);
    int saved = errno;
    // The parent has no more use for either descriptor once the child has been started, and
    // closing them here covers both the success and the failure path.
    gen_os::close(fd_in);
    gen_os::close(fd_out);
    if (!started) {
        errno = saved;
        GEN_SYSERR("posix_spawn");
        gen__unix_unlink(tmp.c_str());
        return GEN_FS_INTERNAL;
    }
    if (!gen_os::wait_child(pid, &code)) {
        GEN_SYSERR("waitpid");
        gen__unix_unlink(tmp.c_str());
        return GEN_FS_INTERNAL;
    }
    // gunzip exits with 2 for a warning, such as trailing data it ignored, so its output is kept.
    // For the other modes only 0 is accepted.
    bool accepted = code == 0 || (mode == 3 && code == 2);
    if (!accepted) {
        gen__unix_unlink(tmp.c_str());
        if (mode == 0 || mode == 2)
            return 0;   // left uncompressed: not done, not an error
        gen__log_write("ERROR", K_EXIT_CODE, code);
        return GEN_FS_EXIT_CODE;
    }
    // The temporary file lies in the target's own directory, so the rename stays on one file
    // system and replaces the target in a single step. Until then an existing target is untouched.
    if (gen__unix_rename(tmp.c_str(), out_path) != 0) {
        int e = errno;
        GEN_SYSERR("rename");
        gen__log_write("INTERNAL", K_FILE_ERROR, e, out_path);
        gen__unix_unlink(tmp.c_str());
        return GEN_FS_RENAME;
    }
    *done = mode == 0 || mode == 2;
    return 0;
}

// Removal is best effort: a path that cannot be adjusted, or a file without write permission, is
// left in place and nothing is reported. Call it only after the output has been renamed into
// place.
void delete_input(const char *in)
{
    char path[kPathBuf];
    if (gen__unix_adjust_path(in, path, 0) == 0 && gen__unix_access(path, 2) == 0)
        (void)gen__unix_unlink(path);
}

}  // namespace

extern "C" {

GEN_API int gen__fs_set_vars(const gen_var *args, int num_args)
{
    GEN_CHECK(args != GEN_NULLP && num_args >= 0, GEN_FS_INTERNAL);
    // An empty list succeeds before args goes through the stricter pointer check below.
    if (num_args == 0)
        return 0;
    GEN_CHECK(GEN_PTR_OK(args), GEN_FS_INTERNAL);
    bool debug = gen__log_print_debug("gen_fs");
    for (int i = 0; i < num_args; ++i) {
        const char *name = args[i].name;
        const char *val = args[i].val;
        // An entry with an unusable name or value is skipped, and so is an unknown name further
        // down. Neither stops the entries that follow.
        if (!GEN_ASSERT(GEN_PTR_OK(name) && GEN_PTR_OK(val)))
            continue;
        if (debug)
            gen__log_write("NONE", "Arg #%d name = %s\n       val  = %s", i, name, val);
        const Variable *var = nullptr;
        for (const Variable &v : kVariables)
            if (gen__str_cmp_nc(v.name, name) == 0)
                var = &v;
        if (!var) {
            (void)GEN_ASSERT(0);
            gen__log_write("ERROR", K_NO_VARIABLE, name);
            continue;
        }
        char path[kPathBuf];
        GEN_PASS(gen__unix_adjust_path(val, path, 0));
        strcpy(var->value, path);
        if (var->kind == Variable::script)
            continue;
        unsigned char ex = 0;
        GEN_PASS(gen__unix_check_existance(var->value, &ex));
        if (!ex) {
            if (var->kind == Variable::required) {
                gen__log_write("ERROR", K_MISSING_REQ, var->label, var->value);
                (void)GEN_ASSERT(ex);
                // Clearing the path makes later runs see the program as not set. The return also
                // leaves the remaining arguments unprocessed, while those already handled keep
                // their new values.
                var->value[0] = '\0';
                return GEN_FS_NO_SIZE;
            }
            gen__log_write("WARNING", K_MISSING, var->label, var->value);
        }
    }
    return 0;
}

GEN_API int gen__fs_tar(const char *source, const char *destination, int tar_mode, int tar_opt)
{
    try {
        return archive(source, destination, tar_mode, tar_opt);
    } catch (const std::bad_alloc &) {
        GEN_TRACE();
        return GEN_FS_NOMEM;
    }
}

GEN_API int gen__fs_should_compress_with_script(unsigned char *flag)
{
    GEN_CHECK(GEN_PTR_OK(flag), GEN_FS_INTERNAL);
    bool v = false;
    GEN_PASS(read_bool("iol_zip_unzip_by_script", false, &v));
    *flag = v ? 1 : 0;
    return 0;
}

GEN_API int gen__fs_create_zip(const char *source, const char *zip)
{
    unsigned char by_script = 0;
    // The site setting chooses between option 4, the script, and option 2, which tries 7z and then
    // zip. With tar_mode 0 those two programs store the source under its own name.
    GEN_PASS(gen__fs_should_compress_with_script(&by_script));
    GEN_PASS(gen__fs_tar(source, zip, 0, by_script ? 4 : 2));
    return 0;
}

GEN_API int gen__fs_extract_zip(const char *zip, const char *destination)
{
    GEN_CHECK(GEN_PTR_OK(zip) && GEN_PTR_OK(destination), GEN_FS_INTERNAL);
    unsigned char by_script = 0;
    GEN_PASS(gen__fs_should_compress_with_script(&by_script));
    char dst[kPathBuf];
    GEN_PASS(gen__unix_adjust_path(destination, dst, 0));
    // The destination has to exist before gen__fs_tar runs, because the unpacking runs check that
    // it is writable and list it first.
    GEN_PASS(nomem_status([&] { return make_dirs(dst); }));
    GEN_PASS(gen__fs_tar(zip, dst, 0, by_script ? 5 : 3));
    return 0;
}

GEN_API int gen__fs_zip_exists(int32_t *flag)
{
    GEN_CHECK(GEN_PTR_OK(flag), GEN_FS_INTERNAL);
    *flag = exists(zip_file_path) ? 1 : 0;
    return 0;
}

GEN_API int gen__fs_compress_file(const char *in, const char *out, unsigned char *flag)
{
    GEN_CHECK(GEN_OPT_PTR_OK(flag), GEN_FS_INTERNAL);
    bool compress = true;
    GEN_PASS(read_bool("iol_compress_jdb_files", true, &compress));
    // The setting can only switch compression off for callers that pass flag, since flag is how
    // they learn that no output was written. Without it the compressor runs whatever the setting
    // says.
    if (!compress && flag) {
        *flag = 0;
        return 0;
    }
    bool done = false, same = false;
    GEN_PASS(nomem_status([&] { return run_compressor(0, in, out, &done, &same); }));
    // A caller that passes flag keeps its input and decides what to do with it. Without flag the
    // input is deleted, but only if compression succeeded and the output is not the same file.
    if (flag)
        *flag = done ? 1 : 0;
    else if (done && !same)
        delete_input(in);
    return 0;
}

}  // extern "C"

bool gen_fs_files::gzip_program_set()
{
    // Tests only that a path is stored, without looking at the disk. gen__fs_set_vars empties the
    // path when it finds that gzip is missing.
    return gzip_file_path[0] != '\0';
}

extern "C" {

GEN_API int gen__fs_gzip_file(const char *in, const char *out, unsigned char *flag)
{
    GEN_CHECK(GEN_OPT_PTR_OK(flag), GEN_FS_INTERNAL);
    bool done = false, same = false;
    GEN_PASS(nomem_status([&] { return run_compressor(2, in, out, &done, &same); }));
    if (flag)
        *flag = done ? 1 : 0;
    // Unlike gen__fs_compress_file, the input is removed whether or not flag was passed. A gzip
    // run that exits with an error leaves done false, so the input survives.
    if (done && !same)
        delete_input(in);
    return 0;
}

GEN_API int gen__fs_uncompress_file(const char *in, const char *out)
{
    bool done = false, same = false;
    // Both output flags are required by the runner but not used here: decompression never sets
    // done, and the input file is kept.
    GEN_PASS(nomem_status([&] { return run_compressor(1, in, out, &done, &same); }));
    return 0;
}

GEN_API int gen__fs_expand_file(const char *in, const char *out)
{
    GEN_PASS(gen__fs_uncompress_file(in, out));
    return 0;
}

GEN_API int gen__fs_gunzip_file(const char *in, const char *out)
{
    bool done = false, same = false;
    GEN_PASS(nomem_status([&] { return run_compressor(3, in, out, &done, &same); }));
    return 0;
}

GEN_API int gen__fs_compress_file_by_script(const char *source, const char *zip, unsigned char *flag)
{
    GEN_CHECK(GEN_PTR_OK(source) && GEN_PTR_OK(zip) && GEN_OPT_PTR_OK(flag), GEN_FS_INTERNAL);
    bool compress = true;
    GEN_PASS(read_bool("iol_compress_jdb_files", true, &compress));
    if (!compress && flag) {
        *flag = 0;
        return 0;
    }
    char src[kPathBuf], dst[kPathBuf];
    GEN_PASS(gen__unix_adjust_path(source, src, 0));
    GEN_PASS(gen__unix_adjust_path(zip, dst, 0));
    bool done = false;
    // A script that exits with a non-zero code still gives status 0 here, so the caller sees *flag
    // = 0 rather than an error, and the source is kept.
    GEN_PASS(nomem_status([&] { return run_site_script(true, src, dst, &done); }));
    if (flag)
        *flag = done ? 1 : 0;
    else if (done)
        delete_input(src);
    return 0;
}

GEN_API int gen__fs_uncompress_file_by_script(const char *zip, const char *destination)
{
    // Going through gen__fs_tar turns a failing script into an error and opens the permissions of
    // the result afterwards. Unlike gen__fs_extract_zip, this does not create the destination
    // first.
    GEN_PASS(gen__fs_tar(zip, destination, 0, 5));
    return 0;
}

}  // extern "C"

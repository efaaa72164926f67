// The archive installer: archives made by Python's zipfile and by Info-ZIP zip (normal and
// streamed) install to trees equal to their inputs; every hostile archive of zipforge.py is
// refused with its one message, no staging folder and installed/ as it was; failing extraction
// and publishing steps; and installs killed at chosen steps leave every installed version whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <sys/wait.h>
#include <unistd.h>

#include "core/hash.h"
#include "mod_packages_internal.h"
#include "mod_test_support.h"

using namespace VelkarothV4;
namespace fs = std::filesystem;
using Velkaroth::platform::FileStep;

namespace {

// The script is run in two ways: given just a folder it writes the archives of the hostile table
// there, and given --tree it packs one source folder into one archive in the named style.
const std::string kForge = std::string(PSX_MOD_TEST_DIR) + "/zipforge.py";

// Every file and folder below dir: relative path -> content, "<dir>" or "<link>".
std::map<std::string, std::string> tree(const fs::path &dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // A folder that does not exist gives an empty map, so a comparison of trees needs no separate
    // case for it.
    if (!fs::exists(dir, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir).string();
        // The link test comes first because is_directory() follows links: a link to a folder would
        // otherwise be listed as "<dir>" and an installed link could pass for a real folder.
        if (it->is_symlink())
            out[rel] = "<link>";
        else if (it->is_directory())
            out[rel] = "<dir>";
        else {
            const std::vector<uint8_t> b = modtest::read_bytes(it->path());
            out[rel] = std::string(b.begin(), b.end());
        }
    }
    return out;
}

// Gives the same 5,000 letters on each call, so the file on disk and the checksum in the manifest
// can both be derived from it. The step of 7 runs through all 26 letters before it repeats: i = 0,
// 1, 2, 3, 4 gives A, H, O, V, C.
std::string payload_text() {
    std::string p;
    for (int i = 0; i < 5000; ++i)
        p += char('A' + (i * 7) % 26);
    return p;
}

// A package tree with folders, an empty file, a non-ASCII name and an overlay payload.
void make_package(const fs::path &src, const std::string &id = "good.pkg",
                  const std::string &version = "1.0.0", int extra_files = 0) {
    const std::string payload = payload_text();
    modtest::write_text(src / "data/payload.bin", payload);
    modtest::write_text(src / "docs/readme.txt", "read me\n");
    modtest::write_text(src / "docs/\xc3\xa9t\xc3\xa9.txt", "summer\n");
    modtest::write_text(src / "zero.bin", "");
    fs::create_directories(src / "empty");
    for (int i = 0; i < extra_files; ++i)
        modtest::write_text(src / "many" / ("f" + std::to_string(i) + ".txt"),
                            "file " + std::to_string(i) + "\n");
    // The overlay names the payload by its path inside the package and carries a checksum computed
    // from the same string that was written above, so a changed payload_text() needs no edit here.
    const std::string body = R"([[feature]]
id = "main"
name = "Main"

[[overlay]]
feature = "main"
target = "disc_raw"
offset = 0
file = "data/payload.bin"
sha256 = ")" + fingerprint_text(payload) +
                             "\"\n";
    std::string text = modtest::manifest_text(id, version, body);
    // The disc line is put in straight after the game_id line, so manifest_text() has to produce
    // exactly this text. If it did not, find() would return npos and replace() would throw
    // std::out_of_range.
    const std::string star = "game_id = \"*\"\n";
    text.replace(text.find(star), star.size(),
                 star +
                     "disc_sha256 = \"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"\n");
    modtest::write_text(src / "manifest.toml", text);
}

// Runs a command to its end and returns its exit code, with standard output followed by standard
// error in out. Both streams go to files in scratch, so a talkative child cannot stall on a full
// pipe while the parent waits for it.
int run(const std::vector<std::string> &argv, const fs::path &scratch, std::string &out) {
    Velkaroth::platform::ProcessOptions o;
    o.stdout_file = scratch / "run.out";
    o.stderr_file = scratch / "run.err";
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(argv, o, err);
    // The comma operator stores the start error in out first and then returns -1, so a caller that
    // prints out shows why the command did not start.
    if (pid <= 0) return out = err, -1;
    const int code = Velkaroth::platform::wait_process(pid);
    const std::vector<uint8_t> a = modtest::read_bytes(o.stdout_file), b = modtest::read_bytes(o.stderr_file);
    out.assign(a.begin(), a.end());
    out.append(b.begin(), b.end());
    return code;
}

// A folder on a memory file system where there is one, for runs whose thousand file syncs would
// otherwise wait on the disk; it is removed afterwards.
struct ScratchDir {
    fs::path path_;
    ScratchDir() {
        std::string tmpl =
            (fs::is_directory("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
            "/psx-install-XXXXXX";
        // mkdtemp() replaces the X characters in place, so the real folder name is known only
        // after the call and path_ is set from it then.
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
};

// Members are built in the order they are declared, and each needs the ones above it: root and
// work lie in tmp, and m takes root. They are destroyed in reverse, so the folder goes last. Dir
// can be any type that owns a folder and returns it from path().
template <typename Dir> struct InstallerIn {
    Dir tmp;
    fs::path root = tmp.path() / "mods";
    fs::path work = tmp.path() / "work";
    ModPackageManager m{root};
    InstallerIn() {
        fs::create_directories(work);
        // Both ids are also used by archives in the tests, but with other versions. A good install
        // therefore adds a version beside an existing one, and a refused install has something it
        // could damage.
        modtest::put_package(root, "installed", "hostile.pkg", "0.9.0");
        modtest::put_package(root, "installed", "good.pkg", "0.1.0");
        // The scan comes after the packages are on disk, so the catalogue starts out equal to
        // installed/. EXPECT is used because the fatal ASSERT macros return from the function,
        // which a constructor does not allow.
        EXPECT_TRUE(m.scan(nullptr));
    }
    // Names what is left below .staging. A missing .staging folder and an empty one both count as
    // nothing left.
    std::vector<std::string> staging() const {
        std::vector<std::string> out;
        std::error_code ec;
        if (fs::exists(root / ".staging"))
            for (const auto &e : fs::directory_iterator(root / ".staging"))
                out.push_back(e.path().filename().string());
        return out;
    }
    // Flattens the catalogue in memory to id@version@folder strings that compare by value. tree()
    // shows the disk and this shows the manager's own view, and a refusal must change neither.
    std::set<std::string> catalogue() const {
        std::set<std::string> out;
        for (const auto &[id, versions] : m.catalog)
            for (const auto &[v, p] : versions)
                out.insert(id + "@" + v + "@" + p.folder.string());
        return out;
    }
};
using Installer = InstallerIn<testsupport::TempDir>;

// These three steer fail_on() and are read at each call, so a test can change them between
// installs while the hook stays set. An empty s_target matches any path.
int s_step = -1;
int s_errno = EIO;
std::string s_target;
// Returns the error code the step is to fail with, or 0 to let it go ahead. The target is compared
// as a whole string, so a row has to give the path just as the step reports it.
int fail_on(FileStep step, const fs::path &target) {
    return int(step) == s_step && (s_target.empty() || target.string() == s_target) ? s_errno : 0;
}
struct HookReset {
    // Clears the hook also when a failed ASSERT leaves the test early, so it cannot leak into the
    // next test. Declared after the fixture, it is destroyed first, and the fixture's cleanup runs
    // without faults.
    ~HookReset() { Velkaroth::platform::set_file_fault_hook(nullptr); }
};

} // namespace

TEST(InstallArchives, MadeByPythonAndInfoZipInstallToTheirTrees) {
    Installer s;
    const fs::path src = s.work / "src";
    make_package(src);
    // Taken once, before the link is added further down. The archives are written beside src and
    // not into it, so they do not become part of the expected tree.
    const auto expected = tree(src);
    std::string out;
    // The shell rows change into src first so that entry names are relative to the package root.
    // Piping zip through cat gives it an output it cannot seek in, so it cannot go back to fill in
    // the local headers.
    struct Made {
        const char *name;
        std::vector<std::string> argv;
    } made[] = {
        {"stored",
         {PSX_MOD_PYTHON, kForge, "--tree", src.string(), (s.work / "stored.zip").string(), "stored"}},
        {"deflated",
         {PSX_MOD_PYTHON, kForge, "--tree", src.string(), (s.work / "deflated.zip").string(), "deflated"}},
        {"streamed",
         {PSX_MOD_PYTHON, kForge, "--tree", src.string(), (s.work / "streamed.zip").string(), "streamed"}},
        {"infozip",
         {"/bin/sh", "-c",
          "cd '" + src.string() + "' && zip -qr '" + (s.work / "infozip.zip").string() + "' ."}},
        {"infozip_streamed",
         {"/bin/sh", "-c",
          "cd '" + src.string() + "' && zip -qr - . | cat > '" + (s.work / "infozip_streamed.zip").string() +
              "'"}},
    };
    for (const Made &a : made) {
        ASSERT_EQ(run(a.argv, s.work, out), 0) << a.name << ": " << out;
        const fs::path zip = s.work / (std::string(a.name) + ".zip");
        if (std::string(a.name).ends_with("streamed")) {
            // Some local header says its sizes follow the data.
            const std::vector<uint8_t> b = modtest::read_bytes(zip);
            bool descriptor = false;
            for (size_t i = 0; i + 8 <= b.size(); ++i)
                if (b[i] == 'P' && b[i + 1] == 'K' && b[i + 2] == 3 && b[i + 3] == 4)
                    descriptor |= (b[i + 6] & 8) != 0;
            EXPECT_TRUE(descriptor) << a.name;
        }
        std::string id, version, error;
        ASSERT_TRUE(s.m.install_archive(zip, &id, &version, &error)) << a.name << ": " << error;
        EXPECT_EQ(id, "good.pkg");
        EXPECT_EQ(version, "1.0.0");
        const fs::path folder = s.root / "installed/good.pkg/1.0.0";
        EXPECT_EQ(tree(folder), expected) << a.name;
        const ModPackage &p = s.m.catalog.at("good.pkg").at("1.0.0");
        EXPECT_EQ(p.folder, folder);
        EXPECT_EQ(p.origin, ModPackageOrigin::installed);
        ASSERT_EQ(p.overlays.size(), 1u);
        EXPECT_EQ(p.overlays[0].path, folder / "data/payload.bin"); // not the staging folder
        EXPECT_TRUE(s.staging().empty()) << a.name;

        // The same archive again: refused, and nothing left behind.
        EXPECT_FALSE(s.m.install_archive(zip, nullptr, nullptr, &error));
        EXPECT_EQ(error, "package version is already installed");
        EXPECT_TRUE(s.staging().empty());
        // The folder and its catalogue entry are removed together, since all five archives hold
        // the same id and version and the next one would otherwise be refused as already
        // installed. Version 0.1.0 stays under the id.
        fs::remove_all(folder);
        s.m.catalog["good.pkg"].erase("1.0.0");
    }

    // A link stored as a link (zip -y) is refused.
    fs::create_symlink("manifest.toml", src / "link");
    // Without -y zip would follow the link and store a copy of the manifest as a plain file, and
    // there would be no link to refuse.
    ASSERT_EQ(run({"/bin/sh", "-c",
                   "cd '" + src.string() + "' && zip -qry '" + (s.work / "links.zip").string() + "' ."},
                  s.work, out),
              0)
        << out;
    std::string error;
    EXPECT_FALSE(s.m.install_archive(s.work / "links.zip", nullptr, nullptr, &error));
    EXPECT_EQ(error, "ZIP entry is a link or special file: link");
    EXPECT_TRUE(s.staging().empty());
    EXPECT_FALSE(fs::exists(s.root / "installed/good.pkg/1.0.0"));
}

TEST(InstallHostile, EachArchiveIsRefusedWithItsMessageAndLeavesNothing) {
    Installer s;
    std::string out;
    ASSERT_EQ(modtest::run_python({kForge, s.work.string()}, out, s.work), 0) << out;
    // Each name is the archive's file name without .zip, and each message is compared whole, so a
    // change of wording has to be made here too. The doubled backslash in control_name expects the
    // characters \x1B in the message, not the raw byte.
    const struct {
        const char *name;
        const char *message; // null: installs
    } rows[] = {
        {"tiny", "not a ZIP archive"},
        {"empty", "archive root does not contain manifest.toml"},
        {"no_end", "ZIP end record is missing"},
        {"comment_too_far", "ZIP end record is missing"},
        {"too_many", "ZIP central directory is invalid"},
        {"zip64_locator", "ZIP central directory is invalid"},
        {"zip64_count", "ZIP central directory is invalid"},
        {"directory_beyond", "ZIP central directory is invalid"},
        {"decoy_in_comment", "ZIP central directory is invalid"},
        {"no_manifest", "archive root does not contain manifest.toml"},
        {"manifest_folder", "archive root does not contain manifest.toml"},
        {"manifest_upper", "archive root does not contain manifest.toml"},
        {"slip_up", "unsafe ZIP path: ../x"},
        {"slip_nested", "unsafe ZIP path: a/../../x"},
        {"slip_root", "unsafe ZIP path: /x"},
        {"slip_backslash_root", "unsafe ZIP path: /x"},
        {"slip_drive", "unsafe ZIP path: C:x"},
        {"slip_backslash_nested", "unsafe ZIP path: a/../../x"},
        {"slip_dot", "unsafe ZIP path: ."},
        {"nul_name", "ZIP central directory is invalid"}, // libzip refuses it first
        {"control_name", "unsafe ZIP path: a\\x1Bb"},
        {"not_utf8_name", "unsafe ZIP path: a\\xFFb"},
        {"symlink", "ZIP entry is a link or special file: link"},
        {"fifo", "ZIP entry is a link or special file: pipe"},
        {"device", "ZIP entry is a link or special file: dev"},
        {"socket", "ZIP entry is a link or special file: sock"},
        {"huge_total", "expanded archive exceeds the size limit"},
        {"bomb", "cannot inflate ZIP entry: bomb.bin"},
        {"one_more", "cannot inflate ZIP entry: more.bin"},
        {"cut_short", "cannot inflate ZIP entry: short.bin"},
        {"fewer", "cannot inflate ZIP entry: fewer.bin"},
        {"zero_stream", "cannot inflate ZIP entry: zero.bin"},
        {"stored_sizes", "stored ZIP entry has inconsistent size"},
        {"bad_crc", "ZIP entry checksum failed: crc.bin"},
        {"stored_bad_crc", "ZIP entry checksum failed: crc.bin"},
        {"encrypted_folder", "encrypted ZIP entries are not supported"},
        {"encrypted_file", "encrypted ZIP entries are not supported"},
        {"method_12", "ZIP compression method is not supported"},
        {"dup_backslash", "duplicate ZIP entry name: a/b"},
        {"dup_dotdot", "duplicate ZIP entry name: x/../a"},
        {"file_then_child", "duplicate ZIP entry name: a/b"},
        {"child_then_file", "duplicate ZIP entry name: a"},
        {"folder_then_file", "duplicate ZIP entry name: a"},
        {"bad_local", "ZIP local entry is invalid"},
        {"payload_beyond", "ZIP entry payload is invalid"},
        {"slash_version", "package version contains a path separator"},
        {"backslash_version", "package version contains a path separator"},
        {"two_folders", nullptr},
        {"two_end_records", nullptr},
        {"comment_longest", nullptr},
    };
    // Both snapshots are taken before the first row and compared after each refusal, so a change
    // is reported at the row that caused it.
    const auto installed_before = tree(s.root / "installed");
    const auto catalogue_before = s.catalogue();
    for (const auto &r : rows) {
        std::string id, version, error;
        const bool ok = s.m.install_archive(s.work / (std::string(r.name) + ".zip"), &id, &version, &error);
        EXPECT_TRUE(s.staging().empty()) << r.name;
        if (!r.message) {
            EXPECT_TRUE(ok) << r.name << ": " << error;
            EXPECT_EQ(id, "hostile.pkg");
            // An accepted archive is undone on disk and in the catalogue. Later refusals are
            // compared with the snapshots, and the next accepted row installs the same id and
            // version.
            fs::remove_all(s.root / "installed/hostile.pkg/1.0.0");
            s.m.catalog["hostile.pkg"].erase("1.0.0");
            continue;
        }
        EXPECT_FALSE(ok) << r.name;
        EXPECT_EQ(error, r.message) << r.name;
        // The output id must still be empty after a refusal, even when the archive failed only
        // after its manifest could be read.
        EXPECT_TRUE(id.empty()) << r.name;
        EXPECT_EQ(tree(s.root / "installed"), installed_before) << r.name;
        EXPECT_EQ(s.catalogue(), catalogue_before) << r.name;
    }
    EXPECT_EQ(tree(s.root / "installed"), installed_before);

    std::string error;
    EXPECT_FALSE(s.m.install_archive(s.work / "missing.zip", nullptr, nullptr, &error));
    EXPECT_EQ(error, "cannot open " + (s.work / "missing.zip").string());
    EXPECT_FALSE(s.m.install_archive(s.work / "bad_manifest.zip", nullptr, nullptr, &error));
    // The manifest is read from its extracted copy, so the message starts with a path below
    // .staging. That folder's name depends on the archive's bytes, so only the start and the
    // manifest part are checked.
    EXPECT_TRUE(error.starts_with((s.root / ".staging").string())) << error;
    EXPECT_NE(error.find("/manifest.toml: "), std::string::npos) << error;
    EXPECT_TRUE(s.staging().empty());
}

TEST(InstallSteps, FailingStepsAndAFolderThatAppearsBeforeThePublish) {
    Installer s;
    HookReset reset;
    const fs::path src = s.work / "src";
    make_package(src);
    const fs::path zip = s.work / "good.zip";
    std::string out, error;
    ASSERT_EQ(modtest::run_python({kForge, "--tree", src.string(), zip.string(), "deflated"}, out, s.work), 0)
        << out;
    const auto before = tree(s.root / "installed");
    // The hook is set only now, after the package tree and the archive have been made, so their
    // own file work cannot fail by it.
    Velkaroth::platform::set_file_fault_hook(fail_on);
    const struct {
        FileStep step;
        const char *target;
        int code;
        // Extraction failures name the entry and not the system error. At the rename, EIO is
        // passed on as the system's text, while EEXIST means the version appeared in the meantime
        // and gets the same message as an ordinary second install.
        const char *message;
    } rows[] = {
        {FileStep::create, "data/payload.bin", EIO, "cannot extract archive entry: data/payload.bin"},
        {FileStep::write, "data/payload.bin", ENOSPC, "cannot extract archive entry: data/payload.bin"},
        {FileStep::sync, "manifest.toml", EIO, "cannot extract archive entry: manifest.toml"},
        {FileStep::close, "docs/readme.txt", EIO, "cannot extract archive entry: docs/readme.txt"},
        {FileStep::rename, "", EIO, "cannot publish installed package: Input/output error"},
        {FileStep::rename, "", EEXIST, "package version is already installed"},
    };
    for (const auto &r : rows) {
        s_step = int(r.step);
        s_target = r.target;
        s_errno = r.code;
        EXPECT_FALSE(s.m.install_archive(zip, nullptr, nullptr, &error)) << int(r.step);
        EXPECT_EQ(error, r.message) << int(r.step);
        EXPECT_TRUE(s.staging().empty()) << int(r.step);
        EXPECT_EQ(tree(s.root / "installed"), before) << int(r.step);
    }

    // An empty folder made at the target after the existence test is not replaced.
    static fs::path appearing;
    // The path is static so that the lambda can use it without a capture.
    appearing = s.root / "installed/good.pkg/1.0.0";
    Velkaroth::platform::set_file_fault_hook([](FileStep step, const fs::path &) {
        // The hook runs before the rename itself, so the folder appears at the last moment, and
        // returning 0 lets the real rename meet it. A plain POSIX rename() would replace an empty
        // folder without an error, so the publish has to use a form that refuses an existing
        // target.
        if (step == FileStep::rename) fs::create_directory(appearing);
        return 0;
    });
    EXPECT_FALSE(s.m.install_archive(zip, nullptr, nullptr, &error));
    EXPECT_EQ(error, "package version is already installed");
    EXPECT_TRUE(fs::is_empty(appearing));
    EXPECT_TRUE(s.staging().empty());
    fs::remove(appearing);

    Velkaroth::platform::set_file_fault_hook(nullptr);
    // Installing an archive has to work with the developer features switched off as well.
    s.m.developer_features_enabled = false;
    ASSERT_TRUE(s.m.install_archive(zip, nullptr, nullptr, &error)) << error;
    EXPECT_EQ(tree(s.root / "installed/good.pkg/1.0.0"), tree(src));

    // A staging folder of an earlier attempt is the user's to remove, a dangling link included.
    fs::remove_all(s.root / "installed/good.pkg/1.0.0");
    const std::vector<uint8_t> bytes = modtest::read_bytes(zip);
    // The staging name is "install-" and the CRC-32 of the whole archive in decimal. The same
    // archive thus maps to the same folder each time, and the test can work out the name
    // beforehand.
    const fs::path left =
        s.root / ".staging" / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    // exists() follows links and reports false for one that leads nowhere, so the installer has to
    // look at the link itself to find this path taken.
    fs::create_symlink(s.work / "nowhere", left);
    EXPECT_FALSE(s.m.install_archive(zip, nullptr, nullptr, &error));
    EXPECT_EQ(error, "install staging path already exists; remove " + left.string());
    EXPECT_TRUE(fs::is_symlink(left));
}

namespace {

int s_writes = 0;
int s_kill_at = 0; // 1: the 500th file write; 2: the publishing rename; 3: the first step after it
// SIGKILL cannot be caught, so no destructor or cleanup code runs and the disk stays as it was at
// that step. For point 3, syncing the folder kill.pkg marks the moment after the rename, when the
// new version is already in place.
int kill_hook(FileStep step, const fs::path &target) {
    if (s_kill_at == 1 && step == FileStep::write && ++s_writes == 500) ::raise(SIGKILL);
    if (s_kill_at == 2 && step == FileStep::rename) ::raise(SIGKILL);
    if (s_kill_at == 3 && step == FileStep::sync && target.filename() == "kill.pkg") ::raise(SIGKILL);
    return 0;
}

} // namespace

TEST(InstallKilled, AtAnyStepLeavesEveryInstalledVersionWhole) {
    InstallerIn<ScratchDir> s;
    const fs::path src = s.work / "src";
    make_package(src, "kill.pkg", "1.0.0", 991); // 1,000 entries with the folders and the manifest
    modtest::put_package(s.root, "installed", "kill.pkg", "0.9.0");
    const fs::path zip = s.work / "many.zip";
    std::string out, error;
    ASSERT_EQ(modtest::run_python({kForge, "--tree", src.string(), zip.string(), "deflated"}, out, s.work), 0)
        << out;
    ArchiveReader count;
    const std::vector<uint8_t> bytes = modtest::read_bytes(zip);
    ASSERT_TRUE(count.open(bytes, error)) << error;
    // The sum is 991 small files, four fixed files and the manifest, which is 996, plus the
    // folders data, docs, empty and many. It also shows that folders have entries of their own.
    EXPECT_EQ(count.entries().size(), 1000u);
    const auto old = tree(s.root / "installed/kill.pkg/0.9.0");
    const fs::path left =
        s.root / ".staging" / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));

    for (int point = 1; point <= 3; ++point) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child works on a copy of the parent's memory, so s_writes starts at 0 for each
        // point. It ends with _exit() and not by returning, because a return would destroy s and
        // delete the folder the parent is about to inspect.
        if (child == 0) {
            ModPackageManager m(s.root);
            s_kill_at = point;
            Velkaroth::platform::set_file_fault_hook(kill_hook);
            m.install_archive(zip, nullptr, nullptr, nullptr);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that ended normally never reached the chosen step, and the checks below would
        // then prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point;

        EXPECT_EQ(tree(s.root / "installed/kill.pkg/0.9.0"), old) << point;
        // A new manager stands for the next start of the program: it knows only what is on disk. A
        // leftover staging folder must not give a scan message.
        ModPackageManager fresh(s.root);
        ASSERT_TRUE(fresh.scan(&error)) << error;
        EXPECT_TRUE(fresh.scan_messages.empty()) << point;
        std::set<std::string> versions;
        for (const auto &[v, p] : fresh.catalog.at("kill.pkg"))
            versions.insert(v);
        // Points 1 and 2 die before the publish, so just the old version is there and the staging
        // folder blocks a new attempt until it is removed. At point 3 the rename has already moved
        // the staging folder to its final place, so nothing is left to remove.
        if (point < 3) {
            EXPECT_EQ(versions, (std::set<std::string>{"0.9.0"})) << point;
            EXPECT_EQ(s.staging(), std::vector<std::string>{left.filename().string()}) << point;
            EXPECT_FALSE(fresh.install_archive(zip, nullptr, nullptr, &error));
            EXPECT_EQ(error, "install staging path already exists; remove " + left.string());
            fs::remove_all(left);
            ASSERT_TRUE(fresh.install_archive(zip, nullptr, nullptr, &error)) << error;
        } else {
            EXPECT_EQ(versions, (std::set<std::string>{"0.9.0", "1.0.0"}));
            EXPECT_TRUE(s.staging().empty());
        }
        // Both branches arrive here with 1.0.0 installed. It is then removed so that the next
        // point starts from the same disk; fresh ends with the loop body, so its catalogue needs
        // no repair.
        EXPECT_EQ(tree(s.root / "installed/kill.pkg/1.0.0"), tree(src)) << point;
        fs::remove_all(s.root / "installed/kill.pkg/1.0.0");
    }
}

#if defined(NDEBUG) && !defined(PSX_MOD_SANITIZED)
namespace {

// Returns the number behind a field of the process status, or -1 if the field is not there. The
// field is given with its colon; stol() skips the blanks after it and stops at the unit, so
// "VmRSS:   1234 kB" gives 1234.
long status_kib(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

} // namespace

// Memory during an install stays within the archive, its largest entry and a little more.
TEST(InstallMemory, PeakIsTheArchivePlusTheLargestEntry) {
    InstallerIn<ScratchDir> s;
    const fs::path src = s.work / "src";
    // The fixed seed gives the same bytes on each run, and random bytes do not shrink under
    // deflate.
    std::mt19937_64 rng(3);
    std::string chunk(1u << 20, '\0');
    for (int i = 0; i < 32; ++i) {
        // The chunk's length of 1,048,576 is a multiple of 8, so the last copy ends exactly at its
        // end.
        for (size_t k = 0; k < chunk.size(); k += 8) {
            const uint64_t v = rng();
            std::memcpy(chunk.data() + k, &v, 8);
        }
        modtest::write_text(src / "data" / ("blob" + std::to_string(i) + ".bin"), chunk);
    }
    modtest::write_text(src / "manifest.toml", modtest::manifest_text("mem.pkg", "1.0.0"));
    chunk = std::string();
    const fs::path zip = s.work / "mem.zip";
    std::string out, error;
    ASSERT_EQ(modtest::run_python({kForge, "--tree", src.string(), zip.string(), "deflated"}, out, s.work), 0)
        << out;
    const uint64_t archive = fs::file_size(zip);
    // Guards the measurement: with 32 blobs of 1 MiB the archive must be larger than 32 MiB. A
    // smaller one would mean the data was compressed and the limit below says little.
    ASSERT_GT(archive, 32u << 20);
    // On Linux, writing 5 here resets the peak resident size to the current one, so that VmHWM
    // covers the install and not the set-up. The temporary stream is closed, and so flushed, at
    // the end of the statement.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    ASSERT_TRUE(s.m.install_archive(zip, nullptr, nullptr, &error)) << error;
    const long rise = status_kib("VmHWM:") - before;
    // The limit is the archive, one entry of 1 MiB and 16 MiB to spare, about 49 MiB in all.
    // Holding the archive and all its expanded entries at once would take about 64 MiB and fail.
    EXPECT_LE(uint64_t(rise) * 1024, archive + (1u << 20) + (16u << 20)) << rise << " KiB";
}
#endif

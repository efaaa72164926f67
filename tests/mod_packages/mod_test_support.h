// Shared by the mod package tests: files written into a temporary package folder, and a reader of
// the oracle file the build writes beside the donor media.
#ifndef PSX_TESTS_MOD_TEST_SUPPORT_H
#define PSX_TESTS_MOD_TEST_SUPPORT_H

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mod_packages.h"
#include "platform.h"
#include "support/temp_dir.h"

namespace modtest {

inline void write_text(const std::filesystem::path &path, const std::string &text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// A format 11 manifest for id and version (game "*"): top-level keys in top, then the tables of
// body. Tables without [[feature]] make a legacy package.
inline std::string manifest_text(const std::string &id, const std::string &version,
                                 const std::string &body = "", const std::string &top = "") {
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\n" + top + "\n[[target]]\ngame_id = \"*\"\n\n" + body;
}

// Puts a version's manifest at root/<where>/<id>/<version>/manifest.toml; returns its folder.
inline std::filesystem::path put_package(const std::filesystem::path &root, const std::string &where,
                                         const std::string &id, const std::string &version,
                                         const std::string &body = "", const std::string &top = "") {
    const std::filesystem::path folder = root / where / id / version;
    write_text(folder / "manifest.toml", manifest_text(id, version, body, top));
    return folder;
}

// Runs the Python the build found with args; its exit code, with what it printed in out.
inline int run_python(const std::vector<std::string> &args, std::string &out,
                      const std::filesystem::path &scratch) {
    std::vector<std::string> argv = {PSX_MOD_PYTHON};
    argv.insert(argv.end(), args.begin(), args.end());
    Velkaroth::platform::ProcessOptions o;
    o.stdout_file = scratch / "python.out";
    o.stderr_file = scratch / "python.err";
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(argv, o, err);
    if (pid <= 0) {
        out = err;
        return -1;
    }
    const int code = Velkaroth::platform::wait_process(pid);
    const std::vector<uint8_t> a = read_bytes(o.stdout_file), b = read_bytes(o.stderr_file);
    out.assign(a.begin(), a.end());
    out.append(b.begin(), b.end());
    return code;
}

// The SHA-256 of each text as Python's hashlib gives it, in one run of the interpreter.
inline std::vector<std::string> hashlib_sha256(const std::vector<std::string> &texts,
                                               const std::filesystem::path &scratch) {
    std::vector<std::string> args = {"-c", "import hashlib, sys\nfor p in sys.argv[1:]:\n    "
                                           "print(hashlib.sha256(open(p, 'rb').read()).hexdigest())"};
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::filesystem::path file = scratch / ("hashlib-" + std::to_string(i) + ".txt");
        write_text(file, texts[i]);
        args.push_back(file.string());
    }
    std::string out;
    std::vector<std::string> digests;
    if (run_python(args, out, scratch) != 0) return digests;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        digests.push_back(line);
    return digests;
}

struct OracleEntry {
    uint64_t size = 0;
    std::string sha256;
};

// PSX_MOD_MEDIA/oracle.txt: "name size sha256" per line, from hashlib.
inline std::map<std::string, OracleEntry> media_oracle() {
    std::map<std::string, OracleEntry> out;
    std::ifstream in(std::filesystem::path(PSX_MOD_MEDIA) / "oracle.txt");
    std::string name;
    OracleEntry e;
    while (in >> name >> e.size >> e.sha256)
        out[name] = e;
    return out;
}

} // namespace modtest

#endif

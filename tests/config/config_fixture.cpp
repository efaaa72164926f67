// Temporary project folders and small helpers shared by the configuration tests.
#include "config_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace config_test {

TempProject::TempProject(bool with_marker) {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
    // temporary's c_str().
    std::string tmpl = (fs::temp_directory_path() / "psx-config-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // Resolves links in the temporary folder's own path, so that root() has the same spelling as a
    // fully resolved path when tests compare them.
    root_ = fs::canonical(tmpl);
    // write() builds on root_, so this has to come after the assignment above.
    if (with_marker) write("licenses/velkaroth-LICENSE", "test\n");
}

TempProject::~TempProject() {
    std::error_code ec;
    // Removing entries needs write and search permission on the folder, which a test may have
    // taken away. Both calls take an error code, so cleanup does not throw from the destructor.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
}

fs::path TempProject::write(const std::string &rel, const std::string &text) const {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open also leaves the stream in a failed state, so this one check covers it too.
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string TempProject::read(const std::string &rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string thrown(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        // The text is copied into the returned string before the exception object goes away.
        // Exceptions not derived from std::exception pass through to the caller.
        return e.what();
    }
    return "<no exception>";
}

std::string exe_image(uint32_t payload_size, uint32_t word38, uint32_t entry, uint32_t load) {
    // The header takes 2048 bytes and the payload follows it, all zero: a payload_size of 0x800
    // gives 4096 bytes.
    std::string img(2048 + payload_size, '\0');
    img.replace(0, 8, "PS-X EXE");
    // Stores a word in little-endian order whatever the host's order is: 0x80010100 becomes 00 01
    // 01 80.
    const auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            img[off + i] = char((v >> (8 * i)) & 0xFF);
    };
    put(0x10, entry);
    put(0x18, load);
    put(0x1C, payload_size);
    put(0x30, 0x801FFF00);
    put(0x38, word38);
    return img;
}

std::string with_path(std::string text, const std::string &path) {
    // The search resumes behind the inserted path, so a path that itself contains "{path}" cannot
    // make the loop run forever.
    for (size_t at = text.find("{path}"); at != std::string::npos; at = text.find("{path}", at + path.size()))
        text.replace(at, 6, path);
    return text;
}

std::string fixture(const std::string &name) {
    std::ifstream in(fs::path(PSX_CONFIG_FIXTURES) / name, std::ios::binary);
    // Unlike TempProject::read, a missing file is an error here, so a test cannot go on with empty
    // text.
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// Keys are compared without the blanks around them, so "exe = 1" and "exe=2" name the same key.
// Text without an equals sign is returned whole.
std::string key_of(const std::string &line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return line;
    const size_t first = line.find_first_not_of(" \t");
    const size_t last = line.find_last_not_of(" \t", eq - 1);
    return first <= last ? line.substr(first, last - first + 1) : std::string();
}

} // namespace

GameToml GameToml::minimal() {
    GameToml t;
    t.set("[game]", "name = \"Test\"")
        .set("[game]", "exe = \"game.exe\"")
        .set("[game]", "load_address = \"80010000\"")
        .set("[game]", "entry_pc = \"80010000\"")
        .set("[game]", "text_size = \"1000\"")
        .set("[game]", "stack_base = \"801FFFF0\"")
        .set("[recompiler]", "seeds = \"seeds.txt\"");
    return t;
}

GameToml &GameToml::set(const std::string &header, const std::string &line) {
    if (header.size() > 1 && header[0] == '-') {
        const std::string name = header.substr(1);
        // Removing a table ignores the line argument and does nothing if the table is absent.
        std::erase_if(tables_, [&](const auto &t) { return t.first == name; });
        return *this;
    }
    auto it = std::find_if(tables_.begin(), tables_.end(), [&](const auto &t) { return t.first == header; });
    if (it == tables_.end()) {
        tables_.push_back({header, {}});
        // push_back may reallocate the vector, so the iterator is taken afresh.
        it = tables_.end() - 1;
    }
    std::vector<std::string> &lines = it->second;
    if (!line.empty() && line[0] == '-') {
        const std::string key = line.substr(1);
        // The table has been created by now if it was absent, so removing a key from an unknown
        // table still leaves its bare header in the text.
        std::erase_if(lines, [&](const std::string &l) { return key_of(l) == key; });
        return *this;
    }
    const std::string key = key_of(line);
    for (std::string &l : lines) {
        // A replaced line keeps its position. A line without an equals sign never replaces another
        // and is appended, so an empty line can be used to add a header alone.
        if (key_of(l) == key && line.find('=') != std::string::npos) {
            l = line;
            return *this;
        }
    }
    lines.push_back(line);
    return *this;
}

std::string GameToml::text() const {
    // Root keys must come before the first header.
    std::string out;
    // The first pass writes the table whose header is empty, the second the rest in the order they
    // were added.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto &t : tables_) {
            if (t.first.empty() != (pass == 0)) continue;
            if (!t.first.empty()) out += t.first + "\n";
            for (const std::string &l : t.second)
                out += l + "\n";
            out += "\n";
        }
    }
    return out;
}

} // namespace config_test

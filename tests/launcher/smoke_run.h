// Running launcher_smoke from a test and reading back what it leaves: the JSON line on standard
// output, the probe lines on standard error ("[probe] <frame> <id> x0 y0 x1 y1 <text>") and the
// screenshots. One test file of a binary includes it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include "launcher_theme.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "third_party_begin.h"
#include <stb/stb_image.h>
#include "third_party_end.h"

namespace smoke {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder under the test's temporary directory; empty on failure.
inline fs::path temp_dir(const std::string &name) {
    std::string tmpl = ::testing::TempDir() + name + ".XXXXXX";
    return mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
}

// A top-level value of the JSON line: a string without its quotes, anything else as written.
inline std::string field(const std::string &json, const std::string &key) {
    const std::string k = "\"" + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos) return "(missing)";
    const size_t v = at + k.size();
    if (v < json.size() && json[v] == '"') return json.substr(v + 1, json.find('"', v + 1) - v - 1);
    return json.substr(v, json.find_first_of(",}", v) - v);
}

#ifdef LAUNCHER_SMOKE
struct Run {
    int status = -1; // the exit code, -1 when it did not exit
    std::string out, err;
};

// Runs launcher_smoke in cwd with the script and extra "NAME=value" words of environment; its
// standard output and error land in out.txt and err.txt of out_dir (cwd when empty).
inline Run run(const fs::path &cwd, const std::string &script, const std::string &args,
               const std::string &env = "", fs::path out_dir = {}) {
    if (out_dir.empty()) out_dir = cwd;
    const std::string cmd = "cd '" + cwd.string() + "' && env " + env + " TVR_SCRIPT='" + script + "' '" +
                            LAUNCHER_SMOKE + "' " + args + " >'" + (out_dir / "out.txt").string() + "' 2>'" +
                            (out_dir / "err.txt").string() + "' </dev/null";
    Run r;
    const int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out_dir / "out.txt");
    r.err = slurp(out_dir / "err.txt");
    return r;
}
#endif

struct Probe {
    long frame = 0;
    float r[4] = {};
    std::string text;
};

// Every probe line of id in order; ids may hold spaces, so the id is matched as written.
inline std::vector<Probe> probes_of(const std::string &err, const std::string &id) {
    std::vector<Probe> seen;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[probe] ", 0) != 0) continue;
        const size_t sp = line.find(' ', 8);
        if (sp == std::string::npos || line.compare(sp + 1, id.size(), id) != 0 ||
            line.size() <= sp + 1 + id.size() || line[sp + 1 + id.size()] != ' ')
            continue;
        Probe p;
        p.frame = std::strtol(line.c_str() + 8, nullptr, 10);
        std::istringstream ls(line.substr(sp + 1 + id.size()));
        if (!(ls >> p.r[0] >> p.r[1] >> p.r[2] >> p.r[3])) continue;
        std::getline(ls, p.text);
        if (!p.text.empty()) p.text.erase(0, 1);
        seen.push_back(p);
    }
    return seen;
}

inline bool probed(const std::string &err, const std::string &id) { return !probes_of(err, id).empty(); }

// The last probe of id whose rectangle starts at or right of min_x.
inline bool last_probe(const std::string &err, const std::string &id, Probe *out, float min_x = -1e9f) {
    bool found = false;
    for (const Probe &p : probes_of(err, id))
        if (p.r[0] >= min_x) *out = p, found = true;
    return found;
}

inline bool rect_of(const std::string &err, const std::string &id, float r[4]) {
    Probe p;
    if (!last_probe(err, id, &p)) return false;
    std::copy(p.r, p.r + 4, r);
    return true;
}

// The texts one widget showed, frame after frame, repeats folded.
inline std::vector<std::string> texts_of(const std::string &err, const std::string &id) {
    std::vector<std::string> seen;
    for (const Probe &p : probes_of(err, id))
        if (seen.empty() || seen.back() != p.text) seen.push_back(p.text);
    return seen;
}

struct Image {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    bool load(const fs::path &p) {
        int n = 0;
        unsigned char *px = stbi_load(p.c_str(), &w, &h, &n, 3);
        if (!px) return false;
        rgb.assign(px, px + static_cast<size_t>(w) * h * 3);
        stbi_image_free(px);
        return true;
    }
    const unsigned char *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

// Pixels of the picture inside the rectangle within tol of the colour on every channel; -1 when
// the picture does not load.
inline int pixels_near(const fs::path &png, const float r[4], const LauncherColor &c, int tol) {
    Image img;
    if (!img.load(png)) return -1;
    const int want[3] = {int(c.r * 255 + 0.5f), int(c.g * 255 + 0.5f), int(c.b * 255 + 0.5f)};
    int hits = 0;
    for (int y = std::max(0, int(r[1])); y < std::min(img.h, int(r[3])); ++y)
        for (int x = std::max(0, int(r[0])); x < std::min(img.w, int(r[2])); ++x) {
            const unsigned char *p = img.at(x, y);
            if (std::abs(p[0] - want[0]) <= tol && std::abs(p[1] - want[1]) <= tol &&
                std::abs(p[2] - want[2]) <= tol)
                ++hits;
        }
    return hits;
}

} // namespace smoke

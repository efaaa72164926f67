// The one gate every shared library of this program passes before it is loaded. Loading a
// library runs its constructors, so everything is checked first, on one open descriptor: a regular
// file inside the cache root, private to the user down from the root, with a digest file that
// names both its SHA-256 and the runtime interface it was built against. The library is then
// loaded from that same descriptor, so the bytes that were hashed are the bytes that run.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <string>
#include <vector>

#include "core/hash.h"
#include "overlay_internal.h"
#include "overlay_runtime_digest.h"
#include "platform.h"

namespace ovl {
namespace {

std::mutex s_root_lock;

// The descriptor each loaded library was loaded through stays open while the library is loaded:
// the loader knows a library by the name it was opened with, so a descriptor number (and with it
// "/proc/self/fd/N") must not be reused while that library is mapped.
std::mutex s_fd_lock;
std::unordered_multimap<void *, int> s_library_fds;   // one per successful open
std::unordered_multimap<void *, int> s_library_spent; // closed opens of a library still loaded
bool s_root_done;
char s_root_canonical[kPathMax];
bool s_root_ok;

void say(char *why, int size, const char *text) {
    if (why && size > 0) std::snprintf(why, static_cast<size_t>(size), "%s", text);
}

// path lies strictly inside root (both canonical): root's components, then at least one more.
bool inside_root(const std::string &path, const std::string &root) {
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    if (r == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > r.size() + 1 && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/';
}

bool read_all(int fd, std::vector<u8> &out) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    out.clear();
    out.reserve(static_cast<size_t>(st.st_size));
    u8 buf[1 << 16];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0) return false;
        if (n == 0) return true;
        out.insert(out.end(), buf, buf + n);
        at += n;
    }
}

bool hex64_line(const u8 *p) {
    for (int i = 0; i < 64; ++i)
        if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f'))) return false;
    return p[64] == '\n';
}

} // namespace

const char *loader_canonical_root() {
    std::lock_guard<std::mutex> lock(s_root_lock);
    if (!s_root_done) {
        s_root_done = true;
        s_root_ok = overlay_path_canonicalize(s_cache_root, s_root_canonical, sizeof s_root_canonical) != 0;
    }
    return s_root_ok ? s_root_canonical : nullptr;
}

void loader_root_forget() {
    std::lock_guard<std::mutex> lock(s_root_lock);
    s_root_done = false;
    s_root_ok = false;
}

bool loader_library_open(const char *path, Library &out, bool keep_image) {
    char why[600];
    const char *root = loader_canonical_root();
    out = Library{};
    void *h = overlay_library_open(path, root ? root : "", keep_image ? &out.image : nullptr,
                                   keep_image ? &out.size : nullptr, why, sizeof why);
    // a library that passed every check and still does not load is the loader's own failure
    if (!h && std::strncmp(why, "dlopen(", 7) == 0)
        loader_log("%s", why);
    else if (!h)
        loader_log("shard %s refused: %s -- left to interpreter", path, why);
    out.handle = h;
    return h != nullptr;
}

void library_drop_image(Library &lib) {
    std::free(lib.image);
    lib.image = nullptr;
    lib.size = 0;
}

void library_release(Library &lib) {
    library_close(lib.handle);
    lib.handle = nullptr;
    library_drop_image(lib);
}

void library_close(void *handle) { overlay_library_close(handle); }

void *library_symbol(void *handle, const char *name) { return handle ? dlsym(handle, name) : nullptr; }

} // namespace ovl

using namespace ovl;

extern "C" {

const char *overlay_runtime_interface_digest(void) { return PSX_OVERLAY_RUNTIME_DIGEST; }

int overlay_path_canonicalize(const char *path, char *out, int size) {
    if (!path || !*path || !out || size <= 0) return 0;
    char buf[PATH_MAX];
    if (!realpath(path, buf)) return 0;
    const size_t n = std::strlen(buf);
    if (n > 1023 || n + 1 > static_cast<size_t>(size)) return 0;
    std::memcpy(out, buf, n + 1);
    return 1;
}

int overlay_path_canonicalize_handle(int fd, char *out, int size) {
    if (fd < 0 || !out || size <= 0) return 0;
    char link[64], buf[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0 || n > 1023 || n + 1 > size) return 0;
    std::memcpy(out, buf, static_cast<size_t>(n));
    out[n] = '\0';
    return 1;
}

void *overlay_library_open(const char *path, const char *canonical_root, u8 **image, u64 *image_size,
                           char *why, int why_size) {
    if (image) *image = nullptr;
    if (image_size) *image_size = 0;
    if (!path || !canonical_root) {
        say(why, why_size, "outside the cache root");
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        say(why, why_size, errno == ELOOP ? "outside the cache root" : "cannot open");
        return nullptr;
    }
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) close(fd);
        }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        say(why, why_size, "not a regular file");
        return nullptr;
    }
    char canon[kPathMax];
    if (!overlay_path_canonicalize_handle(fd, canon, sizeof canon) || !*canonical_root ||
        !inside_root(canon, canonical_root)) {
        say(why, why_size, "outside the cache root");
        return nullptr;
    }
    // The file, then every folder up to and including the root.
    std::string root = canonical_root;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::string where = canon;
    for (;;) {
        std::string reason;
        if (!Velkaroth::platform::path_is_private(where, reason)) {
            char text[600];
            std::snprintf(text, sizeof text, "not private: %s", reason.c_str());
            say(why, why_size, text);
            return nullptr;
        }
        if (where == root) break;
        const size_t slash = where.rfind('/');
        if (slash == std::string::npos || where.size() <= root.size()) break;
        where.resize(slash ? slash : 1);
    }
    std::string sidecar = canon;
    if (sidecar.size() > 3 && sidecar.compare(sidecar.size() - 3, 3, ".so") == 0)
        sidecar.resize(sidecar.size() - 3);
    sidecar += ".sha256";
    std::vector<u8> head;
    bool more = false;
    std::string err;
    const auto status = Velkaroth::platform::read_file_head(sidecar, 130, head, more, err, false, root);
    if (status != Velkaroth::platform::ReadStatus::ok) {
        say(why, why_size, "no digest file");
        return nullptr;
    }
    std::vector<u8> bytes;
    if (head.size() != 130 || more || !hex64_line(head.data()) || !hex64_line(head.data() + 65) ||
        !read_all(fd, bytes)) {
        say(why, why_size, "digest mismatch");
        return nullptr;
    }
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    if (std::memcmp(hex, head.data(), 64) != 0) {
        say(why, why_size, "digest mismatch");
        return nullptr;
    }
    const char *runtime = overlay_runtime_interface_digest();
    if (std::memcmp(head.data() + 65, runtime, 64) != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "built for runtime %.12s, this runtime is %.12s",
                      reinterpret_cast<const char *>(head.data() + 65), runtime);
        say(why, why_size, text);
        return nullptr;
    }
    char fd_path[64];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
    void *h = dlopen(fd_path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *e = dlerror();
        char text[600];
        std::snprintf(text, sizeof text, "dlopen(%s) failed: %s", path, e ? e : "unknown error");
        say(why, why_size, text);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(s_fd_lock);
        s_library_fds.emplace(h, fd);
        closer.fd = -1;
    }
    if (image && image_size) {
        auto *copy = static_cast<u8 *>(std::malloc(bytes.size() ? bytes.size() : 1));
        if (copy) {
            std::memcpy(copy, bytes.data(), bytes.size());
            *image = copy;
            *image_size = bytes.size();
        }
    }
    return h;
}

void overlay_library_close(void *handle) {
    if (!handle) return;
    dlclose(handle);
    std::lock_guard<std::mutex> lock(s_fd_lock);
    auto it = s_library_fds.find(handle);
    if (it == s_library_fds.end()) return;
    s_library_spent.emplace(handle, it->second);
    s_library_fds.erase(it);
    if (s_library_fds.count(handle)) return; // still loaded: its first name must stay unique
    auto [from, to] = s_library_spent.equal_range(handle);
    for (auto i = from; i != to; ++i)
        close(i->second);
    s_library_spent.erase(handle);
}

} // extern "C"

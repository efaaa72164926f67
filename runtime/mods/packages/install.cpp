// Installing a package archive. The archive is anyone's file: it is read whole, its directory is
// checked (limits, names that stay inside, no links or special files, no duplicates, a root
// manifest) before anything touches the disk, every entry is read through libzip at exactly its
// declared size and checksum, written into a private staging folder through descriptors that
// follow no link, synced, and published as installed/<id>/<version> with one rename that
// replaces nothing. Every refusal leaves installed/ and the catalogue as they were.
#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include "config.h"
#include "core/hash.h"
#include "mod_packages_internal.h"
#include "platform.h"

namespace VelkarothV4 {

namespace fs = std::filesystem;
namespace platform = Velkaroth::platform;
using mod_manifest::path_utf8;

namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kEndLocator64Signature = 0x07064B50;
constexpr uint32_t kDirectorySignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint64_t kEndRecordBytes = 22;
constexpr uint64_t kEndSearchBytes = kEndRecordBytes + 65535; // the record and its longest comment

uint32_t le16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::string shown(std::string_view name) { return shown_in_message(name, true); }

bool has_control_byte(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// The raw names and local header offsets of the central directory, as many as the end record
// announces. libzip reads the same records but hands names out as C strings, which a NUL inside
// would cut short, and does not check a local header's signature.
bool directory_names(std::span<const uint8_t> bytes, uint64_t offset, uint32_t count,
                     std::vector<std::string> &names, std::vector<uint64_t> &locals) {
    const uint64_t size = bytes.size();
    uint64_t at = offset;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > size || le32(bytes.data() + at) != kDirectorySignature) return false;
        const uint64_t name_len = le16(bytes.data() + at + 28);
        const uint64_t rest = name_len + le16(bytes.data() + at + 30) + le16(bytes.data() + at + 32);
        if (at + 46 + rest > size) return false;
        names.emplace_back(reinterpret_cast<const char *>(bytes.data() + at + 46), size_t(name_len));
        locals.push_back(le32(bytes.data() + at + 42));
        at += 46 + rest;
    }
    return true;
}

bool is_link_or_special(zip_uint8_t opsys, zip_uint32_t attributes) {
    if (opsys != ZIP_OPSYS_UNIX) return false;
    const uint32_t type = (attributes >> 16) & S_IFMT;
    return type == S_IFLNK || type == S_IFIFO || type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK;
}

// Syncs dir and every folder below it (opened without following links), so that the entries of
// a published version survive a crash.
void sync_tree(int dir) {
    ::fsync(dir);
    const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return;
    DIR *d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return;
    }
    std::vector<std::string> folders;
    while (const dirent *e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (e->d_type == DT_DIR ||
            (e->d_type == DT_UNKNOWN && ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISDIR(st.st_mode)))
            folders.emplace_back(name);
    }
    ::closedir(d);
    for (const std::string &name : folders) {
        const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        sync_tree(sub);
        ::close(sub);
    }
}

// A folder's entries made durable, unless the file fault seam stops it there.
void sync_folder(const fs::path &dir) {
    if (platform::file_fault_for(platform::FileStep::sync, dir)) return;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Moves staging to target unless something holds that name. A file system without the flag gets
// a plain rename after a test, which at worst replaces an empty folder made in between.
int publish_folder(const fs::path &staging, const fs::path &target) {
    if (const int e = platform::file_fault_for(platform::FileStep::rename, target)) return e;
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return EEXIST;
    return ::rename(staging.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// A path read from the staging folder, moved to the same place under the published one.
void rebase(fs::path &path, const fs::path &from, const fs::path &to) {
    if (path.empty()) return;
    const fs::path inside = path.lexically_relative(from);
    if (!inside.empty() && *inside.begin() != "..") path = to / inside;
}

} // namespace

/* Reading ------------------------------------------------------------------------------------ */

ArchiveReader::~ArchiveReader() {
    if (zip_) zip_discard(zip_);
}

bool ArchiveReader::open(std::span<const uint8_t> bytes, std::string &error) {
    const auto refuse = [&](std::string message) {
        error = std::move(message);
        return false;
    };
    const uint64_t size = bytes.size();
    if (size < kEndRecordBytes) return refuse("not a ZIP archive");

    // The end record nearest the end of the file; all arithmetic in 64 bits.
    int64_t end = -1;
    const int64_t lowest = std::max<int64_t>(0, int64_t(size) - int64_t(kEndSearchBytes));
    for (int64_t at = int64_t(size - kEndRecordBytes); at >= lowest; --at)
        if (le32(bytes.data() + at) == kEndSignature) {
            end = at;
            break;
        }
    if (end < 0) return refuse("ZIP end record is missing");
    const uint8_t *record = bytes.data() + end;
    const uint32_t count = le16(record + 10);
    const uint64_t directory_size = le32(record + 12);
    const uint64_t directory_offset = le32(record + 16);
    // ZIP64 is not read: neither its locator nor a field at its escape value is taken.
    const bool zip64 = (end >= 20 && le32(record - 20) == kEndLocator64Signature) || count == 0xFFFF ||
                       directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF;
    if (count > kArchiveMaxEntries || directory_offset + directory_size > size || zip64)
        return refuse("ZIP central directory is invalid");
    if (count == 0) return refuse("archive root does not contain manifest.toml");
    std::vector<std::string> raw_names;
    std::vector<uint64_t> locals;
    if (!directory_names(bytes, directory_offset, count, raw_names, locals))
        return refuse("ZIP central directory is invalid");
    bytes_ = bytes;

    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t *source = zip_source_buffer_create(bytes.data(), size, 0, &zerr);
    if (source) {
        // Without ZIP_CHECKCONS: it refuses the local headers Info-ZIP writes before data
        // descriptors (sizes in them); the directory alone decides, as everywhere here.
        zip_ = zip_open_from_source(source, ZIP_RDONLY, &zerr);
        if (!zip_) zip_source_free(source);
    }
    zip_error_fini(&zerr);
    if (!zip_ || zip_get_num_entries(zip_, 0) != zip_int64_t(count))
        return refuse("ZIP central directory is invalid");

    uint64_t total = 0;
    std::map<std::string, bool> seen; // normalised path -> is a folder
    std::set<std::string> parents;    // every folder some entry lies in
    bool manifest = false;
    for (uint32_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        constexpr zip_uint64_t needed =
            ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        if (zip_stat_index(zip_, i, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & needed) != needed ||
            std::string_view(raw_names[i]).substr(0, raw_names[i].find('\0')) != st.name)
            return refuse("ZIP central directory is invalid");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return refuse("encrypted ZIP entries are not supported");
        if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
            return refuse("ZIP compression method is not supported");

        ArchiveEntry e;
        e.index = i;
        e.name = raw_names[i];
        std::replace(e.name.begin(), e.name.end(), '\\', '/');
        e.is_directory = e.name.ends_with('/');
        const std::string_view test =
            std::string_view(e.name).substr(0, e.name.size() - (e.is_directory ? 1 : 0));
        if (has_control_byte(test) || !valid_utf8(test) || !safe_archive_name(test, &e.path))
            return refuse("unsafe ZIP path: " + shown(e.name));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip_, i, 0, &opsys, &attributes) == 0 &&
            is_link_or_special(opsys, attributes))
            return refuse("ZIP entry is a link or special file: " + shown(e.name));
        total += st.size;
        if (total > kArchiveMaxExpanded) return refuse("expanded archive exceeds the size limit");

        // One name, one thing: two entries may not land on one path (two folders excepted), and
        // no file may sit where another entry needs a folder.
        const auto same = seen.find(e.path);
        bool clash = same != seen.end() && !(same->second && e.is_directory);
        if (!e.is_directory && parents.contains(e.path)) clash = true;
        for (size_t slash = e.path.find('/'); !clash && slash != std::string::npos;
             slash = e.path.find('/', slash + 1)) {
            const auto above = seen.find(e.path.substr(0, slash));
            if (above != seen.end() && !above->second) clash = true;
        }
        if (clash) return refuse("duplicate ZIP entry name: " + shown(e.name));
        seen.emplace(e.path, e.is_directory);
        for (size_t slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1))
            parents.insert(e.path.substr(0, slash));

        e.method = uint16_t(st.comp_method);
        e.crc32 = st.crc;
        e.compressed_size = st.comp_size;
        e.size = st.size;
        e.local_offset = locals[i];
        manifest = manifest || (!e.is_directory && e.name == "manifest.toml");
        entries_.push_back(std::move(e));
    }
    if (!manifest) return refuse("archive root does not contain manifest.toml");
    return true;
}

bool ArchiveReader::read(const ArchiveEntry &entry, std::vector<uint8_t> &out, std::string &error) {
    const bool deflated = entry.method == ZIP_CM_DEFLATE;
    const auto refuse = [&](std::string message) {
        error = std::move(message);
        out.clear();
        return false;
    };
    const auto bad_stream = [&] {
        return refuse(deflated ? "cannot inflate ZIP entry: " + shown(entry.name)
                               : "ZIP entry payload is invalid");
    };
    if (!deflated && entry.compressed_size != entry.size)
        return refuse("stored ZIP entry has inconsistent size");
    if (deflated && entry.compressed_size == 0) return bad_stream();
    const uint64_t at = entry.local_offset;
    if (at + 30 > bytes_.size() || le32(bytes_.data() + at) != kLocalSignature)
        return refuse("ZIP local entry is invalid");
    const uint64_t data = at + 30 + le16(bytes_.data() + at + 26) + le16(bytes_.data() + at + 28);
    if (data + entry.compressed_size > bytes_.size()) return refuse("ZIP entry payload is invalid");
    zip_file_t *file = zip_fopen_index(zip_, entry.index, 0);
    if (!file) return refuse("ZIP local entry is invalid");
    struct Closer {
        zip_file_t *f;
        ~Closer() { zip_fclose(f); }
    } closer{file};
    const auto read_failed = [&] {
        switch (zip_error_code_zip(zip_file_get_error(file))) {
        case ZIP_ER_CRC:
            return refuse("ZIP entry checksum failed: " + shown(entry.name));
        case ZIP_ER_COMPRESSED_DATA:
        case ZIP_ER_ZLIB:
            return bad_stream();
        default:
            return refuse("ZIP entry payload is invalid");
        }
    };

    // libzip hands out whatever the stream holds: exactly the declared size is asked for, then
    // the end of the data must follow.
    out.resize(size_t(entry.size));
    uint64_t got = 0;
    while (got < entry.size) {
        const zip_int64_t n = zip_fread(file, out.data() + got, entry.size - got);
        // The checksum is judged where the stream ends: that is before the declared size here.
        if (n < 0)
            return zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_CRC ? bad_stream() : read_failed();
        if (n == 0) return bad_stream();
        got += uint64_t(n);
    }
    uint8_t beyond = 0;
    const zip_int64_t more = zip_fread(file, &beyond, 1);
    if (more < 0) return read_failed();
    if (more > 0) return bad_stream();
    if (crc32_compute(out.data(), out.size()) != entry.crc32)
        return refuse("ZIP entry checksum failed: " + shown(entry.name));
    return true;
}

/* Installing -------------------------------------------------------------------------------- */

bool ModPackageManager::install_archive(const fs::path &archive, std::string *package_id,
                                        std::string *version, std::string *error) {
    const auto refuse = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    std::vector<uint8_t> bytes;
    if (!read_file(archive, bytes, error)) return false;
    ArchiveReader reader;
    std::string why;
    if (!reader.open(bytes, why)) return refuse(why);

    std::error_code ec;
    const fs::path staging_root = root / ".staging";
    fs::create_directories(staging_root, ec);
    if (ec) return refuse("cannot create install staging root: " + ec.message());
    const fs::path staging =
        staging_root / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    // Whatever holds the name may be another attempt's work: only the user removes it.
    if (fs::symlink_status(staging, ec).type() != fs::file_type::not_found && !ec)
        return refuse("install staging path already exists; remove " + path_utf8(staging));
    if (::mkdir(staging.c_str(), 0777) != 0)
        return refuse("cannot create staging directory: " + errno_text(errno));

    // From here every way out but the publishing rename removes the folder made above.
    struct Staging {
        fs::path path;
        int fd = -1;
        bool armed = true;
        void close() {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        ~Staging() {
            close();
            std::error_code ignored;
            if (armed) fs::remove_all(path, ignored);
        }
    } stage{staging};
    stage.fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (stage.fd < 0) return refuse("cannot create staging directory: " + errno_text(errno));

    std::vector<uint8_t> data;
    for (const ArchiveEntry &entry : reader.entries()) {
        std::string err;
        if (entry.is_directory) {
            if (!platform::confined_make_folder_at(stage.fd, entry.path, err))
                return refuse("cannot create archive directory: " + err);
            continue;
        }
        if (!reader.read(entry, data, why)) return refuse(why);
        const size_t slash = entry.path.rfind('/');
        if (slash != std::string::npos &&
            !platform::confined_make_folder_at(stage.fd, std::string_view(entry.path).substr(0, slash), err))
            return refuse("cannot create archive parent directory: " + err);
        if (!platform::confined_write_at(stage.fd, entry.path, data, err))
            return refuse("cannot extract archive entry: " + shown(entry.name));
        std::vector<uint8_t>().swap(data); // one entry's bytes held at a time
    }
    sync_tree(stage.fd);
    stage.close();

    ModPackage package;
    if (!read_manifest(staging / "manifest.toml", package, &why)) return refuse(why);
    if (!developer_features_enabled && !strip_developer_features(package))
        return refuse(
            "this package contains only developer-channel features, which are not available in this build");
    if (package.version.find_first_of("/\\") != std::string::npos)
        return refuse("package version contains a path separator");
    const fs::path target = installed_root() / package.id / package.version;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found)
        return refuse("package version is already installed");
    fs::create_directories(target.parent_path(), ec);
    if (ec) return refuse("cannot create package directory: " + ec.message());
    if (const int e = publish_folder(staging, target)) {
        if (e == EEXIST || e == ENOTEMPTY) return refuse("package version is already installed");
        return refuse("cannot publish installed package: " + errno_text(e));
    }
    stage.armed = false;
    sync_folder(target.parent_path());
    sync_folder(installed_root());

    for (ModOverlay &overlay : package.overlays)
        rebase(overlay.path, staging, target);
    for (ModDerivedDisc &disc : package.derived_discs)
        rebase(disc.patch_path, staging, target);
    package.folder = target;
    package.origin = ModPackageOrigin::installed;
    if (package_id) *package_id = package.id;
    if (version) *version = package.version;
    const std::string id = package.id, ver = package.version;
    catalog[id].insert_or_assign(ver, std::move(package));
    return true;
}

} // namespace VelkarothV4

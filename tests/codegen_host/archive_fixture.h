// Archives the installation tests write with libarchive, hostile ones included, and a toolchain
// pack that passes the smoke test (its cmake and clang are the system's, its linker a stub).
#ifndef PSX_TESTS_CODEGEN_HOST_ARCHIVE_FIXTURE_H
#define PSX_TESTS_CODEGEN_HOST_ARCHIVE_FIXTURE_H

#include <filesystem>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

struct Entry {
    enum Kind { file, dir, symlink, fifo, hardlink } kind;
    std::string name, data; // data: content, or a link's target
    unsigned mode = 0644;
};

inline void write_archive(const std::filesystem::path &path, bool zip, const std::vector<Entry> &entries) {
    archive *a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
        archive_write_set_options(a, "zip:compression=store");
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Entry &e : entries) {
        archive_entry *h = archive_entry_new();
        archive_entry_set_pathname(h, e.name.c_str());
        archive_entry_set_perm(h, e.mode);
        switch (e.kind) {
        case Entry::file:
            archive_entry_set_filetype(h, AE_IFREG);
            archive_entry_set_size(h, static_cast<la_int64_t>(e.data.size()));
            break;
        case Entry::dir:
            archive_entry_set_filetype(h, AE_IFDIR);
            break;
        case Entry::symlink:
            archive_entry_set_filetype(h, AE_IFLNK);
            archive_entry_set_symlink(h, e.data.c_str());
            break;
        case Entry::fifo:
            archive_entry_set_filetype(h, AE_IFIFO);
            break;
        case Entry::hardlink:
            archive_entry_set_filetype(h, AE_IFREG);
            archive_entry_set_hardlink(h, e.data.c_str());
            break;
        }
        ASSERT_EQ(archive_write_header(a, h), ARCHIVE_OK) << e.name;
        if (e.kind == Entry::file) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(h);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// A pack that passes the smoke test, under prefix ("" or "top/").
inline std::vector<Entry> pack_entries(const std::string &prefix, const std::string &version) {
    std::vector<Entry> v = {
        {Entry::dir, prefix + "bin", "", 0755},
        {Entry::file, prefix + "bin/cmake", "#!/bin/sh\n# PAYLOAD-MARKER\nexec /usr/bin/cmake \"$@\"\n",
         0755},
        {Entry::file, prefix + "bin/clang", "#!/bin/sh\nexec /usr/bin/clang \"$@\"\n", 0755},
        {Entry::file, prefix + "bin/ld.lld", "#!/bin/sh\nexit 0\n", 0755},
        {Entry::symlink, prefix + "bin/clang++", "clang"},
    };
    if (!version.empty())
        v.push_back({Entry::file, prefix + "zelquor-toolchain.json", "{\"version\": \"" + version + "\"}\n"});
    return v;
}

#endif

// Disc identification before launch: the path is resolved, the image mounted for its track table
// and boot file, the data track scanned for the volume descriptor and the boot serial, the region
// derived from the serial, a fingerprint taken of the table of contents and, on request, a CRC-32
// of the image. Never throws; what went wrong is said in the record's error text.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/hash.h"
#include "disc.h"
#include "disc_internal.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

namespace {

// identify_disc fills a single record in stages. resolve_disc_path settles which file to mount and
// which file holds the data track; a first reader then supplies the track table, the fingerprint
// and the serial named by SYSTEM.CNF. After that the extension decides the route: identify_chd
// takes decoded sectors from a second reader, while identify_image reads the data file's own
// bytes. Both keep a serial that is already in the record and search the scanned bytes for one
// when it is empty, so the order of the stages matters. A failed mount does not end the work,
// because the second stage opens the disc for itself.
constexpr uint32_t kUser = 2048;
constexpr uint32_t kRaw = 2352;
constexpr uint64_t kScanBytes = 16ull << 20; // the most identification holds in memory
// 16 MiB of 2048-byte sectors is 8192 sectors.
constexpr uint32_t kScanSectors = uint32_t(kScanBytes / kUser);
constexpr size_t kCrcPiece = 1u << 20;

// Reads seven bytes: type 1 (primary), the standard identifier and version 1. Other descriptor
// types, such as the set terminator (255), are refused.
bool is_descriptor(const uint8_t *s) {
    return s[0] == 0x01 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 0x01;
}

// The field is 32 bytes at offset 40 of the descriptor, padded at the end, so a blank name comes
// back empty.
std::string trimmed_volume_id(const uint8_t *pvd) {
    std::string id(reinterpret_cast<const char *>(pvd + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t'))
        id.pop_back();
    return id;
}

// The first four characters decide, in either case: "sles-00000" gives "SLES" and so "PAL". A
// shorter serial or an unlisted prefix gives an empty region.
std::string region_from_serial(const std::string &serial) {
    if (serial.size() < 4) return {};
    const std::string p = disc_detail::upper_ascii(serial.substr(0, 4));
    for (const char *u : {"SCUS", "SLUS", "LSP9"})
        if (p == u) return "NTSC-U";
    for (const char *e : {"SCES", "SLES", "SCED", "SLED"})
        if (p == e) return "PAL";
    for (const char *j : {"SCPS", "SLPS", "SLPM", "SCPM", "ESPM"})
        if (p == j) return "NTSC-J";
    return {};
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The boot file a "cdrom:" path names, as a serial: cdrom:\SLES_000.00;1 gives SLES-00000.
std::string scan_boot_serial(const uint8_t *bytes, size_t n) {
    static const char kDrive[] = "CDROM:";
    const auto upper = [](uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; };
    // each colon found at once, the drive name looked for before it: the same matches in the
    // same order as trying every offset, without a test per byte of the image
    for (size_t at = 5; at < n;) {
        const void *hit = std::memchr(bytes + at, ':', n - at);
        if (!hit) break;
        // The search starts at offset 5, so a colon always has five bytes before it and i cannot
        // wrap below zero. A colon at 25 gives i = 20, and bytes 20 to 24 are compared with the
        // drive name.
        const size_t colon = size_t(static_cast<const uint8_t *>(hit) - bytes), i = colon - 5;
        // Moved on before any of the tests below can reject the match, so the loop always
        // advances.
        at = colon + 1;
        size_t k = 0;
        while (k < 5 && upper(bytes[i + k]) == uint8_t(kDrive[k]))
            ++k;
        if (k < 5) continue;
        size_t j = i + 6;
        while (j < n && (bytes[j] == '\\' || bytes[j] == '/'))
            ++j;
        std::string token;
        // The length test stops the copy at 33 characters, since what follows a chance match in
        // binary data may have no terminator for a long way.
        for (; j < n && token.size() <= 32; ++j) {
            const uint8_t c = bytes[j];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            token += char(c);
        }
        // Folders are dropped, so that their letters do not end up in front of the serial.
        const size_t slash = token.find_last_of("\\/");
        if (slash != std::string::npos) token.erase(0, slash + 1);
        std::string kept;
        // Punctuation goes before the shape is tested: SLES_000.00 becomes SLES00000, four letters
        // and five digits. PSX.EXE becomes PSXEXE, which is too short, and the search goes on to
        // the next colon.
        for (const char c : token)
            if (is_letter(uint8_t(c)) || is_digit(uint8_t(c))) kept += char(c);
        kept = disc_detail::upper_ascii(kept);
        // The size test must come first, because the two checks after it read nine characters.
        // Anything beyond the ninth is ignored.
        if (kept.size() >= 9 &&
            std::all_of(kept.begin(), kept.begin() + 4, [](char c) { return is_letter(uint8_t(c)); }) &&
            std::all_of(kept.begin() + 4, kept.begin() + 9, [](char c) { return is_digit(uint8_t(c)); }))
            return kept.substr(0, 4) + "-" + kept.substr(4, 5);
    }
    return {};
}

// Exact byte search in which bytes of 80h and above never match.
bool contains_ascii(const std::vector<uint8_t> &buf, const std::string &needle) {
    // std::search finds an empty needle at once, so without this test an empty serial would count
    // as present.
    if (needle.empty() || needle.size() > buf.size()) return false;
    for (const char c : needle)
        if (uint8_t(c) >= 0x80) return false;
    return std::search(buf.begin(), buf.end(), needle.begin(), needle.end(),
                       [](uint8_t a, char b) { return a == uint8_t(b); }) != buf.end();
}

// The expected serial counts as found when the scanned bytes hold it as given or in its boot file
// spelling, or when it equals the serial already read. It is upper-cased but the scanned bytes are
// not, so lower-case text on the disc does not match.
bool serial_matches(const std::vector<uint8_t> &scan, const std::string &expected,
                    const std::string &serial) {
    const std::string u = disc_detail::upper_ascii(expected);
    std::string a = u;
    // SLES-12345 becomes SLES_123.45. A serial of any other shape leaves both spellings the same.
    if (u.size() == 10 && u[4] == '-') a = u.substr(0, 4) + "_" + u.substr(5, 3) + "." + u.substr(8, 2);
    return contains_ascii(scan, u) || contains_ascii(scan, a) || (!serial.empty() && serial == u);
}

std::string hex_digest(const uint8_t digest[32]) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// A short read counts as failure, though out may be partly written by then. The state is cleared
// first because a seek fails while the fail bit is set, and again afterwards so that a read past
// the end does not spoil the caller's next one.
bool read_at(std::ifstream &in, uint64_t offset, uint8_t *out, size_t n) {
    in.clear();
    if (!in.seekg(std::streamoff(offset))) return false;
    in.read(reinterpret_cast<char *>(out), std::streamsize(n));
    const bool ok = in.gcount() == std::streamsize(n);
    in.clear();
    return ok;
}

void identify_chd(DiscIdentity &id, const DiscPathResolution &res, const std::string &expected_serial,
                  uint32_t expected_crc, bool check_crc, bool compute_crc) {
    PS1::ISOReader reader;
    if (!reader.Open(res.mount_path.string())) {
        // The reader's refusal names the container and the fault; the generic text says neither.
        id.error =
            reader.GetError().empty() ? "Could not open or decode the CHD disc image." : reader.GetError();
        return;
    }
    id.opened = true;
    uint8_t pvd[kUser];
    // ISO 9660 starts its volume descriptors at sector 16, after sixteen sectors left to the
    // system.
    if (!reader.ReadSector(16, pvd) || !is_descriptor(pvd)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.has_iso9660 = true;
    id.volume_id = trimmed_volume_id(pvd);
    const uint32_t count = reader.GetSectorCount();
    // A disc shorter than the limit gets a smaller buffer. The loop below stops at the first
    // sector that fails, and then none of the buffer is searched.
    std::vector<uint8_t> scan(size_t(std::min(count, kScanSectors)) * kUser);
    bool scanned = true;
    for (uint32_t lba = 0; lba < std::min(count, kScanSectors) && scanned; ++lba)
        scanned = reader.ReadSector(lba, scan.data() + size_t(lba) * kUser);
    if (!scanned) {
        id.error = "The CHD header is present, but its data track could not be scanned.";
    } else {
        // The serial must be settled before the match is tested, since serial_matches also
        // compares against it.
        if (id.serial.empty()) id.serial = scan_boot_serial(scan.data(), scan.size());
        if (id.expected_serial_given) id.serial_match = serial_matches(scan, expected_serial, id.serial);
    }
    // The disc's own serial outranks the caller's, which serves when none was found.
    id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);
    // A failed scan does not prevent the checksum. The comparison at the end needs compute_crc as
    // well as check_crc.
    if (!compute_crc) return;
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t raw[kRaw];
    for (uint32_t lba = 0; lba < count; ++lba) {
        // The checksum runs over all 2352 bytes of a sector, not just its user data. One bad
        // sector abandons it, and the partial value is not stored.
        if (!reader.ReadRawSector(lba, raw)) {
            id.crc_computed = false;
            id.error = "The CHD opened, but a raw sector could not be decoded.";
            return;
        }
        crc = crc32_update(crc, raw, kRaw);
    }
    id.crc32 = count ? ~crc : 0;
    id.crc_computed = true;
    if (check_crc) id.crc_match = id.crc32 == expected_crc;
}

void identify_image(DiscIdentity &id, const DiscPathResolution &res, const std::string &expected_serial,
                    uint32_t expected_crc, bool check_crc, bool compute_crc,
                    const NetplayDiscExpect *expect) {
    // Each way out of this function goes through here, so the netplay verdict is also set when
    // identification stops early.
    const auto done = [&] {
        if (expect) apply_netplay_disc_expect(id, *expect);
    };
    // A sheet that found no image to fall back to is no data track: its own notice says why.
    std::ifstream in;
    if (path_has_extension_ci(res.data_path, ".cue") || !disc_detail::open_regular_file(res.data_path, in)) {
        id.error = !res.message.empty() ? res.message
                                        : "Could not open the disc image or its CUE-referenced BIN file.";
        return done();
    }
    id.opened = true;
    // The size comes from the end position. A failed tellg gives -1, which becomes 0 and fails
    // both size tests below.
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    const uint64_t size = end > 0 ? uint64_t(end) : 0;

    // Sector 16 of a raw Mode 2 image, of a raw Mode 1 image, then of a 2048-byte image.
    uint8_t pvd[kUser];
    bool found = false;
    // 39704 is 16 * 2352 + 24 + 2048, the end of the user data at the deeper of the two raw
    // offsets. User data starts after 12 sync and 4 header bytes in Mode 1, with 8 subheader bytes
    // more in Mode 2.
    if (size >= 39704)
        found = (read_at(in, 16 * kRaw + 24, pvd, kUser) && is_descriptor(pvd)) ||
                (read_at(in, 16 * kRaw + 16, pvd, kUser) && is_descriptor(pvd));
    // 34816 is 17 * 2048, the end of sector 16 when sectors hold user data alone.
    if (!found && size >= 34816) found = read_at(in, 16 * kUser, pvd, kUser) && is_descriptor(pvd);
    if (!found) {
        id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        return done();
    }
    id.has_iso9660 = true;
    id.volume_id = trimmed_volume_id(pvd);

    // These are file bytes, so in a raw image the sector headers and check bytes lie between the
    // stretches of user data, and text that runs across a sector boundary is not found.
    std::vector<uint8_t> scan(size_t(std::min(size, kScanBytes)));
    if (!read_at(in, 0, scan.data(), scan.size())) {
        id.error = "The ISO header is present, but the image could not be scanned.";
    } else {
        if (id.serial.empty()) id.serial = scan_boot_serial(scan.data(), scan.size());
        if (id.expected_serial_given) id.serial_match = serial_matches(scan, expected_serial, id.serial);
    }
    id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);

    // The checksum covers data_path alone; other track files named by a sheet are not part of it.
    if (compute_crc) {
        // The piece buffer is the scan buffer's storage when that is big enough.
        scan.resize(kCrcPiece);
        uint32_t crc = 0xFFFFFFFFu;
        uint64_t left = size;
        in.clear();
        in.seekg(0);
        bool ok = true;
        while (left > 0 && ok) {
            // A file of 2,500,000 bytes is read as two pieces of 1,048,576 and a last one of
            // 402,848.
            const size_t take = size_t(std::min<uint64_t>(left, kCrcPiece));
            in.read(reinterpret_cast<char *>(scan.data()), std::streamsize(take));
            ok = in.gcount() == std::streamsize(take);
            crc = crc32_update(crc, scan.data(), take);
            left -= take;
        }
        // After a short read the running value includes stale buffer bytes, so it is dropped here.
        if (ok) {
            id.crc32 = ~crc;
            id.crc_computed = true;
            if (check_crc) id.crc_match = id.crc32 == expected_crc;
        }
    }
    done();
}

} // namespace

// This text is what the fingerprint hashes. Any change to its wording, field order or line ends
// changes the fingerprint of every disc, and stored values to compare with would no longer match.
std::string disc_toc_text(const PS1::ISOReader &reader) {
    const int tracks = std::max<int>(1, int(reader.TrackCount()));
    std::string text = "velkaroth-toc-v1\ntracks=" + std::to_string(tracks) +
                       "\nleadout=" + std::to_string(reader.GetSectorCount()) + "\n";
    for (int n = 1; n <= tracks; ++n)
        text += "t=" + std::to_string(n) + ",a=" + (reader.TrackIsAudio(n) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(n)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(n)) + "\n";
    return text;
}

// Judges the record against the TOC fields, so those must be filled in first. The verdict starts
// afresh on each call and the first failed test supplies the message. A track count of zero, a
// cleared lead-out flag or an empty fingerprint turns that test off.
void apply_netplay_disc_expect(DiscIdentity &id, const NetplayDiscExpect &expect) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    char buf[160];
    const auto fail = [&](const char *text) {
        id.netplay_ok = false;
        id.netplay_message = text;
    };
    if (!id.toc_opened) return fail("Disc TOC could not be opened for netplay.");
    // A bare image whose owning sheet was found has via_cue set and passes.
    if (expect.require_cue && (id.cue_fallback || !id.via_cue))
        return fail(
            "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    if (expect.required_tracks > 0 && id.track_count != expect.required_tracks) {
        std::snprintf(buf, sizeof buf,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      int(id.track_count), int(expect.required_tracks));
        return fail(buf);
    }
    if (expect.has_required_leadout && id.leadout_lba != expect.required_leadout_lba) {
        std::snprintf(buf, sizeof buf, "Disc lead-out LBA %u != required %u.", unsigned(id.leadout_lba),
                      unsigned(expect.required_leadout_lba));
        return fail(buf);
    }
    // The comparison is exact, and hex_digest writes lower case, so a required value in upper case
    // fails.
    if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint)
        fail("Disc TOC fingerprint does not match this build's required dump.");
}

DiscIdentity identify_disc(const fs::path &chosen, const std::string &expected_serial, uint32_t expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect *expect) {
    DiscIdentity id;
    // Lets a reader of the record tell a serial that did not match from one that was never asked
    // for.
    id.expected_serial_given = !expected_serial.empty();
    id.crc_check_requested = check_crc;
    try {
        const DiscPathResolution res = resolve_disc_path(chosen);
        id.via_cue = res.via_cue;
        id.cue_fallback = res.cue_fallback;
        id.owning_cue = res.owning_cue;

        PS1::ISOReader toc;
        if (toc.Open(res.mount_path.string())) {
            id.toc_opened = true;
            id.serial = disc_detail::boot_serial(toc);
            // The same minimum of one as in disc_toc_text, so the record and the hashed text
            // agree.
            id.track_count = std::max<int32_t>(1, int32_t(toc.TrackCount()));
            id.leadout_lba = toc.GetSectorCount();
            const std::string text = disc_toc_text(toc);
            uint8_t digest[32];
            psx_sha256_compute(reinterpret_cast<const uint8_t *>(text.data()), text.size(), digest);
            id.toc_fingerprint = hex_digest(digest);
        } else if (!toc.GetError().empty()) {
            id.error = toc.GetError();
        } else {
            id.error =
                "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        }
        // The first reader is finished with before the next stage opens the disc again.
        toc.Close();

        if (path_has_extension_ci(res.mount_path, ".chd"))
            identify_chd(id, res, expected_serial, expected_crc, check_crc, compute_crc);
        else
            identify_image(id, res, expected_serial, expected_crc, check_crc, compute_crc, expect);
    } catch (const std::exception &e) {
        // Only allocation can throw here; the record still says what happened.
        id.error = e.what();
    }
    return id;
}

} // namespace VelkarothV4

namespace disc_detail {

// Looks for the descriptor before asking for the file. ReadFile returns the bytes copied, at most
// the 4096 offered and 0 when the file is absent, so the scan never runs past what was read.
std::string boot_serial(PS1::ISOReader &reader) {
    uint8_t pvd[VelkarothV4::kUser];
    if (!reader.ReadSector(16, pvd) || !VelkarothV4::is_descriptor(pvd)) return {};
    std::vector<uint8_t> cnf(4096);
    const uint64_t n = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    return VelkarothV4::scan_boot_serial(cnf.data(), size_t(n));
}

std::string serial_region(const std::string &serial) { return VelkarothV4::region_from_serial(serial); }

} // namespace disc_detail

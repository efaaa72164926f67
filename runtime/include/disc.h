/* Disc images: the reader of cue sheets, bare images and CHD containers, the ISO 9660 file access
 * on top of it, the iso_ sector interface the CD-ROM controller reads through, the choice of the
 * file to mount, and disc identification.
 *
 * Index
 *   [SECTION] Sector C interface        iso_ functions over one mounted image (plus mod extents)
 *   [SECTION] Cue sheets and paths (C++) parse_cue_sheet, resolve_disc_path and their records
 *   [SECTION] Disc image reader (C++)    PS1::ISOReader: tracks, LBA spans, sector and sub-Q reads
 *   [SECTION] ISO 9660 (C++)             directory records and the file members of the reader
 *   [SECTION] Disc identification (C++)  identify_disc, the TOC fingerprint, netplay checks
 *
 * LBA 0 is the first sector of the image (track 1 index 01, absolute time 00:02:00). Nothing here
 * keeps global state: every reader, and every handle of the C interface, is independent, and one
 * instance is used by one thread at a time. CHD containers (version 5, without a parent) are read
 * with their CD codecs; their cooked track forms give user data but no raw sectors.
 *
 * Which CRC-32 identification reports: for a cue sheet or a bare image, the CRC of the data track's
 * file alone (as stored, other track files of the sheet are not covered); for a CHD, the CRC of every
 * raw 2352-byte sector of the disc in LBA order. One disc therefore has different CRCs as cue/bin
 * and as CHD.
 */
#ifndef PSX_DISC_H
#define PSX_DISC_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Sector C interface ------------------------------------------------------------- */
/* A mounted image: a heap reader behind an opaque pointer. Every function accepts null (no disc).
 * Buffers shorter than the record asked for are refused with 0 before anything is read. Reads
 * consult the mod runtime first (disc extent), apply its sector patches afterwards and are timed
 * as "disc_read" host spans. */
typedef struct IsoDisc IsoDisc;

IsoDisc *iso_open(const char *path);                                   /* null when it cannot be opened */
void iso_close(IsoDisc *disc);                                         /* closes and frees; null ignored */
int iso_read_sector(IsoDisc *disc, int lba, u8 *out, int out_len);     /* 1: 2048 user bytes in out */
int iso_read_raw_sector(IsoDisc *disc, int lba, u8 *out, int out_len); /* 1: 2352 sector bytes in out */
int iso_read_subq(IsoDisc *disc, unsigned lba, u8 *out, int out_len, int *valid); /* 1: 12-byte Q */
unsigned iso_sector_count(IsoDisc *disc);                /* lead-out, a mod extent included */
int iso_track_count(IsoDisc *disc);                      /* image tracks (+1 extent track); 1 for null */
unsigned iso_track_start_lba(IsoDisc *disc, int track);  /* index 01 LBA; 0 when unknown */
unsigned iso_track_pregap_lba(IsoDisc *disc, int track); /* where the track's region begins */
int iso_track_is_audio(IsoDisc *disc, int track);        /* 1 for an audio track of the image */
/* The CD-audio view: the image's tracks, or the mods' own audio track table while one is supplied. */
int iso_cdda_track_count(IsoDisc *disc);
unsigned iso_cdda_track_start_lba(IsoDisc *disc, int track);
unsigned iso_cdda_track_pregap_lba(IsoDisc *disc, int track);
int iso_cdda_track_is_audio(IsoDisc *disc, int track);
unsigned iso_cdda_sector_count(IsoDisc *disc);                          /* lead-out of the view */
int iso_read_cdda_sector(IsoDisc *disc, int lba, u8 *out, int out_len); /* 1: 2352 audio bytes */

PSX_EXTERN_C_END

#ifdef __cplusplus
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/* [SECTION] Cue sheets and paths (C++) ------------------------------------------------------- */
namespace VelkarothV4 {

struct CueFileRef {
    std::string name;           // as written in the sheet
    std::filesystem::path path; // resolved against the sheet's folder
    bool is_binary = false;     // type BINARY, any case
    bool exists = false;        // path names a regular file (never a FIFO, device or folder)
};

// Positions and lengths in frames of 1/75 s (m x 4500 + s x 75 + f).
struct CueTrackRef {
    int32_t number = 0;
    bool audio = false;      // the TRACK mode contains "AUDIO"
    uint64_t file_index = 0; // the FILE the track's INDEX 01 belongs to
    uint32_t index1 = 0;     // INDEX 01 position in its file
    uint32_t index0 = 0;     // INDEX 00 position, 0 without one
    bool has_index0 = false;
    uint32_t pregap = 0; // PREGAP: a gap the file does not hold
    uint32_t postgap = 0;
    uint32_t sector_size = 0; // 2352 for AUDIO, else 2048/2336/2352 from the mode, 0 unknown
};

// One record per sheet; tracks holds one entry per TRACK that reached INDEX 01, in sheet order.
struct CueSheet {
    bool opened = false;
    std::string error; // why a sheet that exists was refused (too large, a line too long), naming it
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;

    bool usable() const; // opened, some FILE, every FILE binary and existing
    bool has_non_binary_file() const;
    uint64_t data_file_index() const; // file of the first data track; 0 when none
};

struct DiscPathResolution {
    std::filesystem::path requested_path; // the chosen file, absolute
    std::filesystem::path mount_path;     // what the disc image reader opens
    std::filesystem::path data_path;      // the file holding the data track
    bool via_cue = false;                 // mount_path is a usable cue sheet
    bool owning_cue = false;              // a bare image was chosen and its cue substituted
    bool cue_fallback = false;            // an unusable sheet was replaced by a bare image beside it
    std::string message;                  // notice for the user, empty when there is none
};

CueSheet parse_cue_sheet(const std::filesystem::path &path); // never throws: opened and error say
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path &folder, const std::string &name);
bool path_has_extension_ci(const std::filesystem::path &path, std::string_view ext); // ext with its dot
DiscPathResolution resolve_disc_path(const std::filesystem::path &chosen);

} // namespace VelkarothV4

/* [SECTION] Disc image reader (C++) -------------------------------------------------------- */
namespace PS1 {

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;  // index 01
    uint32_t pregap_lba = 0; // where the track's region begins (index 00, or before an unstored gap)
};

// One track file; its stream stays open until the reader closes.
struct BinSegment {
    std::string path;
    std::ifstream stream;
    uint32_t sector_count = 0; // whole sectors; a trailing partial sector is ignored
    bool raw = false;          // 2352-byte sectors, else 2048-byte user data
    uint64_t position = ~0ull; // where the stream stands after the last good read; ~0 unknown
};

// LBAs start_lba .. start_lba + count - 1 of one track file, or of a gap that reads as zeros.
struct BinSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    int32_t segment = -1;     // index into the segments; -1 for a gap
    uint32_t file_sector = 0; // sector of the file at start_lba (0 for a gap)
};

enum class CHDTrackMode { Mode1, Mode1Raw, Mode2, Mode2Form1, Mode2Form2, Mode2FormMix, Mode2Raw, Audio };

struct CHDSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    uint64_t file_frame = 0;
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool present = false; // false: a pregap the container does not store
};

struct CHDState; // the open container; private to the reader

struct ISOFileEntry {
    std::string name; // identifier up to its first ';'
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

// A disc image as CD sectors by LBA with its track table. Spans cover 0 .. total_sectors - 1 in
// order without overlap. Not copyable; Open on an open reader closes it first; every read may move
// the streams, so one thread at a time.
class ISOReader {
  public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader &) = delete;
    ISOReader &operator=(const ISOReader &) = delete;

    bool Open(const std::string &path); // cue sheet, CHD, or bare raw/2048-byte image
    void Close();
    bool IsOpen() const { return open; }

    bool ReadSector(uint32_t lba, uint8_t *out);                   // 2048 user bytes
    bool ReadRawSector(uint32_t lba, uint8_t *out);                // 2352 bytes; fails for a 2048-byte file
    bool ReadSubChannelQ(uint32_t lba, uint8_t *out, bool *valid); // 12-byte Q record
    const BinSpan *SpanForLBA(uint32_t lba) const;

    uint32_t GetSectorCount() const; // the lead-out LBA; 0 when closed
    size_t TrackCount() const { return tracks.size(); }
    uint32_t TrackStartLBA(int track) const; // 0 when the number is not in the table
    uint32_t TrackPregapLBA(int track) const;
    bool TrackIsAudio(int track) const;
    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return image_path; }
    std::pair<uint32_t, uint32_t> GetRootDirectory() const { return root_directory; }
    bool ParseVolumeDescriptor();
    // Why the last Open failed, or why a directory was not read (the first such refusal since the
    // open), in one line that names the file; empty when nothing was refused. The reader prints
    // nothing: iso_open and the drive's mount say it.
    const std::string &GetError() const { return error; }

    // Whether the first track file of an image (a sheet's first FILE) holds raw sectors.
    static bool FirstFileIsRaw(const std::string &path, bool *raw);

    // ISO 9660 (iso9660.cpp): only the root and the folders directly in it are reachable; names
    // compare case-insensitively and lose their ";1" version. A directory claiming more than 4 MiB
    // is not read, nor any once the walks of one open image have read 64 MiB of directories.
    static uint32_t Read733(const uint8_t *field);
    static bool ParseDirectoryRecord(const uint8_t *record, ISOFileEntry &entry);
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string &directory);
    bool FindFile(const std::string &path, ISOFileEntry &entry);
    uint64_t ReadFile(const std::string &path, uint8_t *buffer, uint64_t buffer_size);
    uint32_t GetFileSize(const std::string &path);

  private:
    bool OpenCHD(const std::string &path);
    bool ReadChdSector(uint32_t lba, uint8_t *out, bool raw); // user bytes, or the raw sector
    bool OpenTrackFile(const std::string &path, const std::vector<VelkarothV4::CueTrackRef> &cue,
                       size_t index);
    bool LayOut(const std::vector<VelkarothV4::CueTrackRef> &cue, const std::string &sheet);
    // The track file and its sector holding lba (segment null for a gap); false past the spans.
    bool Locate(uint32_t lba, BinSegment *&segment, uint64_t &sector);
    const CDTrack *FindTrack(int track) const;

    bool open = false;
    std::string volume_id;
    std::string image_path;
    std::pair<uint32_t, uint32_t> root_directory{0, 0}; // lba, size
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> segments;
    std::vector<BinSpan> spans;
    uint32_t total_sectors = 0;
    std::unique_ptr<CHDState> chd;
    std::string error;
    uint64_t directory_bytes_read = 0; // by every directory walk since the image was opened
};

} // namespace PS1

/* [SECTION] Disc identification (C++) ------------------------------------------------------ */
namespace VelkarothV4 {

struct DiscIdentity {
    bool opened = false; // the CHD or the data file could be opened for scanning
    bool has_iso9660 = false;
    std::string volume_id; // trailing spaces and tabs removed
    std::string serial;    // "SLES-00000" form, or empty
    std::string region;    // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_serial_given = false;
    bool serial_match = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;
    bool crc_check_requested = false;
    bool crc_match = false;
    bool via_cue = false; // the three copied from the path resolution
    bool cue_fallback = false;
    bool owning_cue = false;
    bool toc_opened = false; // the image could be mounted
    int32_t track_count = 0; // at least 1 once mounted
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint; // SHA-256 of the TOC text, 64 lower-case hex digits
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error; // empty when nothing went wrong
};

struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t required_tracks = 0; // 0 or less: not checked
    bool has_required_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp; // empty: not checked
};

// Never throws; a bad image is reported through error and the flags.
DiscIdentity identify_disc(const std::filesystem::path &chosen, const std::string &expected_serial,
                           uint32_t expected_crc, bool check_crc, bool compute_crc,
                           const NetplayDiscExpect *expect);
void apply_netplay_disc_expect(DiscIdentity &identity, const NetplayDiscExpect &expect);
// The text whose SHA-256 is the TOC fingerprint of an open reader.
std::string disc_toc_text(const PS1::ISOReader &reader);

} // namespace VelkarothV4
#endif

#endif

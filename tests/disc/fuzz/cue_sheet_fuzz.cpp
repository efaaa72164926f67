// Fuzz target: any text as a cue sheet beside two small track files. Parsing fails only for a
// sheet with a line longer than any real one, and says why; a sheet that opens lays its LBAs out
// without holes or overlaps, and every read and sub-Q stays in bounds.
#include <vector>

#include "disc.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool files_written = [] {
        std::vector<uint8_t> raw(3 * 2352, 0x11), cooked(5 * 2048, 0x22);
        disc_fuzz::put("a.bin", raw.data(), raw.size());
        disc_fuzz::put("B.BIN", cooked.data(), cooked.size());
        return true;
    }();
    (void)files_written;
    const auto cue = disc_fuzz::put("disc.cue", data, size);
    const VelkarothV4::CueSheet sheet = VelkarothV4::parse_cue_sheet(cue);
    if (!sheet.opened && sheet.error.empty())
        disc_fuzz::broken("a regular sheet did not open, saying nothing");
    for (const auto &t : sheet.tracks)
        if (t.file_index >= sheet.files.size()) disc_fuzz::broken("a track names a file that is not listed");
    (void)VelkarothV4::resolve_disc_path(cue);

    PS1::ISOReader reader;
    if (!reader.Open(cue.string())) return 0;
    const uint32_t count = reader.GetSectorCount();
    uint32_t expect = 0;
    for (uint32_t lba = 0; lba < count && lba < 4096; ++lba) {
        const PS1::BinSpan *s = reader.SpanForLBA(lba);
        if (!s) disc_fuzz::broken("an LBA below the sector count has no span");
        if (s->start_lba == lba) {
            if (lba != expect) disc_fuzz::broken("spans leave a hole or overlap");
            expect = lba + s->count;
        }
    }
    if (reader.SpanForLBA(count)) disc_fuzz::broken("the lead-out has a span");
    uint8_t buf[2352], q[12];
    bool valid = false;
    for (uint32_t lba : {0u, 1u, 2u, 5u, 150u, count - 1, count, 0xFFFFFFFFu}) {
        reader.ReadSector(lba, buf);
        reader.ReadRawSector(lba, buf);
        if (!reader.ReadSubChannelQ(lba, q, &valid) || !valid)
            disc_fuzz::broken("sub-Q of an open reader failed");
    }
    (void)VelkarothV4::disc_toc_text(reader);
    return 0;
}

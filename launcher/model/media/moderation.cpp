// The user's moderation list: account ids they ignore or block, with a readable label each, kept
// in "moderation.ini" in a folder of the launcher. One fixed table, no heap for the entries. The
// file is the user's and may be edited by hand, so reading skips what it cannot use, and writing
// refuses ids that would read back as something else.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_services.h"
#include "media_internal.h"
#include "platform.h"

namespace {

constexpr int kMaxEntries = 512;
constexpr size_t kIdMax = 39, kLabelMax = 63, kLineMax = 511;

struct Entry {
    char id[kIdMax + 1];
    char label[kLabelMax + 1];
    int level; // 1 ignored, 2 blocked
};

// Entries in load and insertion order; s_count of them are in use.
Entry s_entries[kMaxEntries];
int s_count = 0;
char s_path[1024]; // known once a load succeeded (or found no file); saving needs it

constexpr char kHeader[] = "# Players you have chosen not to hear from, or not to meet.\n"
                           "#\n"
                           "# The key on the left is an opaque account id from the lobby server.\n"
                           "# The name on the right is only a LABEL, so this file is readable --\n"
                           "# it is never matched on, and it is whatever the player was last\n"
                           "# called. Renaming does not escape this list, and nobody inherits an\n"
                           "# entry by taking a name.\n"
                           "#\n"
                           "#   [ignored]  their chat is hidden\n"
                           "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
                           "#              pair you\n"
                           "#\n"
                           "# Written by the launcher; safe to edit by hand while it is closed.\n";
static_assert(sizeof kHeader - 1 == 561);

bool blank(char c) { return c == ' ' || c == '\t'; }

// [begin, end) without leading blanks and trailing blanks and line ends.
void trim(const char *&begin, const char *&end) {
    while (begin < end && blank(*begin))
        ++begin;
    while (end > begin && (blank(end[-1]) || end[-1] == '\r' || end[-1] == '\n'))
        --end;
}

void copy_cut(char *dst, size_t max, const char *begin, const char *end) {
    size_t n = static_cast<size_t>(end - begin);
    if (n > max) n = max;
    std::memcpy(dst, begin, n);
    dst[n] = '\0';
}

int find(const char *id) {
    if (!id || !*id) return -1;
    for (int i = 0; i < s_count; ++i)
        if (std::strcmp(s_entries[i].id, id) == 0) return i;
    return -1;
}

// An id that a reload reads back as itself: not a comment or section line, no "=", no blanks at
// its ends, no control characters.
bool id_writable(const char *id, size_t n) {
    if (n == 0 || id[0] == '#' || id[0] == ';' || id[0] == '[' || blank(id[0]) || blank(id[n - 1]))
        return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        if (c < 0x20 || c == 0x7F || c == '=') return false;
    }
    return true;
}

void parse(const std::vector<u8> &text) {
    int section = 0;
    const char *p = reinterpret_cast<const char *>(text.data());
    const char *const stop = p + text.size();
    while (p < stop) {
        const char *eol = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
        if (!eol) eol = stop;
        const char *begin = p;
        // A longer line is cut; its rest is not read as lines of its own.
        const char *end = static_cast<size_t>(eol - p) > kLineMax ? p + kLineMax : eol;
        p = eol < stop ? eol + 1 : stop;
        trim(begin, end);
        if (begin == end || *begin == '#' || *begin == ';') continue;
        if (*begin == '[') {
            const std::string line(begin, end);
            section = line == "[ignored]" ? 1 : line == "[blocked]" ? 2 : 0;
            continue;
        }
        if (section == 0) continue;
        const char *eq = static_cast<const char *>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
        const char *id_begin = begin, *id_end = eq ? eq : end;
        const char *label_begin = eq ? eq + 1 : end, *label_end = end;
        trim(id_begin, id_end);
        trim(label_begin, label_end);
        if (id_begin == id_end || static_cast<size_t>(id_end - id_begin) > kIdMax) continue;
        if (s_count == kMaxEntries) break;
        Entry &e = s_entries[s_count++];
        copy_cut(e.id, kIdMax, id_begin, id_end);
        copy_cut(e.label, kLabelMax, label_begin, label_end);
        e.level = section;
    }
}

} // namespace

extern "C" {

int morvek_moderation_load(const char *folder) {
    s_count = 0;
    s_path[0] = '\0';
    char path[1024];
    const int n = std::snprintf(path, sizeof path, "%s/moderation.ini", folder && *folder ? folder : ".");
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
    std::vector<u8> text;
    std::string err;
    Velkaroth::platform::ReadStatus status = Velkaroth::platform::ReadStatus::ok;
    if (!Velkaroth::platform::read_whole_file(path, lm::media::kMaxSaveBytes, text, err, &status) &&
        status != Velkaroth::platform::ReadStatus::not_found)
        return -1; // an unreadable list is never overwritten by an empty one
    std::memcpy(s_path, path, static_cast<size_t>(n) + 1);
    parse(text);
    return 0;
}

int morvek_moderation_save(void) {
    if (!s_path[0]) return -1;
    std::string text(kHeader);
    for (int level = 1; level <= 2; ++level) {
        bool first = true;
        for (int i = 0; i < s_count; ++i) {
            if (s_entries[i].level != level) continue;
            if (first) text += level == 1 ? "\n[ignored]\n" : "\n[blocked]\n";
            first = false;
            text += s_entries[i].id;
            text += " = ";
            text += s_entries[i].label;
            text += '\n';
        }
    }
    return lm::media::write_whole(s_path,
                                  std::span<const u8>(reinterpret_cast<const u8 *>(text.data()), text.size()))
               ? 0
               : -1;
}

int morvek_moderation_level(const char *id) {
    const int i = find(id);
    return i < 0 ? 0 : s_entries[i].level;
}

int morvek_moderation_is_ignored(const char *id) {
    const int level = morvek_moderation_level(id);
    return level == 1 || level == 2;
}

int morvek_moderation_is_blocked(const char *id) { return morvek_moderation_level(id) == 2; }

void morvek_moderation_set(const char *id, const char *label, int level) {
    if (!id || !*id) return;
    const size_t id_len = std::min(std::strlen(id), kIdMax);
    if (!id_writable(id, id_len)) return;
    char key[kIdMax + 1];
    copy_cut(key, kIdMax, id, id + id_len);
    int i = find(key);
    if (level == 0) {
        if (i < 0) return;
        s_entries[i] = s_entries[--s_count];
        morvek_moderation_save();
        return;
    }
    if (i < 0) {
        if (s_count == kMaxEntries) return;
        i = s_count++;
        s_entries[i] = Entry{};
        std::memcpy(s_entries[i].id, key, sizeof key);
    }
    if (label && *label) {
        Entry &e = s_entries[i];
        copy_cut(e.label, kLabelMax, label, label + strnlen(label, kLabelMax));
        // A line break in a label would start lines of its own in the file.
        for (char *c = e.label; *c; ++c)
            if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = ' ';
    }
    s_entries[i].level = level;
    morvek_moderation_save();
}

int morvek_moderation_count(void) { return s_count; }

int morvek_moderation_get(int index, char *id, size_t id_size, char *label, size_t label_size, int *level) {
    if (index < 0 || index >= s_count) return 0;
    const Entry &e = s_entries[index];
    if (id && id_size) lm::copy(id, id_size, e.id);
    if (label && label_size) lm::copy(label, label_size, e.label);
    if (level) *level = e.level;
    return 1;
}

int morvek_moderation_blocked_list(char *out, size_t size) {
    if (out && size) out[0] = '\0';
    size_t needed = 0;
    bool fits = true;
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].level != 2) continue;
        const size_t start = needed;
        const size_t sep = needed ? 1 : 0;
        needed += sep + std::strlen(s_entries[i].id);
        if (fits && out && needed + 1 <= size) {
            if (sep) out[start] = ';';
            std::memcpy(out + start + sep, s_entries[i].id, needed - start - sep + 1);
        } else {
            fits = false;
        }
    }
    return static_cast<int>(needed);
}

} // extern "C"

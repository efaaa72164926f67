// flagsheet: assembles the launcher's country-flag sheet from single flag pictures named by their
// two-letter region code ("jp.png"). The sheet is 26 x 26 cells of 16 x 11, row the code's first
// letter and column its second; a code without a picture stays transparent. A picture of another
// size is centred in its cell and cut to it.
//
//   flagsheet <sheet.png> <flag.png>...
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher.h"
#include "present.h"

namespace {
constexpr int kLetters = 26, kCellW = 16, kCellH = 11;
constexpr int kSheetW = kLetters * kCellW, kSheetH = kLetters * kCellH;

// The row and column of a picture's code, false for a name that is not two letters.
bool code_of(const std::filesystem::path &file, int *row, int *col) {
    const std::string stem = file.stem().string();
    if (file.extension() != ".png" || stem.size() != 2) return false;
    const auto index = [](char c) {
        return c >= 'a' && c <= 'z' ? c - 'a' : c >= 'A' && c <= 'Z' ? c - 'A' : -1;
    };
    *row = index(stem[0]);
    *col = index(stem[1]);
    return *row >= 0 && *col >= 0;
}

void place(std::vector<u8> &sheet, const unsigned char *px, int w, int h, int row, int col) {
    const int dx = (kCellW - w) / 2, dy = (kCellH - h) / 2;
    for (int y = 0; y < kCellH; ++y) {
        const int sy = y - dy;
        if (sy < 0 || sy >= h) continue;
        for (int x = 0; x < kCellW; ++x) {
            const int sx = x - dx;
            if (sx < 0 || sx >= w) continue;
            const size_t to =
                (static_cast<size_t>(row * kCellH + y) * kSheetW + static_cast<size_t>(col * kCellW + x)) * 4;
            std::memcpy(&sheet[to],
                        px + (static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)) * 4,
                        4);
        }
    }
}

// Written beside the target and renamed over it, so that a failed run leaves no half sheet.
bool write_sheet(const std::filesystem::path &out, const std::vector<u8> &sheet) {
    std::error_code ec;
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
    const std::filesystem::path tmp = out.string() + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = png_write_channels(f, sheet.data(), kSheetW, kSheetH, 4) == 1;
    if (std::fclose(f) != 0 || !ok) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    std::filesystem::rename(tmp, out, ec);
    return !ec;
}
} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: flagsheet <sheet.png> <flag.png>...\n");
        return 2;
    }
    std::vector<u8> sheet(static_cast<size_t>(kSheetW) * kSheetH * 4, 0);
    int placed = 0;
    for (int i = 2; i < argc; ++i) {
        int row = 0, col = 0, w = 0, h = 0;
        if (!code_of(argv[i], &row, &col)) {
            std::fprintf(stderr, "flagsheet: %s: not named by a two-letter code, left out\n", argv[i]);
            continue;
        }
        unsigned char *px = launcher_image_load_rgba(argv[i], &w, &h);
        if (!px) {
            std::fprintf(stderr, "flagsheet: %s: not a readable picture, left out\n", argv[i]);
            continue;
        }
        place(sheet, px, w, h, row, col);
        launcher_image_free(px);
        ++placed;
    }
    if (!write_sheet(argv[1], sheet)) {
        std::fprintf(stderr, "flagsheet: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("flagsheet: %d flags in %s\n", placed, argv[1]);
    return 0;
}

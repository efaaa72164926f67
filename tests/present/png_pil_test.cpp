// The PNG writer against a second, independent decoder: Python's PIL (python3-pil) opens our RGB
// and RGBA files of several sizes, among them ones of several stored blocks, and finds in each
// the pattern the file was written from, which it computes again on its own side.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform.h"
#include "present.h"

namespace fs = std::filesystem;

namespace {

// The cast keeps the low byte, so i = 8 gives 255 and i = 9 gives 286 - 256 = 30. The script below
// repeats this formula with & 255, and the two must change together.
u8 pattern(size_t i) { return static_cast<u8>(i * 31 + 7); }

TEST(PngWriterPil, PilDecodesOurFilesToTheSamePixels) {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/psx_png_pil_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    struct Size {
        u32 w, h;
    } sizes[] = {{1, 1}, {3, 2}, {640, 480}, {300, 300}};
    std::vector<std::string> names;
    for (const Size &s : sizes)
        for (u32 channels : {3u, 4u}) {
            std::vector<u8> px(static_cast<size_t>(s.w) * s.h * channels);
            for (size_t i = 0; i < px.size(); ++i)
                px[i] = pattern(i);
            // The name also tells the script what to expect: from "3x2_rgba.png" it takes the size
            // (3, 2) and the mode RGBA.
            const std::string name =
                std::to_string(s.w) + "x" + std::to_string(s.h) + (channels == 3 ? "_rgb" : "_rgba") + ".png";
            FILE *f = std::fopen((dir / name).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(png_write_channels(f, px.data(), s.w, s.h, channels), 1) << name;
            // Closing flushes what stdio still buffers, so a late write error shows up here, and
            // the file is complete before Python opens it.
            ASSERT_EQ(std::fclose(f), 0);
            names.push_back(name);
        }
    // Under -c, sys.argv[0] is "-c" itself, so the directory is argv[1] and the names start at
    // argv[2]. The wanted bytes are as many as were decoded, so it is the size and mode checks
    // that catch an image of the wrong dimensions.
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "bad = 0\n"
        "for name in sys.argv[2:]:\n"
        "    im = Image.open(sys.argv[1] + '/' + name)\n"
        "    mode = 'RGBA' if name.endswith('_rgba.png') else 'RGB'\n"
        "    if im.mode != mode:\n"
        "        print(name, 'mode', im.mode); bad += 1; continue\n"
        "    data = im.tobytes()\n"
        "    want = bytes((i * 31 + 7) & 255 for i in range(len(data)))\n"
        "    w, h = (int(v) for v in name.split('_')[0].split('x'))\n"
        "    if im.size != (w, h) or data != want:\n"
        "        print(name, 'differs'); bad += 1\n"
        "sys.exit(1 if bad else 0)\n";
    std::vector<std::string> argv = {PSX_PIL_PYTHON, "-c", script, dir.string()};
    argv.insert(argv.end(), names.begin(), names.end());
    Velkaroth::platform::ProcessOptions o;
    o.stdout_file = dir / "out.txt";
    o.stderr_file = dir / "err.txt";
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(argv, o, err);
    ASSERT_GT(pid, 0) << err;
    const int code = Velkaroth::platform::wait_process(pid);
    std::string out, errs;
    std::vector<u8> bytes;
    // A failed read only leaves its text empty; the exit code alone decides the result.
    if (Velkaroth::platform::read_whole_file(o.stdout_file, 1 << 20, bytes, err)) out.assign(bytes.begin(), bytes.end());
    if (Velkaroth::platform::read_whole_file(o.stderr_file, 1 << 20, bytes, err)) errs.assign(bytes.begin(), bytes.end());
    // EXPECT, unlike ASSERT, carries on after a mismatch, so the directory is still removed.
    EXPECT_EQ(code, 0) << out << errs;
    fs::remove_all(dir);
}

} // namespace

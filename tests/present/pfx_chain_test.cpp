// The "pfx 1" chain parser against chain texts whose messages and fields are worked out by hand
// from the format's rules, the built-in presets, and chain files on a temporary folder (shader
// paths confined to the chain's folder, the 1 MiB limit).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "postfx.h"

namespace fs = std::filesystem;

namespace {

// Holds one parse by value. Nothing frees the shaders of `chain` when a Parsed goes out of scope,
// so a test that gets an accepted chain has to release it itself.
struct Parsed {
    int ok;
    std::string err;
    PfxChain chain;
};

// Parsed with built-in shaders only, as the presets are.
Parsed parse(const std::string &text) {
    // Value-initialised, so the chain handed to the parser starts with no passes and null shader
    // pointers.
    Parsed r{};
    // Prefilled so that a parse which fails without writing a message shows up as "untouched" in
    // the comparison.
    char err[256] = "untouched";
    // "test" becomes the chain's name. The null loader is what makes `shader x.glsl` fail with
    // "built-in presets take built-in shaders only".
    r.ok = pfx_chain_parse(text.c_str(), "test", nullptr, nullptr, &r.chain, err, sizeof err);
    r.err = err;
    return r;
}

const std::string kPass = "pass a\nshader builtin:fxaa\n";

TEST(PfxChain, MessagesOfEveryRule) {
    const std::string p17 = [] {
        std::string t = "pfx 1\n";
        for (int i = 0; i < 17; ++i)
            t += "pass p" + std::to_string(i) + "\nshader builtin:blur\n";
        return t;
    }();
    // Strings rather than character pointers, as many of the texts are joined with kPass when the
    // table is built.
    struct Case {
        std::string text, err;
    } cases[] = {
        {"", "line 0: empty preset"},
        {"# only a comment\n\n", "line 0: empty preset"},
        {"pfx 2\n" + kPass, "line 1: expected 'pfx 1' first"},
        {"\n# c\npfx 1.0\n" + kPass, "line 3: expected 'pfx 1' first"},
        {"pass a\n", "line 1: expected 'pfx 1' first"},
        {"pfx 1\n", "line 1: no passes"},
        {"pfx 1\nscale 2\n", "line 2: 'scale' outside a pass"},
        {"pfx 1\npass\n", "line 2: pass needs a name"},
        {"pfx 1\n" + kPass + "pass a\n", "line 4: duplicate pass 'a'"},
        {p17, "line 34: more than 16 passes"},
        {"pfx 1\npass a\nshader\n", "line 3: shader needs an argument"},
        {"pfx 1\npass a\nshader x.glsl\n", "line 3: built-in presets take built-in shaders only: 'x.glsl'"},
        {"pfx 1\npass a\nshader builtin:nope\n", "line 3: unknown built-in shader 'nope'"},
        {"pfx 1\npass a\n", "pass 'a' has no shader"},
        {"pfx 1\n" + kPass + "input u_tex\n", "line 4: input <sampler> <source>"},
        {"pfx 1\n" + kPass + "input u_tex #source\n", "line 4: input <sampler> <source>"},
        {"pfx 1\n" + kPass + "input u_tex previous\n", "line 4: the first pass has no previous"},
        {"pfx 1\n" + kPass + "input u_tex a\n",
         "line 4: unknown input 'a' (source, mask, depth, history, previous or an earlier pass)"},
        {"pfx 1\n" + kPass + "input u_tex b\npass b\nshader builtin:blur\n",
         "line 4: unknown input 'b' (source, mask, depth, history, previous or an earlier pass)"},
        {"pfx 1\n" + kPass + "input a source\ninput b source\ninput c source\ninput d source\ninput e source\n",
         "line 8: more than 4 inputs"},
        {"pfx 1\n" + kPass + "scale 4.01\n", "line 4: scale must be in (0, 4]"},
        {"pfx 1\n" + kPass + "scale 0\n", "line 4: scale must be in (0, 4]"},
        {"pfx 1\n" + kPass + "scale\n", "line 4: scale must be in (0, 4]"},
        {"pfx 1\n" + kPass + "scale nan\n", "line 4: scale must be in (0, 4]"},
        {"pfx 1\n" + kPass + "format rgb8\n", "line 4: format must be rgba8 or rgba16f"},
        {"pfx 1\n" + kPass + "filter Linear\n", "line 4: filter must be linear or nearest"},
        {"pfx 1\n" + kPass + "blend add\n", "line 4: blend must be replace or screen"},
        {"pfx 1\n" + kPass + "generated\n", "line 4: generated must be reuse or run"},
        {"pfx 1\n" + kPass + "uniform\n", "line 4: uniform needs a name"},
        {"pfx 1\n" + kPass + "uniform u_a # none\n", "line 4: uniform 'u_a' needs 1..4 values"},
        {"pfx 1\n" + kPass + "uniform u_a 1,5\n", "line 4: bad number '1,5'"},
        {"pfx 1\n" + kPass + "uniform u_a 1 nan\n", "line 4: bad number 'nan'"},
        {"pfx 1\n" + kPass + "uniform u_a inf\n", "line 4: bad number 'inf'"},
        {"pfx 1\n" + kPass + "uniform u_a 2x\n", "line 4: bad number '2x'"},
        {"pfx 1\n" + kPass +
             "uniform u0 0\nuniform u1 1\nuniform u2 2\nuniform u3 3\nuniform u4 4\nuniform u5 5\nuniform u6 6\n"
             "uniform u7 7\nuniform u8 8\n",
         "line 12: more than 8 uniforms"},
        {"pfx 1\n" + kPass + "Scale 2\n", "line 4: unknown directive 'Scale'"},
        {"pfx 1\n" + kPass + "blend screen\npass b\nshader builtin:blur\n", "pass 'a': only the last pass may blend"},
    };
    for (const Case &c : cases) {
        // Names the chain text in a failure report; without it all cases would fail at the same
        // source lines with no hint of which one it was.
        SCOPED_TRACE(c.text);
        const Parsed r = parse(c.text);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.chain.npasses, 0) << "a failed parse leaves no passes";
        for (const PfxPass &p : r.chain.passes)
            EXPECT_EQ(p.shader, nullptr);
    }
}

// The passes share out the work: the first sets nearly every field, the second leaves scale,
// format, filter and generated at their defaults, the third has an odd scale, and the last asks
// for settings that the parser overrides because it is last.
TEST(PfxChain, FieldsOfAcceptedChains) {
    // Comments and blank lines before the header; CR LF line ends; '#' ending a token; a scale of
    // 4 and one written "2abc"; five uniform values, the fifth ignored; names cut at 31.
    const std::string long_name(40, 'n');
    // The 40-letter name appears twice, as a pass name and as the source of u_first. The lookup
    // succeeds only if both are cut to the same 31 characters. In "source#x" the comment starts
    // inside the word, which leaves the token "source".
    const std::string text = "# header after comments\r\n\r\n   \t# more\r\npfx 1 # version one\r\n"
                             "pass " + long_name + "\r\nshader builtin:blur\r\nscale 4\r\nformat rgba16f\r\n"
                             "filter nearest\r\ngenerated reuse\r\ninput u_tex source#x\r\ninput u_m mask\r\n"
                             "uniform u_v 1 2.5 -3 4e1 5\r\n"
                             "pass b\r\nshader builtin:fxaa\r\nshader builtin:blur\r\ninput u_prev previous\r\n"
                             "input u_first " + long_name + "\r\ninput u_d depth\r\ninput u_h history\r\n"
                             "pass c\r\nshader builtin:fxaa\r\nscale 2abc\r\n"
                             "pass last\r\nshader builtin:fxaa\r\nscale 0.5\r\ngenerated reuse\r\nblend screen\r\n";
    const Parsed r = parse(text);
    // Stops the test here, as the fields of a refused chain would say nothing and its shader
    // pointers are null.
    ASSERT_EQ(r.ok, 1) << r.err;
    const PfxChain &c = r.chain;
    EXPECT_STREQ(c.name, "test");
    ASSERT_EQ(c.npasses, 4);
    // Both flags cover the whole chain: the mask is read by the first pass, the depth by the
    // second.
    EXPECT_EQ(c.needs_mask, 1);
    EXPECT_EQ(c.needs_depth, 1);
    const PfxPass &a = c.passes[0];
    EXPECT_EQ(std::string(a.name), long_name.substr(0, 31));
    // The upper bound of (0, 4] is accepted; 4.01 is refused in the test above.
    EXPECT_EQ(a.scale, 4.0f);
    // Format 1 is rgba16f; the second pass below shows 0, rgba8, as the default.
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    EXPECT_EQ(a.blend, 0);
    ASSERT_EQ(a.ninputs, 2);
    EXPECT_STREQ(a.inputs[0].sampler, "u_tex");
    EXPECT_EQ(a.inputs[0].source, PFX_SRC_SOURCE);
    EXPECT_EQ(a.inputs[1].source, PFX_SRC_MASK);
    ASSERT_EQ(a.nuniforms, 1);
    EXPECT_STREQ(a.uniforms[0].name, "u_v");
    EXPECT_EQ(a.uniforms[0].count, 4);
    // These values have exact binary forms, so plain equality is enough. The last one, written
    // 4e1, shows that exponents are read: 4 * 10 = 40.
    EXPECT_EQ(a.uniforms[0].values[0], 1.0f);
    EXPECT_EQ(a.uniforms[0].values[1], 2.5f);
    EXPECT_EQ(a.uniforms[0].values[2], -3.0f);
    EXPECT_EQ(a.uniforms[0].values[3], 40.0f);
    ASSERT_NE(a.shader, nullptr);
    // Compares the text and not the pointer, so the test does not depend on whether the chain
    // keeps its own copy of the body.
    EXPECT_STREQ(a.shader, pfx_builtin_shader("blur"));
    const PfxPass &b = c.passes[1];
    EXPECT_STREQ(b.shader, pfx_builtin_shader("blur")) << "a later shader line replaces the body";
    // The pass names none of these settings: full scale, rgba8, linear filter and a run on every
    // frame are the defaults.
    EXPECT_EQ(b.scale, 1.0f);
    EXPECT_EQ(b.format, 0);
    EXPECT_EQ(b.filter, 0);
    EXPECT_EQ(b.generated, 0);
    ASSERT_EQ(b.ninputs, 4);
    // A source that is another pass is stored as that pass's index, so "previous" in pass 1 and
    // the first pass's name both come out as 0.
    EXPECT_EQ(b.inputs[0].source, 0) << "previous";
    EXPECT_EQ(b.inputs[1].source, 0) << "an earlier pass by its (cut) name";
    EXPECT_EQ(b.inputs[2].source, PFX_SRC_DEPTH);
    EXPECT_EQ(b.inputs[3].source, PFX_SRC_HISTORY);
    // More lenient than uniform values, where a tail after the number is an error: '2x' gives "bad
    // number" in the test above.
    EXPECT_EQ(c.passes[2].scale, 2.0f) << "a leading number is taken";
    const PfxPass &last = c.passes[3];
    // The text asked for 0.5 and "reuse" here. Both lines are accepted without an error and their
    // effect is dropped; the blend setting is kept.
    EXPECT_EQ(last.scale, 1.0f) << "the last pass draws at full size";
    EXPECT_EQ(last.generated, 0) << "and on every frame";
    EXPECT_EQ(last.blend, 1);
    // `r` is const, so the chain is freed through a copy. The copy shares the shader pointers with
    // r.chain, which must therefore not be used for its shaders or freed again afterwards.
    PfxChain copy = r.chain;
    pfx_chain_free(&copy);
    EXPECT_EQ(copy.npasses, 0);
    // A null chain is accepted and ignored.
    pfx_chain_free(nullptr);
}

// Pins the presets field by field, then checks the shader bodies for the constants they depend on.
// `c` is reused from preset to preset and is freed before the next successful parse fills it.
TEST(PfxChain, BuiltInPresets) {
    PfxChain c{};
    char err[256] = {0};
    ASSERT_EQ(pfx_chain_builtin("bloom", &c, err, sizeof err), 1) << err;
    EXPECT_STREQ(c.name, "bloom");
    // One bright pass, six blur passes and the composite.
    ASSERT_EQ(c.npasses, 8);
    EXPECT_EQ(c.needs_mask, 1);
    EXPECT_EQ(c.needs_depth, 0);
    const PfxPass &bright = c.passes[0];
    EXPECT_STREQ(bright.name, "bright");
    EXPECT_STREQ(bright.shader, pfx_builtin_shader("bloom_bright"));
    ASSERT_EQ(bright.ninputs, 2);
    // The bright pass reads PFX_SRC_SOURCE_DOWN, a different source from the PFX_SRC_SOURCE that
    // the fxaa preset reads.
    EXPECT_EQ(bright.inputs[0].source, PFX_SRC_SOURCE_DOWN);
    EXPECT_STREQ(bright.inputs[1].sampler, "u_mask");
    EXPECT_EQ(bright.inputs[1].source, PFX_SRC_MASK);
    EXPECT_EQ(bright.scale, 0.25f);
    EXPECT_EQ(bright.format, 1);
    EXPECT_EQ(bright.generated, 1);
    EXPECT_STREQ(bright.uniforms[0].name, "u_thr");
    // 0.55 has no exact binary form; the comparison holds because the parsed number must end up as
    // the same float as the literal.
    EXPECT_EQ(bright.uniforms[0].values[0], 0.55f);
    // Three rounds of a horizontal and a vertical pass, with the u_dir step growing from 1 to 3:
    // h1 steps (1, 0), v1 (0, 1), and so on to v3 with (0, 3).
    const char *blurs[6] = {"h1", "v1", "h2", "v2", "h3", "v3"};
    const float dirs[6][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
    for (int i = 0; i < 6; ++i) {
        const PfxPass &p = c.passes[1 + i];
        SCOPED_TRACE(blurs[i]);
        EXPECT_STREQ(p.name, blurs[i]);
        EXPECT_STREQ(p.shader, pfx_builtin_shader("blur"));
        ASSERT_EQ(p.ninputs, 1);
        // Blur i is pass 1 + i, so the pass before it has index i: h1, pass 1, reads the bright
        // pass 0, and v3, pass 6, reads pass 5.
        EXPECT_EQ(p.inputs[0].source, i) << "previous";
        EXPECT_EQ(p.scale, 0.25f);
        EXPECT_EQ(p.format, 1);
        EXPECT_EQ(p.generated, 1);
        ASSERT_EQ(p.nuniforms, 1);
        EXPECT_STREQ(p.uniforms[0].name, "u_dir");
        EXPECT_EQ(p.uniforms[0].count, 2);
        EXPECT_EQ(p.uniforms[0].values[0], dirs[i][0]);
        EXPECT_EQ(p.uniforms[0].values[1], dirs[i][1]);
    }
    const PfxPass &comp = c.passes[7];
    EXPECT_STREQ(comp.name, "composite");
    ASSERT_EQ(comp.ninputs, 2);
    EXPECT_STREQ(comp.inputs[0].sampler, "u_bloom");
    // Index 6 is v3, the end of the blur chain.
    EXPECT_EQ(comp.inputs[0].source, 6);
    EXPECT_EQ(comp.inputs[1].source, PFX_SRC_MASK);
    EXPECT_EQ(comp.blend, 1);
    EXPECT_EQ(comp.scale, 1.0f);
    EXPECT_STREQ(comp.uniforms[0].name, "u_strength");
    EXPECT_EQ(comp.uniforms[0].values[0], 1.0f);
    pfx_chain_free(&c);

    // The two presets have the same single pass, named "fxaa" in both, and differ in u_quality: 0
    // for fxaa, 1 for fxaa_hq.
    for (int hq = 0; hq < 2; ++hq) {
        ASSERT_EQ(pfx_chain_builtin(hq ? "fxaa_hq" : "fxaa", &c, err, sizeof err), 1) << err;
        ASSERT_EQ(c.npasses, 1);
        EXPECT_STREQ(c.passes[0].name, "fxaa");
        EXPECT_STREQ(c.passes[0].shader, pfx_builtin_shader("fxaa"));
        EXPECT_EQ(c.passes[0].inputs[0].source, PFX_SRC_SOURCE);
        EXPECT_STREQ(c.passes[0].uniforms[0].name, "u_quality");
        EXPECT_EQ(c.passes[0].uniforms[0].values[0], float(hq));
        pfx_chain_free(&c);
    }
    EXPECT_EQ(pfx_chain_builtin("glow", &c, err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'glow'");

    // The shader bodies carry their constants.
    struct Body {
        const char *name;
        // Searched for as literal text, so rewriting a number in a shader, say 0.15 as .15, fails
        // this test even if the picture stays the same.
        std::vector<const char *> constants;
    } bodies[] = {{"bloom_bright", {"0.25 / u_size", "0.15", "1e-5", "1e-4"}},
                  {"blur", {"0.2270270", "0.3162162", "0.0702703", "1.3846154", "3.2307692"}},
                  {"bloom_composite", {"discard", "< 0.5", "u_org"}},
                  {"fxaa", {"0.299, 0.587, 0.114", "0.0417", "0.0625", "0.125", "12 : 8", "0.25 *", "0.75", "12.0"}}};
    for (const Body &b : bodies) {
        const char *text = pfx_builtin_shader(b.name);
        // Must stop the test on null, as strstr below would read through the pointer.
        ASSERT_NE(text, nullptr) << b.name;
        EXPECT_NE(std::strstr(text, "void main()"), nullptr) << b.name;
        for (const char *k : b.constants)
            EXPECT_NE(std::strstr(text, k), nullptr) << b.name << " lacks " << k;
    }
    // An unknown name gives null here, with no message; the parser turns this into its own
    // "unknown built-in shader" error.
    EXPECT_EQ(pfx_builtin_shader("sharpen"), nullptr);
}

// Gives each test a fresh folder that serves as the chain's folder, with one shader below it that
// load_with knows by its text.
class PfxChainFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's folder.
        dir_ = fs::temp_directory_path() / ("pfx_chain_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left under the same name; a leftover link or
        // FIFO would make its creation fail.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "shaders" / "sub");
        write("shaders/a.glsl", "void main() { o = vec4(1.0); }\n");
        write("outside.glsl", "void main() { o = vec4(0.0); }\n");
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string &name, const std::string &text) {
        // Binary mode keeps the byte count equal to the string's length, which the size limits
        // rely on. The temporary stream closes at the end of the statement, so the file is
        // complete before anyone reads it.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // A chain naming one shader file; the parse's message.
    std::string load_with(const std::string &argument, int *ok = nullptr, const fs::path &folder = {}) {
        // The file is rewritten by each call. Its folder is what shader paths are resolved
        // against, which is why the long-path checks pass their own.
        const fs::path chain = (folder.empty() ? dir_ : folder) / "chain.pfx";
        std::ofstream(chain, std::ios::binary) << "pfx 1\npass a\nshader " + argument + "\n";
        PfxChain c{};
        char err[256] = {0};
        const int r = pfx_chain_load_file(chain.c_str(), &c, err, sizeof err);
        if (ok) *ok = r;
        // A load that succeeds must have read shaders/a.glsl, the one file body accepted here. On
        // success the returned message is empty.
        if (r) {
            EXPECT_STREQ(c.passes[0].shader, "void main() { o = vec4(1.0); }\n");
            pfx_chain_free(&c);
        }
        return err;
    }
    fs::path dir_;
};

// Covers three kinds of refusal: by the path's spelling, by what is found on the way to the file,
// and by the length of the joined path.
TEST_F(PfxChainFiles, ShaderPathsStayInTheChainsFolder) {
    int ok = 0;
    EXPECT_EQ(load_with("shaders/a.glsl", &ok), "");
    EXPECT_EQ(ok, 1);
    // Refused for its ".." although the path would lead back to a.glsl, a file that loads under
    // its plain name.
    EXPECT_EQ(load_with("shaders/sub/../a.glsl"), "line 3: shader path 'shaders/sub/../a.glsl' not allowed");
    EXPECT_EQ(load_with("../outside.glsl"), "line 3: shader path '../outside.glsl' not allowed");
    // An absolute path is refused even when it points into the chain's own folder.
    EXPECT_EQ(load_with((dir_ / "shaders/a.glsl").string()),
              "line 3: shader path '" + (dir_ / "shaders/a.glsl").string() + "' not allowed");
    // No link below the chain's folder is followed, into the folder or out of it.
    const auto refused = [&](const char *arg, const char *link) {
        // The message gives the full path first and then the part that is the link: for
        // linked/a.glsl that is the folder "linked", not the file.
        return "line 3: cannot open \"" + (dir_ / arg).string() + "\": \"" + link +
               "\" is a symbolic link, not followed inside \"" + dir_.string() + "\"";
    };
    // Both links point at targets inside the folder, so the refusal is for being a link and not
    // for where it leads.
    fs::create_symlink(dir_ / "shaders/a.glsl", dir_ / "link.glsl");
    fs::create_symlink(dir_ / "shaders", dir_ / "linked");
    EXPECT_EQ(load_with("link.glsl"), refused("link.glsl", "link.glsl"));
    EXPECT_EQ(load_with("linked/a.glsl"), refused("linked/a.glsl", "linked"));
    // A plain blocking open of a FIFO for reading waits until a writer appears. There is none
    // here, so a loader that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir_ / "fifo.glsl").c_str(), 0600), 0);
    EXPECT_EQ(load_with("fifo.glsl"),
              "line 3: '" + (dir_ / "fifo.glsl").string() + "' is not a regular file");
    EXPECT_EQ(load_with("shaders"), "line 3: '" + (dir_ / "shaders").string() + "' is not a regular file");
    EXPECT_EQ(load_with("missing.glsl"), "line 3: cannot open '" + (dir_ / "missing.glsl").string() + "'");
    // The joined path may hold 1,023 characters, not 1,024 (a deep folder, as the argument itself
    // is cut at 511).
    const fs::path deep = dir_ / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c');
    fs::create_directories(deep);
    // Takes off the folder and the joining slash. With a temporary folder of 60 characters, deep
    // has 60 + 3 * 201 = 663, fits has 1023 - 663 - 1 = 359, and 663 + 1 + 359 = 1023.
    const std::string fits = std::string(1023 - deep.string().size() - 1, 'x');
    // The argument, with its extra 'y', has to stay below the cut at 511; a shortened argument
    // would make the joined path shorter than intended.
    ASSERT_LE(fits.size() + 1, 511u);
    // Messages are cut at 199 characters before the line number goes in front.
    const auto cut = [](const std::string &m) { return "line 3: " + m.substr(0, 199); };
    // No such file exists, so "cannot open" shows that the path got past the length check. One
    // character more stops at that check, and its message names the argument instead of the joined
    // path.
    EXPECT_EQ(load_with(fits, nullptr, deep), cut("cannot open '" + (deep / fits).string() + "'"));
    EXPECT_EQ(load_with(fits + "y", nullptr, deep), cut("shader path '" + fits + "y' too long"));
}

TEST_F(PfxChainFiles, FilesUpToOneMebibyte) {
    // A chain file of exactly 1,048,576 bytes (padded with a comment line) loads; one byte more
    // does not; the same holds for a shader file.
    const std::string head = "pfx 1\npass a\nshader builtin:fxaa\n#";
    // The head has 34 bytes, so 1,048,576 - 34 - 1 = 1,048,541 letters follow, and the newline is
    // the last byte.
    const std::string exact = head + std::string(PFX_FILE_MAX - head.size() - 1, 'c') + "\n";
    ASSERT_EQ(exact.size(), size_t(PFX_FILE_MAX));
    write("big.pfx", exact);
    const std::string path = (dir_ / "big.pfx").string();
    PfxChain c{};
    char err[256] = {0};
    EXPECT_EQ(pfx_chain_load_file(path.c_str(), &c, err, sizeof err), 1) << err;
    pfx_chain_free(&c);
    write("big.pfx", exact + "c");
    EXPECT_EQ(pfx_chain_load_file(path.c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "'" + path + "' too large");
    EXPECT_EQ(pfx_chain_load_file((dir_ / "none.pfx").c_str(), &c, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), "cannot open '" + (dir_ / "none.pfx").string() + "'");

    // One byte over the limit; the content does not matter, as the message expected is the one
    // about size.
    write("shaders/big.glsl", std::string(PFX_FILE_MAX + 1, ' '));
    EXPECT_EQ(load_with("shaders/big.glsl"),
              "line 3: '" + (dir_ / "shaders/big.glsl").string() + "' too large");
}

} // namespace

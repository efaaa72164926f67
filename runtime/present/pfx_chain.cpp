// The "pfx 1" chain format: the line parser into a fixed PfxChain record, chain files and the
// shader files they name. Chain files come from settings, the environment, tools and other people's
// packs, so a shader argument resolves inside the chain file's own folder and nowhere else.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"
#include "postfx.h"

namespace {

// Turns preset text into a chain whose passes all have their shader text, or into a message and a
// chain without passes. pfx_chain_load_file reads the text, works out its folder and calls
// pfx_chain_parse, which splits lines with Line and gives them to Parser::directive. Shader lines
// go out through the loader callback, which ends in the built-in table or in read_text. Directives
// change the pass opened last, so line order matters, and inputs can name earlier passes only. The
// chain owns its shader bodies until pfx_chain_free.
constexpr size_t kNameCut = 31;    // names, sources and numbers
constexpr size_t kKeywordCut = 15; // format/filter/blend/generated arguments and the version
constexpr size_t kShaderCut = 511; // the shader argument
constexpr size_t kPathMax = 1023;
constexpr size_t kMessageMax = 199;

// The buffer is optional, and a message too long for it is cut and still terminated.
void put_err(char *err, size_t size, const char *format, ...) {
    if (!err || size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(err, size, format, args);
    va_end(args);
}

// The tokens of one line. A token ends at NUL, tab, LF, CR, blank or '#'; blanks and tabs separate
// them; a '#' where a token could start ends the line's tokens, and so does a CR.
class Line {
  public:
    explicit Line(const char *at) : at_(at) {}
    // The next token cut at max characters (the rest consumed); empty when the line has no more.
    std::string next(size_t max) {
        while (*at_ == ' ' || *at_ == '\t')
            ++at_;
        std::string token;
        // Stops on the ending character without stepping over it, so once a line is used up each
        // further call returns empty. "scale 0.5#half" gives "scale", "0.5" and then empty tokens.
        while (!ends_token(*at_)) {
            // Characters over the limit are still consumed: of a 40-character name cut at 31, the
            // other 9 do not turn up as the next token.
            if (token.size() < max) token.push_back(*at_);
            ++at_;
        }
        return token;
    }

  private:
    static bool ends_token(char c) {
        return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#';
    }
    const char *at_;
};

void copy_name(char (&to)[PFX_NAME_SIZE], const std::string &from) {
    std::snprintf(to, sizeof to, "%s", from.c_str());
}

// A float written in full ("1.5", "-2e3"); NaN and infinities are refused as the shaders cannot
// use them.
bool parse_number(const std::string &token, float &out) {
    if (token.empty()) return false;
    char *end = nullptr;
    const float v = std::strtof(token.c_str(), &end);
    // strtof stops at the first character it cannot use, so "1.5x" ends early and is refused.
    // "1e99" is too big for a float, comes back as infinity and is refused too.
    if (end != token.c_str() + token.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// State of one parse. A failing step leaves its text in message, and pfx_chain_parse puts the line
// number in front.
struct Parser {
    PfxChain *chain;
    PfxShaderLoader loader;
    const char *folder;
    char message[kMessageMax + 1] = {0};

    // Always returns false, so a caller can record the message and leave in one statement.
    bool fail(const char *format, ...) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        return false;
    }

    // The limit decides what a name may refer to. Inputs pass the current index, so a pass cannot
    // name itself; the duplicate check passes the full count.
    int find_pass(const std::string &name, int before) const {
        for (int i = 0; i < before; ++i)
            if (name == chain->passes[i].name) return i;
        return -1;
    }

    // The first word stores 0, and passes start zeroed, so the first word is also the default when
    // the directive is absent. On failure out is left unchanged.
    bool keyword(const std::string &token, const char *a, const char *b, i32 &out, const char *message_text) {
        if (token == a) out = 0;
        else if (token == b) out = 1;
        else return fail("%s", message_text);
        return true;
    }

    // One directive line inside or opening a pass; false with the message.
    bool directive(const std::string &word, Line &line) {
        if (word == "pass") {
            if (chain->npasses >= PFX_MAX_PASSES) return fail("more than %d passes", PFX_MAX_PASSES);
            const std::string name = line.next(kNameCut);
            if (name.empty()) return fail("pass needs a name");
            if (find_pass(name, chain->npasses) >= 0) return fail("duplicate pass '%s'", name.c_str());
            PfxPass &p = chain->passes[chain->npasses++];
            std::memset(&p, 0, sizeof p);
            copy_name(p.name, name);
            // Set after the clearing because zero is no valid scale; a pass without a scale line
            // runs at full size.
            p.scale = 1.0f;
            return true;
        }
        if (chain->npasses == 0) return fail("'%s' outside a pass", word.c_str());
        const int index = chain->npasses - 1;
        PfxPass &p = chain->passes[index];
        if (word == "shader") {
            const std::string argument = line.next(kShaderCut);
            if (argument.empty()) return fail("shader needs an argument");
            char err[kMessageMax + 1] = {0};
            char *body = loader(argument.c_str(), folder, err, sizeof err);
            if (!body) return fail("%s", err);
            // A second shader line replaces the first. The old body is freed only once the new one
            // has loaded, so after a failed load the chain still owns it and frees it on the way
            // out.
            std::free(p.shader);
            p.shader = body;
            return true;
        }
        if (word == "input") {
            const std::string sampler = line.next(kNameCut), source = line.next(kNameCut);
            if (sampler.empty() || source.empty()) return fail("input <sampler> <source>");
            if (p.ninputs >= PFX_MAX_INPUTS) return fail("more than %d inputs", PFX_MAX_INPUTS);
            i32 code;
            // Reserved words are tested before pass names, so a pass called "mask" can be read
            // only as previous.
            if (source == "source") code = PFX_SRC_SOURCE;
            else if (source == "source_down") code = PFX_SRC_SOURCE_DOWN;
            else if (source == "mask") code = PFX_SRC_MASK, chain->needs_mask = 1;
            else if (source == "depth") code = PFX_SRC_DEPTH, chain->needs_depth = 1;
            else if (source == "history") code = PFX_SRC_HISTORY;
            else if (source == "previous") {
                if (index == 0) return fail("the first pass has no previous");
                // Another pass is stored as its index, so previous in the third pass becomes 1.
                code = index - 1;
            } else if ((code = find_pass(source, index)) < 0) {
                return fail("unknown input '%s' (source, mask, depth, history, previous or an earlier pass)",
                            source.c_str());
            }
            PfxInput &in = p.inputs[p.ninputs++];
            copy_name(in.sampler, sampler);
            in.source = code;
            return true;
        }
        if (word == "scale") {
            const std::string value = line.next(kNameCut);
            // A leading number is taken, whatever follows it.
            const float f = value.empty() ? 0.0f : std::strtof(value.c_str(), nullptr);
            // Written as a negated range so that NaN fails as well; a missing value was turned
            // into 0 and fails here too.
            if (!(f > 0.0f && f <= 4.0f)) return fail("scale must be in (0, 4]");
            p.scale = f;
            return true;
        }
        if (word == "format") return keyword(line.next(kKeywordCut), "rgba8", "rgba16f", p.format,
                                             "format must be rgba8 or rgba16f");
        if (word == "filter") return keyword(line.next(kKeywordCut), "linear", "nearest", p.filter,
                                             "filter must be linear or nearest");
        if (word == "blend") return keyword(line.next(kKeywordCut), "replace", "screen", p.blend,
                                            "blend must be replace or screen");
        if (word == "generated") {
            i32 run = 0;
            if (!keyword(line.next(kKeywordCut), "run", "reuse", run, "generated must be reuse or run")) return false;
            p.generated = run;
            return true;
        }
        if (word == "uniform") {
            if (p.nuniforms >= PFX_MAX_UNIFORMS) return fail("more than %d uniforms", PFX_MAX_UNIFORMS);
            const std::string name = line.next(kNameCut);
            if (name.empty()) return fail("uniform needs a name");
            // Filled as a local and appended last, so a bad number never leaves a half-read
            // uniform in the count.
            PfxUniform u{};
            copy_name(u.name, name);
            for (int i = 0; i < 4; ++i) {
                const std::string token = line.next(kNameCut);
                // The first empty token ends the list: "u_dir 1 0" gives a count of 2. Values
                // after the fourth are not read.
                if (token.empty()) break;
                if (!parse_number(token, u.values[i])) return fail("bad number '%s'", token.c_str());
                u.count = i + 1;
            }
            if (u.count == 0) return fail("uniform '%s' needs 1..4 values", u.name);
            p.uniforms[p.nuniforms++] = u;
            return true;
        }
        return fail("unknown directive '%s'", word.c_str());
    }
};

// Error exits of the parser go through here once the chain is cleared, so shaders loaded before
// the bad line are freed.
int failed(PfxChain *chain) {
    pfx_chain_free(chain);
    return 0;
}

// A whole file of at most PFX_FILE_MAX bytes, NUL-terminated, in a new buffer; null with the
// message. A folder in within keeps the read inside it: no link below it is followed.
char *read_text(const std::string &path, const std::string &within, char *err, size_t err_size) {
    namespace platform = Velkaroth::platform;
    std::vector<uint8_t> bytes;
    bool more = false;
    std::string why;
    const platform::ReadStatus status =
        platform::read_file_head(path, PFX_FILE_MAX, bytes, more, why, true, within);
    // A refusal brings its own reason. For other failures the path is looked at again below, only
    // to choose the wording.
    if (status == platform::ReadStatus::refused) {
        put_err(err, err_size, "%s", why.c_str());
        return nullptr;
    }
    if (status != platform::ReadStatus::ok) {
        std::error_code ec;
        const auto st = std::filesystem::status(path, ec);
        if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st))
            put_err(err, err_size, "'%s' is not a regular file", path.c_str());
        else
            put_err(err, err_size, "cannot open '%s'", path.c_str());
        return nullptr;
    }
    // A file over the limit is turned down whole, since a shader or preset cut at the limit could
    // still parse as something else.
    if (more) {
        put_err(err, err_size, "'%s' too large", path.c_str());
        return nullptr;
    }
    char *text = static_cast<char *>(std::malloc(bytes.size() + 1));
    if (!text) {
        put_err(err, err_size, "out of memory");
        return nullptr;
    }
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(text, bytes.data(), bytes.size());
    text[bytes.size()] = '\0';
    return text;
}

} // namespace

extern "C" {

int pfx_chain_parse(const char *text, const char *name, PfxShaderLoader loader, const char *folder, PfxChain *chain,
                    char *err, size_t err_size) {
    if (!chain) return 0;
    // Overwrites the record without freeing what it held, so a chain that was filled before must
    // go through pfx_chain_free first.
    std::memset(chain, 0, sizeof *chain);
    std::snprintf(chain->name, sizeof chain->name, "%s", name ? name : "");
    if (err && err_size) err[0] = '\0';
    Parser parser{chain, loader ? loader : pfx_builtin_only, folder};
    bool header = false;
    int number = 0;
    // One line per turn. Null text counts as empty and ends in the "empty preset" message.
    for (const char *at = text ? text : ""; *at;) {
        ++number;
        Line line(at);
        const std::string word = line.next(kNameCut);
        bool ok = true;
        if (word.empty()) {
            // a blank or comment line
        } else if (!header) {
            // Blank and comment lines may come before the header. The version is compared as text,
            // so "1.0" is refused.
            ok = word == "pfx" && line.next(kKeywordCut) == "1";
            if (!ok) parser.fail("expected 'pfx 1' first");
            header = true;
        } else {
            ok = parser.directive(word, line);
        }
        if (!ok) {
            put_err(err, err_size, "line %d: %s", number, parser.message);
            return failed(chain);
        }
        // Searches from the start of the line, not from where the tokens ended, so whatever a
        // directive left unread is skipped. A last line without LF moves to the NUL and ends the
        // loop.
        const char *end = std::strchr(at, '\n');
        at = end ? end + 1 : at + std::strlen(at);
    }
    if (!header) {
        put_err(err, err_size, "line 0: empty preset");
        return failed(chain);
    }
    if (chain->npasses == 0) {
        put_err(err, err_size, "line %d: no passes", number);
        return failed(chain);
    }
    // Checked after the last line because a shader line may stand anywhere within its pass.
    for (int i = 0; i < chain->npasses; ++i)
        if (!chain->passes[i].shader) {
            put_err(err, err_size, "pass '%s' has no shader", chain->passes[i].name);
            return failed(chain);
        }
    PfxPass &last = chain->passes[chain->npasses - 1];
    last.scale = 1.0f; // the last pass draws the picture itself, on every frame
    last.generated = 0;
    for (int i = 0; i + 1 < chain->npasses; ++i)
        if (chain->passes[i].blend) {
            put_err(err, err_size, "pass '%s': only the last pass may blend", chain->passes[i].name);
            return failed(chain);
        }
    return 1;
}

char *pfx_read_file(const char *path, char *err, size_t err_size) {
    return read_text(path ? path : "", std::string(), err, err_size);
}

char *pfx_file_loader(const char *argument, const char *folder, char *err, size_t err_size) {
    if (std::strncmp(argument, "builtin:", 8) == 0) return pfx_builtin_only(argument, folder, err, err_size);
    // Inside the chain's folder only: no absolute path, no drive, no ".." on the way.
    const std::string arg = argument;
    // Looks at the spelling alone; the colon test catches drive forms such as "C:glow". Links on
    // disk are left to the read, which is given the folder.
    bool allowed = !arg.empty() && arg[0] != '/' && arg[0] != '\\' && !(arg.size() > 1 && arg[1] == ':');
    // Checks part by part, split at either separator: "a/../b" is refused, while "a..b" passes
    // because only a whole part equal to ".." counts.
    for (size_t start = 0; allowed && start <= arg.size();) {
        const size_t end = arg.find_first_of("/\\", start);
        const std::string part = arg.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") allowed = false;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!allowed) {
        put_err(err, err_size, "shader path '%s' not allowed", argument);
        return nullptr;
    }
    const std::string path = folder && *folder ? std::string(folder) + "/" + arg : arg;
    if (path.size() > kPathMax) {
        put_err(err, err_size, "shader path '%s' too long", argument);
        return nullptr;
    }
    // A shader is the chain's own: it is read inside the chain's folder.
    return read_text(path, folder && *folder ? folder : ".", err, err_size);
}

int pfx_chain_load_file(const char *path, PfxChain *chain, char *err, size_t err_size) {
    if (!chain) return 0;
    std::memset(chain, 0, sizeof *chain);
    // On failure err already holds the reader's message, and the chain was zeroed above.
    char *text = pfx_read_file(path, err, err_size);
    if (!text) return 0;
    // The folder is the path up to its last separator of either kind.
    const char *slash = std::strrchr(path, '/'), *back = std::strrchr(path, '\\');
    // Takes the later separator: "packs\glow/main.pfx" gives the folder "packs\glow".
    const char *cut = slash > back ? slash : back;
    // Stays empty for a path without a separator; the loader then reads shaders relative to the
    // working directory.
    char folder[kPathMax + 1] = {0};
    if (cut) std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(cut - path), path);
    const int ok = pfx_chain_parse(text, path, pfx_file_loader, folder, chain, err, err_size);
    // Can go now, as the parser copied the names and the loader made separate shader buffers.
    std::free(text);
    return ok;
}

// Visits every slot rather than the first npasses; unused ones hold null from the zeroing, and
// free ignores null. The pointers are reset, so a second call does nothing more. The chain must
// have been zeroed or parsed before.
void pfx_chain_free(PfxChain *chain) {
    if (!chain) return;
    for (PfxPass &p : chain->passes) {
        std::free(p.shader);
        p.shader = nullptr;
    }
    chain->npasses = 0;
}

} // extern "C"

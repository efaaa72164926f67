// A title's network-play profile: the one record title code registers, the session values that go
// with it (aspect, active flag, agreed settings fingerprint), the answers the rest of the program
// asks of it, and the two identities peers compare (a 32-bit session id, a SHA-256 content id).
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "core/hash.h"
#include "mods.h"

namespace {

// Peers compare digests made with this tag: it never changes between builds that play together.
constexpr std::string_view kProfileIdentityTag = "velkaroth.netplay-profile-id.1";
// Stops the build when an edit changes the tag's length.
static_assert(kProfileIdentityTag.size() == 30);

// Borrowed from title code, not copied: the record and the strings it points to must outlive every
// query below. Null means no profile is registered.
const ZIDUraNetplayProfile *title_profile = nullptr;
// Between 0 and 2; when the profile's aspect_mask is not 0, a value whose bit is set in it.
int profile_aspect = 0;
int profile_active = 0;
// Empty or 64 lower-case hex digits. The content identity hashes it, so it must be set before that
// is asked for.
char options_identity[80] = "";

bool given(const char *text) { return text && *text; }

// 64 hex digits lowered into out (65 bytes), or the empty text; false otherwise.
bool normalised_options(const char *text, char *out) {
    // Null counts as the empty text. After false, out may hold a partial copy without a NUL.
    const size_t n = text ? std::strlen(text) : 0;
    if (n != 0 && n != 64) return false;
    for (size_t i = 0; i < n; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    out[n] = '\0';
    return true;
}

} // namespace

extern "C" {

int psx_mod_register_netplay_profile(const ZIDUraNetplayProfile *p) {
    if (!p || !given(p->sim_plugin) || !given(p->version) || std::strlen(p->version) >= 64 ||
        p->aspect_mask > 7)
        return 0;
    if (p->renderer_plugin && !*p->renderer_plugin) return 0;
    // Each negation makes a pointer a boolean, so this refuses a record that gives one of the pair
    // without the other.
    if (!p->settings_package != !p->settings_feature) return 0;
    if (p->settings_package && (!*p->settings_package || !*p->settings_feature)) return 0;
    if (!p->renderer_option != !p->renderer_option_value) return 0;
    // A renderer option needs a renderer to ask for and a settings package to read its value from;
    // the commit relies on both being there.
    if (p->renderer_option &&
        (!*p->renderer_option || !*p->renderer_option_value || !p->renderer_plugin || !p->settings_package))
        return 0;
    // The first profile stays for the whole run. Registering the same pointer again succeeds and
    // keeps the aspect chosen since.
    if (title_profile) return title_profile == p ? 1 : 0;
    title_profile = p;
    profile_aspect = 0;
    // Starts at the lowest allowed aspect: mask 6 has bits 1 and 2, so the aspect becomes 1.
    for (int a = 0; a < 3; ++a)
        if (p->aspect_mask & (1u << a)) {
            profile_aspect = a;
            break;
        }
    return 1;
}

const ZIDUraNetplayProfile *psx_mod_netplay_profile(void) { return title_profile; }

const char *psx_mod_netplay_version(const char *fallback) {
    return title_profile ? title_profile->version : fallback;
}

int psx_mod_netplay_rollback_supported(void) {
    return !title_profile || title_profile->rollback_supported ? 1 : 0;
}

int psx_mod_netplay_savestates_supported(void) {
    // Save states are refused only while the profile is active; merely registering it refuses
    // nothing.
    return profile_active && title_profile && !title_profile->savestates_supported ? 0 : 1;
}

void psx_mod_netplay_set_active(int active) { profile_active = active && title_profile ? 1 : 0; }

int psx_mod_netplay_is_active(void) { return profile_active; }

u32 psx_mod_netplay_session_id(u32 base) {
    if (!title_profile) return base;
    // FNV-1a over the version's bytes, then the aspect when the title offers a choice. XOR into
    // base gives peers with equal versions, aspects and bases the same id.
    u32 h = 0x811C9DC5u;
    for (const char *c = title_profile->version; *c; ++c)
        h = (h ^ static_cast<unsigned char>(*c)) * 0x01000193u;
    if (title_profile->aspect_mask) h = (h ^ static_cast<u32>(profile_aspect)) * 0x01000193u;
    return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char *identity) {
    if (!identity) return 0;
    // Clearing needs no profile; a digest is taken only when the profile names a settings package.
    if (!*identity) {
        options_identity[0] = '\0';
        return 1;
    }
    char lowered[65];
    if (std::strlen(identity) != 64 || !title_profile || !title_profile->settings_package ||
        !normalised_options(identity, lowered))
        return 0;
    std::memcpy(options_identity, lowered, sizeof lowered);
    return 1;
}

int psx_mod_netplay_content_identity(const char *options, char out[65]) {
    char normal[65];
    if (!out || !normalised_options(options, normal)) return 0;
    // Without a profile the identity is just the normalised options, possibly the empty text.
    if (!title_profile) {
        std::memcpy(out, normal, std::strlen(normal) + 1);
        return 1;
    }
    const ZIDUraNetplayProfile &p = *title_profile;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    // Hashes the closing NUL too, so that "ab", "c" and "a", "bc" give different digests. Null
    // hashes like the empty text.
    const auto text = [&](const char *t) {
        const char *v = t ? t : "";
        psx_sha256_update(&ctx, reinterpret_cast<const u8 *>(v), std::strlen(v) + 1);
    };
    text(std::string(kProfileIdentityTag).c_str());
    text(normal);
    text(p.sim_plugin);
    text(p.version);
    // Byte order is part of what peers compare: reordering or adding a flag changes every
    // profile's identity.
    const u8 flags[6] = {static_cast<u8>(p.aspect_mask), static_cast<u8>(p.aspect_mask ? profile_aspect : 0),
                         u8(p.rollback_supported != 0),  u8(p.savestates_supported != 0),
                         u8(p.fast_boot != 0),           u8(p.requires_texture_banks != 0)};
    psx_sha256_update(&ctx, flags, sizeof flags);
    // At aspect 0 an empty text holds the renderer's place.
    text(profile_aspect != 0 && p.renderer_plugin ? p.renderer_plugin : "");
    if (p.settings_package) {
        text(p.settings_package);
        text(p.settings_feature);
        text(options_identity);
        text(p.renderer_plugin);
        text(p.renderer_option);
        text(p.renderer_option_value);
    }
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[64] = '\0';
    return 1;
}

int psx_mod_netplay_set_aspect(int code) {
    // The range is tested before the shift. Mask 5 accepts 0 and 2 and refuses 1, leaving the
    // current aspect as it was.
    if (code < 0 || code >= 3 || !title_profile || !(title_profile->aspect_mask & (1u << code))) return 0;
    profile_aspect = code;
    return 1;
}

int psx_mod_netplay_aspect(void) { return profile_aspect; }

int psx_mod_netplay_has_state_digest(void) {
    return profile_active && title_profile && title_profile->state_digest ? 1 : 0;
}

u32 psx_mod_netplay_state_digest(void) {
    // 0 may be a real digest or mean there is none; psx_mod_netplay_has_state_digest tells them
    // apart.
    return profile_active && title_profile && title_profile->state_digest ? title_profile->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void) {
    return title_profile && title_profile->requires_texture_banks ? 1 : 0;
}

int psx_mod_netplay_renderer_allowed(int renderer_kind) {
    return !title_profile || renderer_kind == 1 || !title_profile->requires_texture_banks ? 1 : 0;
}
}

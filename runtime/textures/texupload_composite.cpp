// Composite replacement images: the signature of everything a composite depends on and its
// hash, the least-recently-used cache bounded by count and bytes, and the composition itself:
// the draw's VRAM texels as the base, every decoded part resampled over them (nearest, or
// bilinear within one alpha class) at the finest scale among the parts.
#include <algorithm>
#include <cmath>

#include "texupload_pack.h"

namespace texupload {
namespace {

// A draw is first reduced by composition_signature to a list of words and a palette, and both are
// handed to compose. compose adds a mask of the parts that have pixels, asks find_composition for
// an equal entry, and otherwise evicts old entries, fills the image from VRAM and paints the parts
// over it in order. The hash map, the recency list and the byte count in CompositionCache describe
// the same entries, so an insertion or eviction has to update them together.
constexpr u32 kSideMax = 8192;
constexpr u64 kBytesMax = 536870912;
constexpr size_t kCachedMax = 4095; // before a build, so that at most 4,096 stay

// Fixed-point scaling by about 255/31 with 19 fraction bits, plus nearly a half for rounding: 0
// gives 0, 16 gives 132 and 31 gives 255.
u8 expand5(u32 c5) { return u8((c5 * 4312815u + 253695u) >> 19); }

// A part texel after the alpha rule, with its class: 0 transparent, 1 semi-transparent,
// 2 opaque, 3 opaque black (shown as transparent, blends with nothing).
struct Texel {
    u8 r = 0, g = 0, b = 0, a = 0;
    int cls = 0;
};

// With semi set, just an all-zero texel is class 0: alpha 0 with some colour is still class 1, as
// is black with alpha 200. From alpha 243 up, black becomes class 3 and other colours class 2.
// Without semi, alpha 128 is the single threshold and opaque black stays visible.
Texel classify(const u8 *p, bool semi) {
    Texel t;
    if (semi) {
        if (!p[0] && !p[1] && !p[2] && !p[3]) return t;
        if (p[3] < 243) return Texel{p[0], p[1], p[2], 128, 1};
        if (!p[0] && !p[1] && !p[2]) return Texel{0, 0, 0, 0, 3};
        return Texel{p[0], p[1], p[2], 255, 2};
    }
    if (p[3] >= 128) return Texel{p[0], p[1], p[2], 255, 2};
    return t;
}

// Whether a neighbour takes part in the blend around a nearest texel of class cls.
bool blends(const u8 *p, bool semi, int cls) {
    if (!semi) return p[3] >= 128;
    if (!p[0] && !p[1] && !p[2] && !p[3]) return false;
    const int c = classify(p, true).cls;
    return c == cls && c != 3;
}

// Runs before the new entry is inserted. incoming never exceeds kBytesMax, as compose has already
// refused larger images, so emptying the list is enough to make room. An evicted composition lives
// on while a caller still holds a reference, but its bytes are no longer counted.
void evict(CompositionCache &cache, u64 incoming) {
    while (!cache.lru.empty() && (cache.lru.size() > kCachedMax || cache.bytes + incoming > kBytesMax)) {
        // Held by value, since pop_back drops the list's reference while the victim is still
        // needed.
        const CompositionRef victim = cache.lru.back();
        cache.lru.pop_back();
        victim->lru_at = {};
        cache.bytes -= std::min<u64>(cache.bytes, victim->pixels.size());
        const auto it = cache.compositions.find(victim->hash);
        if (it == cache.compositions.end()) continue;
        std::erase(it->second, victim);
        if (it->second.empty()) cache.compositions.erase(it);
    }
}

void paint(Composition &c, const HdTextureDrawQuery &q, const TexuploadMatch &part,
           const HdTexturePixels &img, bool linear) {
    const u32 W0 = u32(q.u_max) - q.u_min + 1, H0 = u32(q.v_max) - q.v_min + 1;
    const double W = c.width, H = c.height;
    const auto clamp_to = [](double v, u32 hi) { return u32(std::clamp(v, 0.0, double(hi))); };
    // floor and ceil give a range that may be slightly too wide; the pixel-centre tests in the
    // loops settle the exact edge, so neighbouring parts do not both claim a pixel.
    const u32 x0 = clamp_to(std::floor(double(i64(part.part_x - q.u_min) * c.width) / W0), c.width);
    const u32 x1 =
        clamp_to(std::ceil(double(i64(part.part_x - q.u_min + part.part_w) * c.width) / W0), c.width);
    const u32 y0 = clamp_to(std::floor(double(i64(part.part_y - q.v_min) * c.height) / H0), c.height);
    const u32 y1 =
        clamp_to(std::ceil(double(i64(part.part_y - q.v_min + part.part_h) * c.height) / H0), c.height);
    const bool semi = part.key.semi_transparent != 0;
    const i64 iw = img.width, ih = img.height;
    const auto texel = [&](i64 x, i64 y) {
        x = std::clamp<i64>(x, 0, iw - 1);
        y = std::clamp<i64>(y, 0, ih - 1);
        return img.pixels + size_t(y) * img.stride + size_t(x) * 4;
    };
    for (u32 y = y0; y < y1; ++y) {
        const double V = ((y + 0.5) * H0) / H + q.v_min;
        if (V < part.part_y || V >= double(part.part_y) + part.part_h) continue;
        const double Y = (double(ih) * (V - part.origin_y)) / part.native_h;
        for (u32 x = x0; x < x1; ++x) {
            const double U = ((x + 0.5) * W0) / W + q.u_min;
            if (U < part.part_x || U >= double(part.part_x) + part.part_w) continue;
            // Position is measured from the image's origin, not the part's. With a 64-wide image
            // for native_w 16, U 0.125 past the origin gives X = 64 x 0.125 / 16 = 0.5, the centre
            // of texel 0.
            const double X = (double(iw) * (U - part.origin_x)) / part.native_w;
            const Texel near = classify(texel(i64(std::floor(X)), i64(std::floor(Y))), semi);
            u8 *out = c.pixels.data() + (size_t(y) * c.width + x) * 4;
            // Alpha comes from the nearest texel even when linear, so filtering creates no
            // in-between alpha. A transparent texel is written too and hides the VRAM base.
            out[3] = near.a;
            if (!linear || near.a == 0) {
                out[0] = near.r, out[1] = near.g, out[2] = near.b;
                continue;
            }
            // Texel centres lie at .5. X = 2.25 gives bx = 1 and fx = 0.75, so texel 1 weighs 0.25
            // and texel 2, the nearest, 0.75.
            const double bx = std::floor(X - 0.5), by = std::floor(Y - 0.5);
            const double fx = X - 0.5 - bx, fy = Y - 0.5 - by;
            const double wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
            const i64 xs[4] = {i64(bx), i64(bx) + 1, i64(bx), i64(bx) + 1};
            const i64 ys[4] = {i64(by), i64(by), i64(by) + 1, i64(by) + 1};
            double sum[3] = {0, 0, 0}, wsum = 0;
            for (int k = 0; k < 4; ++k) {
                const u8 *p = texel(xs[k], ys[k]);
                if (!blends(p, semi, near.cls)) continue;
                wsum += wts[k];
                for (int ch = 0; ch < 3; ++ch)
                    sum[ch] += wts[k] * p[ch];
            }
            // Dividing by the weight that took part keeps colours from darkening where neighbours
            // of another class were left out.
            if (wsum > 0) {
                for (int ch = 0; ch < 3; ++ch)
                    out[ch] = u8(std::clamp(sum[ch] / wsum + 0.5, 0.0, 255.0));
            } else {
                out[0] = near.r, out[1] = near.g, out[2] = near.b;
            }
        }
    }
}

} // namespace

std::vector<u64> composition_signature(const HdTextureDrawQuery &q, const TexuploadMatch *parts, u32 count,
                                       bool linear, u16 palette[256]) {
    // log2 of the texels per VRAM halfword: 2 for format 0, 1 for format 1, 0 for format 2. With a
    // shift of 2, u 5 to 10 covers halfwords 1 and 2.
    const u32 s = 2u - std::min<u32>(q.format, 2);
    std::vector<u64> sig;
    sig.reserve(5 + size_t(count) * 10);
    sig.push_back(u64(q.format) << 32 | u64(q.page_y) << 16 | q.page_x);
    sig.push_back(u64(q.u_min) | u64(q.v_min) << 8 | u64(q.u_max) << 16 | u64(q.v_max) << 24);
    sig.push_back(texupload_hash_rect(q.vram, q.vram_words, u16(q.page_x + (q.u_min >> s)),
                                      u16(q.page_y + q.v_min), u16((q.u_max >> s) - (q.u_min >> s) + 1),
                                      u16(q.v_max - q.v_min + 1)));
    const u32 entries = q.format == TEXUPLOAD_P4 ? 16 : q.format == TEXUPLOAD_P8 ? 256 : 0;
    std::fill_n(palette, 256, u16(0));
    if (q.vram && q.vram_words >= TEXUPLOAD_VRAM_HALFWORDS)
        for (u32 i = 0; i < entries; ++i)
            palette[i] = q.vram[size_t(q.clut_y & 511) * 1024 + ((q.clut_x + i) & 1023)];
    sig.push_back(texupload_hash_words_le(palette, entries));
    sig.push_back(linear ? 1 : 0);
    for (u32 i = 0; i < count; ++i) {
        const TexuploadMatch &p = parts[i];
        for (u64 w : {p.entry_id, u64(u32(p.origin_x)), u64(u32(p.origin_y)), u64(p.native_w),
                      u64(p.native_h), u64(u32(p.part_x)), u64(u32(p.part_y)), u64(p.part_w), u64(p.part_h),
                      u64(p.key.semi_transparent)})
            sig.push_back(w);
    }
    return sig;
}

u64 composition_hash(const std::vector<u64> &signature, u64 mask) {
    u64 h = mask ^ (u64(signature.size()) * 0x9E3779B97F4A7C15ull);
    for (const u64 w : signature) {
        h ^= w;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 30;
    }
    return h;
}

CompositionRef find_composition(CompositionCache &cache, const std::vector<u64> &signature, u64 mask) {
    const auto it = cache.compositions.find(composition_hash(signature, mask));
    if (it == cache.compositions.end()) return nullptr;
    for (const CompositionRef &c : it->second) {
        // Different signatures can share a hash, so the full comparison decides.
        if (c->mask != mask || c->signature != signature) continue;
        ++cache.hits;
        c->last_used = ++cache.use_tick;
        // splice moves the node without invalidating lru_at.
        cache.lru.splice(cache.lru.begin(), cache.lru, c->lru_at);
        return c;
    }
    return nullptr;
}

CompositionRef compose(CompositionCache &cache, const HdTextureDrawQuery &q, const TexuploadMatch *parts,
                       const DecodedParts &decoded, u32 count, std::vector<u64> signature,
                       const u16 palette[256], bool linear) {
    if (!q.vram || q.vram_words < TEXUPLOAD_VRAM_HALFWORDS || q.format > 2 || q.u_max < q.u_min ||
        q.v_max < q.v_min || count > TEXUPLOAD_MATCH_PARTS_MAX)
        return nullptr;
    const u32 s = 2u - q.format;
    // Keeps the reads below inside the 1024 x 512 halfwords. At page_x 960 with u_max 255, a shift
    // of 2 ends at 1023 and passes, while a shift of 1 ends at 1087 and is refused.
    if (q.page_x + (u32(q.u_max) >> s) > 1023 || u32(q.page_y) + q.v_max > 511) return nullptr;
    // Parts 0 and 2 decoded give mask 5. When part 1 gets its pixels the mask becomes 7, so the
    // lookup misses the partial image and a full one is built.
    u64 mask = 0;
    for (u32 i = 0; i < count; ++i)
        if (decoded.parts[i].pixels) mask |= u64(1) << i;
    if (CompositionRef hit = find_composition(cache, signature, mask)) return hit;

    const u32 W0 = u32(q.u_max) - q.u_min + 1, H0 = u32(q.v_max) - q.v_min + 1;
    // Starting at 1 keeps the result from falling below native size. A 64 x 64 draw with parts at
    // scales 2 and 4 becomes 256 x 256.
    double sx = 1.0, sy = 1.0;
    for (u32 i = 0; i < count; ++i) {
        const HdTexturePixels &img = decoded.parts[i];
        if (!img.pixels || !parts[i].native_w || !parts[i].native_h) continue;
        sx = std::max(sx, double(img.width) / parts[i].native_w);
        sy = std::max(sy, double(img.height) / parts[i].native_h);
    }
    const double w = std::ceil(sx * W0), h = std::ceil(sy * H0);
    if (w > kSideMax || h > kSideMax || w * h * 4 > double(kBytesMax)) return nullptr;
    const u32 width = u32(w), height = u32(h);
    const u64 bytes = u64(width) * height * 4;
    evict(cache, bytes);

    auto c = std::make_shared<Composition>();
    c->signature = std::move(signature);
    c->width = width;
    c->height = height;
    c->mask = mask;
    c->hash = composition_hash(c->signature, mask);
    c->pixels.assign(bytes, 0);
    ++cache.builds;
    cache.pixels += u64(width) * height;

    for (u32 y = 0; y < height; ++y) {
        // Samples at the pixel centre in integers: H0 64, height 256 and y 5 give 11 x 64 / 512 =
        // 1, and the last row cannot pass v_max.
        const u32 V = q.v_min + ((2 * y + 1) * H0) / (2 * height);
        const u16 *row = q.vram + size_t(q.page_y + V) * 1024 + q.page_x;
        u8 *out = c->pixels.data() + size_t(y) * width * 4;
        for (u32 x = 0; x < width; ++x, out += 4) {
            const u32 U = q.u_min + ((2 * x + 1) * W0) / (2 * width);
            const u16 word = row[U >> s];
            // The lowest bits hold the leftmost texel: at four per halfword, U 6 reads halfword 1
            // shifted right by 8.
            const u16 colour = q.format == TEXUPLOAD_P4   ? palette[(word >> ((U & 3) * 4)) & 15]
                               : q.format == TEXUPLOAD_P8 ? palette[(word >> ((U & 1) * 8)) & 255]
                                                          : word;
            out[0] = expand5(colour & 31);
            out[1] = expand5((colour >> 5) & 31);
            out[2] = expand5((colour >> 10) & 31);
            out[3] = colour == 0 ? 0 : colour & 0x8000 ? 128 : 255;
        }
    }
    // Later parts overwrite earlier ones. Zero sizes are skipped because paint divides by the
    // native size and clamps to the image size less one.
    for (u32 i = 0; i < count; ++i) {
        const HdTexturePixels &img = decoded.parts[i];
        if (img.pixels && img.width && img.height && parts[i].native_w && parts[i].native_h)
            paint(*c, q, parts[i], img, linear);
    }

    // Each build takes a new serial, and the top bit keeps the key from being 0.
    c->key = ++cache.serial | (u64(1) << 63);
    c->last_used = ++cache.use_tick;
    cache.lru.push_front(c);
    c->lru_at = cache.lru.begin();
    cache.compositions[c->hash].push_back(c);
    cache.bytes += bytes;
    return c;
}

} // namespace texupload

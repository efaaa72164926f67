// The checks of an assembled plan: at most one derived disc, one owner per plugin id, writes that
// are well formed and agree with each other on every byte they guard and change, and overlays
// that agree with the writes and with each other. Exact duplicates are dropped silently; every
// clash drops the later item and is reported with both owners.
#include <algorithm>
#include <optional>

#include "mod_packages_internal.h"

namespace VelkarothV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// A run of bytes at an absolute address, pointing into the item that owns them.
struct Span {
    uint64_t address;
    const uint8_t *bytes;
    uint64_t size;
    uint64_t end() const { return size > UINT64_MAX - address ? UINT64_MAX : address + size; }
};

// The ranges a write changes: the whole guarded range of a plain write, the fields of a sparse
// one, in field order.
template <typename F> void for_changed(const Write &w, F &&f) {
    if (w.fields.empty()) {
        f(Span{w.address, w.bytes.data(), w.bytes.size()});
        return;
    }
    for (const Write::Field &field : w.fields)
        f(Span{w.address + field.offset, field.bytes.data(), field.bytes.size()});
}

// The first address, upward, where two spans overlap and hold different bytes.
std::optional<uint64_t> first_difference(const Span &a, const Span &b) {
    const uint64_t lo = std::max(a.address, b.address), hi = std::min(a.end(), b.end());
    for (uint64_t at = lo; at < hi; ++at)
        if (a.bytes[at - a.address] != b.bytes[at - b.address]) return at;
    return std::nullopt;
}

// The first address where what a changes and what w changes disagree: a's ranges in order, w's
// ranges in order within each, addresses upward.
std::optional<uint64_t> changed_difference(const Write &a, const Span *w_spans, size_t w_count) {
    std::optional<uint64_t> found;
    for_changed(a, [&](const Span &sa) {
        for (size_t i = 0; !found && i < w_count; ++i)
            found = first_difference(sa, w_spans[i]);
    });
    return found;
}

bool valid_write(const Write &w) {
    if (w.guard.empty() || w.guard.size() > UINT64_MAX - w.address) return false;
    if (w.fields.empty()) return w.bytes.size() == w.guard.size();
    if (!w.bytes.empty()) return false;
    uint64_t end = 0;
    for (const Write::Field &f : w.fields) {
        if (f.bytes.empty() || f.offset < end || f.offset > w.guard.size() ||
            f.bytes.size() > w.guard.size() - f.offset)
            return false;
        end = f.offset + f.bytes.size();
    }
    return true;
}

bool same_fields(const Write &a, const Write &b) {
    return std::equal(a.fields.begin(), a.fields.end(), b.fields.begin(), b.fields.end(),
                      [](const Write::Field &x, const Write::Field &y) {
                          return x.offset == y.offset && x.bytes == y.bytes;
                      });
}

std::string owner(const std::string &package, const std::string &feature) { return package + "/" + feature; }

// Reports the later item (package, feature) against the earlier one at key.
void report(ModResolution &plan, const char *how, const std::string &key, const std::string &package,
            const std::string &feature, const std::string &other_package, const std::string &other_feature) {
    std::string message =
        owner(package, feature) + how + key + " with " + owner(other_package, other_feature);
    plan.diagnostics.push_back({message, key, package, feature, other_package, other_feature});
    plan.errors.push_back(std::move(message));
}

constexpr const char *kCollides = " collides at ";
constexpr const char *kGuard = " has an incompatible guard at ";

void check_derived_discs(ModResolution &plan) {
    if (plan.derived_discs.size() <= 1) return;
    std::string message = "more than one derived-disc provider is active: ";
    for (size_t i = 0; i < plan.derived_discs.size(); ++i)
        message += (i ? ", " : "") + plan.derived_discs[i].package;
    plan.errors.push_back(std::move(message));
}

void check_plugins(ModResolution &plan) {
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin &p : plan.plugins) {
        const auto first =
            std::find_if(kept.begin(), kept.end(), [&](const auto &k) { return k.id == p.id; });
        if (first == kept.end()) {
            kept.push_back(std::move(p));
        } else if (first->package != p.package || first->feature != p.feature) {
            report(plan, kCollides, "plugin:" + p.id, p.package, p.feature, first->package, first->feature);
        }
    }
    plan.plugins = std::move(kept);
}

// Whether w may join the kept writes; reports the clash that keeps it out.
bool write_fits(ModResolution &plan, const std::vector<Write> &kept, const Write &w) {
    std::vector<Span> w_spans;
    for_changed(w, [&](const Span &s) { w_spans.push_back(s); });
    const Span w_guard{w.address, w.guard.data(), w.guard.size()};
    for (const Write &a : kept) {
        if (a.target != w.target) continue;
        const Span a_guard{a.address, a.guard.data(), a.guard.size()};
        // Writes whose guards do not meet cannot clash at all.
        if (std::max(a.address, w.address) >= std::min(a_guard.end(), w_guard.end())) continue;
        if (a.address == w.address && a.guard == w.guard && a.bytes == w.bytes && same_fields(a, w))
            return false;
        if (const auto at = first_difference(a_guard, w_guard)) {
            report(plan, kGuard, byte_resource(w.target, *at), w.package, w.feature, a.package, a.feature);
            return false;
        }
        if (const auto at = changed_difference(a, w_spans.data(), w_spans.size())) {
            report(plan, kCollides, byte_resource(w.target, *at), w.package, w.feature, a.package, a.feature);
            return false;
        }
    }
    return true;
}

void check_writes(ModResolution &plan) {
    std::vector<Write> kept;
    kept.reserve(plan.writes.size());
    for (Write &w : plan.writes) {
        if (!valid_write(w)) {
            plan.errors.push_back(owner(w.package, w.feature) + ": resolver emitted invalid write");
            continue;
        }
        if (write_fits(plan, kept, w)) kept.push_back(std::move(w));
    }
    plan.writes = std::move(kept);
}

bool overlay_fits(ModResolution &plan, const std::vector<Overlay> &kept, const Overlay &o) {
    const Span os{o.offset, o.payload.data(), o.payload.size()};
    for (const Write &w : plan.writes) {
        if (w.target != o.target) continue;
        const Span w_guard{w.address, w.guard.data(), w.guard.size()};
        if (std::max(w.address, os.address) >= std::min(w_guard.end(), os.end())) continue;
        std::optional<uint64_t> at;
        for_changed(w, [&](const Span &s) {
            if (!at) at = first_difference(s, os);
        });
        if (at) {
            report(plan, kCollides, byte_resource(o.target, *at), o.package, o.feature, w.package, w.feature);
            return false;
        }
    }
    for (const Overlay &a : kept) {
        const Span as{a.offset, a.payload.data(), a.payload.size()};
        if (a.target != o.target || std::max(as.address, os.address) >= std::min(as.end(), os.end()))
            continue;
        if (a.offset == o.offset && a.payload == o.payload && a.expected_sha256 == o.expected_sha256)
            return false;
        if (const auto at = first_difference(as, os)) {
            report(plan, kCollides, byte_resource(o.target, *at), o.package, o.feature, a.package, a.feature);
            return false;
        }
    }
    return true;
}

void check_overlays(ModResolution &plan) {
    std::vector<Overlay> kept;
    for (Overlay &o : plan.overlays)
        if (overlay_fits(plan, kept, o)) kept.push_back(std::move(o));
    plan.overlays = std::move(kept);
}

} // namespace

void check_plan(ModResolution &plan) {
    check_derived_discs(plan);
    check_plugins(plan);
    check_writes(plan);
    check_overlays(plan);
}

} // namespace VelkarothV4

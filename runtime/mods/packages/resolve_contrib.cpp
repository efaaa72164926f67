// Resolution's other contributions of a package: the derived disc of a declarative legacy
// package, disc overlays with their payloads read again and verified, the plugins to activate,
// and the resources the user selected, with each verified medium loaded once per package and
// shared by the overlays that slice it and the resource record.
#include <algorithm>

#include "mod_packages_internal.h"
#include "mods.h"

namespace VelkarothV4 {

namespace fs = std::filesystem;

namespace {

using Media = std::shared_ptr<const std::vector<uint8_t>>;

// The verified media of one package's resources, by (feature, resource); a failed load is not
// kept, so a later use tries again and reports again.
class ResourceLoader {
  public:
    // The loader keeps only references, so the package and selection must outlive it and stay
    // unchanged while its cache is in use.
    ResourceLoader(const ModPackage &package, const ModSelection &selection)
        : package_(package), selection_(selection) {}

    bool load(const ModResource &resource, Media &out, std::string &error) {
        const auto key = std::make_pair(resource.feature, resource.id);
        // A hit copies the shared pointer and not the bytes, so overlays that slice one large
        // medium and the resource record all hold the same buffer.
        if (const auto it = cache_.find(key); it != cache_.end()) {
            out = it->second;
            return true;
        }
        const fs::path path =
            effective_resource_path(package_, selection_, resource.feature, resource.id, {});
        if (!load_mod_media(path, resource.format, uint64_t(resource.size), resource.sha256, out, &error))
            return false;
        // Only media that load_mod_media accepted get here. The key pairs feature with resource,
        // so one resource id used by two features makes two entries.
        cache_.emplace(key, out);
        return true;
    }

  private:
    const ModPackage &package_;
    const ModSelection &selection_;
    std::map<std::pair<std::string, std::string>, Media> cache_;
};

// An id that names no feature of the package counts as off, so a stale reference contributes
// nothing instead of reaching a null pointer.
bool enabled(const ModPackage &package, const ModSelection &selection, const std::string &feature_id) {
    const ModFeature *feature = find_feature(package, feature_id);
    return feature && mod_feature_on(package, selection, *feature);
}

// The view borrows the vector's bytes for hashing; it is valid only while the vector lives and is
// not resized.
std::string_view byte_view(const std::vector<uint8_t> &bytes) {
    return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

bool overlay_applies(const PlanBuilder &b, const ModPackage &package, const ModSelection &selection,
                     const ModOverlay &o) {
    // While prepared packages are skipped, an overlay cut from a resource is left out without an
    // error, but an overlay with its own payload file is still considered.
    if (b.skip_prepared && !package.prepare.empty() && !o.resource.empty()) return false;
    if (!enabled(package, selection, o.feature)) return false;
    if (!conditions_match(package, selection, o.feature, o.conditions)) return false;
    if (!o.has_when_feature) return true;
    // The state stays false when the other package is not active. An overlay that asks for the
    // other feature to be off therefore applies when that package is absent (false == false), and
    // one that asks for it to be on does not.
    bool state = false;
    if (const auto it = b.active.find(o.when_feature_package); it != b.active.end())
        state = enabled(*it->second, b.selection_of(it->first), o.when_feature_id);
    return state == o.when_feature_enabled;
}

// The payload of one overlay: a slice of its verified resource or its file; false with the
// reason.
bool overlay_payload(const ModPackage &package, const ModOverlay &o, ResourceLoader &loader,
                     std::vector<uint8_t> &payload, std::string &error) {
    if (!o.resource.empty()) {
        const ModResource *resource = find_resource(package, o.feature, o.resource);
        Media data;
        if (!resource || !loader.load(*resource, data, error)) {
            // A reason given by the loader is kept; the general text fills in only when there is
            // none, as when the resource id is not found.
            if (error.empty()) error = "overlay resource is unavailable or out of bounds";
            return false;
        }
        const uint64_t from = uint64_t(o.resource_offset);
        // The order of the tests matters: the subtraction runs only once from is known not to
        // exceed the size, so it cannot wrap. With 100 bytes of data and from = 90, a size of 10
        // passes (100 - 90 = 10) and a size of 11 is refused.
        if (o.resource_offset < 0 || from > data->size() || data->size() - from < o.size) {
            error = "overlay resource is unavailable or out of bounds";
            return false;
        }
        payload.assign(data->begin() + ptrdiff_t(from), data->begin() + ptrdiff_t(from + o.size));
        return true;
    }
    // A payload file of another size has changed; it need not be read to know.
    std::error_code ec;
    const fs::file_status st = fs::status(o.path, ec);
    if (!ec && fs::is_regular_file(st)) {
        const uintmax_t size = fs::file_size(o.path, ec);
        // Success with an empty payload leaves the report to add_overlays, whose size check turns
        // it into the "changed after installation" error when the recorded size is not zero.
        if (!ec && size != o.size) {
            payload.clear();
            return true;
        }
    }
    // A file of the recorded size is read here, and so is a path whose status or size could not be
    // had, so that read_file supplies the reason.
    return read_file(o.path, payload, &error);
}

void add_overlays(PlanBuilder &b, const ModPackage &package, const ModSelection &selection,
                  ResourceLoader &loader) {
    // Pointers into package.overlays are sorted, not the overlays themselves, so the package must
    // not change until the loop below ends.
    std::vector<const ModOverlay *> chosen;
    for (const ModOverlay &o : package.overlays)
        if (overlay_applies(b, package, selection, o)) chosen.push_back(&o);
    // The stable sort keeps declaration order among equals: orders 5, 1, 5 give the second
    // overlay, then the first, then the third.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const ModOverlay *x, const ModOverlay *y) { return x->order < y->order; });
    for (const ModOverlay *o : chosen) {
        const std::string owner = package.id + "/" + o->feature;
        std::vector<uint8_t> payload;
        std::string error;
        if (!overlay_payload(package, *o, loader, payload, error)) {
            b.plan.errors.push_back(owner + ": " + error);
            continue;
        }
        // The size is compared first, so a payload of the wrong length is refused without being
        // hashed. One bad overlay adds its error and the loop goes on, so a single resolution
        // reports them all.
        if (payload.size() != o->size || fingerprint_text(byte_view(payload)) != o->sha256) {
            b.plan.errors.push_back(owner + ": overlay payload changed after installation");
            continue;
        }
        b.plan.overlays.push_back({o->target, o->offset, std::move(payload), o->sha256, o->expected_sha256,
                                   package.id, o->feature});
    }
}

void add_plugins(PlanBuilder &b, const ModPackage &package, const ModSelection &selection) {
    std::vector<const ModPlugin *> chosen;
    for (const ModPlugin &p : package.plugins)
        if (enabled(package, selection, p.feature) &&
            conditions_match(package, selection, p.feature, p.conditions))
            chosen.push_back(&p);
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const ModPlugin *x, const ModPlugin *y) { return x->order < y->order; });
    for (const ModPlugin *p : chosen) {
        // Registration is checked only for plugins already chosen, so a plugin missing from this
        // build raises no error while its feature is off or its conditions do not match.
        if (!mod_plugin_registered(p->id)) {
            b.plan.errors.push_back(package.id + "/" + p->feature +
                                    ": trusted plugin is unavailable: " + p->id);
            continue;
        }
        b.plan.plugins.push_back({p->id, package.id, p->feature, p->netplay_local_view, p->netplay_input,
                                  p->netplay_host_output, p->netplay_host_only});
    }
}

void add_resources(PlanBuilder &b, const ModPackage &package, const ModSelection &selection,
                   ResourceLoader &loader) {
    if (b.skip_prepared && !package.prepare.empty()) return; // its preparer has not made them yet
    for (const ModResource &r : package.resources) {
        if (r.input_only || !enabled(package, selection, r.feature)) continue;
        const std::string owner = package.id + "/" + r.feature;
        fs::path path =
            effective_resource_path(package, selection, r.feature, r.id,
                                    b.manager.generated_resource_default(package.id, r.feature, r.id));
        // No path is an error only for a required resource; an optional one is left out of the
        // plan silently.
        if (path.empty()) {
            if (r.required) b.plan.errors.push_back(owner + ": required resource not selected: " + r.id);
            continue;
        }
        ModResolution::Resource record{package.id, r.feature, r.id,   std::move(path),
                                       r.format,   r.sha256,  nullptr};
        // A resource without a digest is recorded by path alone and its data stays null, so users
        // of the record must allow for that. With a digest, a failed load drops the whole record
        // and leaves only the error.
        if (!r.sha256.empty()) {
            std::string error;
            if (!loader.load(r, record.data, error)) {
                b.plan.errors.push_back(owner + ": " + r.id + ": " + error);
                continue;
            }
        }
        b.plan.resources.push_back(std::move(record));
    }
}

} // namespace

void add_derived_discs(PlanBuilder &b, const ModPackage &package, const ModSelection &selection) {
    // The first feature alone decides whether the package is legacy, and the package-wide enabled
    // switch takes the place of a per-feature one.
    if (package.features.empty() || !package.features[0].legacy || !selection.enabled) return;
    for (const ModDerivedDisc &d : package.derived_discs)
        if (conditions_match(package, selection, "legacy", d.conditions))
            b.plan.derived_discs.push_back(
                {d.kind, d.patch_path, d.patch_sha256, d.output_size, d.output_sha256, package.id});
}

// One loader serves both overlays and resources, so a medium used by both is read once. The cache
// ends with this call, while the media live on through the records in the plan that share them.
void add_package_contributions(PlanBuilder &b, const ModPackage &package, const ModSelection &selection) {
    ResourceLoader loader(package, selection);
    add_overlays(b, package, selection, loader);
    add_plugins(b, package, selection);
    add_resources(b, package, selection, loader);
}

} // namespace VelkarothV4

// The toolchain pack search, checks and repair, shared by the set-up callbacks and installation.
#ifndef PSX_CODEGEN_HOST_TOOLCHAIN_H
#define PSX_CODEGEN_HOST_TOOLCHAIN_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"

namespace Velkaroth::codegen_host {

inline constexpr const char *kOwnedStamp = ".velkaroth-owned"; // in every pack folder we install

// Removes a folder only when it carries our stamp (a link is unlinked); else leaves it with a
// line naming it. true when nothing is left at path.
bool remove_owned_folder(const std::string &path);

std::vector<std::string> collect_toolchain_cache_bases(); // at most 12, each once
std::string shared_toolchain_base();                      // empty without any base
std::string shared_toolchain_latest_dir();
bool pack_root_has_cmake_direct(const std::string &dir);
std::optional<std::string> resolve_toolchain_bin_under(const std::string &folder);
std::optional<std::string> unwrap_toolchain_pack_root(const std::string &folder);
bool find_cmake();
bool toolchain_bin_is_healthy(const std::string &bin); // the smoke test
std::optional<std::string> read_pack_version(const std::string &root);
bool version_at_least(std::string_view version, std::string_view minimum);
std::optional<std::string> toolchain_min_version(); // nullopt: no minimum
bool pack_meets_min_version(const std::string &root);
bool path_is_toolchain_latest_leaf(const std::string &path);
void heal_broken_toolchain_pointers();
void migrate_legacy_velkaroth_toolchain();
bool activate_installed_pack_root(const std::string &folder);
bool exists_path(const std::string &path);                         // anything, a dangling link too
bool link_dir(const std::string &link, const std::string &target); // a symbolic link to a folder
void write_project_toolchain_stamp(const std::string &bin);

// Installation from an archive into the shared cache. picked_by_user: an archive without a pin
// is installed as the user's choice (its SHA-256 in the texts); else it is refused.
int host_install_toolchain_from_zip(const char *zip, bool picked_by_user, MorvekLauncherCProgressFn progress,
                                    void *ctx, char *status, size_t status_size);
std::string toolchain_version_tag(const std::string &version); // a folder name for a version
void set_toolchain_pin_file_for_test(const std::string &path);

// The release host (download.cpp): the latest tag ("" when it cannot be had, or no host is
// configured), whether the installed version is older, and the download of that tag's pack.
bool release_host_configured();
std::string fetch_latest_tag();
std::string latest_tag_from(const std::string &text); // from metadata, or a "/releases/tag/" address
bool toolchain_update_newer(const std::string &installed, const std::string &latest);
int host_download_and_install_toolchain(MorvekLauncherCProgressFn progress, void *ctx, char *status,
                                        size_t status_size);

} // namespace Velkaroth::codegen_host

#endif

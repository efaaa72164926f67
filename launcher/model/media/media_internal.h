// Helpers the media-extras units share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "model_internal.h"

namespace lm::media {

constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30; // the largest image the model accepts
constexpr uint64_t kMaxSaveBytes = uint64_t{16} << 20; // battery saves and password saves

// Replaces path with data through the durable writer; false leaves the old file as it was.
// create_failed, when given, tells whether the file could not even be created.
bool write_whole(const char *path, std::span<const uint8_t> data, bool *create_failed = nullptr);

} // namespace lm::media

/* The projection's settings file, apart from gte.h: every generated unit includes that one, and
 * <filesystem> is most of what it would parse. */
#ifndef PSX_GTE_CONFIG_H
#define PSX_GTE_CONFIG_H

#include <filesystem>

/* [video] fov_scale of a settings file: in (0, 8], else 1.0 with a message on standard error. */
double psx_projection_scale_load_config(const std::filesystem::path &file);

#endif

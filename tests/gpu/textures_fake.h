/* Recording fake of texture replacement for the GPU tests. */
#ifndef PSX_TESTS_GPU_TEXTURES_FAKE_H
#define PSX_TESTS_GPU_TEXTURES_FAKE_H

#include <string>
#include <vector>

namespace texfake {
void reset(bool active, bool dump);
std::vector<std::string> &log();
} // namespace texfake

#endif

// The regional back-end selector. Until its catalogue is read here, no other back end exists:
// every run stays with this program.
#include "host.h"

namespace VelkarothV4::regional {

namespace {
std::string s_selected;
std::filesystem::path s_self;
} // namespace

int startup(int, char **) { return -1; }
const std::string &selected_disc() { return s_selected; }
int picked(const char *) { return 0; }
int handoff() { return 1; }
bool catalogue_loaded() { return false; }
const std::filesystem::path &self() { return s_self; }

} // namespace VelkarothV4::regional

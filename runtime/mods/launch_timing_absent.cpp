// Stand-in for the launch timing ring until the mod runtime keeps one: scopes open and close
// without recording anything.
#include "mods.h"

namespace VelkarothV4 {

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char *, const char *)
    : stage_(stage) {}
HostLaunchTimingScope::~HostLaunchTimingScope() { (void)stage_, (void)ok_; }
void HostLaunchTimingScope::set_ok() { ok_ = true; }

} // namespace VelkarothV4

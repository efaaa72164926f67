// The id of a process that ran and has ended, for tests of what a dead run left behind: a child
// started and waited for, so its id is free (the system hands ids out in rising order, so it is
// not reused within a test).
#ifndef PSX_TESTS_ENDED_PROCESS_H
#define PSX_TESTS_ENDED_PROCESS_H

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform.h"

namespace testsupport {

inline uint64_t ended_process_id() {
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process({"true"}, {}, err);
    if (pid <= 0 || Velkaroth::platform::wait_process(pid) != 0) std::abort();
    return uint64_t(pid);
}

} // namespace testsupport

#endif

// The match timing "PLAY" derives from the players' latency: the input delay, and with rollback the
// prediction window and its bound.
#include <algorithm>

#include "lobby.h"

int lobby_delay_for_latency(int ms, bool rollback) {
    ms = std::max(ms, 0);
    if (rollback) {
        static constexpr struct {
            int below, delay;
        } kSteps[] = {{50, 4}, {80, 5}, {120, 7}, {160, 8}, {200, 9}};
        for (const auto &s : kSteps)
            if (ms < s.below) return s.delay;
        return 10;
    }
    if (ms == 0) return 4;
    // Wide enough: (INT_MAX + 32) must not wrap before the cap.
    const long long frames = (static_cast<long long>(ms) + 32) / 33 + 3;
    return static_cast<int>(std::min<long long>(frames, 20));
}

int lobby_rollback_window(int delay, int *upper_bound) {
    const int bound = delay < 3 ? 6 : delay + 4;
    if (upper_bound) *upper_bound = bound;
    return std::min(bound, 16);
}

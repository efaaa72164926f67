// The match settings' help texts, read off the rule the lobby footer applies at match start, so
// that what the user is told is what the footer computes.
#include <cstdio>
#include <string>

#include "lobby.h"
#include "lobby_dialogs.h"

namespace {

// Past this the rollback delay no longer changes; the scan stops here.
constexpr int kScanMs = 2000;

} // namespace

std::string lobby_delay_help_text() {
    std::string ranges = "  ";
    int start = 0, entries = 0;
    int d = lobby_delay_for_latency(0, true);
    char piece[48];
    for (int l = 1; l <= kScanMs; ++l) {
        const int next = lobby_delay_for_latency(l, true);
        if (next == d) continue;
        std::snprintf(piece, sizeof piece,
                      entries ? "%d\xE2\x80\x93%d \xE2\x86\x92 %d" : "%d\xE2\x80\x93%d ms \xE2\x86\x92 %d",
                      start, l - 1, d);
        ranges += piece;
        ranges += ++entries % 3 ? ", " : ",\n  ";
        start = l;
        d = next;
    }
    std::snprintf(piece, sizeof piece, "%d+ \xE2\x86\x92 %d.", start, d);
    ranges += piece;
    return "Committed input delay D: how many frames ahead each input is sent.\n\n"
           "With rollback, automatic D from the highest peer latency:\n" +
           ranges +
           "\n\nWithout rollback (delay-sync), automatic D covers the highest peer latency at 60 Hz plus a "
           "3-frame pad:\n  D = ceil(latency_ms / 33) + 3, at most 20 (4 at 0 ms)\n\n"
           "Too low stalls when packets arrive late. Too high adds input lag for everyone.";
}

std::string lobby_prediction_help_text() {
    return "How far ahead of the remote inputs a peer may run on guessed (held) inputs before stalling.\n\n"
           "Tip: prediction should be 4 + delay.\n\n"
           "Auto (checkbox off): P = D + 4, at most 16 (6 when D is below 3).\n"
           "Manual: keep the same relationship unless you are deliberately tuning.\n\n"
           "Outside this window the fast peer freezes until the buffer refills; sustained freezes raise "
           "delay.";
}

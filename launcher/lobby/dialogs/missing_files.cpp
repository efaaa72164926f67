// The room's mod files: what this machine lacks, and the labels of what a member lacks.
#include "lobby_dialogs.h"

std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel *,
                                                        const MorvekLauncherCNetplayCallbacks *) {
    return {};
}

std::string lobby_files_labels(const LauncherModel *, const char *) { return {}; }

// What the lobby dialogs' units share: the room's mod plan read through the table.
#ifndef PSX_LAUNCHER_LOBBY_DIALOGS_INTERNAL_H
#define PSX_LAUNCHER_LOBBY_DIALOGS_INTERNAL_H

#include "launcher.h"

// The plan's entry count, 0 without the count and get entries; never above the provider limit.
int lobby_plan_count(const MorvekLauncherCNetplayCallbacks *table);
// Zero-fills, asks and terminates every text; false when the table did not fill it.
bool lobby_plan_entry_get(const MorvekLauncherCNetplayCallbacks *table, int index,
                          MorvekLauncherCNetplayModPlanEntry &out);

#endif

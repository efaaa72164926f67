// The lobby's seat tables: one row per seat with its grip, number, flag and name, status, latency
// and kick button. Rows are dragged between seats and tables; a drop asks the callbacks table for
// the move and a refusal lands in the netplay status text. P2's row carries the memory-card toggle
// of PlayStation rooms. The drawer reads the room only through the frame's snapshot.
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "frame/frame.h"
#include "lobby_dialogs.h"
#include "lobby_internal.h"
#include "netplay_pages.h"

namespace {

// The fixed row height in pixels. The drop area and grip fill it exactly, and the text and kick
// box offsets are derived from it, so changing it means revisiting the 34-pixel kick box and its
// 4-pixel offset.
constexpr float kRowH = 42.0f;
// Drag source and drop target must use the same type string, otherwise ImGui never delivers the
// payload. It is shared by the player and spectator tables, which is what lets a row cross between
// them.
constexpr const char *kPayload = "NETPLAY_MEMBER_SLOT";

// Popping the colour submits no item, so the text is still ImGui's last item on return and callers
// can probe it or hang a tooltip on it.
void coloured(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Acts on the last submitted item, so it has to follow that item directly. The text goes through
// "%s" so that a percent sign in it is not read as a format.
void tooltip(const char *text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// The probe id of a row's piece: "seat_P2", "seat_P2_status" ...
std::string probe_id(const LobbySeatTable &d, int row, const char *piece = nullptr) {
    // Rows count from 0 but seats are shown from 1: prefix "P" with row 1 gives "seat_P2", and the
    // piece "kick" makes it "seat_P2_kick".
    std::string id = std::string("seat_") + d.prefix + std::to_string(row + 1);
    if (piece) id += std::string("_") + piece;
    return id;
}

// Three strokes 14 pixels wide and 4 apart around the centre. In the 28 by 42 handle the centre is
// (14, 21), so they run from x 7 to 21 at y 17, 21 and 25.
void draw_grip(ImVec2 min, ImVec2 max, ImU32 colour) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec2 c((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
    for (float dy : {-4.0f, 0.0f, 4.0f})
        dl->AddLine(ImVec2(c.x - 7.0f, c.y + dy), ImVec2(c.x + 7.0f, c.y + dy), colour, 1.5f);
}

// A small memory card: outline, a band across its upper half and a contact strip at its foot.
void draw_card_glyph(ImVec2 min, ImVec2 max, ImU32 outline, ImU32 fill) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // The width follows from the height and the card is centred in the box: in the 26 by 18 button
    // it is about 14 wide, which leaves about 6 pixels on either side.
    const float h = max.y - min.y, w = h * 0.78f;
    const ImVec2 a((min.x + max.x - w) * 0.5f, min.y), b(a.x + w, max.y);
    const float r = h * 0.18f;
    // A fill of 0 means outline only; the caller passes that for every state except an active
    // card.
    if (fill) dl->AddRectFilled(a, b, fill, r);
    dl->AddRect(a, b, outline, r, 0, 1.5f);
    dl->AddRectFilled(ImVec2(a.x + w * 0.2f, a.y + h * 0.15f), ImVec2(b.x - w * 0.2f, a.y + h * 0.45f),
                      outline);
    dl->AddLine(ImVec2(a.x + w * 0.2f, b.y - h * 0.15f), ImVec2(b.x - w * 0.2f, b.y - h * 0.15f), outline,
                1.5f);
}

} // namespace

// Each pointer on the way to the id is checked, so a launcher without a model, profile or id
// simply counts as not PlayStation.
bool lobby_profile_is_psx(const LauncherModel *m) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

// Index 0 must be enabled, and it fails only when a path is set, has been inspected and was found
// absent. An empty path or one not inspected yet still counts as available.
bool lobby_local_card_available(const LauncherModel *m) {
    if (!m || m->settings.memcard_enabled[0] != 1) return false;
    return !(m->settings.memcard_path[0][0] && m->memcard_inspected[0] && !m->memcard_present[0]);
}

// Here from is a slot number while the target is a table and a row. The order is: resolve both
// ends, let the host move others, then let the local player move or ask for a swap. Each callback
// returns 0 for success; any other result becomes status text.
void LobbySeatDrawer::drop(int from, int to_table, int to_row) const {
    const LobbySeatTable &dt = tables[to_table];
    const int to = dt.slot_base + to_row;
    // Dropping a row back on its own seat is a quiet no-op, with no callback and no message.
    if (from == to) return;
    const LobbySeatTable *ds = nullptr;
    int from_row = -1;
    // Finds the table whose slot range holds from. With base 8 and 4 rows, slot 10 is row 2 and
    // slot 12 belongs elsewhere. Testing the lower bound first keeps the row from being negative.
    for (int k = 0; k < table_count && !ds; ++k)
        if (from >= tables[k].slot_base && from - tables[k].slot_base < tables[k].rows) {
            ds = &tables[k];
            from_row = from - tables[k].slot_base;
        }
    // A drag lasts over several frames, so the seat it started from can have emptied by the time
    // of the drop.
    if (!ds || !ds->occupied[from_row]) return; // a slot no table shows, or nobody in it
    const MorvekLauncherCNetplayMember &moved = ds->members[from_row];
    const MorvekLauncherCNetplayMember &target = dt.members[to_row];
    const bool target_taken = dt.occupied[to_row] != 0;
    const bool host = snapshot.is_host != 0, self = moved.is_self != 0;
    const bool spectating = ds->spectators || dt.spectators;
    void *u = table->user;
    // Without the callback the host may not spectate.
    const bool may_spectate = table->host_may_spectate && table->host_may_spectate(u) != 0;
    char text[160];
    // The host moves other members directly. Its own row takes this path only when a spectator
    // table is involved and the host may spectate; between player seats it goes through move_self
    // or ask_swap below, like any other player's.
    if (host && table->move_member && ((self && spectating && may_spectate) || !self)) {
        if (table->move_member(u, from, to) != 0) {
            std::snprintf(text, sizeof text, "Could not move %s to %s%d.", moved.name, dt.prefix, to_row + 1);
            np_set_status(model, text);
        }
        return;
    }
    // From here on only the local player's own row can be moved.
    if (!self) return;
    // Two drops would put the host among the spectators: the host moving itself there, and a
    // spectator swapping with the host's player seat. Both are stopped before any callback is
    // asked.
    if (spectating && !may_spectate &&
        ((host && dt.spectators) || (!host && ds->spectators && target_taken && target.host))) {
        np_set_status(model, T("This room cannot run the match with the host in the spectator table."));
        return;
    }
    // A free seat is taken directly, and a missing move_self reads the same as a refusal. A taken
    // seat needs its occupant, so it becomes a swap request, or a plain "is taken" when swaps are
    // not offered.
    if (!target_taken) {
        if (!table->move_self || table->move_self(u, to) != 0) {
            std::snprintf(text, sizeof text, "Could not move to %s%d (seat refused by the host).", dt.prefix,
                          to_row + 1);
            np_set_status(model, text);
        }
    } else if (table->ask_swap) {
        // Success only means that the request went out, so no row is moved here and nothing is
        // reported.
        if (table->ask_swap(u, to) != 0) {
            std::snprintf(text, sizeof text, "Could not ask %s to swap seats.", target.name);
            np_set_status(model, text);
        }
    } else {
        std::snprintf(text, sizeof text, "%s%d is taken.", dt.prefix, to_row + 1);
        np_set_status(model, text);
    }
}

// Draws rows first up to but not including end of the table at index, so one table can be shown in
// several pieces. The range is clamped to the table's rows; an empty range leaves just the
// headings. The index itself is not checked.
void LobbySeatDrawer::operator()(const char *id, const char *header, int index, int first, int end) const {
    const LobbySeatTable &d = tables[index];
    if (first < 0) first = 0;
    if (end > d.rows) end = d.rows;
    if (header) coloured(theme.text_dim, header);
    const ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable(id, 6, flags)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32.0f);
    ImGui::TableSetupColumn(T("Slot"), ImGuiTableColumnFlags_WidthFixed, 40.0f);
    ImGui::TableSetupColumn(d.spectators ? T("Spectator") : T("Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(T("Status"), ImGuiTableColumnFlags_WidthFixed, 100.0f);
    ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 72.0f);
    ImGui::TableSetupColumn(T("Kick"), ImGuiTableColumnFlags_WidthFixed, 56.0f);
    ImGui::TableHeadersRow();
    void *u = table->user;
    const bool host = snapshot.is_host != 0;
    const bool psx = lobby_profile_is_psx(model);
    // Centres one line of text in the row: with a line height of 18 the offset is (42 - 18) / 2 =
    // 12 pixels. Each text column applies it anew because entering a column resets the cursor to
    // the top.
    const float text_dy = (kRowH - line_height) * 0.5f;
    auto text_row = [text_dy] { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + text_dy); };
    for (int row = first; row < end; ++row) {
        const int slot = d.slot_base + row;
        const MorvekLauncherCNetplayMember &m = d.members[row];
        // A record counts as the local player only while its seat is occupied, so an empty row
        // can't become draggable through its flags.
        const bool occupied = d.occupied[row] != 0, self = occupied && m.is_self;
        const bool can_move_self = self && (table->move_self || table->ask_swap);
        // The host can drag every occupied row if move_member exists. Without it, and for guests,
        // only the own row can be dragged, and only if moving or swapping is offered.
        const bool draggable = occupied && (host ? (table->move_member || can_move_self) : can_move_self);
        char seat[16];
        std::snprintf(seat, sizeof seat, "%s%d", d.prefix, row + 1);
        // Widget labels such as "##kick" repeat in every row; the pushed slot number keeps their
        // ids apart.
        ImGui::PushID(slot);
        ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowH);

        // Column 0: the row as a drop target, and the grip as the drag source over it.
        ImGui::TableSetColumnIndex(0);
        const ImVec2 row_at = ImGui::GetCursorPos();
        // Spans all columns so a drop anywhere on the row counts, and allows overlap so the grip,
        // card and kick button on top still get the mouse.
        ImGui::Selectable("##member_row_drop", false,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                          ImVec2(0, kRowH));
        lf_probe_last_item(probe_id(d, row, "row").c_str(), seat);
        // Drop target and drag source both attach to the last item, so this block must stay
        // between the selectable and the grip button.
        if (ImGui::BeginDragDropTarget()) {
            // Payloads of another kind are not accepted at all; a wrong size is ignored.
            const ImGuiPayload *p = ImGui::AcceptDragDropPayload(kPayload);
            if (p && p->DataSize == static_cast<int>(sizeof(int))) {
                int from = 0;
                // The payload is ImGui's own byte copy of the slot number, so it is copied out
                // instead of read through a cast pointer.
                std::memcpy(&from, p->Data, sizeof from);
                drop(from, index, row);
            }
            ImGui::EndDragDropTarget();
        }
        // Back to the row's top left, so the grip lies over the selectable and not below it.
        ImGui::SetCursorPos(row_at);
        ImGui::InvisibleButton("##member_drag_handle", ImVec2(28.0f, kRowH));
        lf_probe_last_item(probe_id(d, row, "grip").c_str(), draggable ? "drag" : "");
        draw_grip(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                  im_u32(draggable ? theme.text_dim : theme.border));
        if (draggable && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (draggable && ImGui::BeginDragDropSource(ImGuiDragDropFlags_None)) {
            ImGui::SetDragDropPayload(kPayload, &slot, sizeof slot);
            ImGui::TextUnformatted(seat);
            ImGui::SameLine(0, 28.0f);
            ImGui::TextUnformatted(m.name);
            ImGui::SameLine(0, 28.0f);
            coloured(theme_role::success(theme), m.host         ? T("Host")
                                                 : d.spectators ? T("Watching")
                                                                : T("Connected"));
            ImGui::EndDragDropSource();
        }

        // Column 1: the seat number.
        ImGui::TableSetColumnIndex(1);
        text_row();
        ImGui::TextUnformatted(seat);

        // Column 2: flag and name, or the open seat.
        ImGui::TableSetColumnIndex(2);
        text_row();
        if (!occupied) {
            const char *open = d.spectators ? T("Open seat") : T("Open slot");
            coloured(theme.text_dim, open);
            lf_probe_last_item(probe_id(d, row).c_str(), open);
        } else {
            np_draw_country_flag(theme, m.country);
            ImGui::TextUnformatted(m.name);
            lf_probe_last_item(probe_id(d, row).c_str(), m.name);
            if (!self) np_player_menu(model, theme, m.account, m.name, nullptr);
            // The card toggle belongs to slot 1 of the player table alone, and only where the room
            // can take an offer.
            if (!d.spectators && slot == 1 && table->set_memcard_offer && psx) {
                ImGui::SameLine(0, 10.0f);
                const bool capable = m.memcard_capable != 0, has = m.has_memcard != 0,
                           offers = m.offers_memcard != 0;
                // Without the query callback guest cards count as allowed.
                const bool guests = !table->guest_memcards_allowed || table->guest_memcards_allowed(u) != 0;
                const bool active = capable && has && offers && guests;
                // P2 can click when it has a card to offer. The host can click on another player's
                // card only to lift its own ban or to switch an active card off; it can't make the
                // offer for P2.
                const bool clickable = (self && capable && has) || (!self && host && (!guests || active));
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (line_height - 18.0f) * 0.5f);
                if (ImGui::InvisibleButton("##p2_memcard", ImVec2(26.0f, 18.0f)) && clickable) {
                    // P2 flips its own offer and sends the card state as read now from the local
                    // settings. The host flips the room-wide permission instead, so P2's offer is
                    // left as it was.
                    if (self)
                        table->set_memcard_offer(u, lobby_local_card_available(model) ? 1 : 0,
                                                 offers ? 0 : 1);
                    else if (table->set_guest_memcards_allowed)
                        table->set_guest_memcards_allowed(u, active ? 0 : 1);
                }
                const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
                lf_probe_last_item("seat_P2_memcard", active ? "on" : "off");
                if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                ImU32 outline, fill = 0;
                if (active) {
                    outline = im_u32(theme.accent);
                    fill = im_u32(theme.accent, hovered ? 0.55f : 0.35f);
                } else if ((!guests && capable) || (capable && has)) {
                    outline = im_u32(hovered && clickable ? theme.text : theme.text_dim);
                } else {
                    outline = im_u32(theme.border);
                }
                draw_card_glyph(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), outline, fill);
                if (hovered) {
                    char tip[320];
                    if (active)
                        std::snprintf(
                            tip, sizeof tip,
                            "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 "
                            "for everyone this match. The host's slot-2 card is not used.%s",
                            m.name, clickable ? "\nClick to turn it off." : "");
                    else if (!guests && capable)
                        std::snprintf(
                            tip, sizeof tip,
                            "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses "
                            "the\nhost's slot choices only.%s",
                            host ? "\nClick to allow P2's card." : "");
                    else if (!capable)
                        std::snprintf(tip, sizeof tip,
                                      "%s's launcher cannot bring a memory card (older build).", m.name);
                    else if (!has && self)
                        std::snprintf(
                            tip, sizeof tip, "%s",
                            "No memory card enabled in your slot 1. Enable one on the\ndashboard to "
                            "bring it to the match.");
                    else if (!has)
                        std::snprintf(tip, sizeof tip, "%s has no slot-1 memory card to bring.", m.name);
                    else if (self)
                        std::snprintf(
                            tip, sizeof tip, "%s",
                            "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this "
                            "match, so the game sees your saves.\nClick to turn it on.");
                    else
                        std::snprintf(
                            tip, sizeof tip,
                            "%s has a memory card but has not offered it. Only %s can turn\nthat on.", m.name,
                            m.name);
                    // The tip contains member names, so it is passed as an argument and not as the
                    // format.
                    ImGui::SetTooltip("%s", tip);
                }
            }
        }

        // Column 3: the status, with why.
        ImGui::TableSetColumnIndex(3);
        text_row();
        std::string tip;
        const char *status;
        const LauncherColor *colour;
        // The first match wins: the host shows no readiness problems, spectators are not checked
        // for mods or files, and missing mods hide missing files.
        if (!occupied) {
            status = T("Waiting"), colour = &theme.text_dim;
        } else if (m.host) {
            status = T("Host"), colour = &theme_role::success(theme);
        } else if (d.spectators) {
            status = T("Watching"), colour = &theme.text_dim;
            tip = T("Runs the match in sync. Its controllers do not reach the game.");
        } else if (m.mods_reported && m.mods_missing) {
            status = T("Needs mods"), colour = &theme_role::warning(theme);
        } else if (m.files_missing) {
            status = T("Needs files"), colour = &theme_role::warning(theme);
            tip = "Has to select: " + lobby_files_labels(model, m.files);
        } else if (!m.ready) {
            status = T("Not ready"), colour = &theme_role::warning(theme);
            tip = T("Has not selected their copy of the game yet.");
        } else {
            status = T("Connected"), colour = &theme_role::success(theme);
        }
        // The BIOS line only fills a tip still empty, so a reason such as the files to select is
        // never replaced by it.
        if (occupied && tip.empty() && m.bios_reported)
            tip = std::string("BIOS: ") + (m.open_bios ? "OpenBIOS" : "SCPH-1001") +
                  (m.has_scph1001 ? "" : " (no SCPH dump)");
        coloured(*colour, status);
        lf_probe_last_item(probe_id(d, row, "status").c_str(), status);
        if (!tip.empty()) tooltip(tip.c_str());

        // Column 4: the latency.
        ImGui::TableSetColumnIndex(4);
        text_row();
        // A negative latency means there is no figure to show, and the own row has none either;
        // both get the dash.
        if (!occupied || self || m.latency_ms < 0) {
            coloured(theme.text_dim, "\xE2\x80\x94");
        } else {
            char ms[24];
            std::snprintf(ms, sizeof ms, "%d ms", m.latency_ms);
            ImGui::TextUnformatted(ms);
        }

        // Column 5: kick, or an inert box saying why not.
        ImGui::TableSetColumnIndex(5);
        const float col_w = ImGui::GetContentRegionAvail().x;
        // Centres the 34-pixel box: a width of 56 gives (56 - 34) / 2 = 11 to the left, and 4
        // above comes from (42 - 34) / 2.
        ImGui::SetCursorPos(
            ImVec2(ImGui::GetCursorPosX() + (col_w - 34.0f) * 0.5f, ImGui::GetCursorPosY() + 4.0f));
        char boot[32];
        emoji_display("\xF0\x9F\xA5\xBE", boot, sizeof boot);
        const ImVec2 glyph = ImGui::CalcTextSize(boot);
        const bool can_kick = host && occupied && !m.host && table->kick;
        if (can_kick) {
            // Kick takes the room-wide slot number, not the row within this table.
            if (ImGui::Button("##kick", ImVec2(34.0f, 34.0f))) table->kick(u, slot);
            lf_probe_last_item(probe_id(d, row, "kick").c_str(), "kick");
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddText(
                ImVec2((a.x + b.x - glyph.x) * 0.5f, (a.y + b.y - glyph.y) * 0.5f),
                ImGui::GetColorU32(ImGuiCol_Text), boot);
            tooltip(T("Kick player"));
        } else {
            // The dummy takes the same space as the button, so the layout stays put when the right
            // to kick changes, and it still gives the tooltip an item to hover.
            ImGui::Dummy(ImVec2(34.0f, 34.0f));
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            ImDrawList *dl = ImGui::GetWindowDrawList();
            dl->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding, 0, 1.0f);
            dl->AddText(ImVec2((a.x + b.x - glyph.x) * 0.5f, (a.y + b.y - glyph.y) * 0.5f),
                        ImGui::GetColorU32(ImGuiCol_TextDisabled), boot);
            // Names the first condition that failed, in the order of can_kick; the last case is
            // left for a room without a kick callback.
            const char *why = !host       ? T("Only the host can kick")
                              : !occupied ? (d.spectators ? T("Open seat") : T("Open slot"))
                              : m.host    ? T("Cannot kick the host")
                                          : T("Kick unavailable");
            lf_probe_last_item(probe_id(d, row, "kick").c_str(), why);
            tooltip(why);
        }
        ImGui::PopID();
    }
    ImGui::EndTable();
}

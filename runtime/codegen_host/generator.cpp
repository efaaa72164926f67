// How the host runs the code generator: the interpreter it uses, the generate command, the
// generator's progress lines and tail notes, the disc-set recorder, and the deferred rebuild
// helper script that rebuilds the product once this process has ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "host_internal.h"
#include "platform.h"

namespace Velkaroth::codegen_host {

// [SECTION] Interpreter --------------------------------------------------------------------

std::optional<std::string> python_exe_under_py_root(const std::string &dir) {
    if (!is_dir(dir)) return std::nullopt;
    // The versioned name goes first, so bin/python is used just where bin/python3 is absent. The
    // test is for a file, not for execute permission.
    for (const char *name : {"bin/python3", "bin/python"}) {
        const std::string p = join_path(dir, name);
        if (is_file(p)) return p;
    }
    return std::nullopt;
}

// Looks in two variables, then beside the toolchain, then on PATH, and stops at the first path
// that take accepts. On false st.python keeps its earlier value, which the set-up apply has
// cleared beforehand.
bool find_python() {
    HostState &st = state();
    auto take = [&](const std::string &p) {
        // A path that is empty or too long is refused here, and the search then moves on to the
        // next source instead of ending.
        if (p.empty() || !fits(p, kToolCap)) return false;
        st.python = p;
        return true;
    };
    // The variable must name a file: a bare command name is not looked up on PATH at this step.
    for (const char *var : {"ZELQUOR_PYTHON", "PYTHON"})
        if (const auto v = host_getenv(var); v && is_file(*v) && take(*v)) return true;
    // The interpreter folder is a sibling of the toolchain's bin: for /t/bin this tries
    // /t/python/bin/python3, then /t/python/bin/python.
    if (const auto bin = resolve_toolchain_bin())
        if (const auto py = python_exe_under_py_root(join_path(parent_of(*bin), "python")); py && take(*py))
            return true;
    if (const auto p = find_on_path("python3"); p && take(*p)) return true;
    return false;
}

// [SECTION] Progress protocol --------------------------------------------------------------

std::optional<std::string> progress_member(const std::string &line, const char *name, size_t max_chars) {
    // The key holds both quotes and the colon with no blank between, so "event":"log" matches and
    // "event": "log" gives nullopt. The first match in the line wins, at whatever depth it stands.
    const std::string key = std::string("\"") + name + "\":\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::string v;
    for (size_t i = at + key.size(); i < line.size(); ++i) {
        char c = line[i];
        // The backslash is dropped and the next character kept as it is, so \" does not end the
        // value and \n yields the letter n.
        if (c == '\\') {
            if (++i >= line.size()) break;
            c = line[i];
        } else if (c == '"') {
            return v;
        }
        // Characters past the limit are skipped while the scan goes on to the closing quote, so a
        // long value comes back cut, not as nullopt.
        if (v.size() < max_chars) v += c;
    }
    return std::nullopt; // no closing quote: malformed
}

// The "pct" number, blanks after the colon allowed; -1 when absent or not a number.
static float progress_pct(const std::string &line) {
    const size_t at = line.find("\"pct\":");
    if (at == std::string::npos) return -1.0f;
    // The 6 is the length of "pct": with its quotes and colon, so p starts right behind the colon.
    const char *p = line.c_str() + at + 6;
    while (*p == ' ' || *p == '\t')
        ++p;
    char *end = nullptr;
    const double v = std::strtod(p, &end);
    // strtod leaves end at p when it converts nothing. For "pct": 0.25, the result is 0.25; for
    // "pct":null it is -1.
    return end == p ? -1.0f : static_cast<float>(v);
}

// A toolchain bin folder the generator reports is run later: it must be a private pack's.
static bool private_pack_bin(const std::string &bin) {
    // The parent is tested too because handle_progress_line exports it as VELKAROTH_TOOLCHAIN_DIR.
    // The reason text is dropped: a refusal just leaves the reported folder unused.
    std::string why;
    return is_file(join_path(bin, "cmake")) && platform::path_is_private(bin, why) &&
           platform::path_is_private(parent_of(bin), why);
}

// Acts on one line of generator output. Text that does not start with a brace is ordinary output
// and is left to cli_tail_note.
void handle_progress_line(const std::string &line, MorvekLauncherCProgressFn progress, void *ctx) {
    if (line.empty() || line[0] != '{') return;
    const auto event = progress_member(line, "event", 63);
    if (!event) return;
    // Handled before the null test on progress, so a run without a callback still records the
    // toolchain folder that helper_script_text later prefers.
    if (*event == "result") {
        const auto bin = progress_member(line, "toolchain_bin", kBinCap - 1);
        if (bin && !bin->empty() && private_pack_bin(*bin)) {
            state().cli_toolchain_bin = *bin;
            host_set_child_env("VELKAROTH_TOOLCHAIN_DIR", parent_of(*bin));
        }
    }
    if (!progress) return;
    // The message is shown if there is one, else the phase name; with neither, the callback gets a
    // null text and must cope with it. A fraction of -1 means that the line gave none.
    if (*event == "phase") {
        const std::string message = progress_member(line, "message", 239).value_or("");
        const std::string phase = progress_member(line, "phase", 63).value_or("");
        const std::string &text = !message.empty() ? message : phase;
        progress(ctx, progress_pct(line), text.empty() ? nullptr : text.c_str());
    } else if (*event == "log" || *event == "error") {
        const std::string message = progress_member(line, "message", 239).value_or("");
        if (!message.empty()) progress(ctx, -1.0f, message.c_str());
    }
}

static bool looks_like_error(const std::string &s) {
    // The first letter is left off so that "rror" finds both "Error" and "error". The all-capitals
    // "FAILED" needs its own entry because the search respects case.
    for (const char *w : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (s.find(w) != std::string::npos) return true;
    return false;
}

// Keeps the latest line and, apart from it, the latest line that looked like an error. After
// "fatal: x" and then "done", last_error is still "fatal: x" while last_line is "done", which lets
// run_generate report the cause.
void cli_tail_note(TailNotes &notes, const std::string &line) {
    constexpr size_t kNote = 479;
    if (line.empty()) return;
    if (line[0] == '{') {
        const std::string message = progress_member(line, "message", kNote).value_or("");
        // An event without a message, such as a bare percentage, leaves both notes alone, so it
        // cannot push out useful text.
        if (message.empty()) return;
        notes.last_line = message;
        if (line.find("\"event\":\"error\"") != std::string::npos || looks_like_error(message))
            notes.last_error = message;
        return;
    }
    // Cut before the error test, so a word beyond the first 479 characters does not count. The
    // limit also lets a note and its prefix fit the 1024-byte buffer in run_generate.
    const std::string cut = line.substr(0, kNote);
    notes.last_line = cut;
    if (looks_like_error(cut)) notes.last_error = cut;
}

// [SECTION] Runs ---------------------------------------------------------------------------

void host_update_disc_set(MorvekLauncherCProgressFn progress, void *ctx) {
    // Best effort: nothing is returned, and a failure is merely reported, so the caller goes on
    // with the boot disc. With fewer than two discs there is no set to record.
    const HostState &st = state();
    if (st.wizard_discs.size() < 2 || st.python.empty() || st.cli_path.empty() || st.game_toml.empty())
        return;
    const std::string script =
        join_path(parent_of(st.cli_path), "tools/new_project_layout/update_disc_set.py");
    if (!fits(script, 1200) || !is_file(script)) return;
    std::vector<std::string> argv{st.python, script, "--game-toml", st.game_toml};
    size_t length = 0;
    for (const std::string &d : st.wizard_discs) {
        // Each path counts as its length plus 3, and the total may reach 4095. An empty path or an
        // overrun abandons the whole recording, so the script is not run with part of the set.
        length += d.size() + 3;
        if (d.empty() || length > 4095) return;
        argv.push_back(d);
    }
    report(progress, ctx, 0.03f, "Recording the disc set\xE2\x80\xA6");
    const ChildResult r = run_child(argv, st.project_root, kRecorderTimeoutS, "the disc-set recorder");
    if (!r.started || r.timed_out || r.exit_code != 0)
        report(progress, ctx, 0.03f,
               "Could not record every disc \xE2\x80\x94 continuing with the boot disc.");
}

static unsigned generate_timeout_s() {
    if (const char *v = std::getenv("VELKAROTH_CODEGEN_TIMEOUT_S"); v && *v) {
        char *end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        // The whole value must be a number from 1 to 999999, else the default holds. "900" is
        // taken; "900s" fails on the trailing letter, and "-1" wraps to a huge number and fails
        // the upper limit.
        if (*end == 0 && n > 0 && n < 1000000) return static_cast<unsigned>(n);
    }
    return kGenerateTimeoutS;
}

// Returns an empty string on success and otherwise a message for the user. Needs the interpreter,
// CLI path, project root and game description that the set-up apply stores in the state.
std::string run_generate(const std::string &disc, const std::string &bios, MorvekLauncherCProgressFn progress,
                         void *ctx) {
    const HostState &st = state();
    // Only the file name is passed as the marker: generated/X_dispatch.c becomes X_dispatch.c. The
    // helper script checks the full path instead.
    const std::string marker =
        last_component(cfg_text(st.cfg->dispatch_path, "generated/SLUS_000.00_dispatch.c"));
    std::vector<std::string> argv{st.python,        st.cli_path,     "generate",
                                  "--project-root", st.project_root, "--config",
                                  st.game_toml,     "--disc",        disc};
    if (!bios.empty()) {
        argv.push_back("--bios");
        argv.push_back(bios);
    }
    for (const char *a : {"--gen-marker", marker.c_str(), "--json-progress"})
        argv.emplace_back(a);
    TailNotes notes;
    const ChildResult r = run_child(
        argv, st.project_root, generate_timeout_s(), "velkaroth generate",
        [&](const std::string &line) {
            // Each output line serves two ends: live progress for the callback, and the notes from
            // which a failure message is built after the child has ended.
            handle_progress_line(line, progress, ctx);
            cli_tail_note(notes, line);
        },
        16383);
    // The order matters: the exit code is read only for a child that did start and did not run out
    // of time.
    if (!r.started) return "Failed to spawn velkaroth generate.";
    if (r.timed_out) return r.error;
    if (r.exit_code == 0) return {};
    const std::string &note = !notes.last_error.empty() ? notes.last_error : notes.last_line;
    char text[1024];
    // Exit code 3 stands for a failed disc check and gets its own wording. With an empty note the
    // chosen format has no %s, and printf functions ignore the surplus argument.
    if (r.exit_code == 3)
        std::snprintf(text, sizeof text,
                      note.empty() ? "Disc verification failed (wrong dump)."
                                   : "Disc verification failed: %s",
                      note.c_str());
    else if (note.empty())
        std::snprintf(text, sizeof text, "%s failed (exit %ld).", "velkaroth generate",
                      static_cast<long>(r.exit_code));
    else
        std::snprintf(text, sizeof text, "%s failed (exit %ld): %s", "velkaroth generate",
                      static_cast<long>(r.exit_code), note.c_str());
    return text;
}

// [SECTION] Deferred rebuild helper --------------------------------------------------------

// A value for a single-quoted sh assignment: every ' becomes '\''.
static std::string sh_quote(const std::string &v) {
    // Inside single quotes sh expands nothing, so the quote itself is the one character to treat:
    // it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : v) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Only builds the text. Values go in as quoted assignments at the top, and the fixed body reads
// them as "$NAME", so blanks or dollar signs in a path do not alter the commands.
std::string helper_script_text(bool pgo, const std::string &disc) {
    const HostState &st = state();
    std::string s = "#!/bin/sh\n# " + st.display + (pgo ? " - PGO optimize\n" : " - rebuilding\n");
    auto var = [&](const char *name, const std::string &value) {
        s += std::string(name) + "=" + sh_quote(value) + "\n";
    };
    // The script waits for this process id to vanish, so the text must be made in the very process
    // that is going to quit.
    var("PARENT_PID", std::to_string(platform::current_process_id()));
    var("PYTHON", st.python);
    var("CLI", st.cli_path);
    var("ROOT", st.project_root);
    var("CONFIG", st.game_toml);
    var("BUILD_DIR", st.build_dir);
    var("TARGET", st.cmake_target);
    var("EXE_BASE", st.exe_basename);
    var("EXE", st.exe_path);
    var("DISPLAY", st.display);
    const std::string marker =
        join_path(st.project_root, cfg_text(st.cfg->dispatch_path, "generated/SLUS_000.00_dispatch.c"));
    // An overlong marker becomes an empty value, which switches off the script's check for the
    // generated file.
    var("GEN_MARKER", fits(marker, 1200) ? marker : std::string());
    if (pgo && !disc.empty()) var("DISC", disc);
    // The folder that the generator reported in its result event wins over the one the host found
    // itself.
    var("TC_BIN", !st.cli_toolchain_bin.empty() ? st.cli_toolchain_bin : st.toolchain_bin);
    // kill -0 sends no signal and only tests whether the process exists, so the loop ends once the
    // host is gone and its executable can be replaced. PATH is extended before ensure-toolchain so
    // that this step sees the chosen tools too.
    s += "printf 'Waiting for %s to exit...\\n' \"$DISPLAY\"\n"
         "while kill -0 \"$PARENT_PID\" 2>/dev/null; do\n"
         "  sleep 1\n"
         "done\n"
         "echo 'Ensuring toolchain...'\n"
         "cd \"$ROOT\" || exit 1\n"
         "if [ -n \"$TC_BIN\" ]; then PATH=\"$TC_BIN:$PATH\"; export PATH; fi\n"
         "if ! \"$PYTHON\" \"$CLI\" ensure-toolchain --project-root \"$ROOT\"; then\n"
         "  echo\n"
         "  echo 'Toolchain missing. Download cmake-clang-v1 or set'\n"
         "  echo 'ZELQUOR_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild.'\n"
         "  exit 1\n"
         "fi\n";
    if (pgo)
        s += "echo 'PGO optimize (instrument + train + rebuild)...'\n"
             "\"$PYTHON\" \"$CLI\" rebuild --project-root \"$ROOT\" --config \"$CONFIG\" --build-dir "
             "\"$BUILD_DIR\" "
             "--target \"$TARGET\" --exe-basename \"$EXE_BASE\" --disc \"$DISC\" --force-pgo --pgo-video\n";
    else
        s += "echo 'Building...'\n"
             "\"$PYTHON\" \"$CLI\" rebuild --project-root \"$ROOT\" --config \"$CONFIG\" --build-dir "
             "\"$BUILD_DIR\" "
             "--target \"$TARGET\" --exe-basename \"$EXE_BASE\" --no-pgo --prune-after build-intermediates\n";
    // $? is the status of the rebuild command, so nothing may be added between the two. The name
    // file may lack a final newline, which makes read fail after it has filled PUBLISHED, hence
    // "|| true". A published name counts only if that file exists. The marker test precedes the
    // start because a product without generated code would open set-up again, and exec lets the
    // game take over the shell's process.
    s += "if [ $? -ne 0 ]; then\n"
         "  echo\n"
         "  echo 'Build failed. Fix the errors above, then rebuild manually.'\n"
         "  exit 1\n"
         "fi\n"
         "EXE_FINAL=\"$EXE\"\n"
         "PUBLISHED=\n"
         "NAME_FILE=\"$BUILD_DIR/velkaroth_exe_name-$TARGET.txt\"\n"
         "if [ -f \"$NAME_FILE\" ]; then\n"
         "  IFS= read -r PUBLISHED < \"$NAME_FILE\" || true\n"
         "  PUBLISHED=$(printf '%s' \"$PUBLISHED\" | tr -d '\\r')\n"
         "fi\n"
         "if [ -n \"$PUBLISHED\" ] && [ -e \"$BUILD_DIR/$PUBLISHED\" ]; then "
         "EXE_FINAL=\"$BUILD_DIR/$PUBLISHED\"; fi\n"
         "if [ -n \"$GEN_MARKER\" ] && [ ! -e \"$GEN_MARKER\" ]; then\n"
         "  echo\n"
         "  echo 'Build finished but the generated game code is missing:'\n"
         "  printf '  %s\\n' \"$GEN_MARKER\"\n"
         "  echo 'Launching now would reopen setup in a loop. Please report'\n"
         "  echo 'this to the port maintainer: the boot-EXE name in'\n"
         "  echo 'game.toml disagrees with GEN_MARKER in CMakeLists.txt.'\n"
         "  exit 1\n"
         "fi\n"
         "if [ ! -e \"$EXE_FINAL\" ]; then\n"
         "  echo\n"
         "  echo 'Build finished but the game executable is missing:'\n"
         "  printf '  %s\\n' \"$EXE_FINAL\"\n"
         "  exit 1\n"
         "fi\n"
         "printf 'Starting %s...\\n' \"$DISPLAY\"\n"
         "cd \"$ROOT\" || exit 1\n"
         "exec \"$EXE_FINAL\" --launcher\n";
    return s;
}

} // namespace Velkaroth::codegen_host

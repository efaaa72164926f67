/* The mod provider as a plain-C launcher sees it: the records' layouts are checked at compile
 * time, one line per record gives its size, then the table handed out with the game record lists
 * a fixture catalogue, commits, and shows an edit's diagnostic. Arguments: a scratch folder and a
 * disc image. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "layout.h"

/* Both functions are defined with C linkage in session.cpp, since the calls behind them are C++
   and this program is plain C. Their prototypes are repeated here by hand, and C linkage gives the
   linker no parameter types to compare, so a signature must be changed in both places. */
int provider_c_start_session_for_test(const char *mods_root);
void provider_c_hide_hidden_for_test(int hide);

/* Raised by CHECK and turned into the exit code by main, so one run can report several failed
   checks. */
static int failures;

/* The do/while (0) wrapper makes the macro one statement, usable with a semicolon under an
   unbraced if. A failed check does not return, so later lines still run and must cope with it. */
#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);                                       \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

/* Makes the folders one level at a time, because mkdir creates no parents: for "alpha" they are
   root/installed, root/installed/alpha and root/installed/alpha/1.0.0. The root must already
   exist. Results of mkdir are ignored, so folders from an earlier run do no harm, and the manifest
   is written over. */
static void put_manifest(const char *root, const char *id, const char *body) {
    char path[1024];
    const char *parts[] = {"/installed", "/", "/1.0.0"};
    snprintf(path, sizeof path, "%s", root);
    for (int i = 0; i < 3; ++i) {
        strncat(path, parts[i], sizeof path - strlen(path) - 1);
        if (i == 1) strncat(path, id, sizeof path - strlen(path) - 1);
        mkdir(path, 0700);
    }
    strncat(path, "/manifest.toml", sizeof path - strlen(path) - 1);
    FILE *f = fopen(path, "w");
    if (!f) return;
    /* The body goes last because a TOML key belongs to the table header above it; the top-level
       keys must precede [[target]]. */
    fprintf(f,
            "format_version = 11\nid = \"%s\"\nversion = \"1.0.0\"\nname = \"%s\"\n\n[[target]]\ngame_id = "
            "\"*\"\n\n%s",
            id, id, body);
    fclose(f);
}

/* Reads by byte offset, not by member name, so the position itself is tested: after 30 slots of 8
   bytes, which 0 is at byte 240 and which 1 at byte 244. */
static u32 word30_flag(const MorvekLauncherCModProvider *t, int which) {
    u32 v;
    memcpy(&v, (const char *)t + 30 * 8 + 4 * which, 4);
    return v;
}

int main(int argc, char **argv) {
    printf("MorvekLauncherCModAuthorLink %zu\n", sizeof(MorvekLauncherCModAuthorLink));
    printf("MorvekLauncherCModPackage %zu\n", sizeof(MorvekLauncherCModPackage));
    printf("MorvekLauncherCModVersion %zu\n", sizeof(MorvekLauncherCModVersion));
    printf("MorvekLauncherCModOption %zu\n", sizeof(MorvekLauncherCModOption));
    printf("MorvekLauncherCModChoice %zu\n", sizeof(MorvekLauncherCModChoice));
    printf("MorvekLauncherCModFeature %zu\n", sizeof(MorvekLauncherCModFeature));
    printf("MorvekLauncherCModDiagnostic %zu\n", sizeof(MorvekLauncherCModDiagnostic));
    printf("MorvekLauncherCModResource %zu\n", sizeof(MorvekLauncherCModResource));
    printf("MorvekLauncherCModProvider %zu\n", sizeof(MorvekLauncherCModProvider));
    if (argc < 3) return 0; /* the layouts alone */

    char root[1024];
    snprintf(root, sizeof root, "%s/mods", argv[1]);
    mkdir(argv[1], 0700);
    mkdir(root, 0700);
    put_manifest(root, "alpha", "[[feature]]\nid = \"hud\"\nname = \"HUD\"\nhidden = true\n");
    put_manifest(
        root, "gamma",
        "[[feature]]\nid = \"g\"\nname = \"G\"\n\n[[requirement]]\nfeature = \"g\"\npackage = \"delta\"\n"
        "requires_feature = \"d\"\n");
    CHECK(provider_c_start_session_for_test(root) == 1);

    MorvekLauncherCGameInfo info, again;
    memset(&info, 0, sizeof info);
    memset(&again, 0, sizeof again);
    ae_fill_psx_launcher_game_info(&info, "Velkaroth", "", 1, 0, 0, 0, 1, NULL, 0);
    ae_fill_psx_launcher_game_info(&again, "Velkaroth", "", 1, 0, 0, 0, 1, NULL, 0);
    const MorvekLauncherCModProvider *t = (const MorvekLauncherCModProvider *)info.mod_provider;
    CHECK(t != NULL && again.mod_provider == info.mod_provider);
    /* CHECK only counts a null table; the calls below would dereference it. */
    if (!t) return 1;
    CHECK(t->feature_set_quick != NULL);
    CHECK(t->package_extension == NULL && t->load_failure_get == NULL && t->prepare_key == NULL);
    /* The pointer obtained earlier is read again, so a changed setting must show in the table
       already handed out. */
    provider_c_hide_hidden_for_test(1);
    CHECK(word30_flag(t, 0) == 1 && word30_flag(t, 1) == 0);
    provider_c_hide_hidden_for_test(0);
    CHECK(word30_flag(t, 0) == 0);

    CHECK(t->package_count(t->context) == 2);
    MorvekLauncherCModFeature f;
    CHECK(t->feature_count(t->context) == 2);
    /* Features are numbered across packages, so 0 is alpha/hud, 1 is gamma/g and 2 is past the
       end. */
    CHECK(t->feature_get(t->context, 0, &f) == 1 && strcmp(f.package_id, "alpha") == 0 && f.hidden == 1);
    CHECK(t->feature_get(t->context, 2, &f) == 0);

    CHECK(t->commit(t->context, argv[2]) == 1);
    CHECK(strcmp(t->error(t->context), "") == 0);
    /* The edit is accepted although delta is not installed; the unmet requirement shows up as a
       diagnostic on the feature, not as a refusal. */
    CHECK(t->feature_enable(t->context, "gamma", "g", 1) == 1);
    CHECK(t->feature_get(t->context, 1, &f) == 1 && f.enabled == 1 && f.has_diagnostic == 1);
    CHECK(strstr(f.diagnostic, "requires delta/d") != NULL);
    MorvekLauncherCModDiagnostic d;
    CHECK(t->diagnostic_get(t->context, "gamma", "g", 0, &d) == 1 && d.severity == 2);
    CHECK(strcmp(d.related_package, "delta") == 0);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    /* The count itself is not returned, because an exit status keeps only its low 8 bits on POSIX
       and 256 failures would read as success. */
    return failures ? 1 : 0;
}

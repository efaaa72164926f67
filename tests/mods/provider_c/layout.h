/* The mod provider records and table as a launcher built by another compiler sees them: every
 * size and offset is fixed, so both sides must agree to the byte. */
#ifndef PSX_TEST_PROVIDER_LAYOUT_H
#define PSX_TEST_PROVIDER_LAYOUT_H

#include <stddef.h>

#include "launcher.h"

/* Checked while compiling and adding nothing to the program: a member that moves stops the build
   with the type and field named in the message. */
#define AT(type, field, offset) _Static_assert(offsetof(type, field) == (offset), #type "." #field)
/* The size is checked as well as the offsets, because a member added at the end would move none of
   the fields before it. */
#define SIZE(type, size) _Static_assert(sizeof(type) == (size), #type)

SIZE(MorvekLauncherCModAuthorLink, 320);
AT(MorvekLauncherCModAuthorLink, url, 64);

/* The text fields end at 4132 and four 4-byte fields fill the rest: 4132 + 16 = 4148. */
SIZE(MorvekLauncherCModPackage, 4148);
AT(MorvekLauncherCModPackage, version, 96);
AT(MorvekLauncherCModPackage, name, 128);
AT(MorvekLauncherCModPackage, author, 256);
/* The links are stored inside the record, not behind a pointer. From 352 to 2912 there are 2560
   bytes, room for 8 links of 320. */
AT(MorvekLauncherCModPackage, author_links, 352);
AT(MorvekLauncherCModPackage, author_link_count, 2912);
AT(MorvekLauncherCModPackage, description, 2916);
AT(MorvekLauncherCModPackage, license, 3428);
AT(MorvekLauncherCModPackage, source_name, 3492);
AT(MorvekLauncherCModPackage, source_url, 3620);
AT(MorvekLauncherCModPackage, notice, 3876);
AT(MorvekLauncherCModPackage, enabled, 4132);
AT(MorvekLauncherCModPackage, option_count, 4136);
AT(MorvekLauncherCModPackage, removable, 4140);
AT(MorvekLauncherCModPackage, notice_flag, 4144);

SIZE(MorvekLauncherCModVersion, 40);
AT(MorvekLauncherCModVersion, selected, 32);
AT(MorvekLauncherCModVersion, removable, 36);

SIZE(MorvekLauncherCModOption, 1128);
AT(MorvekLauncherCModOption, label, 96);
AT(MorvekLauncherCModOption, description, 224);
AT(MorvekLauncherCModOption, group, 736);
AT(MorvekLauncherCModOption, value, 832);
AT(MorvekLauncherCModOption, default_value, 960);
AT(MorvekLauncherCModOption, type, 1088);
/* The field before starts at 1088, yet this one is at 1096 and not 1092: it is 8 bytes wide and
   must be 8-byte aligned, which leaves 4 bytes of padding. */
AT(MorvekLauncherCModOption, min, 1096);
AT(MorvekLauncherCModOption, max, 1104);
AT(MorvekLauncherCModOption, step, 1112);
AT(MorvekLauncherCModOption, choice_count, 1120);
AT(MorvekLauncherCModOption, disabled, 1124);

SIZE(MorvekLauncherCModChoice, 256);
AT(MorvekLauncherCModChoice, label, 128);

/* Eight 4-byte fields close the record, from 4388 to 4420, so one more at the end would change the
   size even though every offset still held. */
SIZE(MorvekLauncherCModFeature, 4420);
AT(MorvekLauncherCModFeature, package_id, 96);
AT(MorvekLauncherCModFeature, package_version, 192);
AT(MorvekLauncherCModFeature, package_name, 224);
AT(MorvekLauncherCModFeature, name, 352);
AT(MorvekLauncherCModFeature, author, 480);
/* The same 2560 bytes of links as in the package record, here from 576 to 3136. */
AT(MorvekLauncherCModFeature, author_links, 576);
AT(MorvekLauncherCModFeature, author_link_count, 3136);
AT(MorvekLauncherCModFeature, description, 3140);
AT(MorvekLauncherCModFeature, source_name, 3652);
AT(MorvekLauncherCModFeature, source_url, 3780);
AT(MorvekLauncherCModFeature, group, 4036);
AT(MorvekLauncherCModFeature, diagnostic, 4132);
AT(MorvekLauncherCModFeature, enabled, 4388);
AT(MorvekLauncherCModFeature, option_count, 4392);
AT(MorvekLauncherCModFeature, has_diagnostic, 4396);
AT(MorvekLauncherCModFeature, camera, 4400);
AT(MorvekLauncherCModFeature, hidden, 4404);
AT(MorvekLauncherCModFeature, channel, 4408);
AT(MorvekLauncherCModFeature, quick, 4412);
AT(MorvekLauncherCModFeature, vsync_off, 4416);

/* The first member has no line of its own; the 4 bytes before resource are its space. The last one
   runs from 804 to 900, which is 96 bytes. */
SIZE(MorvekLauncherCModDiagnostic, 900);
AT(MorvekLauncherCModDiagnostic, resource, 4);
AT(MorvekLauncherCModDiagnostic, message, 196);
AT(MorvekLauncherCModDiagnostic, related_package, 708);
AT(MorvekLauncherCModDiagnostic, related_feature, 804);

SIZE(MorvekLauncherCModResource, 2344);
AT(MorvekLauncherCModResource, label, 96);
AT(MorvekLauncherCModResource, description, 224);
/* The path has 1024 bytes, up to status at 1760. */
AT(MorvekLauncherCModResource, path, 736);
AT(MorvekLauncherCModResource, status, 1760);
AT(MorvekLauncherCModResource, file_patterns, 2016);
AT(MorvekLauncherCModResource, file_description, 2144);
AT(MorvekLauncherCModResource, required, 2272);
AT(MorvekLauncherCModResource, ready, 2276);
AT(MorvekLauncherCModResource, format, 2280);

/* The table is 34 words of 8 bytes; word 30 holds the two flags. */
#define WORD(field, n) AT(MorvekLauncherCModProvider, field, (n)*8)
/* 34 * 8 = 272 bytes. The function entries take 8 bytes each, so these checks hold only where
   pointers are 64 bits wide. */
SIZE(MorvekLauncherCModProvider, 34 * 8);
/* Both sides find an entry by its position, so inserting or reordering one would make a caller
   reach the wrong function. A new entry belongs after the last word, with the size raised to
   match. */
WORD(context, 0);
WORD(package_count, 1);
WORD(package_get, 2);
WORD(option_get, 3);
WORD(choice_get, 4);
WORD(version_count, 5);
WORD(version_get, 6);
WORD(install, 7);
WORD(remove, 8);
WORD(enable, 9);
WORD(select, 10);
WORD(set_option, 11);
WORD(commit, 12);
WORD(error, 13);
WORD(feature_count, 14);
WORD(feature_get, 15);
WORD(feature_option_get, 16);
WORD(feature_choice_get, 17);
WORD(feature_enable, 18);
WORD(feature_set_option, 19);
WORD(diagnostic_count, 20);
WORD(diagnostic_get, 21);
WORD(package_extension, 22);
WORD(package_file_type, 23);
WORD(commit_netplay, 24);
WORD(feature_resource_count, 25);
WORD(feature_resource_get, 26);
WORD(feature_resource_set_path, 27);
WORD(load_failure_count, 28);
WORD(load_failure_get, 29);
/* The two flags are 4 bytes each, at 240 and 244, so together they fill one word and prepare still
   starts at 248. */
WORD(hide_hidden, 30);
AT(MorvekLauncherCModProvider, prepare_enabled, 30 * 8 + 4);
WORD(prepare, 31);
WORD(prepare_key, 32);
/* The last word starts at 33 * 8 = 264 and ends at 272, the size checked above, so nothing follows
   it. */
WORD(feature_set_quick, 33);

#endif

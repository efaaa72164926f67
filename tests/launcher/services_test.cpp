// The launcher's text lookup.
#include <gtest/gtest.h>

#include "launcher_services.h"

// Lookup hands back the key pointer itself, not a copy, and turns a null key into an empty string.
TEST(LauncherTexts, LookupIsTheEnglishTextAndNeverNull) {
    const char *key = "Play";
    EXPECT_EQ(launcher_i18n_text(key), key);
    ASSERT_NE(launcher_i18n_text(nullptr), nullptr);
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
    EXPECT_STREQ(launcher_i18n_language(), "en");
}

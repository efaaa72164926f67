// The model's once-per-process warning about a text encoding other than UTF-8. It has a binary of
// its own, since only the first initialisation in a process may print it.
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

#include "launcher_model.h"

TEST(ModelCodeset, ANonUtf8ProcessIsWarnedOnce) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    auto m = std::make_unique<LauncherModel>();
    testing::internal::CaptureStderr();
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[launcher] process codeset is ANSI_X3.4-1968, not UTF-8; paths with non-ASCII characters may "
              "not open\n");
}

/*
 * Checks the fixed start-up settings of the desktop shell: names, window size, start address,
 * version and icon pixels. It also checks the version parser on its own, which accepts exactly
 * three plain numbers and throws on anything else.
 */
#include "shell/app_config.h"

#include <gtest/gtest.h>

#include <stdexcept>

using quorvane::shell::build_app_config;
using quorvane::shell::parse_semantic_version;

TEST(AppConfig, TheConfiguredWindowAndIdentity) {
  const auto config = build_app_config();
  EXPECT_EQ(config.product_name, "Quorvane AI");
  EXPECT_EQ(config.identifier, "com.quorvane.node");
  EXPECT_EQ(config.main_window.label, "main");
  EXPECT_EQ(config.main_window.title, "Quorvane AI \xE2\x80\x94 Sovereign Node & Personal Assistant");
  EXPECT_EQ(config.main_window.width, 1280);
  EXPECT_EQ(config.main_window.height, 850);
  EXPECT_EQ(config.main_window.min_width, 960);
  EXPECT_EQ(config.main_window.min_height, 640);
  EXPECT_TRUE(config.main_window.centered);
  EXPECT_EQ(quorvane::shell::app_start_uri(config.main_window), "quorvane://app/index.html");
  EXPECT_EQ(config.version.major, 1u);
  EXPECT_EQ(config.version.minor, 0u);
  EXPECT_EQ(config.version.patch, 6u);
}

TEST(AppConfig, TheIconIsAnOpaqueWhiteOnBlackMonogram) {
  const auto icon = build_app_config().default_window_icon;
  ASSERT_EQ(icon.size(), 4096u);
  size_t white = 0;
  // Each pixel takes four bytes with alpha last, so 4096 bytes make 1024 pixels. The white count
  // must stay above 50 and below half of them, which rules out a blank or an inverted icon.
  for (size_t at = 0; at < icon.size(); at += 4) {
    EXPECT_EQ(icon[at + 3], 255);
    EXPECT_TRUE(icon[at] == icon[at + 1] && icon[at] == icon[at + 2] && (icon[at] == 0 || icon[at] == 255));
    if (icon[at] == 255) ++white;
  }
  EXPECT_GT(white, 50u);
  EXPECT_LT(white, 512u);
}

TEST(AppConfig, VersionsThatDoNotParseStopTheStart) {
  // Covers a missing and an extra part, a leading zero, a letter, empty text, an empty part and a
  // sign.
  for (const char* bad : {"1.0", "1.0.6.7", "01.0.6", "1.0.x", "", "1..6", "-1.0.6"}) {
    EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << bad;
  }
  const auto parsed = parse_semantic_version("10.20.30");
  EXPECT_EQ(parsed.minor, 20u);
}

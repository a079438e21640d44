/*
 * Checks where fit_window places a window of 1280 by 850, with a minimum of 960 by 640, in work
 * areas of different sizes and origins.
 */
#include "shell/window_fit.h"

#include <gtest/gtest.h>

using quorvane::shell::fit_window;
using quorvane::shell::ScreenArea;

TEST(WindowFit, TheWindowFitsTheWorkAreaAndKeepsItsMinimum) {
  // Spare room is halved on each axis and added to the area's origin: (1920 - 1280) / 2 = 320, and
  // on the second monitor 1920 + (1366 - 1280) / 2 = 1963. An area below the minimum is overrun to
  // the right and bottom, never to the left or top.
  const struct {
    const char* screen;
    ScreenArea work_area;
    ScreenArea placed;
  } cases[] = {
      {"large: the configured size, centred", {0, 0, 1920, 1080}, {320, 115, 1280, 850}},
      {"800 pixels high: as high as the screen", {0, 0, 1280, 800}, {0, 0, 1280, 800}},
      {"a panel at the top and a dock on the left", {64, 32, 1216, 768}, {64, 32, 1216, 768}},
      {"a second monitor to the right", {1920, 0, 1366, 768}, {1963, 0, 1280, 768}},
      {"exactly the configured size", {0, 0, 1280, 850}, {0, 0, 1280, 850}},
      {"smaller than the minimum: the minimum, from the top left", {10, 20, 800, 600}, {10, 20, 960, 640}},
      {"narrow but tall", {0, 0, 1000, 1200}, {0, 175, 1000, 850}},
  };
  for (const auto& entry : cases) {
    const ScreenArea placed = fit_window({1280, 850}, {960, 640}, entry.work_area);
    EXPECT_EQ(placed.x, entry.placed.x) << entry.screen;
    EXPECT_EQ(placed.y, entry.placed.y) << entry.screen;
    EXPECT_EQ(placed.width, entry.placed.width) << entry.screen;
    EXPECT_EQ(placed.height, entry.placed.height) << entry.screen;
  }
}

#include "shell/window_fit.h"

#include <algorithm>

namespace quorvane::shell {
namespace {

// One axis: the length, and its start centred in the area (or at the area's start when it overflows).
void fit_axis(int wanted, int minimum, int area_start, int area_length, int& start, int& length) {
  length = std::max(std::min(wanted, area_length), minimum);
  start = area_start + std::max(0, (area_length - length) / 2);
}

}  // namespace

ScreenArea fit_window(WindowSize wanted, WindowSize minimum, ScreenArea work_area) {
  ScreenArea placed;
  fit_axis(wanted.width, minimum.width, work_area.x, work_area.width, placed.x, placed.width);
  fit_axis(wanted.height, minimum.height, work_area.y, work_area.height, placed.y, placed.height);
  return placed;
}

}  // namespace quorvane::shell

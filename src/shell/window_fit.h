#pragma once
// Where a new window opens: its wanted size cut down to the work area of its monitor (the screen less
// panels and docks), never below its minimum size, and centred in that area. A window whose minimum
// does not fit keeps its top left corner in the area, so its title bar stays within reach.
namespace quorvane::shell {

struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

ScreenArea fit_window(WindowSize wanted, WindowSize minimum, ScreenArea work_area);

}  // namespace quorvane::shell

#pragma once
// The desktop process from entry to exit.
namespace quorvane::shell {

// Builds the application context on an 8 MiB-stack thread (status 101 when that fails), opens the
// window "main" with the page, builds the tray and runs the GTK loop until the last window closes or
// the tray's quit item is chosen. "--automation" lets WebKitWebDriver drive the views.
int run(int argc, char** argv);

}  // namespace quorvane::shell

#pragma once
#include <string>

namespace quorvane {

// The operating system's text for an error number, as the page sees it:
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// os_error_text(errno)
std::string last_os_error_text();

}  // namespace quorvane

// A message box for programs without a window of their own.
#pragma once

#include <string>

namespace olvara::platform {

// Shows `text` in a message box with an information icon and an OK button and
// returns when it is closed: true. False, with nothing shown, where no box can
// be shown: the program runs without a visible window station (a service, a
// task without a logged-on user), the box could not be created, or not on
// Windows. The caller then tells the user another way.
bool show_information_box(const std::string& title, const std::string& text);

}  // namespace olvara::platform

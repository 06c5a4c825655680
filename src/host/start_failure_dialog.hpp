#pragma once
// What a user who started the program from the desktop sees when the window application
// cannot start: no terminal shows the error line there, so the failure is shown in a dialog.

#include <string_view>

namespace zarvelon::host {

inline constexpr std::string_view start_failure_title = "זרוולון לא נפתח";
inline constexpr std::string_view start_failure_close = "סגור";

// Shows `text` under the title in a message dialog with one button, and returns once the user
// has closed it (the button, Escape or the window manager). GTK must be initialised.
void show_start_failure(std::string_view text);

}  // namespace zarvelon::host

// Entry of the log assistant: the start-up log, the forced showing of the
// window and the program's main.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace olvara::assistant {

inline constexpr const char* STARTUP_LOG_NAME = "olvara_log_assistant_startup.log";

// The start-up log: STARTUP_LOG_NAME in the base folder (core::app_base_dir),
// unless set_startup_log_path() named another file (tests; nothing restores
// the default).
std::filesystem::path startup_log_path();
void set_startup_log_path(std::optional<std::filesystem::path> path);

// Appends "<local ISO time> <message>" and CR LF to the start-up log; line
// breaks inside the message become CR LF as well. Never fails: a log that
// cannot be written is passed over.
void startup_log(const std::string& message);

// Brings the window to the front: normal state, shown, laid out, raised and
// focused; on Windows also ShowWindow(SW_RESTORE) and SetForegroundWindow on
// its native frame. Logs one "window id=… frame=… state=… mapped=… viewable=…
// geometry=WxH+X+Y" line, or "force_show_window failed: …". Never fails.
void force_show_window(QWidget& window);

// The whole program (arguments without the program name): reads the start
// values, shows the window and runs the event loop until it closes. Returns 0;
// 0 or 2 after help, version and usage errors (printed, no window); 1 when the
// start failed (after the message box "Start fehlgeschlagen:").
int main(const std::vector<std::string>& arguments);

}  // namespace olvara::assistant

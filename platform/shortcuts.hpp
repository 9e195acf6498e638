// Shell shortcuts (.lnk files), made through the COM automation object
// WScript.Shell on Windows. Other systems have no such shortcuts.
#pragma once

#include <filesystem>
#include <string>

namespace olvara::platform {

struct ShellShortcut {
  std::filesystem::path file;  // the .lnk file to create or replace
  std::string target;          // program or document the shortcut starts
  std::string arguments;       // set only when not empty, as every text below
  std::string working_dir;
  std::string icon;  // file holding the icon; its first icon is used
  std::string description;
};

// Creates the shortcut with a normal window (window style 1). Its folder must
// exist. Fails with OsError when WScript.Shell cannot be created or refuses a
// step (and always outside Windows); a shortcut file may then be left
// unfinished or missing.
void create_shell_shortcut(const ShellShortcut& shortcut);

}  // namespace olvara::platform

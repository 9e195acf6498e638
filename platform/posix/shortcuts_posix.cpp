// POSIX implementation of platform/shortcuts.hpp: there are no shell
// shortcuts here, so creating one always fails.
#include "core/error.hpp"
#include "platform/shortcuts.hpp"

namespace olvara::platform {

void create_shell_shortcut(const ShellShortcut& shortcut) {
  throw OsError("Verknuepfung " + shortcut.file.string() +
                " nicht anlegbar: Verknuepfungen gibt es nur unter Windows");
}

}  // namespace olvara::platform

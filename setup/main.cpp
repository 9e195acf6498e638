// OlvaraLogsSetup: read the command line, install or uninstall.
#include "platform/console.hpp"
#include "platform/system.hpp"
#include "setup/setup.hpp"

#ifdef _WIN32
#include <windows.h>
// A program without a console window of its own (message boxes only).
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  olvara::platform::attach_parent_console();
  return olvara::setup::main(olvara::platform::program_arguments(0, nullptr));
}
#else
int main(int argc, char** argv) {
  return olvara::setup::main(olvara::platform::program_arguments(argc, argv));
}
#endif

// OlvaraLogAssistent: read the command line, show the window. On Windows a
// window program without a console; Qt's entry point calls main() there.
// Started from a console, its help and usage errors are written there.
#include "assistant/entry.hpp"
#include "platform/console.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
  olvara::platform::attach_parent_console();
  std::vector<std::string> arguments = olvara::platform::program_arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's own name
  return olvara::assistant::main(arguments);
}

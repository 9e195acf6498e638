// OlvaraLogAssistent: read the command line, show the window. On Windows a
// window program without a console; Qt's entry point calls main() there.
#include "assistant/entry.hpp"
#include "platform/system.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments = olvara::platform::program_arguments(argc, argv);
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program's own name
  return olvara::assistant::main(arguments);
}

#include "batch/entry.hpp"

#include <cstdio>

#include "batch/debug_port.hpp"
#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "core/cli.hpp"
#include "core/defaults.hpp"
#include "core/error.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

fs::path absolute_resolved(const std::string& value) {
  fs::path p = platform::path_from_utf8(value);
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) return p;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  return ec ? absolute : resolved;
}

void print_to(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

fs::path default_root() { return core::app_base_dir(); }

ParsedCommandLine parse_batch_command_line(const std::vector<std::string>& args,
                                           const std::string& program_name) {
  core::CommandLineReader reader(program_name, BATCH_DESCRIPTION);
  reader.add_value("--port", {}, true);
  reader.add_value("--root");
  reader.add_value("--chrome-path");
  reader.add_value("--browser-profile");
  reader.add_value("--login-url");
  reader.add_value("--log-file");
  reader.add_flag("--diagnose", "prueft OLVARA-Erkennung ohne Logdateien herunterzuladen");
  reader.add_flag("--scheduled-task",
                  "markiert den Lauf als Windows-Aufgabenlauf fuer die Morgenlauf-Pruefung");

  // Defaults are taken before the command line is read.
  BatchOptions options;
  options.root = DEFAULT_ROOT.empty() ? default_root() : DEFAULT_ROOT;
  options.chrome_path = core::default_chrome_path();
  options.browser_profile = core::default_browser_profile_dir();
  options.login_url = std::string(core::DEFAULT_LOGIN_URL);

  auto parsed = reader.parse(args);
  ParsedCommandLine result;
  if (parsed.exit_code) {
    result.exit_code = *parsed.exit_code;
    result.message = parsed.message;
    return result;
  }
  if (auto port = parsed.value("port")) {
    long long value = *core::parse_whole_number(*port);
    if (value < 1 || value > 65535) {
      result.exit_code = 2;
      result.message = reader.usage() + program_name + ": error: argument --port: port out of range: '" +
                       *port + "'\n";
      return result;
    }
    options.port = static_cast<int>(value);
  }
  options.root = absolute_resolved(parsed.value("root").value_or(platform::path_to_utf8(options.root)));
  if (auto v = parsed.value("chrome-path")) options.chrome_path = absolute_resolved(*v);
  if (auto v = parsed.value("browser-profile")) options.browser_profile = absolute_resolved(*v);
  if (auto v = parsed.value("login-url")) options.login_url = *v;
  if (auto v = parsed.value("log-file")) options.log_file = absolute_resolved(*v);
  options.diagnose = parsed.flag("diagnose");
  options.scheduled_task = parsed.flag("scheduled-task");
  result.options = std::move(options);
  return result;
}

int main(const std::vector<std::string>& args) {
  if (DEFAULT_ROOT.empty()) DEFAULT_ROOT = default_root();
  std::string program = args.empty() ? "OlvaraLogBatch"
                                     : platform::path_to_utf8(platform::path_from_utf8(args[0]).stem());
  ParsedCommandLine parsed = parse_batch_command_line(
      std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()), program);
  if (!parsed.options) {
    if (CONSOLE_OUTPUT) {
      print_to(parsed.exit_code == 0 ? stdout : stderr, parsed.message);
    } else {
      platform::show_message(program, parsed.message, parsed.exit_code != 0);
    }
    return parsed.exit_code;
  }
  const BatchOptions& options = *parsed.options;

  LOG_PATH = options.log_file ? *options.log_file : options.root / RUN_LOG_FILE_NAME;
  empty_run_log(LOG_PATH);

  int port = 0;
  try {
    port = choose_debug_port(options.port);
  } catch (const std::exception& e) {
    print_to(stderr, std::string(e.what()) + "\n");
    return 1;
  }
  health_set("debug_port", std::int64_t{port});

  log("Der Download-Lauf ist in diesem Stand noch nicht verfuegbar (Debug-Port " +
      std::to_string(port) + ").");
  return 1;
}

}  // namespace olvara::batch

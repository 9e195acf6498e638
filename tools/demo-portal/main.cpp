// olvara-demo-portal: serves the demo portal until SIGTERM or SIGINT.
//
//   olvara-demo-portal [--port N] [--scenario FILE]
//
// The first line of standard output is the base address, e.g.
// "http://127.0.0.1:41234". Exit codes: 0 after a stop signal, 1 when the
// scenario cannot be loaded or the port cannot be opened, 2 on a usage error.
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/cli.hpp"
#include "core/error.hpp"
#include "platform/system.hpp"
#include "portal.hpp"

namespace {

volatile std::sig_atomic_t g_stop_requested = 0;

extern "C" void on_stop_signal(int) { g_stop_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = olvara::platform::program_arguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());

  olvara::core::CommandLineReader reader(
      "olvara-demo-portal",
      "Lokales Demo-Kundencenter auf 127.0.0.1. Die erste Zeile der Standardausgabe ist die "
      "Basisadresse.");
  reader.add_value("--port", "Port auf 127.0.0.1; 0 (Standard) waehlt einen freien Port", true);
  reader.add_value("--scenario", "Szenario als JSON-Datei; ohne Angabe das eingebaute");
  const auto options = reader.parse(args);
  if (options.exit_code) {
    (*options.exit_code == 0 ? std::cout : std::cerr) << options.message;
    return *options.exit_code;
  }
  long long port = 0;
  if (const auto text = options.value("port")) port = *olvara::core::parse_whole_number(*text);
  if (port < 0 || port > 65535) {
    std::cerr << reader.usage() << "olvara-demo-portal: error: argument --port: " << port
              << " liegt nicht zwischen 0 und 65535\n";
    return 2;
  }
  const std::optional<std::string> scenario_file = options.value("scenario");

  try {
    olvara::demo_portal::Scenario scenario =
        scenario_file
            ? olvara::demo_portal::load_scenario(olvara::platform::path_from_utf8(*scenario_file))
            : olvara::demo_portal::default_scenario();
    olvara::demo_portal::DemoPortal portal(std::move(scenario));

    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    portal.start(static_cast<int>(port));
    std::cout << portal.base_url() << std::endl;  // flushed: callers wait for this line
    std::cerr << "Demo-Portal \"" << portal.scenario().name << "\" mit "
              << portal.scenario().packages.size() << " Paketen, Loginseite " << portal.login_url()
              << "\n";

    while (!g_stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    portal.stop();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "olvara-demo-portal: " << olvara::error_text(error) << "\n";
    return 1;
  }
}

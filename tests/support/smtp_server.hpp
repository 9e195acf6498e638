// A real SMTP server for the tests: Debian's python3-aiosmtpd, started by
// tests/support/smtp_server.py in a process of its own on 127.0.0.1, with
// STARTTLS (or TLS from the start), AUTH and refused recipients as asked. And
// the certificates it needs, made by the openssl command.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/file_tree.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "tests/support/files.hpp"

namespace olvara::test {

// A CA and a server certificate for "localhost" and 127.0.0.1 signed by it,
// plus a second CA that signed nothing here.
struct TestCertificates {
  std::filesystem::path ca;        // PEM of the CA that signed the server
  std::filesystem::path other_ca;  // PEM of an unrelated CA
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

inline void run_openssl(std::vector<std::string> args, const std::filesystem::path& folder) {
  args.insert(args.begin(), "openssl");
  platform::ProcessOptions options;
  options.working_dir = folder;
  auto run = platform::run_and_capture(args, platform::Seconds(60), options);
  if (run.exit_code != 0) throw RuntimeError("openssl failed: " + run.output);
}

inline TestCertificates make_test_certificates(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  for (const char* name : {"ca", "other-ca"}) {
    run_openssl(with({"req", "-x509", "-days", "2", "-subj", std::string("/CN=OLVARA Test ") + name,
                      "-keyout", std::string(name) + ".key", "-out", std::string(name) + ".pem"},
                     key),
                folder);
  }
  write_file(folder / "server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  run_openssl(
      with({"req", "-subj", "/CN=localhost", "-keyout", "server.key", "-out", "server.csr"}, key),
      folder);
  run_openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
               "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem"},
              folder);
  return {folder / "ca.pem", folder / "other-ca.pem", folder / "server.pem", folder / "server.key"};
}

class SmtpServer {
 public:
  struct Options {
    std::optional<TestCertificates> tls;  // STARTTLS with the server certificate
    bool implicit_tls = false;            // TLS from the first byte instead
    std::string login;                    // "user:password": AUTH required
    std::vector<std::string> refuse;      // recipients answered with 550
    std::vector<std::string> defer;       // recipients answered with 450 the first time
    double hold_quit_seconds = 0;         // QUIT answered only after this long
  };

  SmtpServer(const std::filesystem::path& folder, const Options& options) : folder_(folder) {
    std::filesystem::create_directories(folder_ / "mail");
    std::vector<std::string> args = {OLVARA_SYSTEM_PYTHON, OLVARA_SMTP_SERVER_SCRIPT,
                                     (folder_ / "port").string(), (folder_ / "mail").string()};
    if (options.tls) {
      args.insert(args.end(), {"--cert", options.tls->server_cert.string(), "--key",
                               options.tls->server_key.string()});
    }
    if (options.implicit_tls) args.push_back("--implicit-tls");
    if (!options.login.empty()) args.insert(args.end(), {"--login", options.login});
    for (const auto& address : options.refuse) args.insert(args.end(), {"--refuse", address});
    for (const auto& address : options.defer) args.insert(args.end(), {"--defer", address});
    if (options.hold_quit_seconds > 0) {
      args.insert(args.end(), {"--hold-quit", std::to_string(options.hold_quit_seconds)});
    }
    platform::ProcessOptions process_options;
    process_options.output_file = folder_ / "server.log";
    process_ = platform::start_process(args, process_options);
    for (int i = 0; i < 300 && !std::filesystem::exists(folder_ / "port"); ++i) {
      if (!process_.running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!std::filesystem::exists(folder_ / "port")) {
      process_.kill();
      throw RuntimeError("SMTP server did not start: " + read_file(folder_ / "server.log"));
    }
    port_ = std::stoi(read_file(folder_ / "port"));
  }
  ~SmtpServer() {
    process_.terminate();
    if (!process_.wait_for(platform::Seconds(10))) process_.kill();
  }
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int port() const { return port_; }

  struct Received {
    std::string data;  // the message as received
    Json envelope;     // mail_from, rcpt_tos, authenticated, tls
  };
  // The messages received so far, in order.
  std::vector<Received> messages() const {
    std::vector<Received> found;
    for (int n = 1;; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "%03d", n);
      const auto base = folder_ / "mail" / name;
      if (!std::filesystem::exists(base.string() + ".eml")) break;
      found.push_back(
          {read_file(base.string() + ".eml"), Json::parse(read_file(base.string() + ".json"))});
    }
    return found;
  }
  std::string log() const { return read_file(folder_ / "server.log"); }
  // Whether the server wrote the marker `name` into its mail folder
  // ("quit-received", "quit-answered").
  bool marked(const std::string& name) const {
    return std::filesystem::exists(folder_ / "mail" / name);
  }

 private:
  std::filesystem::path folder_;
  platform::Process process_;
  int port_ = 0;
};

}  // namespace olvara::test

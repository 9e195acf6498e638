// The demo portal: a local stand-in of the OLVARA customer portal.
//
// It serves the login page, the package list, the package pages, the
// statistics pages and the log-file download page on 127.0.0.1, driven by a
// scenario (packages, login, page behaviours), and records what it served so
// that tests can check what a client really sent. The program
// olvara-demo-portal is a thin front end; tests run DemoPortal in-process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace olvara::demo_portal {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------
// Scenario

// When the consent overlay ("Alle akzeptieren") is shown.
enum class ConsentOverlay {
  None,         // never
  FirstPage,    // on every page until it is answered once (remembered by cookie)
  EveryPage,    // on every page load, answered or not
  Reappearing,  // on every page load, and it comes back shortly after each click
};

// What the log-file form answers with a valid session.
enum class DownloadAnswer {
  Gzip,       // the gzip log, application/gzip with Content-Disposition
  Html,       // an HTML page ("no log files") with status 200
  Empty,      // status 200, application/gzip, no body
  Status,     // an HTML error page with the package's download_status
  Redirect,   // 302 to a download address that then answers with the gzip log
  Truncated,  // the gzip log's headers with its full Content-Length, then half
              // of the body, then the connection is closed
};

struct PackageSpec {
  std::vector<std::string> name_lines;  // first line begins with OLVARA
  std::string order_number;             // may be empty: then no order line
  std::string cid;                      // the portal's id of the package (query key cID)
  std::vector<std::string> domains;
  bool statistics = true;   // "Statistik anzeigen" offered
  std::string period_from;  // shown in the form as given (normally dd.mm.yyyy)
  std::string period_to;
  std::optional<std::string> log_text;  // uncompressed log, when known
  std::string log_gzip;                 // the bytes served for a download
  DownloadAnswer download = DownloadAnswer::Gzip;
  int download_status = 500;  // for DownloadAnswer::Status

  // The name lines joined with one blank.
  std::string name() const;
  // "access_log_YYYYMMDD-YYYYMMDD.gz" when both period dates are dd.mm.yyyy,
  // else "access_log.gz".
  std::string download_file_name() const;
};

// Extra wait before a page is answered, per page kind (milliseconds).
struct PageDelays {
  int login = 0;         // GET and POST /login
  int package_list = 0;  // node kds_CustomerEntryPage
  int package = 0;       // a package page
  int statistic = 0;     // node kds_Statistic
  int logfiles = 0;      // node LogfileDownload2
  int download = 0;      // the form's answer
};

// Fields filled in by a script shortly after the login page loaded, as a
// browser profile with saved passwords does.
struct LoginPrefill {
  std::string identity;
  std::string password;
  int delay_ms = 600;
};

struct Scenario {
  std::string name;
  std::string identity;         // user name, compared ignoring ASCII letter case
  std::string customer_number;  // accepted instead of the user name; may be empty
  std::string password;         // compared exactly
  std::optional<LoginPrefill> prefill;
  ConsentOverlay consent = ConsentOverlay::None;
  bool scroll_container = false;  // package list inside its own scroll box
  bool lazy_rows = false;         // only rows near the visible part of that box exist
  PageDelays delays;
  int session_idle_timeout_s = 0;             // 0: sessions never expire by themselves
  std::string download_form_method = "POST";  // "POST" or "GET"
  std::vector<PackageSpec> packages;
};

// Reads a scenario from its JSON form (see README.md). Fails with ValueError
// naming the member when the scenario is malformed (wrong types, unknown
// enumeration values, duplicate or reserved cIDs, invalid base64 or gzip data
// that is not gzip).
Scenario parse_scenario(const Json& document);
// Reads a scenario file: OsError when it cannot be read, JsonError when it is
// no JSON, ValueError as parse_scenario.
Scenario load_scenario(const std::filesystem::path& file);
// The built-in scenario (scenarios/default.json, compiled in).
Scenario default_scenario();

// gzip (RFC 1952) of the bytes at the best compression, with no file name
// and a zero time stamp, so equal input gives equal output.
std::string gzip_compress(std::string_view bytes);

// ---------------------------------------------------------------------------
// Record of what was served

struct RecordedRequest {
  std::string method;
  std::string path;
  Pairs query;    // decoded, in the order sent
  Pairs form;     // decoded form body of a POST; fields named "password" are left out
  Pairs cookies;  // as received in the Cookie header, in order
  Pairs headers;  // every request header except Cookie
  int status = 0;
};

struct RecordedDownload {
  std::string cid;           // as sent; empty when the request named none
  std::string order_number;  // of the package found, else empty
  // "gzip", "html", "empty", "status", "redirect", "truncated" (the scenario's answer),
  // "no_session" (no valid session cookie) or "unknown_package".
  std::string answer;
  int status = 0;
  std::string content_type;
  std::string file_name;  // from Content-Disposition, empty when none
  std::string location;   // of a redirect, empty otherwise
  std::string body;       // the bytes served
  Pairs fields;           // the form fields received (query and body), in order
};

struct RecordedLogin {
  std::string identity;  // as sent, the password is never recorded
  bool accepted = false;
};

struct PortalRecord {
  std::vector<RecordedRequest> requests;
  std::vector<RecordedDownload> downloads;
  std::vector<RecordedLogin> logins;

  // The form served at GET /__demo/record: bodies as base64 with size and
  // SHA-256 (lower-case hex).
  Json to_json() const;
};

// ---------------------------------------------------------------------------
// The server

class DemoPortal {
 public:
  explicit DemoPortal(Scenario scenario);
  ~DemoPortal();  // stops the server
  DemoPortal(const DemoPortal&) = delete;
  DemoPortal& operator=(const DemoPortal&) = delete;

  // Listens on 127.0.0.1 at the port (0: a free one) and serves in background
  // threads. Fails with OsError when the port cannot be bound, RuntimeError
  // when already started.
  void start(int port = 0);
  // Stops serving and waits for the server thread; harmless when not running.
  void stop();

  int port() const;
  std::string base_url() const;   // "http://127.0.0.1:PORT"
  std::string login_url() const;  // base_url() + "/login"

  const Scenario& scenario() const;
  PortalRecord record() const;  // a copy, taken under the lock
  void reset_record();
  // Ends every session: the next page request shows "Sitzung beendet".
  void expire_sessions();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace olvara::demo_portal

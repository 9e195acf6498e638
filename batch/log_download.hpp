// Log file download: the batch reads the download form of a package's
// log-file page, takes the browser's cookies through the DevTools protocol,
// repeats the form's submission with its own HTTP client and stores the
// answer in the package's folder.
//
// Cookies follow the browser's own rule: the page's cookies go only to the
// page's origin (scheme, host, port). A request to any other origin, the
// form's action or a redirect target, carries only the cookies the browser
// holds for that address. Cookie values are never logged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace olvara::batch {

// The download request's time-out, in seconds, and the most redirects followed.
inline constexpr long DOWNLOAD_TIMEOUT_SECONDS = 60;
inline constexpr int DOWNLOAD_MAX_REDIRECTS = 10;

// The default and the accepted shape of a log file name.
inline constexpr std::string_view DEFAULT_LOG_FILENAME = "access_log.gz";
inline constexpr std::string_view LOG_FILENAME_PATTERN = "^[A-Za-z0-9._ -]+\\.gz$";

// The download form as the page would submit it. Empty (no action) when the
// page has no download control or the control has no form.
struct DownloadForm {
  std::string action;  // resolved submission address; the page's address when the form names none
  std::string method;  // upper case, "GET" when the form names none
  std::string url;     // the page's address
  std::vector<std::pair<std::string, std::string>> fields;  // name and value, in order
  bool empty() const { return action.empty(); }
};

// "access_log_{from}-{to}.gz" from the first two day.month.year values of the
// page's inputs, else "access_log.gz"; also "access_log.gz" for any answer
// that is not an acceptable name. Evaluation errors pass through.
std::string suggested_log_filename(int port);

// Reads the form around the "Logfile Download" control (counted in
// RUN_HEALTH download_form_count when it has an action). Fails with JsonError
// when the page answers no JSON.
DownloadForm download_form(int port);

// "name=value; ..." of the cookies the browser holds for `page_address`, in
// the browser's order, skipping nameless ones; "" when there are none.
// Page command errors pass through.
std::string chrome_cookie_header(int port, const std::string& page_address);

// Submits the page's download form and writes the answer to unique_target(target):
//   GET:   the action with its own query pairs followed by the fields
//   other: POST of the form-encoded fields to the action
// with Cookie, User-Agent "Mozilla/5.0", Referer (the page), identity
// encoding, redirects followed, certificate checks on, 60 s. The file is
// written (through a temporary file in the same folder) only after every
// check passed, so a failure leaves no file behind. Returns the path written.
// Fails with RuntimeError "Download-Formular nicht gefunden.", "Download-Antwort
// war leer.", "Download lieferte HTML statt Logdatei.", OsError for an HTTP
// status outside 200-299 or a network failure, TimeoutError after 60 s, and
// with the errors of the cookie command and of writing the file.
std::filesystem::path direct_download(int port, const std::filesystem::path& target);

// `path` when it does not exist; else "{stem} ({n}){suffix}" for the first
// free n of 1..999; else "{stem}-{unix seconds}{suffix}".
//   access_log.gz with access_log.gz, access_log (1).gz present -> access_log (2).gz
std::filesystem::path unique_target(const std::filesystem::path& path);

// Whether two addresses have the same origin: scheme, host and port (the
// scheme's default port when none is given), compared without letter case.
// Addresses that cannot be parsed have no origin in common with anything.
bool same_origin(const std::string& a, const std::string& b);

}  // namespace olvara::batch

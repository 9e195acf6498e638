/*
 * Repeats a web page's download form as an HTTP request of its own and stores the answer as a
 * file. direct_download drives the work: the form read from the browser becomes one request, which
 * perform sends once per redirect hop, with cookies chosen for each hop by same_origin. Status,
 * body and content type are checked in memory before a free file name is picked and anything is
 * written. One deadline, set before the first hop, is shared by the whole chain.
 */
#include "batch/log_download.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "batch/browser_commands.hpp"
#include "batch/page_scripts.hpp"
#include "batch/run_health.hpp"
#include "batch/url_form.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/portal.hpp"
#include "core/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Only this much of an answer is searched for an HTML document's start.
constexpr std::size_t HTML_SNIFF_BYTES = 512;

// Concurrent first calls wait for a single curl_global_init. If the lambda throws, the flag stays
// unset, so the next request tries the initialisation again.
void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      throw OsError(std::string("HTTP-Client nicht verfuegbar: ") + curl_easy_strerror(rc));
    }
  });
}

// This deleter and the two below let unique_ptr release libcurl's objects on early returns and
// exceptions too, with the function that fits each kind.
struct CurlDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// One request of the download, possibly one hop of a redirect chain.
struct HttpRequest {
  std::string url;
  bool post = false;
  std::string body;  // form-encoded fields of a POST
  // Chosen anew before each hop from that hop's address, so a redirect to another origin does not
  // carry the page's cookies along.
  std::string cookie;
  std::string referer;
};

// What perform brings back from one hop. The callbacks fill body and reason during the transfer;
// the other members are read from the handle afterwards.
struct HttpAnswer {
  long status = 0;
  std::string reason;        // reason phrase of the last status line, "" when none
  std::string content_type;  // "" when the answer named none
  std::string redirect_url;  // resolved Location of a redirect, "" when none
  std::string body;
};

// libcurl may call this many times for one answer, so the data is appended. The return value must
// equal the number of bytes offered, since a different one makes libcurl abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Keeps the reason phrase of the latest status line ("HTTP/1.1 404 Not Found").
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
  // The line comes without a terminating null, so its length has to be taken from size * count.
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto& reason = *static_cast<std::string*>(user);
    // One transfer can bring several status lines, for example an interim 100 before the final
    // one. Clearing here keeps an older phrase from surviving a later line that has none.
    reason.clear();
    const std::size_t code_start = line.find(' ');
    if (code_start != std::string_view::npos) {
      // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the phrase starts at 13.
      // Without a second space the reason stays empty.
      const std::size_t reason_start = line.find(' ', code_start + 1);
      if (reason_start != std::string_view::npos) {
        reason = core::text::trim(line.substr(reason_start + 1));
      }
    }
  }
  return size * count;
}

// Sends a single request and returns the answer whatever its HTTP status; only set-up, time and
// transport failures throw. Each call uses a new handle, so no option or cookie is carried over
// from the hop before.
HttpAnswer perform(const HttpRequest& request, Clock::time_point deadline) {
  ensure_curl_initialised();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw OsError("HTTP-Client nicht verfuegbar");
  CURL* h = curl.get();

  // What is left of the chain's deadline becomes this hop's limit: after 45 of 60 seconds, about
  // 15000 ms remain.
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Zero must not reach libcurl, which reads a CURLOPT_TIMEOUT_MS of 0 as no time limit.
  if (remaining <= 0) throw TimeoutError("Zeitueberschreitung beim Download");

  HttpAnswer answer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // Headers: an empty cookie is still sent as "Cookie:" (libcurl's "Cookie;"
  // form); no compression is asked for, so the body arrives as stored.
  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  // curl_slist_append returns the head of the list, which is the old pointer once the list has an
  // entry. Without release() before reset(), the list still in use would be freed. If appending
  // fails, the old list remains owned and is freed normally.
  auto add_header = [&headers](const std::string& header) {
    curl_slist* list = curl_slist_append(headers.get(), header.c_str());
    if (list == nullptr) throw OsError("HTTP-Client nicht verfuegbar");
    headers.release();
    headers.reset(list);
  };
  add_header(request.cookie.empty() ? "Cookie;" : "Cookie: " + request.cookie);
  add_header("Accept-Encoding: identity");
  if (request.post) add_header("Content-Type: application/x-www-form-urlencoded");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Redirects are followed by the caller, hop by hop, to choose each hop's cookies.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  // A form action or redirect target with another scheme, such as file, fails in curl_easy_perform
  // and ends as OsError.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // The first option checks the certificate chain, the second that the certificate was issued for
  // the requested host.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/5.0");
  curl_easy_setopt(h, CURLOPT_REFERER, request.referer.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer.reason);
  if (request.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy the data given to CURLOPT_POSTFIELDS, so request.body must stay
    // unchanged until the transfer ends. The explicit size spares libcurl from measuring the text
    // up to a null byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    // An expired limit gets its own error type. A status such as 404 does not come through here,
    // because libcurl counts it as a completed transfer.
    if (rc == CURLE_OPERATION_TIMEDOUT)
      throw TimeoutError("Zeitueberschreitung beim Download: " + detail);
    throw OsError("Download-Anfrage fehlgeschlagen: " + detail);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  // This string and the redirect address below belong to the handle, which is freed on return, so
  // both are copied. A null pointer means the answer had none.
  char* content_type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
    answer.content_type = content_type;
  }
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    answer.redirect_url = location;
  }
  return answer;
}

// Other 3xx codes, such as 304, are not followed; direct_download reports them as HTTP errors.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// True when the start of the body holds "<html", letters compared without case.
bool looks_like_html_document(const std::string& body) {
  std::string head = body.substr(0, HTML_SNIFF_BYTES);
  std::transform(head.begin(), head.end(), head.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return head.find("<html") != std::string::npos;
}

// curl_url_get hands over an allocated string that must go back through curl_free. A part that the
// address lacks gives nullopt.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// An address without a scheme is refused by curl_url_set with these flags, so relative addresses
// have no origin.
std::optional<Origin> origin_of(const std::string& address) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  // The flag fills in the scheme's port: https without a port gives "443", the same as an explicit
  // :443.
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{core::text::to_lower(*scheme), core::text::to_lower(*host), *port};
}

}  // namespace

bool same_origin(const std::string& a, const std::string& b) {
  const auto first = origin_of(a);
  const auto second = origin_of(b);
  // Comparing the optionals alone would make two unparsable addresses equal, so both must hold an
  // origin first.
  return first && second && *first == *second;
}

std::string suggested_log_filename(int port) {
  static const core::text::Regex ACCEPTED{LOG_FILENAME_PATTERN};
  const std::string name = core::text::trim(eval_js(port, page_script(PageScript::LogFilename)));
  // The pattern admits neither slash nor backslash, so a name taken from the page cannot point
  // into another folder.
  return ACCEPTED.full_match(name) ? name : std::string(DEFAULT_LOG_FILENAME);
}

DownloadForm download_form(int port) {
  Json keys = Json::object();
  keys["control"] = std::string(core::portal::LOGFILE_DOWNLOAD_CONTROL_TEXT);
  const std::string answer = eval_js(port, page_script(PageScript::DownloadForm, keys));
  Json record;
  try {
    // An empty answer is read as an empty object, and JSON that is no object gives an empty form;
    // only unparsable text throws.
    record = Json::parse(answer.empty() ? std::string("{}") : answer);
  } catch (const Json::exception& error) {
    throw JsonError(std::string("Download-Formular ist kein JSON: ") + error.what());
  }

  DownloadForm form;
  if (!record.is_object()) return form;
  form.action = json_as_text(record.value("action", Json()));
  form.method = json_as_text(record.value("method", Json()));
  form.url = json_as_text(record.value("url", Json()));
  if (auto fields = record.find("fields"); fields != record.end() && fields->is_array()) {
    for (const Json& field : *fields) {
      // A field is a [name, value] array. ["id"] is taken with an empty value, while [] and
      // entries that are no arrays are skipped.
      if (!field.is_array() || field.empty()) continue;
      form.fields.emplace_back(json_as_text(field[0]),
                               field.size() > 1 ? json_as_text(field[1]) : std::string());
    }
  }
  if (!form.action.empty()) health_increment("download_form_count");
  return form;
}

std::string chrome_cookie_header(int port, const std::string& page_address) {
  Json params = Json::object();
  params["urls"] = Json::array({page_address});
  const Json result = page_command(port, core::browser::NETWORK_GET_COOKIES, params);
  std::string header;
  // A result without a cookies array gives "", which perform still sends as an empty Cookie
  // header.
  if (auto cookies = result.find("cookies"); cookies != result.end() && cookies->is_array()) {
    for (const Json& cookie : *cookies) {
      if (!cookie.is_object()) continue;
      const std::string name = json_as_text(cookie.value("name", Json()));
      if (name.empty()) continue;
      if (!header.empty()) header += "; ";
      header += name + "=" + json_as_text(cookie.value("value", Json()));
    }
  }
  return header;
}

std::filesystem::path direct_download(int port, const std::filesystem::path& target) {
  const DownloadForm form = download_form(port);
  if (form.action.empty()) throw RuntimeError("Download-Formular nicht gefunden.");
  // Any method but GET (POST, or a dialog method) is sent as POST.
  const bool get = form.method.empty() || core::text::to_lower(form.method) == "get";
  // If the page reported no address, the action stands in for it, as Referer and in the origin
  // test.
  const std::string page_address = form.url.empty() ? form.action : form.url;

  HttpRequest request;
  request.referer = page_address;
  if (get) {
    const SplitUrl action = split_url(form.action);
    FormPairs pairs = action.query ? parse_form_query(*action.query, true) : FormPairs{};
    // Fields are appended without merging equal names: a query a=1 and a field a=2 are both sent,
    // in that order.
    pairs.insert(pairs.end(), form.fields.begin(), form.fields.end());
    request.url = with_query(action, form_encode(pairs));
  } else {
    request.url = form.action;
    request.post = true;
    request.body = form_encode(form.fields);
  }

  // The page's cookies go only to the page's origin; any other address gets
  // the cookies the browser itself would send there.
  std::optional<std::string> page_cookie;
  auto cookie_for = [&](const std::string& address) {
    if (same_origin(address, page_address)) {
      // The page's cookies are fetched at most once per download; each hop to another origin asks
      // the browser again.
      if (!page_cookie) page_cookie = chrome_cookie_header(port, page_address);
      return *page_cookie;
    }
    return chrome_cookie_header(port, address);
  };

  const auto deadline = Clock::now() + std::chrono::seconds(DOWNLOAD_TIMEOUT_SECONDS);
  HttpAnswer answer;
  for (int hop = 0;; ++hop) {
    request.cookie = cookie_for(request.url);
    answer = perform(request, deadline);
    // A redirect status without a target also ends the loop and then fails the status check below.
    if (!is_redirect(answer.status) || answer.redirect_url.empty()) break;
    // hop counts the redirects already followed. With a limit of 10 there are at most 11 requests,
    // and an eleventh redirect throws.
    if (hop == DOWNLOAD_MAX_REDIRECTS) throw OsError("Zu viele Weiterleitungen beim Download");
    // As browsers do: 303 always, and 301/302 after a POST, continue as GET.
    if (answer.status == 303 || ((answer.status == 301 || answer.status == 302) && request.post)) {
      request.post = false;
      request.body.clear();
    }
    // After 307 and 308, method and body stay as they were. The cookie for the new address is
    // chosen at the top of the loop, before anything is sent.
    request.url = answer.redirect_url;
  }

  if (answer.status < 200 || answer.status > 299) {
    std::string message = "HTTP-Fehler " + std::to_string(answer.status);
    if (!answer.reason.empty()) message += ": " + answer.reason;
    throw OsError(message);
  }
  if (answer.body.empty()) throw RuntimeError("Download-Antwort war leer.");
  // Both signs are required: a log labelled text/html is still stored if its start holds no
  // "<html".
  if (core::text::to_lower(answer.content_type).find("text/html") != std::string::npos &&
      looks_like_html_document(answer.body)) {
    throw RuntimeError("Download lieferte HTML statt Logdatei.");
  }

  // Written whole or not at all: a temporary name of its own, then one rename.
  const fs::path final_path = unique_target(target);
  core::write_file_atomically(final_path, answer.body, core::download_temporary_path(final_path));
  // Differs from target when that name was taken, so callers must go on with this path.
  return final_path;
}

std::filesystem::path unique_target(const std::filesystem::path& path) {
  // A link counts as taken, also one whose target is gone.
  if (!platform::entry_exists(path)) return path;
  const fs::path folder = path.parent_path();
  // The split is at the last dot: "log.tar.gz" becomes "log.tar (1).gz".
  const std::string stem = platform::path_to_utf8(path.stem());
  const std::string suffix = platform::path_to_utf8(path.extension());
  for (int index = 1; index <= 999; ++index) {
    const fs::path candidate =
        folder / platform::path_from_utf8(stem + " (" + std::to_string(index) + ")" + suffix);
    if (!platform::entry_exists(candidate)) return candidate;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return folder / platform::path_from_utf8(stem + "-" + std::to_string(seconds) + suffix);
}

}  // namespace olvara::batch

// The demo portal's server: sessions, routing, the log-file form and the
// record of what was served.
#include "portal.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "core/text.hpp"
#include "pages.hpp"
#include "platform/system.hpp"

namespace olvara::demo_portal {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSessionCookie = "olvara_sid";
constexpr const char* kConsentCookie = "olvara_consent";
constexpr const char* kHtml = "text/html; charset=utf-8";

// Each random byte becomes two hex digits, so the result is twice as long as the count asked for:
// 16 bytes give 32 characters.
std::string random_hex(std::size_t bytes, bool upper) {
  std::string raw(bytes, '\0');
  platform::os_random_bytes(raw.data(), raw.size());
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    // High half first, then low half; 0xA7 picks digits 10 and 7. The loop variable is unsigned so
    // that bytes above 127 cannot give a negative index.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // Base64 needs four characters per started group of three bytes, and EVP_EncodeBlock also writes
  // a terminating NUL, hence the extra one. For 4 bytes: (4 + 2) / 3 = 2 groups, 8 characters, 9
  // bytes of room.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  // The returned length leaves out the NUL, so this cuts the string back to the pure base64 text.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Pairs become two-element arrays rather than members of an object, because an object would lose
// the order and any repeated names.
Json pairs_json(const Pairs& pairs) {
  Json out = Json::array();
  for (const auto& [name, value] : pairs) out.push_back(Json::array({name, value}));
  return out;
}

// "a=1&b=x+y" -> {{"a","1"},{"b","x y"}}; empty pieces are skipped, a piece
// without "=" has an empty value.
Pairs parse_form_encoded(std::string_view text) {
  Pairs out;
  std::size_t start = 0;
  // The bound includes text.size() so that the last piece is handled like the others. For "a=1&"
  // the second round starts at 4, finds an empty piece, skips it and moves start to 5, which ends
  // the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      // Only the first "=" separates, so "a=b=c" yields the value "b=c". Without one, npos makes
      // the name the whole piece.
      const std::size_t eq = piece.find('=');
      const std::string name(piece.substr(0, eq));
      const std::string value(eq == std::string_view::npos ? std::string_view{}
                                                           : piece.substr(eq + 1));
      // Decoding comes after splitting; done earlier, an encoded %26 or %3D inside a value would
      // act as a separator.
      out.emplace_back(httplib::detail::decode_url(name, true),
                       httplib::detail::decode_url(value, true));
    }
    start = end + 1;
  }
  return out;
}

Pairs query_of(const httplib::Request& request) {
  const std::size_t question = request.target.find('?');
  if (question == std::string::npos) return {};
  // Works on the raw target, so the order sent and repeated names survive. The view points into
  // the request; parse_form_encoded copies what it keeps.
  std::string_view query(request.target);
  query = query.substr(question + 1);
  query = query.substr(0, query.find('#'));
  return parse_form_encoded(query);
}

Pairs form_of(const httplib::Request& request) {
  if (request.method != "POST") return {};
  const std::string type = request.get_header_value("Content-Type");
  // A prefix test, so that a parameter such as "; charset=UTF-8" may follow. A body of another
  // type yields no fields rather than an error.
  if (type.rfind("application/x-www-form-urlencoded", 0) != 0) return {};
  return parse_form_encoded(request.body);
}

Pairs cookies_of(const httplib::Request& request) {
  Pairs out;
  // A request may carry several Cookie headers; their pairs are joined into one list in header
  // order.
  const std::size_t count = request.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < count; ++i) {
    const std::string header = request.get_header_value("Cookie", i);
    std::size_t start = 0;
    while (start < header.size()) {
      std::size_t end = header.find(';', start);
      if (end == std::string::npos) end = header.size();
      const std::string piece = core::text::trim(header.substr(start, end - start));
      if (!piece.empty()) {
        // Splits at the first "=" as well, but unlike form fields the value is taken as it stands,
        // without percent-decoding.
        const std::size_t eq = piece.find('=');
        out.emplace_back(core::text::trim(piece.substr(0, eq)),
                         eq == std::string::npos ? std::string() : piece.substr(eq + 1));
      }
      start = end + 1;
    }
  }
  return out;
}

std::optional<std::string> first_value(const Pairs& pairs, std::string_view name) {
  // With repeated names the first one wins. An absent name gives nullopt, which callers can tell
  // from a name sent with an empty value.
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The status the answer will have: httplib turns an unset status (-1) into
// 200 only after the handler returned.
int effective_status(const httplib::Response& response) {
  return response.status == -1 ? 200 : response.status;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which plain char can hold
    // for the bytes of UTF-8 umlauts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Takes no lock. Code that calls it on the live record has to hold the portal's mutex; a copy from
// DemoPortal::record() needs none.
Json PortalRecord::to_json() const {
  Json out = Json::object();
  // The reference points into out, so each list is filled completely before the next member is
  // added to the object.
  Json& request_list = out["requests"] = Json::array();
  for (const auto& request : requests) {
    request_list.push_back({{"method", request.method},
                            {"path", request.path},
                            {"query", pairs_json(request.query)},
                            {"form", pairs_json(request.form)},
                            {"cookies", pairs_json(request.cookies)},
                            {"headers", pairs_json(request.headers)},
                            {"status", request.status}});
  }
  Json& download_list = out["downloads"] = Json::array();
  for (const auto& download : downloads) {
    download_list.push_back({{"cid", download.cid},
                             {"order_number", download.order_number},
                             {"answer", download.answer},
                             {"status", download.status},
                             {"content_type", download.content_type},
                             {"file_name", download.file_name},
                             {"location", download.location},
                             {"size", download.body.size()},
                             {"sha256", sha256_hex(download.body)},
                             {"body_base64", base64_encode(download.body)},
                             {"fields", pairs_json(download.fields)}});
  }
  Json& login_list = out["logins"] = Json::array();
  for (const auto& login : logins) {
    login_list.push_back({{"identity", login.identity}, {"accepted", login.accepted}});
  }
  return out;
}

// Route handlers and the server thread keep pointers to this object, so it must stay at one
// address and outlive the running server. DemoPortal holds it by unique_ptr and stops the server
// before destroying it.
struct DemoPortal::Impl {
  // The map key is the secret cookie token, while id is visible in addresses. Portal pages demand
  // that both belong together.
  struct Session {
    std::string id;  // the sessionID shown in addresses
    Clock::time_point last_seen;
  };
  struct Ticket {  // a redirected download waiting to be fetched
    // The cookie token of the session that asked for the download; ticket_download compares it, so
    // a ticket is of no use to another session.
    std::string token;
    std::string cid;
  };

  explicit Impl(Scenario s) : scenario(std::move(s)) {}

  // Not changed after construction, which is why handlers read it without the mutex and may hold
  // pointers to its packages.
  Scenario scenario;
  httplib::Server server;
  std::thread thread;
  // Set by the server thread when listening returns, so that start() does not wait forever for a
  // server that ended at once.
  std::atomic<bool> listen_ended{false};
  int bound_port = 0;
  bool started = false;

  // Sleeping handlers wake up when the server stops.
  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  // Guarded by stop_mutex, not by the mutex below, so delayed pages do not contend with recording
  // or session lookups.
  bool stopping = false;

  mutable std::mutex mutex;  // guards everything below
  PortalRecord record;
  std::map<std::string, Session> sessions;  // by cookie token
  std::map<std::string, Ticket> tickets;    // by ticket

  // --- helpers -----------------------------------------------------------

  void wait_delay(int milliseconds) {
    if (milliseconds <= 0) return;
    std::unique_lock lock(stop_mutex);
    // The predicate covers spurious wake-ups and a stop that came before the wait. A handler woken
    // early simply goes on and answers.
    stop_signal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [this] { return stopping; });
  }

  // The session of the request's cookie, when there is one that has not
  // expired. Also returns the cookie token.
  std::optional<std::pair<std::string, Session>> session_of(const httplib::Request& request) {
    // Locks the mutex itself, and that mutex is not recursive: calling this while holding it would
    // deadlock.
    const auto token = first_value(cookies_of(request), kSessionCookie);
    if (!token) return std::nullopt;
    std::lock_guard lock(mutex);
    const auto found = sessions.find(*token);
    if (found == sessions.end()) return std::nullopt;
    const auto now = Clock::now();
    // Expiry is checked only when a cookie is presented; no timer removes old sessions. With a
    // timeout of 60, a request after 59 seconds passes and starts a new 60 seconds, one after 61
    // drops the session.
    if (scenario.session_idle_timeout_s > 0 &&
        now - found->second.last_seen > std::chrono::seconds(scenario.session_idle_timeout_s)) {
      sessions.erase(found);
      return std::nullopt;
    }
    found->second.last_seen = now;
    // Returns copies, so callers can go on using the session after the lock is released, even if
    // it is erased meanwhile.
    return std::make_pair(*token, found->second);
  }

  bool consent_due(const httplib::Request& request) const {
    switch (scenario.consent) {
      case ConsentOverlay::None:
        return false;
      case ConsentOverlay::FirstPage:
        // Only the presence of the cookie counts, not its value. No handler here sets it; it has
        // to come from the client.
        return !first_value(cookies_of(request), kConsentCookie);
      case ConsentOverlay::EveryPage:
      case ConsentOverlay::Reappearing:
        return true;
    }
    return false;
  }

  const PackageSpec* package_by_cid(std::string_view cid) const {
    // The first package with this cid wins. The pointer refers into the scenario and stays valid
    // as long as the portal exists; an unknown cid gives nullptr.
    for (const auto& package : scenario.packages) {
      if (package.cid == cid) return &package;
    }
    return nullptr;
  }

  void record_request(const httplib::Request& request, const httplib::Response& response) {
    RecordedRequest entry;
    entry.method = request.method;
    entry.path = request.path;
    entry.query = query_of(request);
    for (auto& field : form_of(request)) {
      // The password is dropped before the entry reaches the record, so neither the in-memory copy
      // nor the JSON form contains it.
      if (field.first != "password") entry.form.push_back(std::move(field));
    }
    entry.cookies = cookies_of(request);
    for (const auto& [name, value] : request.headers) {
      // httplib adds the peer's addresses as pseudo headers.
      if (equals_ignoring_ascii_case(name, "Cookie") || name == "REMOTE_ADDR" ||
          name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
        continue;
      }
      entry.headers.emplace_back(name, value);
    }
    entry.status = effective_status(response);
    // The entry is built without the lock, which is held just for the append, so parallel requests
    // hardly wait for each other. Entries therefore stand in the order the handlers finished.
    std::lock_guard lock(mutex);
    record.requests.push_back(std::move(entry));
  }

  void record_download(RecordedDownload entry, const httplib::Response& response) {
    // Reads status and headers back from the response, so it must be called after the answer is
    // complete; headers set later would be missing from the record.
    entry.status = effective_status(response);
    entry.content_type = response.get_header_value("Content-Type");
    entry.location = response.get_header_value("Location");
    const std::string disposition = response.get_header_value("Content-Disposition");
    const std::size_t name_at = disposition.find("filename=\"");
    if (name_at != std::string::npos) {
      // 10 is the length of filename=" including the quote. In attachment;
      // filename="access_log.gz" the match is at 12, the name begins at 22 and the closing quote
      // is at 35, giving 13 characters.
      const std::size_t begin = name_at + 10;
      entry.file_name = disposition.substr(begin, disposition.find('"', begin) - begin);
    }
    // A body preset by the caller is kept. That is needed for answers sent by a content provider,
    // where response.body stays empty.
    if (entry.body.empty()) entry.body = response.body;
    std::lock_guard lock(mutex);
    record.downloads.push_back(std::move(entry));
  }

  // Wraps a handler so that every answered request is recorded before the
  // answer leaves, and a failing handler answers 500 instead of tearing down
  // the connection.
  httplib::Server::Handler recorded(
      std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    return [this, handler = std::move(handler)](const httplib::Request& request,
                                                httplib::Response& response) {
      try {
        handler(request, response);
      } catch (const std::exception&) {
        // Starts from a fresh response so that headers set before the failure, such as a redirect
        // or a cookie, do not leak into the error page.
        response = httplib::Response();
        response.status = 500;
        response.set_content(pages::download_error_page(500), kHtml);
      }
      // Outside the try block, so successful and failed requests both pass here, with the final
      // status already in place.
      record_request(request, response);
    };
  }

  // --- pages -------------------------------------------------------------

  void send_login(httplib::Response& response, const httplib::Request& request,
                  pages::LoginNotice notice, std::string identity = {}) {
    // Leaves the status alone: unless the caller set one, the login page goes out with 200, also
    // when it replaces a page of an ended session.
    pages::LoginPageState state;
    state.notice = notice;
    state.identity_value = std::move(identity);
    state.show_consent = consent_due(request);
    response.set_content(pages::login_page(scenario, state), kHtml);
  }

  void get_login(const httplib::Request& request, httplib::Response& response) {
    wait_delay(scenario.delays.login);
    // A browser that is still logged in skips the form and goes straight to the package list.
    if (const auto session = session_of(request)) {
      response.set_redirect(pages::portal_url(session->second.id, "0", pages::kNodeList), 303);
      return;
    }
    // Only the presence of the parameter matters; get_logout redirects here with it.
    const bool logged_out = first_value(query_of(request), "abgemeldet").has_value();
    send_login(response, request,
               logged_out ? pages::LoginNotice::LoggedOut : pages::LoginNotice::None);
  }

  void post_login(const httplib::Request& request, httplib::Response& response) {
    wait_delay(scenario.delays.login);
    // A body that is not form encoded yields no fields, and missing fields then count as empty
    // strings below.
    const Pairs form = form_of(request);
    const std::string identity = first_value(form, "username").value_or("");
    const std::string password = first_value(form, "password").value_or("");
    // Trimmed for the comparison only; the login record and the form shown again after a rejection
    // keep the input as typed.
    const std::string trimmed = core::text::trim(identity);
    // The check for an empty customer number is needed because an empty user name would otherwise
    // equal it and count as known.
    const bool known_identity = equals_ignoring_ascii_case(trimmed, scenario.identity) ||
                                (!scenario.customer_number.empty() &&
                                 equals_ignoring_ascii_case(trimmed, scenario.customer_number));
    const bool accepted = known_identity && password == scenario.password;
    {
      std::lock_guard lock(mutex);
      record.logins.push_back({identity, accepted});
    }
    if (!accepted) {
      send_login(response, request, pages::LoginNotice::Rejected, identity);
      return;
    }
    // Two independent random values: 32 upper-case digits for addresses and 64 lower-case digits
    // for the cookie. Knowing an address therefore does not reveal the cookie.
    Session session{random_hex(16, true), Clock::now()};
    const std::string token = random_hex(32, false);
    {
      std::lock_guard lock(mutex);
      // A new login replaces the session the browser had before.
      if (const auto old = first_value(cookies_of(request), kSessionCookie)) sessions.erase(*old);
      sessions[token] = session;
    }
    response.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + token +
                                          "; Path=/; HttpOnly; SameSite=Lax");
    // 303 makes the browser fetch the list with GET, so reloading the page does not send the
    // password again.
    response.set_redirect(pages::portal_url(session.id, "0", pages::kNodeList), 303);
  }

  void get_logout(const httplib::Request& request, httplib::Response& response) {
    // Erasing an unknown token has no effect, so logging out twice or with an ended session gives
    // the same answer.
    if (const auto token = first_value(cookies_of(request), kSessionCookie)) {
      std::lock_guard lock(mutex);
      sessions.erase(*token);
    }
    // Name and path must equal those used at login, otherwise the browser would keep the old
    // cookie. Max-Age=0 makes it delete the cookie at once.
    response.set_header(
        "Set-Cookie", std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax");
    response.set_redirect("/login?abgemeldet=1", 303);
  }

  void get_portal(const httplib::Request& request, httplib::Response& response) {
    const Pairs query = query_of(request);
    // Looked up before the delay, so the session is judged as of the request's arrival; one that
    // ends during the wait still gets this page.
    const auto session = session_of(request);
    if (query.empty()) {  // the bare portal address: start page or login
      response.set_redirect(
          session ? pages::portal_url(session->second.id, "0", pages::kNodeList) : "/login", 303);
      return;
    }
    const std::string node = first_value(query, "node").value_or("");
    const std::string cid = first_value(query, "cID").value_or("");
    const std::string session_id = first_value(query, "sessionID").value_or("");

    // The delay comes before the session check, so a login page shown in place of a slow page is
    // just as late. Unknown nodes wait as long as a package page.
    if (node == pages::kNodeList) {
      wait_delay(scenario.delays.package_list);
    } else if (node == pages::kNodeStatistic) {
      wait_delay(scenario.delays.statistic);
    } else if (node == pages::kNodeLogfiles) {
      wait_delay(scenario.delays.logfiles);
    } else {
      wait_delay(scenario.delays.package);
    }

    // Cookie and address must name the same session. A missing sessionID is an empty string here,
    // which never equals a generated id, so it is refused too.
    if (!session || session_id != session->second.id) {
      send_login(response, request, pages::LoginNotice::SessionEnded);
      return;
    }
    const pages::PageContext context{scenario, session->second.id, consent_due(request)};
    if (node == pages::kNodeList) {
      // The list exists only under cID 0; with another value control falls through to the 404 at
      // the end.
      if (cid == "0") {
        response.set_content(pages::package_list_page(context), kHtml);
        return;
      }
    } else if (const PackageSpec* package = package_by_cid(cid)) {
      if (node == pages::kNodePackage) {
        response.set_content(pages::package_page(context, *package), kHtml);
        return;
      }
      // Placed after the package page, which stays available for packages without statistics; only
      // the statistics and log-file pages are refused.
      if ((node == pages::kNodeStatistic || node == pages::kNodeLogfiles) && !package->statistics) {
        response.status = 404;
        response.set_content(
            pages::not_found_page(context, "Für dieses Paket ist keine Statistik gebucht."), kHtml);
        return;
      }
      if (node == pages::kNodeStatistic) {
        response.set_content(pages::statistic_page(context, *package), kHtml);
        return;
      }
      if (node == pages::kNodeLogfiles) {
        response.set_content(pages::logfiles_page(context, *package), kHtml);
        return;
      }
    }
    // Reached by a list request with a wrong cID, an unknown cID, and a known package with an
    // unknown node.
    response.status = 404;
    response.set_content(pages::not_found_page(context,
                                               "Die aufgerufene Seite existiert nicht oder wurde "
                                               "verschoben."),
                         kHtml);
  }

  void send_log(const PackageSpec& package, httplib::Response& response) {
    response.set_header("Content-Disposition",
                        "attachment; filename=\"" + package.download_file_name() + "\"");
    response.set_content(package.log_gzip, "application/gzip");
  }

  // The log-file form's target. Without a valid session it answers with the
  // login page, as the portal does for every request of an ended session.
  void log_form(const httplib::Request& request, httplib::Response& response) {
    wait_delay(scenario.delays.download);
    RecordedDownload entry;
    // Query fields come first, then the body. As first_value takes the first match, a cID or
    // sessionID in the address wins over one in the posted form.
    entry.fields = query_of(request);
    for (auto& field : form_of(request)) entry.fields.push_back(std::move(field));
    entry.cid = first_value(entry.fields, "cID").value_or("");

    const auto session = session_of(request);
    const auto sent_id = first_value(entry.fields, "sessionID");
    // More lenient than get_portal: the sessionID may be absent, and only one that contradicts the
    // cookie's session is refused.
    if (!session || (sent_id && *sent_id != session->second.id)) {
      entry.answer = "no_session";
      send_login(response, request, pages::LoginNotice::SessionEnded);
      record_download(std::move(entry), response);
      return;
    }
    const PackageSpec* package = package_by_cid(entry.cid);
    // A package without statistics is answered like an unknown one. The order number is filled in
    // only after this check, so it stays empty in such entries.
    if (package == nullptr || !package->statistics) {
      entry.answer = "unknown_package";
      response.status = 404;
      response.set_content(pages::download_invalid_page(), kHtml);
      record_download(std::move(entry), response);
      return;
    }
    entry.order_number = package->order_number;
    switch (package->download) {
      case DownloadAnswer::Gzip:
        entry.answer = "gzip";
        send_log(*package, response);
        break;
      case DownloadAnswer::Truncated: {
        // The whole log announced, half of it sent, then the connection
        // dropped: the provider's "false" makes the server close it.
        entry.answer = "truncated";
        // Integer division rounds down: of a 5-byte log 2 bytes are sent while 5 are announced.
        // The provider captures its own copy because it runs after this handler has returned.
        const std::string half = package->log_gzip.substr(0, package->log_gzip.size() / 2);
        response.set_header("Content-Disposition",
                            "attachment; filename=\"" + package->download_file_name() + "\"");
        response.set_content_provider(
            package->log_gzip.size(), "application/gzip",
            [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              // Writes only on the first call, so the half cannot be sent twice should the
              // provider be asked again.
              if (offset == 0) sink.write(half.data(), half.size());
              return false;
            });
        // Set by hand because a content provider leaves response.body empty; record_download keeps
        // this value.
        entry.body = half;
        break;
      }
      case DownloadAnswer::Html:
        entry.answer = "html";
        response.set_content(pages::download_html_page(*package), kHtml);
        break;
      case DownloadAnswer::Empty:
        entry.answer = "empty";
        response.set_content(std::string(), "application/gzip");
        break;
      case DownloadAnswer::Status:
        entry.answer = "status";
        response.status = package->download_status;
        response.set_content(pages::download_error_page(package->download_status), kHtml);
        break;
      case DownloadAnswer::Redirect: {
        entry.answer = "redirect";
        const std::string ticket = random_hex(16, false);
        {
          std::lock_guard lock(mutex);
          // Stores the cookie token, not the visible session id. The ticket must be in the map
          // before the answer leaves, as the client may follow the redirect immediately.
          tickets[ticket] = Ticket{session->first, package->cid};
        }
        // A followed redirect leaves two download entries: this one with the location, and one
        // from ticket_download with the log itself.
        response.set_redirect(std::string(pages::kDownloadPath) + "?ticket=" + ticket, 302);
        break;
      }
    }
    record_download(std::move(entry), response);
  }

  // Where a redirected download leads: the log, for the session that asked.
  void ticket_download(const httplib::Request& request, httplib::Response& response) {
    RecordedDownload entry;
    entry.fields = query_of(request);
    const std::string ticket = first_value(entry.fields, "ticket").value_or("");
    const auto session = session_of(request);
    std::optional<Ticket> found;
    {
      std::lock_guard lock(mutex);
      const auto it = tickets.find(ticket);
      // Copied and left in the map, so the same ticket can be fetched repeatedly until the
      // sessions are expired.
      if (it != tickets.end()) found = it->second;
    }
    const PackageSpec* package = found ? package_by_cid(found->cid) : nullptr;
    // The order of the tests matters, since found->token and session->first may be read only once
    // both are known to exist.
    if (!session || !found || found->token != session->first || package == nullptr) {
      // A missing session takes precedence over a bad ticket: it gives the login page with 200,
      // while a logged-in client with an unknown or foreign ticket gets 404.
      entry.answer = session ? "unknown_package" : "no_session";
      response.status = session ? 404 : 200;
      if (session) {
        response.set_content(pages::download_invalid_page(), kHtml);
      } else {
        send_login(response, request, pages::LoginNotice::SessionEnded);
      }
      record_download(std::move(entry), response);
      return;
    }
    entry.cid = package->cid;
    entry.order_number = package->order_number;
    entry.answer = "gzip";
    send_log(*package, response);
    record_download(std::move(entry), response);
  }

  void not_found(const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content(
        "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>OLVARA "
        "Kundencenter - Seite nicht gefunden</title></head><body><h1>Seite nicht gefunden</h1>"
        "<p><a href=\"/login\">Zum Kunden-Login</a></p></body></html>\n",
        kHtml);
  }

  void install_routes() {
    using Request = httplib::Request;
    using Response = httplib::Response;
    // Turns a member function into a recorded handler, so a route added through bind gets both the
    // recording and the 500 answer on exceptions.
    auto bind = [this](void (Impl::*method)(const Request&, Response&)) {
      return recorded([this, method](const Request& q, Response& r) { (this->*method)(q, r); });
    };
    const std::string portal(pages::kPortalPath);
    server.Get("/", recorded([](const Request&, Response& r) { r.set_redirect("/login", 303); }));
    server.Get("/login", bind(&Impl::get_login));
    server.Post("/login", bind(&Impl::post_login));
    server.Get(portal, bind(&Impl::get_portal));
    server.Get(std::string(pages::kLogoutPath), bind(&Impl::get_logout));
    server.Get(std::string(pages::kLogfilePath), bind(&Impl::log_form));
    server.Post(std::string(pages::kLogfilePath), bind(&Impl::log_form));
    server.Get(std::string(pages::kDownloadPath), bind(&Impl::ticket_download));

    // Debug endpoints for tests; they are not recorded themselves.
    server.Get("/__demo/record", [this](const Request&, Response& r) {
      Json body;
      {
        // The lock covers building the JSON from the live record; turning it into text happens
        // afterwards on the local copy.
        std::lock_guard lock(mutex);
        body = record.to_json();
      }
      r.set_content(body.dump(2), "application/json");
    });
    server.Post("/__demo/reset", [this](const Request&, Response& r) {
      std::lock_guard lock(mutex);
      // Clears the record only. Sessions and tickets stay, so a logged-in client can go on.
      record = PortalRecord();
      r.status = 204;
    });
    server.Post("/__demo/expire", [this](const Request&, Response& r) {
      std::lock_guard lock(mutex);
      sessions.clear();
      tickets.clear();
      r.status = 204;
    });

    // httplib takes the first matching route in order of registration, so these catch-alls must
    // stay last; placed earlier they would swallow the routes after them.
    server.Get(".*", bind(&Impl::not_found));
    server.Post(".*", bind(&Impl::not_found));
  }
};

DemoPortal::DemoPortal(Scenario scenario) : impl_(std::make_unique<Impl>(std::move(scenario))) {
  impl_->install_routes();
  // Browsers keep several idle connections open, each holding a worker
  // while it lasts; enough workers and a short keep-alive keep slow pages
  // from starving other requests and let stop() return quickly.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  impl_->server.set_keep_alive_timeout(2);
  impl_->server.set_read_timeout(10);
  impl_->server.set_write_timeout(30);
  // 1 << 20 is 1048576 bytes, or 1 MiB; httplib refuses larger request bodies before a handler
  // sees them.
  impl_->server.set_payload_max_length(1 << 20);
}

// Needed before the members go away: destroying a std::thread that is still joinable ends the
// program, and running handlers use Impl.
DemoPortal::~DemoPortal() { stop(); }

void DemoPortal::start(int port) {
  // Both checks come before anything is changed, so a failed call leaves the portal as it was and
  // start() can be tried again.
  if (impl_->started) throw RuntimeError("Demo-Portal läuft bereits");
  if (port < 0 || port > 65535) throw ValueError("Ungültiger Port: " + std::to_string(port));
  int bound = -1;
  if (port == 0) {
    // Binding happens in the caller's thread, so a failure can be thrown from here and the port is
    // known before the server thread exists.
    bound = impl_->server.bind_to_any_port("127.0.0.1");
  } else if (impl_->server.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) {
    throw OsError("Port " + std::to_string(port) + " auf 127.0.0.1 kann nicht geöffnet werden");
  }
  impl_->bound_port = bound;
  {
    std::lock_guard lock(impl_->stop_mutex);
    // Cleared for a restart; left over from an earlier stop(), it would make every page delay end
    // at once.
    impl_->stopping = false;
  }
  // Must be reset before the thread starts, or it could overwrite the value set by a thread that
  // ended quickly.
  impl_->listen_ended = false;
  impl_->thread = std::thread([this] {
    impl_->server.listen_after_bind();
    impl_->listen_ended = true;
  });
  impl_->started = true;
  // stop() only takes effect once the accept loop runs.
  while (!impl_->server.is_running() && !impl_->listen_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void DemoPortal::stop() {
  // Makes repeated calls harmless, including the destructor's call after an explicit stop().
  if (!impl_->started) return;
  {
    std::lock_guard lock(impl_->stop_mutex);
    // Set under the lock, so a handler between checking the flag and going to sleep cannot miss
    // the notification.
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  // Comes after waking the delayed handlers; otherwise the join below would have to sit out their
  // full delays.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->started = false;
}

// 0 before the first successful start. The value is kept after stop(), so the addresses built from
// it then name a port no longer served.
int DemoPortal::port() const { return impl_->bound_port; }

std::string DemoPortal::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->bound_port);
}

std::string DemoPortal::login_url() const { return base_url() + "/login"; }

// A reference into the portal, valid only as long as the DemoPortal object lives.
const Scenario& DemoPortal::scenario() const { return impl_->scenario; }

PortalRecord DemoPortal::record() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record;
}

void DemoPortal::reset_record() {
  std::lock_guard lock(impl_->mutex);
  impl_->record = PortalRecord();
}

void DemoPortal::expire_sessions() {
  std::lock_guard lock(impl_->mutex);
  impl_->sessions.clear();
  // Tickets go with the sessions they are tied to, since their tokens could not match any later
  // login. The record is left untouched.
  impl_->tickets.clear();
}

}  // namespace olvara::demo_portal

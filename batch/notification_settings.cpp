// Reading, checking and writing "olvara_benachrichtigung.json".
#include "batch/notification_settings.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;

namespace {

const std::string kFile(NOTIFICATION_FILE_NAME);

// Adds the file name in front and the full stop at the end, so callers pass their text without
// either: "x fehlt" becomes the file name, ": x fehlt" and ".".
std::string fault(const std::string& text) { return kFile + ": " + text + "."; }

std::string in_quotes(std::string_view text) {
  std::string quoted = "\"";  // appended: "…" + std::string trips GCC 12's -Wrestrict
  quoted += text;
  quoted += '"';
  return quoted;
}

// Changes only A to Z, so the result does not depend on the locale and the bytes of UTF-8 umlauts
// stay as they are.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// A value for a fault: a text in quotes with control characters as "?" (a
// line break must not split the run log's line), anything else in its JSON
// spelling; cut short.
std::string shown(const Json& value) {
  // Both cuts count code points, not bytes, so a multi-byte character is not split: 60 for JSON
  // spelling, 80 for a text.
  if (!value.is_string()) return core::text::left_code_points(value.dump(), 60);
  std::string text = value.get<std::string>();
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return in_quotes(core::text::left_code_points(text, 80));
}

// Members that may hold a secret: the ping address carries the monitor's
// token, the login user is half of the login. A fault about one of them
// names its kind, never its value (the run log goes into the failure report).
bool may_hold_secret(std::string_view key) { return key == "ping_url" || key == "smtp_user"; }

// What a JSON value is, for a fault about a member of the wrong kind:
//   [..] -> "eine Liste", 5 -> "eine Zahl"
std::string kind_of(const Json& value) {
  if (value.is_array()) return "eine Liste";
  if (value.is_object()) return "ein Objekt";
  if (value.is_boolean()) return "ein Wahrheitswert";
  if (value.is_number()) return "eine Zahl";
  if (value.is_string()) return "ein Text";
  return "leer";
}

// The wrong value of a member in a fault: its kind for a member that may
// hold a secret, else the value itself.
std::string wrong_value(const char* key, const Json& value) {
  return may_hold_secret(key) ? kind_of(value) : shown(value);
}

// Reads the members of one object and collects the faults of one part.
class Reader {
 public:
  // Keeps references, so the document and the error list must outlive the reader.
  Reader(const Json& document, std::vector<std::string>& errors)
      : document_(document), errors_(errors) {}

  // A null member counts as missing, so "smtp_port": null takes the default port. contains() must
  // come first, because [] on a const object needs an existing key.
  bool has(const char* key) const { return document_.contains(key) && !document_[key].is_null(); }

  // A text member, trimmed; nothing when missing, null or of another kind
  // (a fault).
  std::optional<std::string> text(const char* key) {
    // Nothing is returned both for a missing member, without a fault, and for a wrong kind, with
    // one. parse_mail asks has() again where a missing member needs its own fault.
    if (!has(key)) return std::nullopt;
    const Json& value = document_[key];
    if (!value.is_string()) {
      add(in_quotes(key) + " muss ein Text sein, nicht " + wrong_value(key, value));
      return std::nullopt;
    }
    return core::text::trim(value.get<std::string>());
  }

  std::optional<long long> whole_number(const char* key) {
    if (!has(key)) return std::nullopt;
    const Json& value = document_[key];
    // 587.0 and "587" are faults too; only a JSON integer passes.
    if (!value.is_number_integer()) {
      add(in_quotes(key) + " muss eine ganze Zahl sein, nicht " + wrong_value(key, value));
      return std::nullopt;
    }
    return value.get<long long>();
  }

  // One address as a text, or a list of texts.
  std::optional<std::vector<std::string>> text_list(const char* key) {
    if (!has(key)) return std::nullopt;
    const Json& value = document_[key];
    std::vector<std::string> items;
    if (value.is_string()) {
      // A single address is treated as a list of one.
      items.push_back(core::text::trim(value.get<std::string>()));
    } else if (value.is_array() && std::all_of(value.begin(), value.end(),
                                               [](const Json& v) { return v.is_string(); })) {
      for (const auto& item : value) items.push_back(core::text::trim(item.get<std::string>()));
    } else {
      add(in_quotes(key) + " muss eine Adresse oder eine Liste von Adressen sein, nicht " +
          wrong_value(key, value));
      return std::nullopt;
    }
    // Blank entries are dropped without a fault. [] and [" "] both end as an empty list, which
    // parse_mail reports.
    items.erase(std::remove(items.begin(), items.end(), std::string()), items.end());
    return items;
  }

  void add(const std::string& text) {
    errors_.push_back(fault(text));
    ++faults_;
  }
  // Counts this reader's faults only. The error list is shared with the other parts, so its size
  // cannot tell whether this part is usable.
  int faults() const { return faults_; }

 private:
  const Json& document_;
  std::vector<std::string>& errors_;
  int faults_ = 0;
};

// Goes through all members and collects every fault instead of stopping at the first, so the user
// can correct them together. The settings are returned only if there was none; half-filled ones do
// not leave this function. Security is read before the port, because the default port depends on
// it.
std::optional<MailSettings> parse_mail(const Json& document, std::vector<std::string>& errors) {
  Reader read(document, errors);
  // One of the three members is enough to switch the part on; the other two are then reported as
  // missing.
  if (!read.has("smtp_host") && !read.has("sender") && !read.has("recipients")) {
    // Only wrong kinds are faults when the part is off.
    for (const char* key : {"smtp_port", "smtp_security", "smtp_user", "send_when", "ca_file"}) {
      // The first leftover option in this order is reported and the loop ends, so several of them
      // still give one fault.
      if (read.has(key)) {
        read.add(in_quotes(key) +
                 " ist gesetzt, aber \"smtp_host\", \"sender\" und \"recipients\" " + "fehlen");
        break;
      }
    }
    return std::nullopt;
  }
  MailSettings mail;
  const auto host = read.text("smtp_host");
  // Three cases stay apart: an empty text is "leer", an absent or null member "fehlt", and a wrong
  // kind was already reported by text().
  if (host && host->empty()) read.add("\"smtp_host\" ist leer (Name des Mailservers)");
  if (!read.has("smtp_host")) read.add("\"smtp_host\" fehlt (Name des Mailservers)");
  if (host && !host->empty()) {
    if (auto why = smtp_host_fault(*host)) {
      read.add(*why);
    } else {
      // Brackets are taken off here, so "[::1]" is kept as "::1".
      mail.host = bare_smtp_host(*host);
    }
  }

  if (auto word = read.text("smtp_security")) {
    // An unknown word leaves the default security in place, and the checks below go on with that
    // default.
    if (auto security = parse_security_word(lower_ascii(*word))) {
      mail.security = *security;
    } else {
      read.add("\"smtp_security\" muss \"starttls\", \"tls\" oder \"none\" sein, nicht " +
               shown(*word));
    }
  }
  // Without encryption the mail would cross the network readable, hence the limit to this machine.
  // mail.host is still empty after a faulty name, so that name does not get a second fault.
  if (mail.security == MailSecurity::None && !mail.host.empty() && !is_loopback_host(mail.host)) {
    read.add(
        "\"smtp_security\" \"none\" (ohne Verschluesselung) ist nur fuer einen Mailserver "
        "auf diesem Rechner erlaubt, nicht fuer " +
        shown(mail.host) + "; bitte \"starttls\" oder \"tls\" verwenden");
  }

  // starttls gives 587, tls 465 and none 25, until a valid "smtp_port" replaces it.
  mail.port = default_smtp_port(mail.security);
  if (auto port = read.whole_number("smtp_port")) {
    if (*port < 1 || *port > 65535) {
      read.add("\"smtp_port\" muss zwischen 1 und 65535 liegen, nicht " + std::to_string(*port));
    } else {
      mail.port = static_cast<int>(*port);
    }
  }

  if (auto user = read.text("smtp_user")) mail.user = *user;

  if (auto sender = read.text("sender")) {
    if (!is_mail_address(*sender)) {
      read.add("\"sender\" ist keine gueltige Mailadresse: " + shown(*sender));
    } else {
      mail.sender = *sender;
    }
  } else if (!read.has("sender")) {
    // has() tells a missing sender from one of the wrong kind, for which text() has already added
    // a fault.
    read.add("\"sender\" fehlt (Absenderadresse)");
  }

  if (auto recipients = read.text_list("recipients")) {
    for (const auto& address : *recipients) {
      if (!is_mail_address(address)) {
        read.add("\"recipients\" enthaelt eine ungueltige Mailadresse: " + shown(address));
      }
    }
    if (recipients->empty())
      read.add("\"recipients\" ist leer (mindestens eine Empfaengeradresse)");
    // An address given twice gets one RCPT: a server may refuse the second,
    // and the mail to it would count as not sent.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (const auto& address : *recipients) {
      const auto same = [&](const std::string& kept) {
        return std::equal(kept.begin(), kept.end(), address.begin(), address.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
      };
      if (std::none_of(mail.recipients.begin(), mail.recipients.end(), same)) {
        mail.recipients.push_back(address);
      }
    }
  } else if (!read.has("recipients")) {
    read.add("\"recipients\" fehlt (mindestens eine Empfaengeradresse)");
  }

  if (auto when = read.text("send_when")) {
    const std::string word = lower_ascii(*when);
    if (word == "fehler") {
      mail.when = MailWhen::Failures;
    } else if (word == "immer") {
      mail.when = MailWhen::Always;
    } else {
      read.add("\"send_when\" muss \"fehler\" oder \"immer\" sein, nicht " + shown(*when));
    }
  }

  // An empty text counts as not set, so it is no fault.
  if (auto ca_file = read.text("ca_file"); ca_file && !ca_file->empty()) {
    const fs::path path = platform::path_from_utf8(*ca_file);
    if (!platform::file_info(path).is_file()) {
      read.add("\"ca_file\" nennt keine vorhandene Datei: " + shown(*ca_file));
    } else {
      mail.ca_file = path;
    }
  }

  if (read.faults() > 0) return std::nullopt;
  return mail;
}

// A missing or empty address means that the ping is off, without a fault. The reader is its own,
// so faults in the mail part do not discard the ping.
std::optional<std::string> parse_ping(const Json& document, std::vector<std::string>& errors) {
  Reader read(document, errors);
  auto url = read.text("ping_url");
  if (!url || url->empty()) return std::nullopt;
  if (auto why = ping_url_fault(*url)) {
    read.add(*why);
    return std::nullopt;
  }
  return *url;
}

// Lets unique_ptr release the libcurl handle on every return path.
struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// libcurl allocates the part's text, so it is copied and then released with curl_free. A part that
// is absent or cannot be read gives "".
std::string url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

fs::path notification_settings_path(const fs::path& root) {
  return root / std::string(NOTIFICATION_FILE_NAME);
}

// Nothing means that there is no file. A file that exists but cannot be used throws instead, so
// callers can tell "not set up" from "broken".
std::optional<Json> read_notification_document(const fs::path& root) {
  const fs::path path = notification_settings_path(root);
  if (!platform::entry_exists(path)) return std::nullopt;
  const std::string bytes = platform::read_file_shared(path);
  // Tested before parsing, so that wrong encoding gets its own message and not a JSON error with a
  // line number.
  if (!core::text::is_valid_utf8(bytes)) throw DecodeError(kFile + " ist kein gueltiges UTF-8.");
  Json document;
  try {
    document = Json::parse(bytes);
  } catch (const Json::parse_error& e) {
    const std::size_t end = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, bytes.size());
    const long line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<long>(end), '\n');
    throw JsonError(kFile + " ist kein gueltiges JSON (Zeile " + std::to_string(line) + ").");
  }
  if (!document.is_object()) throw ValueError(kFile + " enthaelt kein JSON-Objekt.");
  return document;
}

// The parts are read independently: a faulty mail part still leaves the ping address and the
// weekdays usable. Faults are listed in the order mail, ping, weekdays.
NotificationSettings parse_notification_settings(const Json& document) {
  NotificationSettings settings;
  if (!document.is_object()) {
    settings.errors.push_back(kFile + " enthaelt kein JSON-Objekt.");
    return settings;
  }
  settings.mail = parse_mail(document, settings.errors);
  settings.ping_url = parse_ping(document, settings.errors);
  const TaskWeekdaysSetting weekdays = parse_task_weekdays(document);
  settings.task_weekdays = weekdays.days;
  if (weekdays.fault) settings.errors.push_back(fault(*weekdays.fault + "; es zaehlen alle Tage"));
  return settings;
}

NotificationSettings read_notification_settings(const fs::path& root) {
  std::optional<Json> document;
  try {
    document = read_notification_document(root);
  } catch (const std::exception& e) {
    // A file that cannot be read becomes one entry in errors, with neither mail nor ping set, so
    // the caller gets a message instead of an exception.
    NotificationSettings broken;
    broken.errors.push_back(error_text(e));
    return broken;
  }
  // No file is a normal state: default settings with an empty error list.
  if (!document) return {};
  return parse_notification_settings(*document);
}

// Replaces the whole document, so a caller that changes one member must pass the others along as
// well.
void write_notification_document(const fs::path& root, const Json& document) {
  core::write_file_atomically(notification_settings_path(root),
                              core::format_json(document, core::NonAscii::Keep));
}

std::string_view security_word(MailSecurity security) {
  switch (security) {
    case MailSecurity::StartTls:
      return "starttls";
    case MailSecurity::Tls:
      return "tls";
    case MailSecurity::None:
      return "none";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new enumerator is not handled.
  return "starttls";
}

// Counterpart of security_word, so both must know the same words. Only lower case matches;
// parse_mail lowers the text first.
std::optional<MailSecurity> parse_security_word(std::string_view word) {
  if (word == "starttls") return MailSecurity::StartTls;
  if (word == "tls") return MailSecurity::Tls;
  if (word == "none") return MailSecurity::None;
  return std::nullopt;
}

// The customary ports: 587 for mail submission, 465 for TLS from the first byte, 25 for plain
// SMTP.
int default_smtp_port(MailSecurity security) {
  switch (security) {
    case MailSecurity::StartTls:
      return 587;
    case MailSecurity::Tls:
      return 465;
    case MailSecurity::None:
      return 25;
  }
  return 587;
}

// Judges the spelling alone and looks up no name. Brackets are allowed, so both "[::1]" and "::1"
// pass.
bool is_loopback_host(std::string_view host) {
  std::string name = lower_ascii(host);
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name == "localhost" || name == "::1") return true;
  // 127.a.b.c, each part a decimal number up to 255.
  if (!name.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  // With <= a trailing dot yields one more, empty part: "127.0.0.1." fails on it instead of
  // passing with four. After the last part start is size + 1, which ends the loop. "127.1" gets
  // through with two parts and fails the count below.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('.', start), name.size());
    const std::string part = name.substr(start, end - start);
    // The length and digit tests must come before std::stoi, which throws on text without digits
    // or a number too large for int.
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

std::string bare_smtp_host(std::string_view host) {
  // The size test leaves "[]" as it is, as there is nothing between the brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return std::string(host);
}

// Returns the fault's text without file name and full stop, which fault() adds, or nothing for a
// usable host. The tests run from bad characters through bracketed addresses, plain names and bare
// IPv6 to a name with a port, and each relies on the earlier ones.
std::optional<std::string> smtp_host_fault(std::string_view host) {
  const std::string text(host);
  const auto not_a_name = [&] { return "\"smtp_host\" ist kein Rechnername: " + shown(text); };
  // Through the unsigned cast the bytes above 0x7F do not compare as negative, so a name with
  // umlauts is not refused here.
  const bool clean = std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@' || c == '?' || c == '#' ||
           c == '\\' || c == 0x7F;
  });
  if (text.empty() || !clean) return not_a_name();
  const auto port_fault = [&](std::size_t colon) {
    return "\"smtp_host\" enthaelt einen Port (" + in_quotes(text.substr(colon)) +
           "); den Port bitte unter \"smtp_port\" angeben";
  };
  const auto is_ipv6 = [](const std::string& candidate) {
    if (candidate.find(':') == std::string::npos ||
        candidate.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
      return false;
    }
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    return parsed && curl_url_set(parsed.get(), CURLUPART_URL,
                                  ("smtp://[" + candidate + "]/").c_str(), 0) == CURLUE_OK;
  };
  // "[::1]" is accepted, "[::1]:587" gives the port fault with ":587", and "[::1]x" is not a name.
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || !is_ipv6(text.substr(1, close - 1))) return not_a_name();
    if (close + 1 == text.size()) return std::nullopt;
    if (text[close + 1] == ':') return port_fault(close + 1);
    return not_a_name();
  }
  if (text.find_first_of("[]") != std::string::npos) return not_a_name();
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // Has to come before the colon tests below: "fe80::1" has more than one colon and would be
  // refused as no name.
  if (is_ipv6(text)) return std::nullopt;
  // "mail.example.de:587": one colon before the name's end.
  if (colon > 0 && text.find(':', colon + 1) == std::string::npos) return port_fault(colon);
  return not_a_name();
}

bool is_mail_address(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  constexpr std::string_view forbidden = "<>()[],;:\\\"";
  return std::none_of(address.begin(), address.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7F || forbidden.find(c) != std::string_view::npos;
  });
}

// The faults quote at most the scheme, because the rest of the address may carry the monitor's
// token. An accepted address gives nothing.
std::optional<std::string> ping_url_fault(std::string_view url) {
  const std::string text(url);
  const std::size_t colon = text.find("://");
  const std::string scheme = colon == std::string::npos ? "" : lower_ascii(text.substr(0, colon));
  if (scheme != "http" && scheme != "https") {
    // A long text before "://" is hardly a scheme and could be part of the value, so beyond 10
    // characters it is not shown.
    return "\"ping_url\" muss mit http:// oder https:// beginnen" +
           (scheme.empty() || scheme.size() > 10 ? std::string()
                                                 : " (gefunden: " + scheme + "://)");
  }
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' '; })) {
    return std::string("\"ping_url\" enthaelt Leer- oder Steuerzeichen");
  }
  // An empty host ("https:///p") is a fault, even where a lenient parser
  // would take the path's first part for it.
  const bool has_host =
      colon + 3 < text.size() && text.find_first_of("/?#", colon + 3) != colon + 3;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // The tests run from left to right: the handle is used only after it is known not to be null,
  // and the host is read only after the address was parsed.
  if (!has_host || !parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK ||
      url_part(parsed.get(), CURLUPART_HOST).empty()) {
    return std::string(
        "\"ping_url\" ist keine gueltige Adresse (Rechnername fehlt oder ist "
        "ungueltig)");
  }
  return std::nullopt;
}

}  // namespace olvara::batch

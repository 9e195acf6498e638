// Composing and sending the batch's e-mail.
#include "batch/mail.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch/curl_easy.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/digest.hpp"
#include "platform/file_write.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace chr = std::chrono;

SmtpRetry SMTP_RETRY;

namespace {

constexpr std::size_t kLineLimit = 78;
constexpr std::string_view kCrlf = "\r\n";

bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// "To: a@x.de, b@x.de": folded before an address that would pass the limit.
std::string address_header(std::string_view name, const std::vector<std::string>& addresses) {
  std::string out(name);
  out += ':';
  std::size_t line = out.size();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string item = addresses[i] + (i + 1 < addresses.size() ? "," : "");
    if (i > 0 && line + 1 + item.size() > kLineLimit) {
      out += kCrlf;
      line = 0;
    }
    out += ' ';
    out += item;
    line += 1 + item.size();
  }
  return out;
}

std::string domain_of(std::string_view address) {
  const std::size_t at = address.rfind('@');
  std::string domain(at == std::string_view::npos ? std::string_view() : address.substr(at + 1));
  return domain.empty() ? std::string("olvara-log-batch.invalid") : domain;
}

struct Upload {
  std::string_view data;
  std::size_t offset = 0;
};

std::size_t read_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
  std::memcpy(buffer, upload->data.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// One recipient's refusal: its address and the server's answer.
struct Refusal {
  std::string address;
  std::string reply;
  bool temporary = false;  // a 4xx answer: another attempt may pass
};

// What the server answered, followed line by line beside the commands sent,
// so that each answer to a RCPT command is known by its recipient.
struct Exchange {
  const std::vector<std::string>* recipients = nullptr;  // in the order curl sends them
  std::string last;                                      // the last answer worth showing
  std::string refusal;         // the last 4xx or 5xx answer, which "221" must not hide
  std::size_t rcpt_sent = 0;   // RCPT commands sent so far
  bool awaiting_rcpt = false;  // the last command was a RCPT
  std::vector<Refusal> refused;
};

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// libcurl's trace of the exchange arrives here. Of a command only its verb
// is looked at (the login's commands carry the password); an answer's line
// is kept as text.
int follow_exchange(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::string_view text(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    exchange->awaiting_rcpt = starts_with_ascii_nocase(text, "RCPT TO:");
    if (exchange->awaiting_rcpt) ++exchange->rcpt_sent;
    return 0;
  }
  if (type != CURLINFO_HEADER_IN) return 0;
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty() || line.starts_with("221")) return 0;
  line = core::text::decode_utf8_lossy(line);
  exchange->last = line;
  const bool refusal = line[0] == '4' || line[0] == '5';
  if (refusal) exchange->refusal = line;
  // "250-..." continues an answer, "250 ..." (or a bare "250") ends it.
  const bool final_line = line.size() == 3 || (line.size() > 3 && line[3] == ' ');
  if (!final_line || !exchange->awaiting_rcpt) return 0;
  exchange->awaiting_rcpt = false;
  const std::size_t index = exchange->rcpt_sent - 1;
  if (index >= exchange->recipients->size()) return 0;
  const std::string& address = (*exchange->recipients)[index];
  if (refusal) exchange->refused.push_back({address, line, line[0] == '4'});
  return 0;
}

struct Attempt {
  bool sent = false;
  bool transient = false;
  std::string error;
  std::string reply;
  std::vector<Refusal> refused;
};

std::string with_reply(std::string text, const std::string& reply) {
  if (!reply.empty()) text += " (" + core::text::left_code_points(reply, 200) + ")";
  return text;
}

// "weg@example.de (550 5.1.1 Mailbox unknown)"
std::string refusal_text(const Refusal& refusal) {
  return with_reply(refusal.address, refusal.reply);
}

// The host as it stands in an address: an IPv6 address in brackets.
//   "mail.example.de" -> "mail.example.de"; "::1" and "[::1]" -> "[::1]"
std::string url_host(const std::string& host) {
  const std::string bare = bare_smtp_host(host);
  return bare.find(':') != std::string::npos ? "[" + bare + "]" : bare;
}

// The German description of a failed exchange, and whether trying again may help.
Attempt describe_failure(CURLcode rc, const std::string& detail, const std::string& reply,
                         long code, const MailSettings& settings) {
  Attempt a;
  a.reply = reply;
  const std::string where = url_host(settings.host) + ":" + std::to_string(settings.port);
  const bool temporary_answer = code >= 400 && code < 500;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      a.error = "Mailserver \"" + settings.host + "\" nicht gefunden";
      a.transient = true;
      return a;
    case CURLE_COULDNT_CONNECT:
      a.error = "Verbindung zu " + where + " abgelehnt (kein Mailserver erreichbar)";
      a.transient = true;
      return a;
    case CURLE_OPERATION_TIMEDOUT:
      a.error = detail.starts_with("Resolving timed out")
                    ? "Mailserver \"" + settings.host +
                          "\" nicht rechtzeitig gefunden (Zeitueberschreitung bei der "
                          "Namensaufloesung)"
                    : "Keine Antwort von " + where + " (Zeitueberschreitung)";
      a.transient = true;
      return a;
    case CURLE_PEER_FAILED_VERIFICATION:
      a.error = "Zertifikat des Mailservers " + settings.host + " ist nicht vertrauenswuerdig (" +
                detail + ")";
      return a;
    case CURLE_SSL_CACERT_BADFILE:
      a.error = "CA-Datei \"" + platform::path_to_utf8(settings.ca_file) +
                "\" enthaelt kein brauchbares Zertifikat (" + detail + ")";
      return a;
    case CURLE_SSL_CONNECT_ERROR:
      a.error = "TLS-Verbindung zu " + where + " fehlgeschlagen (" + detail + ")";
      return a;
    case CURLE_USE_SSL_FAILED:
      a.error = "Mailserver " + settings.host + " bietet kein STARTTLS an";
      return a;
    case CURLE_LOGIN_DENIED:
      a.error = with_reply("Anmeldung am Mailserver abgelehnt", reply);
      a.transient = temporary_answer;
      return a;
    default:
      break;
  }
  if (detail.find("RCPT") != std::string::npos) {
    a.error = with_reply("Empfaenger abgelehnt", reply);
  } else if (code == 530) {
    a.error = with_reply("Mailserver verlangt eine Anmeldung (\"smtp_user\" setzen)", reply);
  } else if (detail.find("MAIL") != std::string::npos) {
    a.error = with_reply("Absender abgelehnt", reply);
  } else if (code >= 400) {
    a.error = with_reply("Mailserver lehnt die Nachricht ab", reply);
  } else {
    a.error = "SMTP-Fehler bei " + where + ": " + detail;
    a.transient = rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING;
    return a;
  }
  a.transient = temporary_answer;
  return a;
}

// One attempt to hand the message over for `recipients`.
Attempt send_once(const MailSettings& settings, const std::string& password,
                  const std::vector<std::string>& recipients, const std::string& sender,
                  const std::string& text, double timeout_seconds) {
  Exchange exchange;
  exchange.recipients = &recipients;
  CurlEasy curl = new_curl_easy();
  CURL* h = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Upload upload{text};

  const std::string url = std::string(settings.security == MailSecurity::Tls ? "smtps" : "smtp") +
                          "://" + url_host(settings.host) + ":" + std::to_string(settings.port);
  const std::string from = "<" + sender + ">";
  CurlList rcpt_list;
  for (const auto& r : recipients) append_to_list(rcpt_list, ("<" + r + ">").c_str());
  // libcurl waits for the answer to QUIT when the handle goes, after the
  // exchange and outside its limit, up to the limit of one answer: so the
  // exchange gets the attempt's time less that.
  const long answer_seconds = std::max(1L, std::lround(timeout_seconds / 3));
  const long exchange_ms = std::max(std::lround(timeout_seconds * 500),
                                    std::lround(timeout_seconds * 1000) - answer_seconds * 1000);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_SMTP | CURLPROTO_SMTPS));
#endif
  set_shared_options(h);
  curl_easy_setopt(h, CURLOPT_USE_SSL,
                   settings.security == MailSecurity::StartTls
                       ? static_cast<long>(CURLUSESSL_ALL)
                       : static_cast<long>(CURLUSESSL_NONE));
  if (!settings.ca_file.empty()) {
    // The company's CA file alone decides (as Schannel does with any CA file
    // or blob), read here so that every path reaches it, also on Windows.
    std::string pem;
    try {
      pem = platform::read_file_shared(settings.ca_file);
    } catch (const std::exception& e) {
      Attempt a;
      a.error = "CA-Datei \"" + platform::path_to_utf8(settings.ca_file) +
                "\" konnte nicht gelesen werden (" + error_text(e) + ")";
      return a;
    }
    curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!settings.user.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt_list.get());
  // A refused recipient does not end the exchange; it fails only when every
  // recipient is refused. (The option's first name had three L.)
#if LIBCURL_VERSION_NUM >= 0x080200
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT_ALLOWFAILS, 1L);
#else
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
#endif
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, follow_exchange);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, exchange_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, exchange_ms);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, answer_seconds);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // Closing the connection (QUIT) must not write into an exchange that is gone.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, nullptr);
  if (rc == CURLE_OK) {
    Attempt a;
    a.sent = true;
    a.reply = exchange.last;
    a.refused = std::move(exchange.refused);
    return a;
  }
  const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  Attempt a = describe_failure(rc, detail, exchange.refusal, code, settings);
  a.refused = std::move(exchange.refused);
  if (!a.refused.empty() && a.refused.size() == recipients.size()) {
    // Every recipient refused: each is named with its answer.
    a.error = "Empfaenger abgelehnt: ";
    a.transient = false;
    for (std::size_t i = 0; i < a.refused.size(); ++i) {
      a.error += (i > 0 ? ", " : "") + refusal_text(a.refused[i]);
      a.transient = a.transient || a.refused[i].temporary;
    }
  }
  return a;
}

}  // namespace

std::string encode_header_text(std::string_view text, std::size_t used) {
  if (printable_ascii(text) && used + text.size() <= kLineLimit) return std::string(text);
  // 39 bytes give 52 Base64 characters: 64 with the word's frame, so that
  // the first line keeps to the limit behind a header name of up to 14.
  constexpr std::size_t kBytesPerWord = 39;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size()) {
      const std::size_t next =
          std::min(text.size(), end + sequence_length(static_cast<unsigned char>(text[end])));
      if (next - i > kBytesPerWord) break;
      end = next;
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + platform::base64_encode(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string mail_date(core::WallClock::time_point when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const core::LocalTime t = core::to_local(when);
  const chr::sys_days day =
      chr::year_month_day{chr::year{t.year}, chr::month{static_cast<unsigned>(t.month)},
                          chr::day{static_cast<unsigned>(t.day)}};
  const auto local_as_utc =
      day + chr::hours{t.hour} + chr::minutes{t.minute} + chr::seconds{t.second};
  const long offset = static_cast<long>(
      chr::round<chr::minutes>(local_as_utc - chr::floor<chr::seconds>(when)).count());
  const long magnitude = std::labs(offset);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[chr::weekday{day}.c_encoding()], t.day, kMonths[t.month - 1], t.year, t.hour,
                t.minute, t.second, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return buffer;
}

std::string new_message_id(std::string_view sender, core::WallClock::time_point when) {
  unsigned char random[8];
  platform::os_random_bytes(random, sizeof random);
  std::string hex;
  for (unsigned char b : random) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  const auto seconds = chr::floor<chr::seconds>(when).time_since_epoch().count();
  // Appended piece by piece: a const char* + std::string at the start makes
  // GCC 12 warn wrongly (-Wrestrict) in an optimised build.
  std::string id = "<";
  id += std::to_string(seconds);
  id += '.';
  id += hex;
  id += '@';
  id += domain_of(sender);
  id += '>';
  return id;
}

std::string quoted_printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t line = 0;  // characters on the current output line
  auto put = [&](std::string_view token) {
    // 76 characters at most, counting the "=" of a soft break.
    if (line + token.size() > 75) {
      out += "=\r\n";
      line = 0;
    }
    out += token;
    line += token.size();
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view source = text.substr(start, end - start);
    if (!source.empty() && source.back() == '\r') source.remove_suffix(1);
    for (std::size_t i = 0; i < source.size(); ++i) {
      const auto c = static_cast<unsigned char>(source[i]);
      const bool at_end = i + 1 == source.size();
      const bool plain = (c >= 33 && c <= 126 && c != '=' && !(c == '.' && line == 0)) ||
                         ((c == ' ' || c == '\t') && !at_end);
      if (plain) {
        put(std::string_view(reinterpret_cast<const char*>(&source[i]), 1));
      } else {
        const char token[3] = {'=', kHex[c >> 4], kHex[c & 15]};
        put(std::string_view(token, 3));
      }
    }
    if (last) break;
    out += kCrlf;
    line = 0;
    start = end + 1;
  }
  return out;
}

std::string compose_mail(const MailMessage& message, core::WallClock::time_point date,
                         std::string_view message_id) {
  std::string out;
  out += "Date: " + mail_date(date) + "\r\n";
  out += "From: OLVARA Log Batch <" + message.sender + ">\r\n";
  out += address_header("To", message.recipients) + "\r\n";
  out += "Subject: " + encode_header_text(message.subject) + "\r\n";
  out += "Message-ID: " + std::string(message_id) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: quoted-printable\r\n";
  out += "Auto-Submitted: auto-generated\r\n";
  out += "\r\n";
  out += quoted_printable(message.body);
  out += "\r\n";
  return out;
}

std::string address_list(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& address : addresses) {
    if (!out.empty()) out += ", ";
    out += address;
  }
  return out;
}

MailSendResult send_mail(const MailSettings& settings, const std::string& password,
                         const MailMessage& message, const SmtpRetry& retry) {
  MailSendResult result;
  const core::WallClock::time_point now = core::now();
  const std::string text = compose_mail(message, now, new_message_id(message.sender, now));
  // The recipients still to reach: after an attempt that handed the message
  // over, those refused for the time being; refused for good, none.
  std::vector<std::string> pending = message.recipients;
  std::vector<Refusal> deferred;  // the last temporary refusal of each pending recipient
  std::string last_error;
  result.attempts = retry_while(retry.attempts, retry.pause_seconds, [&] {
    Attempt outcome;
    try {
      outcome = send_once(settings, password, pending, message.sender, text, retry.timeout_seconds);
    } catch (const std::exception& e) {
      outcome.error = error_text(e);
    }
    std::vector<std::string> still;
    for (const auto& address : pending) {
      auto refusal = std::find_if(outcome.refused.begin(), outcome.refused.end(),
                                  [&](const Refusal& r) { return r.address == address; });
      if (refusal == outcome.refused.end()) {
        // Not refused: the message went to it, or it is tried again.
        if (outcome.sent) {
          result.delivered_to.push_back(address);
        } else {
          still.push_back(address);
        }
      } else if (!refusal->temporary) {
        result.refused.push_back(refusal_text(*refusal));
      } else {
        std::erase_if(deferred, [&](const Refusal& r) { return r.address == address; });
        deferred.push_back(*refusal);
        still.push_back(address);
      }
    }
    pending = std::move(still);
    if (outcome.sent) {
      result.server_reply = outcome.reply;
    } else {
      last_error = outcome.error;
    }
    // After a handover only the recipients refused for the time being are left.
    return !pending.empty() && (outcome.sent || outcome.transient);
  });
  for (const auto& address : pending) {
    auto refusal = std::find_if(deferred.begin(), deferred.end(),
                                [&](const Refusal& r) { return r.address == address; });
    if (refusal != deferred.end()) result.refused.push_back(refusal_text(*refusal));
  }
  result.sent = !result.delivered_to.empty();
  result.error = result.sent ? std::string() : last_error;
  return result;
}

}  // namespace olvara::batch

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

// The server's answers worth showing: the last one, and the last refusal
// (a 4xx or 5xx answer), which the closing "221" must not hide.
struct Replies {
  std::string last;
  std::string refusal;
};

// Every line the server answers arrives here.
std::size_t keep_reply(char* data, std::size_t size, std::size_t count, void* user) {
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty() || line.starts_with("221")) return size * count;
  auto* replies = static_cast<Replies*>(user);
  replies->last = core::text::decode_utf8_lossy(line);
  if (line[0] == '4' || line[0] == '5') replies->refusal = replies->last;
  return size * count;
}

struct Attempt {
  bool sent = false;
  bool transient = false;
  std::string error;
  std::string reply;
};

std::string with_reply(std::string text, const std::string& reply) {
  if (!reply.empty()) text += " (" + core::text::left_code_points(reply, 200) + ")";
  return text;
}

// The German description of a failed exchange, and whether trying again may help.
Attempt describe_failure(CURLcode rc, const std::string& detail, const std::string& reply,
                         long code, const MailSettings& settings) {
  Attempt a;
  a.reply = reply;
  const std::string where = settings.host + ":" + std::to_string(settings.port);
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
      a.error = "Keine Antwort von " + where + " (Zeitueberschreitung)";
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

Attempt send_once(const MailSettings& settings, const std::string& password,
                  const MailMessage& message, const std::string& text, double timeout_seconds) {
  Replies replies;
  CurlEasy curl = new_curl_easy();
  CURL* h = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Upload upload{text};

  const std::string host =
      settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host;
  const std::string url = std::string(settings.security == MailSecurity::Tls ? "smtps" : "smtp") +
                          "://" + host + ":" + std::to_string(settings.port);
  const std::string from = "<" + message.sender + ">";
  CurlList recipients;
  for (const auto& r : message.recipients) append_to_list(recipients, ("<" + r + ">").c_str());
  const long timeout_ms = std::max(1L, std::lround(timeout_seconds * 1000));

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_SMTP | CURLPROTO_SMTPS));
#endif
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USE_SSL,
                   settings.security == MailSecurity::StartTls
                       ? static_cast<long>(CURLUSESSL_ALL)
                       : static_cast<long>(CURLUSESSL_NONE));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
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
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, keep_reply);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &replies);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // Closing the connection (QUIT) must not write into a reply that is gone.
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  if (rc == CURLE_OK) {
    Attempt a;
    a.sent = true;
    a.reply = replies.last;
    return a;
  }
  const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  return describe_failure(rc, detail, replies.refusal, code, settings);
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

MailSendResult send_mail(const MailSettings& settings, const std::string& password,
                         const MailMessage& message, const SmtpRetry& retry) {
  MailSendResult result;
  const core::WallClock::time_point now = core::now();
  const std::string text = compose_mail(message, now, new_message_id(message.sender, now));
  result.attempts = retry_while(retry.attempts, retry.pause_seconds, [&] {
    Attempt outcome;
    try {
      outcome = send_once(settings, password, message, text, retry.timeout_seconds);
    } catch (const std::exception& e) {
      outcome.error = error_text(e);
    }
    result.server_reply = outcome.reply;
    result.sent = outcome.sent;
    result.error = outcome.sent ? std::string() : outcome.error;
    return !outcome.sent && outcome.transient;
  });
  return result;
}

}  // namespace olvara::batch

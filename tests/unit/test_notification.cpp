// The notifications' pure parts: the settings file, the message as it goes
// to the server, what a run's mail and ping say and when a mail is due, the
// ping's addresses and the days of missed scheduled runs. The transports
// against real peers are in test_notification_transport.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#include <unistd.h>
#endif

#include "batch/credentials.hpp"
#include "batch/mail.hpp"
#include "batch/missed_runs.hpp"
#include "batch/notification_settings.hpp"
#include "batch/notification_setup.hpp"
#include "batch/ping.hpp"
#include "batch/run_log.hpp"
#include "batch/run_notification.hpp"
#include "batch/task_weekdays.hpp"
#include "core/json.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"
#include "tests/support/fake_credentials.hpp"
#include "tests/support/files.hpp"
#include "tests/support/fixed_time.hpp"
#include "tests/support/mail_text.hpp"

namespace fs = std::filesystem;
using namespace olvara;
using namespace olvara::batch;
using olvara::test::contains;
using olvara::test::decode_header_words;
using olvara::test::decode_quoted_printable;
using olvara::test::mail_header;
using olvara::test::message_lines;

namespace {

// Owns a fresh folder for one test and removes it at the end of the scope, also when an ASSERT
// leaves the test early.
class TempRoot {
 public:
  TempRoot() : path_(platform::create_temp_folder("olvara-notification")) {}
  ~TempRoot() { platform::remove_tree_best_effort(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The members are filled by position, so their order in PackageResult matters here.
PackageResult result(const std::string& package, const std::string& status,
                     const std::string& detail = {}) {
  return {package, "", "C:\\OLVARA\\" + package, status, detail, std::nullopt};
}

}  // namespace

// --- The settings file ---------------------------------------------------------

TEST(NotificationSettings, MissingFileIsOffAndAFullFileGivesBothParts) {
  TempRoot root;
  NotificationSettings none = read_notification_settings(root.path());
  EXPECT_FALSE(none.mail);
  EXPECT_FALSE(none.ping_url);
  EXPECT_TRUE(none.errors.empty());

  test::write_file(notification_settings_path(root.path()), R"({
  "smtp_host": "mail.example.de",
  "smtp_security": "TLS",
  "sender": "logs@example.de",
  "recipients": "it@example.de",
  "ping_url": "https://monitor.example/ping/abc"
})");
  // What the file leaves out gets a value: "TLS", accepted in capitals, gives port 465, a single
  // recipient text becomes a list of one, a missing send_when means failures only, and a missing
  // user stays empty.
  NotificationSettings settings = read_notification_settings(root.path());
  EXPECT_TRUE(settings.errors.empty()) << settings.errors.front();
  ASSERT_TRUE(settings.mail);
  EXPECT_EQ(settings.mail->security, MailSecurity::Tls);
  EXPECT_EQ(settings.mail->port, 465) << "the port follows the security";
  EXPECT_EQ(settings.mail->recipients, std::vector<std::string>{"it@example.de"});
  EXPECT_EQ(settings.mail->when, MailWhen::Failures);
  EXPECT_EQ(settings.mail->user, "");
  EXPECT_EQ(settings.ping_url, "https://monitor.example/ping/abc");

  // An address given twice (in any case) is one recipient: a server may
  // refuse the second RCPT, and the delivered mail would count as not sent.
  test::write_file(notification_settings_path(root.path()), R"({
  "smtp_host": "mail.example.de",
  "sender": "logs@example.de",
  "recipients": ["it@example.de", "chefin@example.de", "IT@example.de"]
})");
  settings = read_notification_settings(root.path());
  ASSERT_TRUE(settings.mail);
  EXPECT_EQ(settings.mail->recipients,
            (std::vector<std::string>{"it@example.de", "chefin@example.de"}));
}

TEST(NotificationSettings, ABrokenFileIsOneLineAndTurnsEverythingOff) {
  TempRoot root;
  // Reading can stop at the syntax, at the kind of the outermost value or at the encoding, and
  // each has its own message. The syntax message counts lines from 1: "oops" stands on the third.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{\n  \"smtp_host\": \"x\",\n  oops\n}",
       "olvara_benachrichtigung.json ist kein gueltiges JSON (Zeile 3)."},
      {"[\"ping_url\"]", "olvara_benachrichtigung.json enthaelt kein JSON-Objekt."},
      {"{\"sender\": \"\xff\"}", "olvara_benachrichtigung.json ist kein gueltiges UTF-8."},
  };
  for (const auto& c : cases) {
    test::write_file(notification_settings_path(root.path()), c.text);
    NotificationSettings settings = read_notification_settings(root.path());
    // Comparing the whole list makes sure that a broken file gives one line, without a further one
    // for each setting that could not be read.
    EXPECT_EQ(settings.errors, std::vector<std::string>{c.error}) << c.text;
    EXPECT_FALSE(settings.mail);
    EXPECT_FALSE(settings.ping_url);
  }
}

TEST(NotificationSettings, WritingKeepsMembersTheBatchDoesNotKnow) {
  TempRoot root;
  test::write_file(notification_settings_path(root.path()),
                   R"({"kommentar": "Fuer die Agentur", "smtp_host": "alt.example.de"})");
  // Works on the raw document and not on parsed settings, so "kommentar" goes through untouched.
  Json document = *read_notification_document(root.path());
  document["smtp_host"] = "mail.example.de";
  document["recipients"] = Json::array({"it@example.de", "b\xc3\xbcro@example.de"});
  write_notification_document(root.path(), document);
  // The order is part of the result: a changed member keeps its place and a new one goes to the
  // end. Umlauts are written as UTF-8 and not as escapes, and no line break follows the last
  // bracket.
  EXPECT_EQ(test::read_file(notification_settings_path(root.path())),
            "{\n  \"kommentar\": \"Fuer die Agentur\",\n  \"smtp_host\": \"mail.example.de\",\n"
            "  \"recipients\": [\n    \"it@example.de\",\n    \"b\xc3\xbcro@example.de\"\n  ]\n}");
}

TEST(NotificationSettings, HostsAddressesAndPingAddresses) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // Near misses: an address with three parts, a part above 255, the neighbouring block, a name
  // that only starts with localhost, and the address that stands for all interfaces.
  for (const char* host :
       {"mail.example.de", "127.0.0", "127.0.0.256", "128.0.0.1", "localhost.de", "0.0.0.0", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
  // A domain without a dot is allowed, so a mailbox on the local machine can be named.
  for (const char* address : {"it@example.de", "a.b+c@localhost"}) {
    EXPECT_TRUE(is_mail_address(address)) << address;
  }
  // A line break or bracket in an address could end a header or an SMTP
  // command early and smuggle in another one.
  for (const char* address : {"", "it", "@example.de", "it@", "a@b@c", "it@example.de\r\nBcc: x@y",
                              "it@example.de>", "Max <it@example.de>", "it @example.de"}) {
    EXPECT_FALSE(is_mail_address(address)) << address;
  }
  // The scheme is compared without regard to case, and a port after the host is accepted.
  EXPECT_EQ(ping_url_fault("https://monitor.example/ping/abc"), std::nullopt);
  EXPECT_EQ(ping_url_fault("HTTP://192.168.1.5:8000/ping/abc"), std::nullopt);
  // Only the part up to :// is quoted, since the rest of the address may hold a token. Without ://
  // there is nothing to quote, and the message ends earlier.
  EXPECT_EQ(ping_url_fault("ftp://monitor.example/abc"),
            "\"ping_url\" muss mit http:// oder https:// beginnen (gefunden: ftp://)");
  EXPECT_EQ(ping_url_fault("monitor.example/abc"),
            "\"ping_url\" muss mit http:// oder https:// beginnen");
  // Nothing stands between the second and the third slash, so the host is empty.
  EXPECT_EQ(ping_url_fault("https:///abc"),
            "\"ping_url\" ist keine gueltige Adresse (Rechnername fehlt oder ist ungueltig)");
}

TEST(NotificationSettings, AMemberOfTheWrongKindIsNamedAndASecretIsNeverQuoted) {
  // The ping address carries the monitor's token and the login user is half
  // of the login: a fault about them names only the kind of the value, as
  // the run log (and with it the failure report) would show it.
  const std::string token = "8c1f4b2e-geheim";
  // A document in which each member is right. Each round below spoils one of them, so exactly one
  // error may come back.
  const Json good = {{"smtp_host", "mail.example.de"},
                     {"smtp_port", 587},
                     {"smtp_security", "starttls"},
                     {"smtp_user", "logs@example.de"},
                     {"sender", "logs@example.de"},
                     {"recipients", Json::array({"it@example.de"})},
                     {"send_when", "fehler"},
                     {"ca_file", ""},
                     {"ping_url", "https://monitor.example/ping/" + token}};
  // The list and the object carry the token as well, and 8118 is easy to find in a message, so a
  // quoted value is noticed whatever its kind.
  const Json wrong_kinds[] = {Json::array({"https://monitor.example/ping/" + token}),
                              Json::object({{"url", token}}), 8118, true};
  const std::set<std::string> secret_keys = {"ping_url", "smtp_user"};
  for (const auto& [key, good_value] : good.items()) {
    for (const Json& wrong : wrong_kinds) {
      if (key == "recipients" && wrong.is_array()) continue;  // a list of texts is right
      // 8118 is a possible port, so this pair would give no error.
      if (key == "smtp_port" && wrong.is_number()) continue;
      // A fresh copy, so that the fault of the round before does not add a second error.
      Json document = good;
      document[key] = wrong;
      const NotificationSettings settings = parse_notification_settings(document);
      ASSERT_EQ(settings.errors.size(), 1u) << key << " = " << wrong.dump();
      const std::string& error = settings.errors[0];
      EXPECT_TRUE(error.starts_with("olvara_benachrichtigung.json: \"" + key + "\" muss "))
          << error;
      if (secret_keys.contains(key)) {
        const char* kind = wrong.is_array()     ? "eine Liste"
                           : wrong.is_object()  ? "ein Objekt"
                           : wrong.is_boolean() ? "ein Wahrheitswert"
                                                : "eine Zahl";
        // Naming the kind still tells the reader what to correct without showing the value.
        EXPECT_TRUE(error.ends_with(std::string(", nicht ") + kind + ".")) << error;
        // The first four characters are enough to catch a message that quotes the token cut short.
        EXPECT_FALSE(contains(error, "8c1f")) << error;
        EXPECT_FALSE(contains(error, "8118")) << error;
      } else if (!wrong.is_object()) {
        // For the other members the value is shown as JSON. Of a list only the beginning is
        // compared, and objects are left out of this check.
        EXPECT_TRUE(contains(error, wrong.is_array() ? "[\"https" : wrong.dump())) << error;
      }
    }
  }

  // What a run writes: the one line, without the token.
  TempRoot root;
  Json document = good;
  document["ping_url"] = Json::array({"https://monitor.example/ping/" + token});
  write_notification_document(root.path(), document);
  LOG_PATH = root.path() / "olvara_batch_run.log";
  CONSOLE_OUTPUT = false;
  { RunNotifier notifier(root.path(), false, true); }
  // Read after the notifier's block has ended, so lines from its constructor and its destructor
  // are both in the file.
  const std::string log_text = test::read_file(LOG_PATH);
  // The path and the console switch are shared by the whole process, so they are set back before
  // the checks.
  LOG_PATH.clear();
  CONSOLE_OUTPUT = true;
  EXPECT_TRUE(contains(log_text,
                       "Benachrichtigung: olvara_benachrichtigung.json: \"ping_url\" muss ein "
                       "Text sein, nicht eine Liste."))
      << log_text;
  EXPECT_FALSE(contains(log_text, "8c1f")) << log_text;
}

TEST(NotificationSettings, MailServerNamesWithoutPortAndIpv6WithOrWithoutBrackets) {
  const std::string port_fault =
      "\"smtp_host\" enthaelt einen Port (\"{}\"); den Port bitte unter \"smtp_port\" angeben.";
  // Puts the port together with its colon in the place of the braces and the file name in front,
  // so ":587" ends up inside the quotes.
  auto with_port = [&](const std::string& port) {
    std::string text = port_fault;
    text.replace(text.find("{}"), 2, port);
    return "olvara_benachrichtigung.json: " + text;
  };
  auto not_a_name = [](const std::string& host) {
    return "olvara_benachrichtigung.json: \"smtp_host\" ist kein Rechnername: \"" + host + "\".";
  };
  // Brackets may enclose only an IPv6 address and are dropped from the stored name. Digits after a
  // single colon or after the closing bracket are a port, which has a member of its own. Several
  // colons without brackets have to form an IPv6 address, so ::1 passes and a:b:c fails.
  const struct {
    std::string host;
    std::string stored;  // the name the mail goes to, "" for a fault
    std::string fault;
  } cases[] = {
      {"mail.example.de", "mail.example.de", ""},
      {"192.0.2.5", "192.0.2.5", ""},
      {"[::1]", "::1", ""},
      {"::1", "::1", ""},
      {"[2001:db8::25]", "2001:db8::25", ""},
      {"mail.example.de:587", "", with_port(":587")},
      {"192.0.2.5:25", "", with_port(":25")},
      {"[::1]:25", "", with_port(":25")},
      {"[mail.example.de]", "", not_a_name("[mail.example.de]")},
      {"[::1", "", not_a_name("[::1")},
      {"mail.example.de/smtp", "", not_a_name("mail.example.de/smtp")},
      {"a:b:c", "", not_a_name("a:b:c")},
  };
  for (const auto& c : cases) {
    const Json document = {
        {"smtp_host", c.host}, {"sender", "logs@example.de"}, {"recipients", "it@example.de"}};
    const NotificationSettings settings = parse_notification_settings(document);
    if (c.fault.empty()) {
      EXPECT_TRUE(settings.errors.empty()) << c.host << ": " << settings.errors.front();
      ASSERT_TRUE(settings.mail) << c.host;
      EXPECT_EQ(settings.mail->host, c.stored);
    } else {
      EXPECT_EQ(settings.errors, std::vector<std::string>{c.fault}) << c.host;
      // A fault in the host takes the whole mail part away, so there is never a mail setting with
      // an empty or doubtful host.
      EXPECT_FALSE(settings.mail) << c.host;
    }
  }
  EXPECT_TRUE(is_loopback_host(bare_smtp_host("[::1]")));
}

#if defined(__GLIBC__)
// Every block of memory given back through operator delete is searched for
// the beginning of a secret while `g_watched` is set: a copy of a password
// that nobody wiped would show there.
namespace {
// Atomic because operator delete can run on any thread. Null switches the search off, which is the
// state outside the watched stretch.
std::atomic<const char*> g_watched{nullptr};
// Counts blocks, not matches: a block that holds the secret twice adds one.
std::atomic<int> g_found{0};

// Runs inside operator delete, so it may neither throw nor use new and delete itself, which would
// lead back in here.
void search_freed(void* block) noexcept {
  const char* secret = g_watched.load();
  if (!block || !secret) return;
  // The allocator may hand out more than was asked for. The whole usable block is searched, so the
  // remains of a longer text behind the current content are found too.
  const std::size_t size = ::malloc_usable_size(block);
  // The block is raw memory that may hold zero bytes and has no terminator, so a search for C
  // strings would stop early or run past its end.
  if (::memmem(block, size, secret, std::strlen(secret)) != nullptr) ++g_found;
}
}  // namespace

// new and delete in pairs on malloc and free, so that a sanitizer sees
// matching calls.
void* operator new(std::size_t size) {
  // These operators replace the standard ones in the whole test program, and the default array
  // forms end up here too. malloc(0) may return null, but operator new has to return a valid
  // pointer even for size 0, hence the 1.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
  // Has to come before free, because the content may not be read afterwards.
  search_freed(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  search_freed(block);
  std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  search_freed(block);
  std::free(block);
}

TEST(NotificationSetup, APasswordTypedAtTheConsoleLeavesNoCopyBehind) {
  TempRoot root;
  // The pipe below holds a single line, the password, so the other settings have to come from this
  // document.
  write_notification_document(root.path(), {{"smtp_host", "mail.example.de"},
                                            {"smtp_port", 587},
                                            {"smtp_security", "starttls"},
                                            {"smtp_user", "logs@example.de"},
                                            {"sender", "logs@example.de"},
                                            {"recipients", Json::array({"it@example.de"})},
                                            {"send_when", "fehler"},
                                            {"ping_url", ""}});
  // Long enough to outgrow a string's first buffers more than once.
  const std::string password = "Geheimnis-7Q!" + std::string(60, 'x');
  // The console reads standard input, so a pipe takes its place. The password has 13 + 60
  // characters; with the line break these 74 bytes fit into the pipe's buffer, so the write ends
  // before anyone reads. Once the write end is closed, a further read meets the end of the input
  // instead of waiting.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string typed = password + "\n";
  ASSERT_EQ(::write(ends[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(ends[1]);
  // Kept so that standard input can be put back for the tests that follow.
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(ends[0], STDIN_FILENO);
  ::close(ends[0]);

  NotificationConsole console = system_notification_console();
  console.write = [](std::string_view) {};
  g_found = 0;
  // Set only now: password and typed hold the secret as plain strings and are freed at the end of
  // the test, when the watch is off again. The pointer is that of a literal, so it stays valid.
  g_watched = "Geheimnis-7Q!";
  const int exit_code = set_up_notifications(root.path(), console, test::fake_protector());
  // Off before the check further down, since the password loaded there ends up in a plain string
  // that is freed as it is.
  g_watched = nullptr;
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);

  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(g_found.load(), 0) << "memory given back still held the password";
  // Proves that the password was really read and stored; without that, finding no copy would mean
  // nothing.
  EXPECT_EQ(load_smtp_password(root.path(), "logs@example.de", test::fake_protector()), password);

  // Storing it: whether a growing text leaves a copy depends on where the
  // password ends in it, so every length up to a few buffer sizes.
  for (std::size_t length = 13; length <= 300; ++length) {
    // Built before the watch starts, because joining the texts may free memory with the secret in
    // it. login itself is destroyed at the end of the round, after the watch is off.
    LoginCredentials login{"logs@example.de", "Geheimnis-7Q!" + std::string(length - 13, 'y')};
    g_watched = "Geheimnis-7Q!";
    save_credential_file(root.path() / SMTP_CREDENTIAL_FILE_NAME, login, test::fake_protector());
    g_watched = nullptr;
  }
  EXPECT_EQ(g_found.load(), 0) << "storing the password left a copy in memory given back";
}
#endif

// --- The message -------------------------------------------------------------------

TEST(MailMessage, HeadersAndBodyAsTheyGoToTheServer) {
  MailMessage message;
  message.sender = "logs@example.de";
  message.recipients = {"it@example.de", "chefin@example.de"};
  message.subject = "OLVARA Log Batch: 2 von 5 Paketen fehlgeschlagen";
  // Each part of the body is a case of its own: letters outside ASCII, an equals sign, a space at
  // the end of a line, a dot at the start of one, and a line too long to go out whole.
  message.body =
      "Gr\xc3\xb6\xc3\x9f"
      "e = 5 \n.Punkt am Anfang\n" +
      std::string(200, 'x') + "\nEnde";
  // Time and message id are handed in, so the headers made from them can be compared with fixed
  // texts.
  const std::string text = compose_mail(message, test::fixed_time(), "<1.ab@example.de>");

  // Every line ends in CR LF, none is longer than 78 characters.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      EXPECT_EQ(text[i - 1], '\r') << "bare LF at " << i;
    }
  }
  for (const auto& line : message_lines(text)) EXPECT_LE(line.size(), 78u) << line;

  EXPECT_EQ(mail_header(text, "From"), "OLVARA Log Batch <logs@example.de>");
  EXPECT_EQ(mail_header(text, "To"), "it@example.de, chefin@example.de");
  EXPECT_EQ(mail_header(text, "Subject"), message.subject) << "ASCII that fits stays as it is";
  EXPECT_EQ(mail_header(text, "Message-ID"), "<1.ab@example.de>");
  EXPECT_EQ(mail_header(text, "Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(mail_header(text, "Content-Transfer-Encoding"), "quoted-printable");
  // Only the start is compared, as the zone offset has a test of its own.
  EXPECT_TRUE(mail_header(text, "Date").starts_with("Tue, 15 Dec 2026 06:05:09 "))
      << mail_header(text, "Date");

  const std::string body = text.substr(text.find("\r\n\r\n") + 4);
  // A space before a line end could get lost on the way and becomes =20. A dot at the start of a
  // line has a meaning in SMTP and becomes =2E.
  EXPECT_TRUE(contains(body, "Gr=C3=B6=C3=9Fe =3D 5=20\r\n=2EPunkt")) << body;
  // The message ends with a line break that the body does not have, so decoding gives one more.
  EXPECT_EQ(decode_quoted_printable(body), message.body + "\n");
}

TEST(MailMessage, SubjectsOutsideAsciiOrTooLongBecomeEncodedWords) {
  std::string umlauts = "\xe2\x82\xac ";  // a three-byte letter, then 40 two-byte ones
  // 4 + 40 * 2 = 84 bytes, too many for one encoded word. The two-byte letters start at the
  // offsets 4, 6, 8 and so on, so a word filled with 45 bytes, the most that fit into its 75
  // characters, would end in the middle of one.
  for (int i = 0; i < 40; ++i) umlauts += "\xc3\xa4";
  for (const std::string& subject : {std::string("Pr\xc3\xbc"
                                                 "fung"),
                                     std::string(120, 'a'), umlauts}) {
    // The three subjects differ in why they are encoded: a letter outside ASCII, plain ASCII that
    // is too long, and both at once.
    const std::string encoded = encode_header_text(subject);
    EXPECT_TRUE(encoded.starts_with("=?UTF-8?B?")) << encoded;
    EXPECT_EQ(decode_header_words(encoded), subject) << "each word holds whole characters";
    // The header name stands on the first line and counts towards its length.
    for (const auto& line : message_lines("Subject: " + encoded + "\r\n")) {
      EXPECT_LE(line.size(), 78u) << line;
    }
  }
}

TEST(MailMessage, DateCarriesTheZonesOffset) {
#ifdef _WIN32
  GTEST_SKIP() << "the zone of the test is set through TZ, which Wine does not read";
#else
  // TZ=Europe/Berlin (set for this test): winter and summer time.
  EXPECT_EQ(mail_date(test::fixed_time()), "Tue, 15 Dec 2026 06:05:09 +0100");
  // The 180 days are taken from the instant, so the time in UTC stays 05:05:09; the local hour
  // moves from 06 to 07 because of summer time.
  EXPECT_EQ(mail_date(test::fixed_time() - std::chrono::days{180}),
            "Thu, 18 Jun 2026 07:05:09 +0200");
#endif
}

TEST(MailMessage, MessageIdsAreUniqueAndUseTheSendersDomain) {
  // Sender and time are the same for both, so the id needs a part that does not come from either.
  const std::string a = new_message_id("logs@example.de", test::fixed_time());
  const std::string b = new_message_id("logs@example.de", test::fixed_time());
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("<") && a.ends_with("@example.de>")) << a;
}

// --- What a run's notifications say -------------------------------------------------

TEST(RunNotification, SubjectSummaryAndWhetherAMailIsDue) {
  RunOutcome failed;
  failed.exit_code = 2;
  // Only the status "error" counts as a failure, which makes two of five. A package without
  // statistics or with a file already there does not count.
  failed.results = {result("A", "downloaded"), result("B", "error", "Paket-Link nicht gefunden."),
                    result("C", "no_statistics"), result("D", "error"),
                    result("E", "already_exists")};
  RunOutcome aborted;
  // The exit code keeps its default, which appears as 1 in the summary line below.
  aborted.error = "OLVARA meldet weiterhin: Zugangsdaten nicht erkannt.";
  RunOutcome late;
  late.exit_code = 0;
  late.scheduled_task = true;
  // 10:15 lies after the window. No package failed in this run, so the hour alone makes the mail
  // due.
  late.started_at = "2026-12-16T10:15:00";
  late.results = {result("A", "downloaded")};
  RunOutcome clean = late;
  clean.started_at = "2026-12-16T06:00:00";
  clean.results.push_back(result("B", "already_exists"));
  RunOutcome late_by_hand = late;  // only the task's runs have a window
  late_by_hand.scheduled_task = false;

  const struct {
    // A reference, so the outcomes above have to live as long as the table.
    const RunOutcome& outcome;
    const char* subject;
    bool due_on_failures;
  } cases[] = {
      {failed, "OLVARA Log Batch: 2 von 5 Paketen fehlgeschlagen", true},
      {aborted, "OLVARA Log Batch: Lauf abgebrochen", true},
      {late, "OLVARA Log Batch: Aufgabenlauf ausserhalb des Zeitfensters 05:30-08:30", true},
      {clean, "OLVARA Log Batch: alle 2 Pakete in Ordnung", false},
      {late_by_hand, "OLVARA Log Batch: 1 Paket in Ordnung", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_mail_subject(c.outcome), c.subject);
    EXPECT_EQ(mail_due(c.outcome, MailWhen::Failures), c.due_on_failures) << c.subject;
    EXPECT_TRUE(mail_due(c.outcome, MailWhen::Always)) << c.subject;
  }
  RunOutcome one;
  one.exit_code = 2;
  one.results = {result("A", "error")};
  // A single package takes the singular, "Paket" instead of "Paketen".
  EXPECT_EQ(run_mail_subject(one), "OLVARA Log Batch: 1 von 1 Paket fehlgeschlagen");
  EXPECT_EQ(run_summary_line(failed), "Exitcode 2: 2 von 5 Paketen fehlgeschlagen");
  EXPECT_EQ(run_summary_line(aborted), "Exitcode 1: Lauf abgebrochen");
}

TEST(RunNotification, FailureMailNamesTheFailedPackagesTheFilesAndTheCheck) {
  RunOutcome failed;
  failed.exit_code = 2;
  failed.started_at = "2026-12-16T06:00:01";
  failed.ended_at = "2026-12-16T06:04:12";
  failed.scheduled_task = true;
  failed.results = {result("Gutes Paket", "downloaded"),
                    result("Kaputtes Paket", "error", "Download lieferte HTML statt Logdatei.")};
  failed.failure_report = fs::path("C:/OLVARA/olvara_fehlerberichte/20261216-060412/index.html");
  const fs::path root("C:/OLVARA");
  const std::string body =
      run_mail_body(failed, root, "OLVARA Morgenlauf-Pruefung\nGesamtstatus: ERROR\n");

  // Start and end fall on the same day, so the date is written only once.
  EXPECT_TRUE(contains(body, "Lauf: 2026-12-16 06:00:01 bis 06:04:12, von der geplanten Aufgabe"))
      << body;
  EXPECT_TRUE(contains(body,
                       "Fehlgeschlagene Pakete:\nERROR: Kaputtes Paket\n"
                       "  Detail: Download lieferte HTML statt Logdatei.\n"))
      << body;
  EXPECT_FALSE(contains(body, "Gutes Paket")) << "only the failed packages are listed";
  // The first two paths are built from the root handed to run_mail_body, the third comes from the
  // outcome.
  for (const fs::path& file : {root / "olvara_archiv_uebersicht.html",
                               root / "olvara_batch_report.txt", failed.failure_report}) {
    EXPECT_TRUE(contains(body, platform::path_to_utf8(file))) << platform::path_to_utf8(file);
  }
  EXPECT_TRUE(contains(body, "OLVARA Morgenlauf-Pruefung\nGesamtstatus: ERROR\n")) << body;

  // A copy with the failure taken out, so what differs in the two mails comes from the result and
  // not from the times or the task.
  RunOutcome clean = failed;
  clean.exit_code = 0;
  clean.results = {result("Gutes Paket", "downloaded")};
  clean.failure_report.clear();
  // The text of the check is handed over here too, which shows that run_mail_body itself leaves it
  // out.
  const std::string short_body = run_mail_body(clean, root, "Morgenlauf-Pruefung ...");
  EXPECT_TRUE(contains(short_body, "DOWNLOADED: Gutes Paket\n")) << short_body;
  EXPECT_FALSE(contains(short_body, "Morgenlauf-Pruefung")) << "a success mail stays short";
}

TEST(RunNotification, StoredSmtpPasswordBelongsToTheConfiguredUser) {
  TempRoot root;
  const CredentialProtector protector = test::fake_protector();
  // Asked before anything is stored: with an empty user the missing file is no fault.
  EXPECT_EQ(load_smtp_password(root.path(), "", protector), "") << "no login, no password";
  try {
    load_smtp_password(root.path(), "logs@example.de", protector);
    // Reached only when the call did not throw. The catch is written out because the text of the
    // error is checked, not just its type.
    ADD_FAILURE() << "nothing is stored";
  } catch (const RuntimeError& e) {
    EXPECT_TRUE(contains(e.what(), "kein SMTP-Passwort gespeichert")) << e.what();
  }
  save_credential_file(root.path() / SMTP_CREDENTIAL_FILE_NAME, {"logs@example.de", "Geheim 1!"},
                       protector);
  EXPECT_FALSE(contains(test::read_file(root.path() / SMTP_CREDENTIAL_FILE_NAME), "Geheim"));
  EXPECT_EQ(load_smtp_password(root.path(), "logs@example.de", protector), "Geheim 1!");
  // The stored login carries its user name. When the settings name another user, loading fails
  // instead of handing out a password that does not belong to that user.
  EXPECT_THROW(load_smtp_password(root.path(), "anderer@example.de", protector), RuntimeError)
      << "a password of another user is not sent";
}

// --- Ping addresses and missed runs -------------------------------------------------

TEST(Ping, AddressesOfTheThreeCalls) {
  // Start and Fail add a path segment, Success adds none. A slash at the end of the address is
  // dropped, and a query stays behind the new segment: /p?k=1 becomes /p/start?k=1.
  const struct {
    const char* base;
    PingKind kind;
    const char* address;
  } cases[] = {
      {"https://m.example/ping/abc", PingKind::Start, "https://m.example/ping/abc/start"},
      {"https://m.example/ping/abc/", PingKind::Success, "https://m.example/ping/abc"},
      {"https://m.example/ping/abc", PingKind::Fail, "https://m.example/ping/abc/fail"},
      {"http://192.168.1.5:8000/p?k=1", PingKind::Start, "http://192.168.1.5:8000/p/start?k=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ping_address(c.base, c.kind), c.address) << c.base;
}

TEST(MissedRuns, DaysWithoutAScheduledRunSinceTheFirstOne) {
  using namespace std::chrono;
  auto day = [](int d) { return Day{year{2026} / December / d}; };
  auto run = [](std::string at, bool scheduled) {
    HistoryRun r;
    r.started_at = std::move(at);
    r.scheduled_task = scheduled;
    return r;
  };
  // The task ran on the 10th, 11th and 14th. The last entry has a start time that cannot be read,
  // so it neither covers a day nor sets the first one.
  const std::vector<HistoryRun> runs = {
      run("2026-12-10T06:00:01", true),
      run("2026-12-11T06:00:02", true),
      run("2026-12-12T14:00:00", false),  // by hand: not the task's run
      run("2026-12-14T10:30:00", true),   // late, but it ran
      run("kaputt", true),
  };
  TaskWeekdays monday_to_friday;
  // Index 0 is Sunday and index 6 Saturday, the two days switched off here.
  monday_to_friday.due = {false, true, true, true, true, true, false};
  // Days come back newest first. In the first case counting starts with the scheduled run of the
  // 10th although the 1st is shown, which leaves 12, 13, 15 and 16 without a run. The current day
  // counts only after its window: not yet at 08:30:59, but at 08:31:00.
  const struct {
    Day first_shown;
    const char* now;
    std::vector<Day> missed;
    // Tells of a scheduled run that need not be among the runs at hand. Counting starts from the
    // earlier of this day and the first scheduled run in the list, but not before first_shown.
    std::optional<Day> first_scheduled = std::nullopt;
    TaskWeekdays weekdays = {};
  } cases[] = {
      {day(1), "2026-12-16T09:00:00", {day(16), day(15), day(13), day(12)}},
      {day(1), "2026-12-16T08:30:59", {day(15), day(13), day(12)}},   // today's window still open
      {day(13), "2026-12-16T08:31:00", {day(16), day(15), day(13)}},  // only the shown weeks
      // The task ran before the runs at hand: every shown day without a run
      // counts, also those before the first scheduled run among them.
      {day(7),
       "2026-12-16T09:00:00",
       {day(16), day(15), day(13), day(12), day(9), day(8), day(7)},
       Day{year{2026} / January / 5}},
      // A first scheduled run known to be later than one at hand changes nothing.
      {day(1), "2026-12-16T09:00:00", {day(16), day(15), day(13), day(12)}, day(14)},
      // Monday to Friday: the weekends 12-05/06 and 12-12/13 are no task days.
      {day(4),
       "2026-12-16T09:00:00",
       {day(16), day(15), day(9), day(8), day(7), day(4)},
       Day{year{2026} / January / 5},
       monday_to_friday},
      {day(1), "2026-12-19T09:00:00", {day(18), day(17), day(16), day(15)}, {}, monday_to_friday},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(missed_run_days(runs, c.first_shown, c.now, c.first_scheduled, c.weekdays), c.missed)
        << c.now << " " << c.first_scheduled.has_value();
  }
  // A task that has not run for longer than the shown weeks (the batch
  // run by hand meanwhile): every shown day is missed.
  const std::vector<HistoryRun> by_hand = {run("2026-12-15T14:00:00", false)};
  // The day in May lies before the shown ones, so counting starts with the first shown day, the
  // 14th. The run by hand on the 15th does not cover its day.
  EXPECT_EQ(missed_run_days(by_hand, day(14), "2026-12-16T09:00:00", Day{year{2026} / May / 1}),
            (std::vector<Day>{day(16), day(15), day(14)}));
  // No value differs from an empty list, which would say that the task ran on each of its days.
  EXPECT_EQ(missed_run_days(by_hand, day(1), "2026-12-16T09:00:00"), std::nullopt)
      << "without any run of the task nothing can be missed";
}

// The task's days in the notification settings: short or full German names,
// any case; a fault falls back to every day and is named.
TEST(TaskWeekdaysSetting, NamesOfDaysOrEveryDayWithTheFault) {
  // Index 0 stands for Sunday, so {0, 6} is the weekend. The fill is needed because a default
  // TaskWeekdays has all days set.
  auto days = [](std::initializer_list<int> encodings) {
    TaskWeekdays d;
    d.due.fill(false);
    for (int e : encodings) d.due[e] = true;
    return d;
  };
  const TaskWeekdays every;
  const std::string key = "\"task_weekdays\"";
  // A missing member and null mean the same: all days and no fault. Names may have spaces around
  // them and may be repeated. One bad entry discards the whole list, so the good "Mo" beside it
  // does not count either. The line break after "Sonnabend" is shown as a question mark, which
  // keeps the message on one line.
  const struct {
    Json document;
    TaskWeekdays expected;
    std::optional<std::string> fault;
  } cases[] = {
      {Json::object(), every, std::nullopt},
      {Json{{"task_weekdays", nullptr}}, every, std::nullopt},
      {Json{{"task_weekdays", {"Mo", "di", "MI", " Do ", "Freitag"}}}, days({1, 2, 3, 4, 5}),
       std::nullopt},
      {Json{{"task_weekdays", {"sonntag", "Sa", "Sa"}}}, days({0, 6}), std::nullopt},
      {Json{{"task_weekdays", "Mo-Fr"}}, every,
       key + " muss eine Liste von Wochentagen sein, etwa [\"Mo\", \"Di\", \"Mi\", \"Do\", "
             "\"Fr\"]"},
      {Json{{"task_weekdays", Json::array()}}, every, key + " ist leer"},
      {Json{{"task_weekdays", {"Mo", "Sonnabend\n"}}}, every,
       key + " nennt \"Sonnabend?\", keinen Wochentag (Mo, Di, Mi, Do, Fr, Sa, So)"},
      {Json{{"task_weekdays", {"Mo", 1}}}, every,
       key + " nennt 1, keinen Wochentag (Mo, Di, Mi, Do, Fr, Sa, So)"},
  };
  for (const auto& c : cases) {
    const TaskWeekdaysSetting setting = parse_task_weekdays(c.document);
    EXPECT_EQ(setting.days, c.expected) << c.document.dump();
    EXPECT_EQ(setting.fault, c.fault) << c.document.dump();
  }
  // The text begins with Monday although the array begins with Sunday.
  EXPECT_EQ(task_weekdays_text(days({1, 2, 3, 4, 5})), "Mo, Di, Mi, Do, Fr");
  EXPECT_EQ(task_weekdays_text(every), "Mo, Di, Mi, Do, Fr, Sa, So");

  // In the settings file a fault is one line naming the file; mail and
  // ping are not touched by it.
  const NotificationSettings settings = parse_notification_settings(
      Json{{"ping_url", "https://monitor.example/p"}, {"task_weekdays", Json::array()}});
  EXPECT_TRUE(settings.ping_url);
  EXPECT_EQ(settings.task_weekdays, every);
  // The text of the fault gets the file name in front and its consequence behind it, that all days
  // count.
  EXPECT_EQ(settings.errors, std::vector<std::string>{"olvara_benachrichtigung.json: " + key +
                                                      " ist leer; es zaehlen alle Tage."});
}

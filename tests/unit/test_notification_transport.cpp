// Mail and ping against real peers: a real SMTP server (python3-aiosmtpd)
// with STARTTLS, TLS and AUTH on certificates made by openssl, and a local
// HTTP server in the role of the monitor. Also the two console commands and
// a run's notifier with faulty settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/credentials.hpp"
#include "batch/mail.hpp"
#include "batch/notification_settings.hpp"
#include "batch/notification_setup.hpp"
#include "batch/ping.hpp"
#include "batch/run_log.hpp"
#include "batch/run_notification.hpp"
#include "core/json.hpp"
#include "tests/support/chromium.hpp"
#include "tests/support/fake_credentials.hpp"
#include "tests/support/files.hpp"
#include "tests/support/local_http.hpp"
#include "tests/support/smtp_server.hpp"

#if defined(__linux__)
#include <dlfcn.h>
#include <netdb.h>
#endif

namespace fs = std::filesystem;
using namespace olvara;
using namespace olvara::batch;
using olvara::test::contains;
using olvara::test::read_file;
using olvara::test::SmtpServer;

namespace {

// Limits for the tests where the peer answers or refuses at once. The second value is the number
// of attempts: the failure table below expects exactly 3 where a send is retried to the end, so
// changing it here means changing those rows too.
const SmtpRetry kQuick{10, 3, 0.01};

// A console of scripted answers that records what was shown and asked.
struct ScriptedConsole {
  // Taken from the front, one per read. An empty queue stands for the end of input, so a script
  // that is too short ends the dialogue instead of blocking the test.
  std::deque<std::string> answers;
  std::string shown;
  std::string errors;
  // The echo flag is kept so that a test can prove that the password prompt, and no other, was
  // read with echo off.
  std::vector<std::pair<std::string, bool>> asked;  // the prompt before each read, and its echo

  // The three callbacks capture this object by pointer. It has to stay alive and in place for as
  // long as the returned console is used, which is why the tests keep it as a named local
  // variable.
  NotificationConsole console() {
    return {[this](bool echo) -> std::optional<std::string> {
              // The prompt has to be noted before the answer is looked up, so that a question
              // which meets the end of input is recorded as well.
              asked.emplace_back(last_prompt(), echo);
              if (answers.empty()) return std::nullopt;
              std::string answer = answers.front();
              answers.pop_front();
              return answer;
            },
            [this](std::string_view text) { shown += text; },
            [this](std::string_view text) { errors += text; }};
  }
  // Gives the unfinished last line of the output, since a prompt is written without a line break
  // before the read. After "Hinweis\nPort: " it gives "Port: "; with no line break at all, the
  // whole text is the prompt.
  std::string last_prompt() const {
    const std::size_t start = shown.rfind('\n');
    return start == std::string::npos ? shown : shown.substr(start + 1);
  }
};

// Fixture for all tests here. The certificates are made once and shared by the suite, while each
// test gets its own folder for settings, credentials, log and server files. It also switches
// process-wide state (credential services, log path, console output), so these tests cannot run in
// parallel within one process.
class Transport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificate_folder_ = new fs::path(test::make_temp_dir("olvara-smtp-certs"));
    // The certificates are files in this folder, so the folder has to exist first and stay until
    // the last test is done.
    certificates_ = new test::TestCertificates(test::make_test_certificates(*certificate_folder_));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*certificate_folder_);
    delete certificates_;
    delete certificate_folder_;
  }

  void SetUp() override {
    root_ = test::make_temp_dir("olvara-notification");
    CredentialServices services;
    // The fake protector lets credentials be stored and read back on a system whose real store
    // cannot encrypt. It is set process-wide because RunNotifier, unlike the console commands, is
    // not handed a protector.
    services.protector = test::fake_protector();
    set_credential_services(services);
    CONSOLE_OUTPUT = false;
    // The log goes into the test's own folder, so a test can read the whole file and count its
    // lines without finding those of another test.
    LOG_PATH = root_ / "olvara_batch_run.log";
  }
  void TearDown() override {
    // Undoes what SetUp changed in the process-wide state, so that nothing points into the folder
    // removed below.
    set_credential_services(std::nullopt);
    LOG_PATH.clear();
    CONSOLE_OUTPUT = true;
    // After a failure the folder stays, with the log, the settings and the server's files for a
    // closer look.
    if (!HasFailure()) fs::remove_all(root_);
  }

  // Numbers the folders smtp1, smtp2 and so on, so that two servers in one test do not mix their
  // messages. The caller holds the returned pointer for as long as the server is needed.
  std::unique_ptr<SmtpServer> start_server(SmtpServer::Options options) {
    return std::make_unique<SmtpServer>(root_ / ("smtp" + std::to_string(++servers_)), options);
  }

  // STARTTLS on "localhost" with the test CA, and a login.
  MailSettings settings_for(int port) const {
    MailSettings s;
    s.host = "localhost";
    s.port = port;
    s.security = MailSecurity::StartTls;
    // Matches the login in secured(). A test against a server without AUTH has to clear the user,
    // as the row without STARTTLS does.
    s.user = "logs@example.de";
    s.sender = "logs@example.de";
    s.recipients = {"it@example.de"};
    s.ca_file = certificates_->ca;
    return s;
  }

  static MailMessage message() {
    MailMessage m;
    m.sender = "logs@example.de";
    m.recipients = {"it@example.de"};
    // The literal is split after \xbc because a hex escape takes in all hex digits that follow:
    // the "f" of "fung" would become part of it. Adjacent literals are joined only after the
    // escapes are read.
    m.subject =
        "OLVARA Log Batch: Pr\xc3\xbc"
        "fung";
    // Chosen for what transport may damage: bare line feeds that have to become CRLF, a line
    // starting with a dot, which SMTP treats specially, and umlauts outside ASCII. In
    // quoted-printable the dot arrives as =2E and the first umlaut as =C3=A4.
    m.body = "Zeile eins\n.Zeile mit Punkt\n\xc3\xa4\xc3\xb6\xc3\xbc\n";
    return m;
  }

  // A server with certificates and a required login, given as user and password joined by a colon.
  // Since implicit_tls is left alone, the connection starts in plain text and is upgraded by
  // STARTTLS.
  static SmtpServer::Options secured() {
    SmtpServer::Options o;
    o.tls = *certificates_;
    o.login = "logs@example.de:Richtiges Passwort!";
    return o;
  }

  // Writes to the folder the commands are given as their root. It encrypts with the fake
  // protector, so a command has to be given the same one to read the password back. A second call
  // replaces the first password.
  void store_password(const std::string& user, const std::string& password) {
    save_credential_file(root_ / SMTP_CREDENTIAL_FILE_NAME, {user, password},
                         test::fake_protector());
  }

  // Static because SetUpTestSuite runs before any fixture object exists, and pointers because the
  // values are made and deleted at the suite's start and end rather than with the program.
  static fs::path* certificate_folder_;
  static test::TestCertificates* certificates_;
  fs::path root_;
  int servers_ = 0;
};

fs::path* Transport::certificate_folder_ = nullptr;
test::TestCertificates* Transport::certificates_ = nullptr;

}  // namespace

// --- Sending -----------------------------------------------------------------------

TEST_F(Transport, StartTlsWithLoginDeliversTheMessageAsComposed) {
  auto server = start_server(secured());
  const MailSendResult sent =
      send_mail(settings_for(server->port()), "Richtiges Passwort!", message(), kQuick);
  // ASSERT rather than EXPECT: without a delivered message the checks below have nothing to look
  // at. The server's own log is added to show its side of a failure.
  ASSERT_TRUE(sent.sent) << sent.error << server->log();
  EXPECT_EQ(sent.server_reply, "250 2.0.0 Nachricht angenommen als 001");
  EXPECT_EQ(sent.attempts, 1);

  const auto received = server->messages();
  ASSERT_EQ(received.size(), 1u);
  // The envelope is what was said in the SMTP dialogue, apart from the headers in the data. Both
  // are checked, since a mail can show one recipient in its header and go to another.
  EXPECT_EQ(received[0].envelope["mail_from"], "logs@example.de");
  EXPECT_EQ(received[0].envelope["rcpt_tos"], Json::array({"it@example.de"}));
  EXPECT_EQ(received[0].envelope["authenticated"], true);
  EXPECT_EQ(received[0].envelope["tls"], true) << "STARTTLS came before the login";
  const std::string& data = received[0].data;
  // The umlaut forces an encoded word, and the subject is encoded as a whole: the base64 text
  // stands for "OLVARA Log Batch: " and "Prüfung" in UTF-8, without a break in between.
  EXPECT_TRUE(contains(data, "\r\nSubject: =?UTF-8?B?T0xWQVJBIExvZyBCYXRjaDogUHLDvGZ1bmc=?=\r\n"))
      << data;
  EXPECT_TRUE(contains(data, "From: OLVARA Log Batch <logs@example.de>\r\n")) << data;
  EXPECT_TRUE(contains(data, "\r\nTo: it@example.de\r\n")) << data;
  EXPECT_TRUE(contains(data, "@example.de>\r\n")) << "Message-ID: " << data;
  // The line with a leading dot arrives as sent (SMTP's dot rule undone).
  EXPECT_TRUE(contains(data, "\r\n\r\nZeile eins\r\n=2EZeile mit Punkt\r\n=C3=A4=C3=B6=C3=BC\r\n"))
      << data;
  EXPECT_FALSE(contains(data, "Richtiges Passwort")) << "the password stays out of the message";
}

TEST_F(Transport, TlsFromTheFirstByteDeliversToo) {
  SmtpServer::Options options = secured();
  // Server and client have to be switched together: here the server expects the TLS handshake at
  // once, and below the client begins with it instead of waiting for a plain greeting.
  options.implicit_tls = true;
  auto server = start_server(options);
  MailSettings settings = settings_for(server->port());
  settings.security = MailSecurity::Tls;
  const MailSendResult sent = send_mail(settings, "Richtiges Passwort!", message(), kQuick);
  EXPECT_TRUE(sent.sent) << sent.error << server->log();
  EXPECT_EQ(server->messages().size(), 1u);
}

TEST_F(Transport, FailuresAreOneClearGermanErrorAndRefusalsAreNotRetried) {
  // Picked once and shared by two rows, since the number appears both in the settings and in the
  // expected error text.
  const int nothing_listens = test::free_loopback_port();
  struct Case {
    const char* name;
    // Empty for the rows that need no server, because the connection or the lookup is meant to
    // fail.
    std::optional<SmtpServer::Options> server;
    // Applied on top of settings_for(), so a row names only what differs. An empty function leaves
    // the settings as they are.
    std::function<void(MailSettings&)> change;
    std::string password;
    // Only the start is compared, because what follows, such as the rest of the server's reply or
    // the TLS library's reason, is not fixed by this test.
    std::string error;  // the start of the error
    int attempts;
  };
  SmtpServer::Options refusing = secured();
  refusing.refuse = {"weg@example.de"};
  // The attempts column carries the rule under test. An answer that another try would not change
  // (login, recipient, certificate, missing STARTTLS) ends after 1 attempt. A peer that was not
  // reached or found may come back, so those rows use up all 3 attempts of kQuick.
  const std::vector<Case> cases = {
      {"login refused",
       secured(),
       {},
       "Falsches Passwort",
       "Anmeldung am Mailserver abgelehnt (535",
       1},
      {"every recipient refused", refusing,
       [](MailSettings& s) { s.recipients = {"weg@example.de"}; }, "Richtiges Passwort!",
       "Empfaenger abgelehnt: weg@example.de (550 5.1.1 Empfaenger unbekannt: weg@example.de)", 1},
      {"certificate of another CA", secured(),
       [](MailSettings& s) { s.ca_file = certificates_->other_ca; }, "Richtiges Passwort!",
       "Zertifikat des Mailservers localhost ist nicht vertrauenswuerdig (", 1},
      {"no STARTTLS offered", SmtpServer::Options{}, [](MailSettings& s) { s.user.clear(); }, "",
       "Mailserver localhost bietet kein STARTTLS an", 1},
      {"nothing listening", std::nullopt,
       [&](MailSettings& s) {
         s.host = "127.0.0.1";
         s.port = nothing_listens;
       },
       "Richtiges Passwort!",
       "Verbindung zu 127.0.0.1:" + std::to_string(nothing_listens) +
           " abgelehnt (kein Mailserver erreichbar)",
       3},
      {"host not found", std::nullopt, [](MailSettings& s) { s.host = "nichtda.invalid"; },
       "Richtiges Passwort!", "Mailserver \"nichtda.invalid\" nicht gefunden", 3},
      // Brackets are not doubled: the address is tried (whether or not this
      // machine has IPv6), not refused as a bad URL.
      {"IPv6 address in brackets", std::nullopt,
       [&](MailSettings& s) {
         s.host = "[::1]";
         s.port = nothing_listens;
       },
       "Richtiges Passwort!",
       "Verbindung zu [::1]:" + std::to_string(nothing_listens) +
           " abgelehnt (kein Mailserver erreichbar)",
       3},
  };
  for (const auto& c : cases) {
    std::unique_ptr<SmtpServer> server;
    if (c.server) server = start_server(*c.server);
    // Port 25 is a filler for the rows without a server: two of them replace it, and the row with
    // the unknown host fails before a port matters.
    MailSettings settings = settings_for(server ? server->port() : 25);
    if (c.change) c.change(settings);
    MailMessage m = message();
    // A row may have changed the recipients in the settings, and the message has its own list.
    // Both are kept the same, or the refused recipient would not be the one addressed.
    m.recipients = settings.recipients;
    const MailSendResult sent = send_mail(settings, c.password, m, kQuick);
    EXPECT_FALSE(sent.sent) << c.name;
    EXPECT_TRUE(sent.error.starts_with(c.error)) << c.name << ": " << sent.error;
    EXPECT_EQ(sent.attempts, c.attempts) << c.name << ": " << sent.error;
    // The row without a login has an empty password, and an empty text is contained in every
    // string, so the check would fail there for no reason.
    if (!c.password.empty()) {
      EXPECT_FALSE(contains(sent.error, c.password)) << c.name;
    }
    if (server) {
      // A failure has to mean that nothing was accepted; otherwise the user would be told of an
      // error for a mail that arrived.
      EXPECT_TRUE(server->messages().empty()) << c.name;
    }
  }
}

// Follows one mail through partial success. In attempt 1 two recipients are accepted, one is
// refused for good and one is put off. Attempt 2 addresses only the one put off. The result counts
// as sent, with the refused address listed apart.
TEST_F(Transport, ARefusedRecipientDoesNotStopTheMailToTheOthers) {
  SmtpServer::Options options = secured();
  options.refuse = {"weg@example.de"};     // a deleted mailbox
  options.defer = {"spaeter@example.de"};  // busy once: tried again alone
  auto server = start_server(options);
  MailMessage m = message();
  m.recipients = {"it@example.de", "weg@example.de", "chefin@example.de", "spaeter@example.de"};
  MailSettings settings = settings_for(server->port());
  settings.recipients = m.recipients;
  const MailSendResult sent = send_mail(settings, "Richtiges Passwort!", m, kQuick);

  EXPECT_TRUE(sent.sent) << sent.error << server->log();
  EXPECT_EQ(sent.attempts, 2);
  // Gathered over both attempts: the first two come from attempt 1, the last from attempt 2.
  EXPECT_EQ(sent.delivered_to,
            (std::vector<std::string>{"it@example.de", "chefin@example.de", "spaeter@example.de"}));
  EXPECT_EQ(sent.refused, std::vector<std::string>{"weg@example.de (550 5.1.1 Empfaenger "
                                                   "unbekannt: weg@example.de)"});
  const auto received = server->messages();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].envelope["rcpt_tos"], Json::array({"it@example.de", "chefin@example.de"}));
  EXPECT_EQ(received[1].envelope["rcpt_tos"], Json::array({"spaeter@example.de"}))
      << "the second attempt goes only to the recipient that was busy";
  // Equal bytes include the Message-ID and the date, so the message is composed once and reused. A
  // retry that composed it anew would look like a second mail.
  EXPECT_EQ(received[0].data, received[1].data) << "one message";

  // A run: the mail reaches the others, the refused one is in the same line.
  auto relay = start_server([] {
    SmtpServer::Options o;
    o.refuse = {"weg@example.de"};
    return o;
  }());
  // This part goes through the settings file instead of a MailSettings object. The relay has
  // neither TLS nor login, so the file says "none", which is accepted here because the host is
  // this machine.
  write_notification_document(
      root_,
      {{"smtp_host", "127.0.0.1"},
       {"smtp_port", relay->port()},
       {"smtp_security", "none"},
       {"sender", "logs@example.de"},
       {"recipients", Json::array({"it@example.de", "weg@example.de", "chefin@example.de"})}});
  RunOutcome failed;
  failed.exit_code = 2;
  failed.results = {PackageResult{"A", "", "C:\\A", "error", "kaputt", std::nullopt}};
  // The two flags are a diagnose run and a run by the scheduled task. With both off, the mail is
  // sent and no ping is tried.
  RunNotifier(root_, false, false).run_ended(failed);
  ASSERT_EQ(relay->messages().size(), 1u);
  EXPECT_EQ(relay->messages()[0].envelope["rcpt_tos"],
            Json::array({"it@example.de", "chefin@example.de"}));
  EXPECT_TRUE(contains(read_file(LOG_PATH),
                       "] Benachrichtigung per Mail gesendet an it@example.de, chefin@example.de "
                       "(250 2.0.0 Nachricht angenommen als 001); Empfaenger abgelehnt: "
                       "weg@example.de (550 5.1.1 Empfaenger unbekannt: weg@example.de)\n"))
      << read_file(LOG_PATH);
}

TEST_F(Transport, AServerThatNeverAnswersQuitDoesNotHoldTheSenderPastItsLimit) {
  // The message is accepted; the answer to QUIT would come a minute later.
  SmtpServer::Options options;
  // Far above the 4 seconds the command is given below, so an early end cannot be mistaken for a
  // server that answered after all.
  options.hold_quit_seconds = 60;
  auto server = start_server(options);
  write_notification_document(root_, {{"smtp_host", "127.0.0.1"},
                                      {"smtp_port", server->port()},
                                      {"smtp_security", "none"},
                                      {"sender", "logs@example.de"},
                                      {"recipients", "it@example.de"}});
  ScriptedConsole console;
  // A limit of 4 seconds and a single attempt. The exit code has to be 0: the message was accepted
  // before QUIT, so a missing goodbye must not turn it into a failure, and a second attempt would
  // deliver it twice.
  EXPECT_EQ(test_notifications(root_, console.console(), test::fake_protector(), {4, 1, 0}), 0)
      << console.errors;
  EXPECT_TRUE(contains(console.shown, "Testnachricht gesendet.")) << console.shown;
  EXPECT_EQ(server->messages().size(), 1u);
  EXPECT_TRUE(server->marked("quit-received")) << "the goodbye was said";
  // Checks a mark of the server instead of measuring time, which keeps the test steady on a slow
  // machine: the mark would be there only if the command had sat out the wait.
  EXPECT_FALSE(server->marked("quit-answered"))
      << "the command waited for the answer to QUIT instead of ending within its limit";
}

#if defined(__linux__)
namespace {
// A resolver that hangs: lookups of names under "haengt.test" wait until the
// test lets them go (or half a minute), the others go to the C library. The
// test program's own getaddrinfo comes before the C library's for libcurl.
struct HangingLookups {
  // Guards both values below. The condition variable serves two directions: it wakes the lookups
  // when they are released, and the releasing test when a lookup has gone.
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;  // lookups waiting right now
  bool released = false;
};
HangingLookups& hanging_lookups() {
  static auto* lookups = new HangingLookups;  // outlives threads still in a lookup at exit
  return *lookups;
}
// Lets every hanging lookup go and waits until they are gone.
void release_hanging_lookups() {
  HangingLookups& h = hanging_lookups();
  std::unique_lock lock(h.mutex);
  h.released = true;
  h.changed.notify_all();
  // The flag may be reset only once the lookups have gone. A lookup that woke later would find
  // released false again and go on waiting. The limit of 20 seconds keeps a stuck thread from
  // hanging the test program.
  h.changed.wait_for(lock, std::chrono::seconds(20), [&] { return h.held == 0; });
  // Lets later lookups hang again, so the test can use the resolver for a second round.
  h.released = false;
}
int held_lookups() {
  HangingLookups& h = hanging_lookups();
  std::lock_guard lock(h.mutex);
  return h.held;
}
}  // namespace

// Needs C linkage and the C library's exact signature, or calls from libcurl would not end up
// here. It applies to the whole test program, so names outside the test domain have to behave as
// usual.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) noexcept {
  if (node != nullptr && std::string_view(node).ends_with(".haengt.test")) {
    HangingLookups& h = hanging_lookups();
    std::unique_lock lock(h.mutex);
    ++h.held;
    // Waiting gives up the mutex, so several lookups can hang at once and held_lookups() can count
    // them meanwhile. The 30 seconds are a way out if a test ends without releasing them.
    h.changed.wait_for(lock, std::chrono::seconds(30), [&] { return h.released; });
    --h.held;
    // Tells release_hanging_lookups() that the count went down; without this it would sleep until
    // its own limit although all lookups are gone.
    h.changed.notify_all();
    return EAI_AGAIN;
  }
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  // RTLD_NEXT finds the next definition after this one, which is the C library's. A plain lookup
  // by name could return this function and recurse without end. Being static, the pointer is
  // fetched once, and C++ makes that safe between threads.
  static const auto real = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return real(node, service, hints, result);
}

TEST_F(Transport, AHangingNameLookupEndsEveryAttemptOnTime) {
  // Each attempt ends by its own limit while its lookup still hangs: with
  // the lookups held until released, a sender that waited for them could
  // not have returned while any is still held.
  MailSettings settings = settings_for(25);
  settings.host = "mail.haengt.test";
  // Two attempts of 1.5 seconds each stay far below the 30 seconds a lookup is held. A held lookup
  // right after the return therefore proves that the sender left it behind.
  const MailSendResult sent = send_mail(settings, "Richtiges Passwort!", message(), {1.5, 2, 0});
  EXPECT_GE(held_lookups(), 1) << "the sender waited for the hanging lookup";
  EXPECT_FALSE(sent.sent);
  EXPECT_EQ(sent.attempts, 2);
  EXPECT_EQ(sent.error,
            "Mailserver \"mail.haengt.test\" nicht rechtzeitig gefunden (Zeitueberschreitung bei "
            "der Namensaufloesung)");
  const PingResult ping = send_ping("http://monitor.haengt.test/p", "Exitcode 0", {1, 2, 0});
  EXPECT_GE(held_lookups(), 1) << "the ping waited for the hanging lookup";
  EXPECT_FALSE(ping.delivered);
  EXPECT_EQ(ping.error, "Zeitueberschreitung bei monitor.haengt.test");
  // Clears the lookups left by the mail and the ping above. Otherwise they would still be counted
  // below and the check of the run's end would pass without proving anything.
  release_hanging_lookups();

  // The end of a run, ping and mail, within the limits its retries add up to.
  const SmtpRetry smtp_before = SMTP_RETRY;
  const PingRetry ping_before = PING_RETRY;
  SMTP_RETRY = {1.5, 2, 0};
  PING_RETRY = {1, 2, 0};
  write_notification_document(root_, {{"smtp_host", "mail.haengt.test"},
                                      {"sender", "logs@example.de"},
                                      {"recipients", "it@example.de"},
                                      {"ping_url", "https://monitor.haengt.test/p"}});
  RunOutcome failed;
  failed.exit_code = 1;
  // As the scheduled task's run it has both a ping and a mail to send, and both hosts hang. The
  // outcome has exit code 1 and no package results, so a failure without any package is reported
  // too.
  RunNotifier(root_, false, true).run_ended(failed);
  // Has to be read before the release below, which brings the count down to 0. It is checked only
  // after the limits are restored.
  const int still_held = held_lookups();
  SMTP_RETRY = smtp_before;
  PING_RETRY = ping_before;
  release_hanging_lookups();
  EXPECT_GE(still_held, 1) << "the run's end waited for a hanging lookup";
  const std::string log_text = read_file(LOG_PATH);
  EXPECT_TRUE(contains(log_text,
                       "] Ueberwachungs-Ping (fail) nicht gesendet nach 2 Versuchen: "
                       "Zeitueberschreitung bei monitor.haengt.test\n"))
      << log_text;
  EXPECT_TRUE(contains(log_text,
                       "] Benachrichtigung per Mail nicht gesendet nach 2 Versuchen: Mailserver "
                       "\"mail.haengt.test\" nicht rechtzeitig gefunden"))
      << log_text;
}
#endif

// --- The console commands ------------------------------------------------------------

TEST_F(Transport, TestCommandPrintsTheServersAnswerOrTheReason) {
  auto server = start_server(secured());
  // Leaves out smtp_security, so this also covers a settings file that relies on the default.
  Json document = {{"smtp_host", "localhost"},
                   {"smtp_port", server->port()},
                   {"smtp_user", "logs@example.de"},
                   {"sender", "logs@example.de"},
                   {"recipients", Json::array({"it@example.de"})},
                   {"ca_file", certificates_->ca.string()}};
  write_notification_document(root_, document);
  // The password lives in its own credential file beside the settings, stored together with the
  // user name that the settings give as smtp_user.
  store_password("logs@example.de", "Richtiges Passwort!");

  ScriptedConsole ok;
  EXPECT_EQ(test_notifications(root_, ok.console(), test::fake_protector()), 0) << ok.errors;
  EXPECT_TRUE(contains(ok.shown,
                       "Testnachricht gesendet. Antwort des Servers: 250 2.0.0 "
                       "Nachricht angenommen als 001\n"))
      << ok.shown;
  ASSERT_EQ(server->messages().size(), 1u);
  EXPECT_TRUE(contains(server->messages()[0].data, "Subject: OLVARA Log Batch: Testnachricht\r\n"));

  // Replaces the stored password while the settings stay the same, so the refusal comes from the
  // server's check of the login and not from a fault in the settings.
  store_password("logs@example.de", "Veraltet");
  ScriptedConsole refused;
  EXPECT_EQ(test_notifications(root_, refused.console(), test::fake_protector()), 1);
  EXPECT_TRUE(refused.errors.starts_with(
      "Testnachricht nicht gesendet: Anmeldung am Mailserver abgelehnt (535"))
      << refused.errors;

  // Here the real store cannot decrypt: its documented reason, clearly.
  ScriptedConsole no_store;
  EXPECT_EQ(test_notifications(root_, no_store.console(), default_credential_services().protector),
            1);
  EXPECT_EQ(no_store.errors,
            "Testnachricht nicht gesendet: gespeichertes SMTP-Passwort konnte nicht gelesen "
            "werden: Verschluesselte Zugangsdaten werden derzeit nur unter Windows "
            "unterstuetzt.\n");

  // The credential file stays behind. A stored password alone does not count as a configured
  // notification.
  fs::remove(notification_settings_path(root_));
  ScriptedConsole missing;
  EXPECT_EQ(test_notifications(root_, missing.console(), test::fake_protector()), 1);
  EXPECT_TRUE(contains(missing.errors, "Keine Benachrichtigung eingerichtet: ")) << missing.errors;
}

TEST_F(Transport, SetupAsksOnlyForWhatIsMissingAndTheStoredSettingsWork) {
  auto server = start_server(secured());
  // Written by hand before: a note of the user, the sender and the CA file.
  write_notification_document(root_, {{"kommentar", "Agentur Nord"},
                                      {"sender", "logs@example.de"},
                                      {"ca_file", certificates_->ca.string()}});
  ScriptedConsole user;
  // The order is the order of the questions: host, security, port, recipients, user, when to send,
  // ping address, password. A rejected answer is followed by the same question again, so the host,
  // the choice and the ping address appear twice.
  user.answers = {"localhost:2525",  // a port behind the name: asked again
                  "localhost",
                  "",  // Enter: starttls
                  std::to_string(server->port()),
                  "it@example.de, chefin@example.de",
                  "logs@example.de",
                  "manchmal",  // not a choice: asked again
                  "immer",
                  "ftp://monitor.example/abc",  // not http(s): asked again
                  "",                           // no ping
                  "Richtiges Passwort!"};
  ASSERT_EQ(set_up_notifications(root_, user.console(), test::fake_protector()), 0) << user.errors;
  // A leftover answer would mean that a question was skipped and that later answers may have gone
  // to the wrong prompts.
  EXPECT_TRUE(user.answers.empty()) << "every answer was asked for";

  for (const auto& [prompt, echo] : user.asked) {
    EXPECT_FALSE(contains(prompt, "Absender")) << "the sender was there already";
    // Echo has to be off exactly when the prompt asks for the password, so this fails both for a
    // visible password and for a hidden ordinary answer.
    EXPECT_EQ(echo, !contains(prompt, "Passwort")) << prompt;
  }
  EXPECT_TRUE(contains(user.shown, "Bitte fehler oder immer.")) << user.shown;
  EXPECT_TRUE(contains(user.shown, "Bitte nur den Namen des Mailservers (ohne Port")) << user.shown;
  const Json stored = Json::parse(read_file(notification_settings_path(root_)));
  // A key the program does not ask about has to survive, so setup has to change the existing
  // document rather than write a new one.
  EXPECT_EQ(stored["kommentar"], "Agentur Nord");
  EXPECT_EQ(stored["smtp_security"], "starttls");
  // Typed as text but stored as a number. It has to be, since a port given as text is rejected
  // when the settings are read.
  EXPECT_EQ(stored["smtp_port"], server->port());
  // The single line with a comma becomes a list, without the blank after the comma.
  EXPECT_EQ(stored["recipients"], Json::array({"it@example.de", "chefin@example.de"}));
  EXPECT_EQ(stored["send_when"], "immer");
  EXPECT_EQ(stored["ping_url"], "");
  EXPECT_FALSE(stored.contains("password")) << stored.dump();
  EXPECT_FALSE(contains(read_file(notification_settings_path(root_)), "Richtiges Passwort"));
  EXPECT_FALSE(contains(read_file(root_ / SMTP_CREDENTIAL_FILE_NAME), "Richtiges Passwort"))
      << "the password is stored encrypted";

  ScriptedConsole check;
  // Sends with what setup stored. This shows that the password can be decrypted again and that the
  // CA file written by hand is still used.
  EXPECT_EQ(test_notifications(root_, check.console(), test::fake_protector()), 0) << check.errors;
  ASSERT_EQ(server->messages().size(), 1u);
  EXPECT_EQ(server->messages()[0].envelope["rcpt_tos"],
            Json::array({"it@example.de", "chefin@example.de"}));

  // A second round has nothing left to ask.
  ScriptedConsole again;
  EXPECT_EQ(set_up_notifications(root_, again.console(), test::fake_protector()), 0);
  // The text after << is evaluated only when the check fails, that is, when at least one question
  // was asked. front() is therefore not called on an empty list.
  EXPECT_TRUE(again.asked.empty()) << again.asked.front().first;
}

TEST_F(Transport, SetupStoresNothingAtTheEndOfInputAndSaysWhyAPasswordCannotBeKept) {
  ScriptedConsole ended;
  // One answer for a dialogue with several questions: the second read finds the end of input. The
  // host already given must not be stored as half a configuration.
  ended.answers = {"mail.example.de"};
  EXPECT_EQ(set_up_notifications(root_, ended.console(), test::fake_protector()), 1);
  EXPECT_TRUE(contains(ended.errors, "Eingabe beendet; nichts gespeichert.")) << ended.errors;
  EXPECT_FALSE(fs::exists(notification_settings_path(root_)));

  // The store of this system cannot encrypt: no password is asked for, the
  // settings are kept and the reason is named.
  ScriptedConsole linux_user;
  // Eight answers, because this time the sender is asked for too. The empty ones accept the
  // defaults for security, port and when to send, and leave out the ping.
  linux_user.answers = {"mail.example.de", "", "", "logs@example.de", "it@example.de",
                        "logs@example.de", "", ""};
  EXPECT_EQ(
      set_up_notifications(root_, linux_user.console(), default_credential_services().protector),
      1);
  EXPECT_TRUE(linux_user.answers.empty());
  // The password prompt is the one read without echo, so echo on throughout shows that it did not
  // come up. A password the system cannot keep should not be typed in first.
  for (const auto& asked : linux_user.asked) EXPECT_TRUE(asked.second) << asked.first;
  EXPECT_TRUE(contains(linux_user.errors,
                       "SMTP-Passwort kann nicht gespeichert werden: Verschluesselte Zugangsdaten "
                       "werden derzeit nur unter Windows unterstuetzt.\n"))
      << linux_user.errors;
  // Enter at the port question with the default security gives 587. The settings are there
  // although the command returned 1, so the exit code does not mean that nothing was saved.
  EXPECT_EQ(Json::parse(read_file(notification_settings_path(root_)))["smtp_port"], 587);
  EXPECT_FALSE(fs::exists(root_ / SMTP_CREDENTIAL_FILE_NAME));
}

// --- The ping -------------------------------------------------------------------------

TEST_F(Transport, PingPostsTheSummaryAndRetriesOnlyWhatMayPass) {
  test::LocalHttpServer monitor;
  // Atomic because the handler runs on the server's thread, not on the test's.
  std::atomic<int> busy = 1;  // the success address answers 503 once
  monitor.routes().Post("/p/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("OK", "text/plain");
  });
  monitor.routes().Post("/p", [&](const httplib::Request&, httplib::Response& res) {
    // The old value is compared and then lowered: the first call sees 1 and answers 503, the
    // second sees 0 and answers 200.
    res.status = busy-- > 0 ? 503 : 200;
  });
  monitor.routes().Post("/p/fail",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  monitor.start();
  const PingRetry quick{5, 3, 0.01};
  const std::string base = monitor.url("/p");

  EXPECT_TRUE(send_ping(ping_address(base, PingKind::Start), "Lauf gestartet", quick).delivered);
  // The first answer is 503, which may pass, so a second attempt is made and succeeds. The 404
  // further down is treated as final and ends after one attempt.
  const PingResult success = send_ping(ping_address(base, PingKind::Success), "Exitcode 0", quick);
  EXPECT_TRUE(success.delivered);
  EXPECT_EQ(success.attempts, 2) << "a busy monitor is asked again";
  const PingResult fail = send_ping(ping_address(base, PingKind::Fail), "Exitcode 2", quick);
  EXPECT_FALSE(fail.delivered);
  EXPECT_EQ(fail.attempts, 1) << "a wrong address does not get better";
  EXPECT_EQ(fail.error,
            "127.0.0.1:" + std::to_string(monitor.port()) + " antwortete mit HTTP-Status 404");

  // The server records a call just after it answered.
  test::eventually([&] { return monitor.received().size() >= 4; }, 5.0);
  const auto calls = monitor.received();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].body, "Lauf gestartet");
  EXPECT_EQ(calls[0].content_type, "text/plain; charset=utf-8");
  // Index 3 because the two success calls take 1 and 2. The calls are listed in the order they
  // arrived.
  EXPECT_EQ(calls[3].target, "/p/fail");

  // The address now leads to a closed port. This failure may pass, so all 3 attempts are used, and
  // the error text comes from the connection instead of an HTTP status.
  monitor.stop();
  const PingResult gone = send_ping(base + "/geheim-123", "Exitcode 0", quick);
  EXPECT_EQ(gone.attempts, 3);
  EXPECT_FALSE(contains(gone.error, "geheim-123")) << "the address's secret part stays out of "
                                                      "the log: "
                                                   << gone.error;
}

// A run by hand does not ping, so that on a day someone runs the batch by
// hand the monitor still misses the daily task's run; its mail goes as
// before. The task's run pings at its start and end.
TEST_F(Transport, OnlyTheScheduledTaskPingsAndRunsByHandStillMail) {
  auto server = start_server(SmtpServer::Options{});
  test::LocalHttpServer monitor;
  // One pattern for the base address and its two endings, so a ping to an unexpected ending is not
  // answered with 200.
  monitor.routes().Post(R"(/p(/start|/fail)?)",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  monitor.start();
  write_notification_document(root_, {{"smtp_host", "127.0.0.1"},
                                      {"smtp_port", server->port()},
                                      {"smtp_security", "none"},
                                      {"sender", "logs@example.de"},
                                      {"recipients", Json::array({"it@example.de"})},
                                      {"ping_url", monitor.url("/p")}});
  RunOutcome failed;
  failed.exit_code = 2;
  failed.results = {PackageResult{"A", "", "C:\\A", "error", "kaputt", std::nullopt}};
  for (const bool scheduled : {false, true}) {
    SCOPED_TRACE(scheduled ? "scheduled task" : "by hand");
    empty_run_log(LOG_PATH);
    monitor.clear();
    // The mail server keeps its messages over both rounds, so the new ones are counted as a
    // difference. The monitor and the log are emptied instead.
    const std::size_t mails_before = server->messages().size();
    failed.scheduled_task = scheduled;
    RunNotifier notifier(root_, false, scheduled);
    notifier.run_started();
    notifier.run_ended(failed);
    EXPECT_EQ(server->messages().size() - mails_before, 1u) << "the mail either way";
    // Waits only where calls are expected, since the monitor records a call just after answering
    // it. For the run by hand there is nothing to wait for.
    if (scheduled) test::eventually([&] { return monitor.received().size() >= 2; }, 5.0);
    std::vector<std::string> targets;
    for (const auto& call : monitor.received()) targets.push_back(call.target);
    const std::vector<std::string> expected =
        scheduled ? std::vector<std::string>{"/p/start", "/p/fail"} : std::vector<std::string>{};
    EXPECT_EQ(targets, expected);
    // The log has to be silent about the ping too: a run by hand should not report a skipped ping
    // as if something had gone wrong.
    EXPECT_EQ(contains(read_file(LOG_PATH), "Ueberwachungs-Ping"), scheduled);
  }
}

// --- A run's notifier with faulty settings --------------------------------------------

TEST_F(Transport, FaultySettingsAreOneLineInTheRunLogAndThatPartTriesNothing) {
  auto server = start_server(SmtpServer::Options{});
  test::LocalHttpServer monitor;
  monitor.routes().Post(R"(/p(/start|/fail)?)",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  monitor.start();
  // Valid as it stands. Each row below changes it in one place, so the reported fault can only
  // come from that change.
  const Json good_mail = {{"smtp_host", "127.0.0.1"},
                          {"smtp_port", server->port()},
                          {"smtp_security", "none"},
                          {"sender", "logs@example.de"},
                          {"recipients", Json::array({"it@example.de"})}};
  // Takes the document by value, so good_mail stays untouched from row to row. A null removes the
  // key instead of storing null: {"recipients": null} gives a document without recipients, which
  // is the case of a missing key.
  auto with = [&](Json document, const Json& changes) {
    for (const auto& [key, value] : changes.items()) {
      if (value.is_null()) {
        document.erase(key);
      } else {
        document[key] = value;
      }
    }
    return document;
  };
  const std::string ping = monitor.url("/p");
  const std::string prefix = "Benachrichtigung: olvara_benachrichtigung.json: ";
  const struct {
    Json document;
    std::string line;
    // Mail and ping are judged apart: a fault in one must not stop the other. Where both are
    // false, the mail is faulty and the row has no ping address, so there is nothing to ping.
    bool mail_tried;
    bool ping_tried;
  } cases[] = {
      {with(good_mail, {{"smtp_port", "587"}, {"ping_url", ping}}),
       prefix + "\"smtp_port\" muss eine ganze Zahl sein, nicht \"587\".", false, true},
      {with(good_mail, {{"smtp_port", 70000}}),
       prefix + "\"smtp_port\" muss zwischen 1 und 65535 liegen, nicht 70000.", false, false},
      {with(good_mail, {{"recipients", nullptr}, {"ping_url", ping}}),
       prefix + "\"recipients\" fehlt (mindestens eine Empfaengeradresse).", false, true},
      {with(good_mail, {{"recipients", Json::object()}}),
       prefix + "\"recipients\" muss eine Adresse oder eine Liste von Adressen sein, nicht {}.",
       false, false},
      {with(good_mail, {{"sender", "logs@example.de\r\nBcc: alle@example.de"}}),
       prefix + "\"sender\" ist keine gueltige Mailadresse: \"logs@example.de??Bcc: "
                "alle@example.de\".",
       false, false},
      {with(good_mail, {{"smtp_host", "mail.example.de"}}),
       prefix + "\"smtp_security\" \"none\" (ohne Verschluesselung) ist nur fuer einen Mailserver "
                "auf diesem Rechner erlaubt, nicht fuer \"mail.example.de\"; bitte \"starttls\" "
                "oder \"tls\" verwenden.",
       false, false},
      {with(good_mail, {{"send_when", true}}),
       prefix + "\"send_when\" muss ein Text sein, nicht true.", false, false},
      {with(good_mail, {{"ping_url", "ftp://127.0.0.1/p"}}),
       prefix + "\"ping_url\" muss mit http:// oder https:// beginnen (gefunden: ftp://).", true,
       false},
  };
  RunOutcome failed;
  failed.exit_code = 2;
  failed.results = {PackageResult{"A", "", "C:\\A", "error", "kaputt", std::nullopt}};
  for (const auto& c : cases) {
    write_notification_document(root_, c.document);
    empty_run_log(LOG_PATH);
    monitor.clear();
    const std::size_t mails_before = server->messages().size();
    {
      RunNotifier notifier(root_, false, true);
      notifier.run_started();
      notifier.run_ended(failed);
    }
    const std::string log_text = read_file(LOG_PATH);
    // Takes away the lines of what was really sent: one for a mail, two for the pings at start and
    // end. With the port as text and a ping address the log has 3 lines, and 3 - 0 - 2 leaves 1.
    // The fault is thus reported once, although both run_started and run_ended were called.
    EXPECT_EQ(std::count(log_text.begin(), log_text.end(), '\n') - (c.mail_tried ? 1 : 0) -
                  (c.ping_tried ? 2 : 0),
              1)
        << "one line for the fault: " << log_text;
    EXPECT_TRUE(contains(log_text, "] " + c.line + "\n")) << log_text;
    EXPECT_EQ(server->messages().size() - mails_before, c.mail_tried ? 1u : 0u) << c.line;
    if (c.ping_tried) test::eventually([&] { return monitor.received().size() >= 2; }, 5.0);
    EXPECT_EQ(monitor.received().size(), c.ping_tried ? 2u : 0u) << c.line;
  }

  // A diagnose run reads nothing and sends nothing.
  write_notification_document(root_, with(good_mail, {{"ping_url", ping}}));
  empty_run_log(LOG_PATH);
  monitor.clear();
  RunNotifier diagnose(root_, true, true);
  diagnose.run_started();
  diagnose.run_ended(failed);
  EXPECT_TRUE(monitor.received().empty());
  // Not even a line about skipped notifications may appear in the run log.
  EXPECT_EQ(read_file(LOG_PATH), "");
}

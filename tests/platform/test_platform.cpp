// Platform layer: TCP, processes and system services. The same file runs
// natively (POSIX) and, cross-compiled, under Wine (Win32).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "core/error.hpp"
#include "platform/console.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/file_append.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_tree.hpp"
#include "platform/file_write.hpp"
#include "platform/memory_wipe.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/tcp.hpp"
#include "platform/win32/path_rules.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"

using namespace olvara;
using namespace olvara::platform;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* exe_suffix = ".exe";
constexpr char path_list_separator = ';';
#else
constexpr const char* exe_suffix = "";
constexpr char path_list_separator = ':';
#endif

// The child program built next to this test.
fs::path print_args_program() {
  return executable_path().parent_path() / (std::string("print_args") + exe_suffix);
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// A fresh folder whose name has blanks and umlauts, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    unsigned char id[6];
    os_random_bytes(id, sizeof id);
    path_ = fs::temp_directory_path() / path_from_utf8("olvara plattform ä " + hex(id, sizeof id));
    fs::create_directories(path_);
  }
  // Through the platform: std::filesystem's remove_all of this C runtime
  // never ends on a folder beyond 260 characters on Windows.
  ~TempFolder() { remove_tree_best_effort(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using olvara::test::read_file;
using olvara::test::write_file;

std::string lines(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += item + "\n";
  return text;
}

using olvara::test::ScopedEnv;

// The OsError message of `call`, or "" when it did not fail with one.
template <class F>
std::string os_error_of(F call) {
  try {
    call();
  } catch (const OsError& e) {
    return e.what();
  }
  return {};
}

std::vector<std::string> with_program(const fs::path& program, std::vector<std::string> args) {
  args.insert(args.begin(), path_to_utf8(program));
  return args;
}

// Arguments that the Windows command line has to quote or escape; each must
// reach the child as exactly one argument, unchanged.
const std::vector<std::string> tricky_arguments = {
    "einfach",
    "mit Leerzeichen",
    "",
    "\"",
    R"(a"b)",
    R"(ende\)",
    R"(ende mit Leer\)",
    R"(zwei\\)",
    R"(vor\\"quote)",
    R"(\\server\share\ordner)",
    "tab\tmitten",
    "  ",
    "Grüße ÄÖÜ ß € 𝄞",
    R"(--user-data-dir=C:\Pfad mit Leer\x)",
    R"(--flag="wert mit leer")",
};

}  // namespace

// ---------------------------------------------------------------------------
// Windows command-line quoting (pure, both builds)

TEST(WindowsCommandLine, QuotesEachArgumentByTheArgvRules) {
  struct Case {
    std::string argument, quoted;
  } cases[] = {
      {"einfach", "einfach"},
      {"", R"("")"},
      {"mit Leer", R"("mit Leer")"},
      {"tab\there", "\"tab\there\""},
      // Backslashes are literal unless they precede a quote...
      {R"(C:\a\b)", R"(C:\a\b)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(ende\)", R"(ende\)"},
      // ...including the closing quote that quoting adds.
      {R"(mit Leer\)", R"("mit Leer\\")"},
      {R"(zwei Leer\\)", R"("zwei Leer\\\\")"},
      // A quote is escaped, and the backslashes before it are doubled.
      {R"(a"b)", R"("a\"b")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {"\"", R"("\"")"},
      {R"(--user-data-dir=C:\Pfad mit Leer\x)", R"("--user-data-dir=C:\Pfad mit Leer\x")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << "argument: [" << c.argument << "]";
  }
}

TEST(WindowsCommandLine, ProgramNameIsQuotedWithoutEscapes) {
  // The program name ends at the next quote, backslashes are never special.
  EXPECT_EQ(build_windows_command_line({R"(C:\Pfad mit Leer\prog.exe)", "a b", "c"}),
            R"("C:\Pfad mit Leer\prog.exe" "a b" c)");
  EXPECT_EQ(build_windows_command_line({R"(C:\Pfad mit Leer\)"}), R"("C:\Pfad mit Leer\")");
  EXPECT_EQ(build_windows_command_line({"chrome.exe", ""}), R"(chrome.exe "")");
  EXPECT_EQ(build_windows_command_line({}), "");
  // No file name holds a quote, and the program-name rules cannot carry one.
  EXPECT_THROW(build_windows_command_line({R"(a"b.exe)"}), ValueError);
}

// ---------------------------------------------------------------------------
// TCP

TEST(Tcp, ExchangesBytesBothWays) {
  TcpListener listener = TcpListener::listen_loopback();
  ASSERT_NE(listener.port(), 0);
  // More than the socket buffers hold, so sends have to wait for the peer.
  std::string to_client(1 << 20, '\0'), to_server(1 << 20, '\0');
  for (std::size_t i = 0; i < to_client.size(); ++i) {
    to_client[i] = static_cast<char>(i * 7 + 1);
    to_server[i] = static_cast<char>(i * 13 + 5);
  }
  auto receive_exactly = [](Stream& stream, std::size_t size) {
    std::string got;
    char buffer[4096];
    while (got.size() < size) {
      std::size_t n = stream.receive(buffer, sizeof buffer);
      if (n == 0) break;
      got.append(buffer, n);
    }
    return got;
  };
  std::string server_got;
  std::exception_ptr server_error;
  std::thread server([&] {
    try {
      TcpConnection peer = listener.accept(Seconds(10), Seconds(10));
      peer.send_all(to_client);
      server_got = receive_exactly(peer, to_server.size());
    } catch (...) {
      server_error = std::current_exception();
    }
  });
  // "localhost" may name ::1 first, where nobody listens; the next address must be tried.
  TcpConnection client = TcpConnection::connect("localhost", listener.port(), Seconds(10));
  std::string client_got = receive_exactly(client, to_client.size());
  client.send_all(to_server);
  server.join();
  if (server_error) std::rethrow_exception(server_error);
  EXPECT_TRUE(client_got == to_client);
  EXPECT_TRUE(server_got == to_server);
}

TEST(Tcp, ReceiveReturnsZeroWhenThePeerCloses) {
  TcpListener listener = TcpListener::listen_loopback();
  TcpConnection client = TcpConnection::connect("127.0.0.1", listener.port(), Seconds(5));
  {
    TcpConnection peer = listener.accept(Seconds(5));
    peer.send_all("bye");
  }
  char buffer[16];
  std::size_t n = client.receive(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), "bye");
  EXPECT_EQ(client.receive(buffer, sizeof buffer), 0u);
}

TEST(Tcp, RefusedConnectionIsAnOsErrorNotATimeout) {
  std::uint16_t port = 0;
  {
    TcpListener probe = TcpListener::listen_loopback();
    port = probe.port();
  }
  try {
    TcpConnection::connect("127.0.0.1", port, Seconds(10));
    FAIL() << "connected to a closed port";
  } catch (const TimeoutError& e) {
    FAIL() << "refusal reported as time-out: " << e.what();
  } catch (const OsError& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << e.what();
  }
}

TEST(Tcp, SilentPeerEndsReceiveWithTimeout) {
  TcpListener listener = TcpListener::listen_loopback();
  TcpConnection client = TcpConnection::connect("127.0.0.1", listener.port(), Seconds(0.3));
  TcpConnection peer = listener.accept(Seconds(5));
  char buffer[16];
  EXPECT_THROW(client.receive(buffer, sizeof buffer), TimeoutError);
  // The connection stays usable after a time-out.
  peer.send_all("spaet");
  std::size_t n = client.receive(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), "spaet");
}

TEST(Tcp, ListenerAcceptTimesOutAndPortCannotBeTakenTwice) {
  TcpListener listener = TcpListener::listen_loopback();
  EXPECT_THROW(listener.accept(Seconds(0.2)), TimeoutError);
  EXPECT_THROW(TcpListener::listen_loopback(listener.port()), OsError);
  listener.close();
  EXPECT_THROW(listener.accept(Seconds(0.2)), OsError);
}

// ---------------------------------------------------------------------------
// Processes

TEST(Process, ArgumentsArriveUnchanged) {
  CapturedRun run =
      run_and_capture(with_program(print_args_program(), tricky_arguments), Seconds(60));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output, lines(tricky_arguments));
}

TEST(Process, StartedChildGetsArgumentsAndExitCode) {
  TempFolder folder;
  fs::path out = folder.path() / "argumente.txt";
  std::vector<std::string> args = {"--write-to", path_to_utf8(out), "--exit", "7"};
  args.insert(args.end(), tricky_arguments.begin(), tricky_arguments.end());
  Process child = start_process(with_program(print_args_program(), args));
  ASSERT_TRUE(child.valid());
  EXPECT_GT(child.id(), 0);
  EXPECT_EQ(child.wait_for(Seconds(60)), 7);
  EXPECT_FALSE(child.running());
  EXPECT_EQ(read_file(out), lines(tricky_arguments));
}

TEST(Process, ProgramInAFolderWithBlanksAndUmlauts) {
  TempFolder folder;
  fs::path copy = folder.path() / (std::string("kind ä") + exe_suffix);
  fs::copy_file(print_args_program(), copy);
  CapturedRun run = run_and_capture(with_program(copy, {"a b", "c"}), Seconds(60));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "a b\nc\n");
}

TEST(Process, WorkingFolderAndEnvironmentReachTheChild) {
  TempFolder folder;
  ScopedEnv env("OLVARA_TEST_WERT", "Grüße ß €");
  ProcessOptions options;
  options.working_dir = folder.path();
  CapturedRun run =
      run_and_capture(with_program(print_args_program(), {"--cwd", "--env", "OLVARA_TEST_WERT"}),
                      Seconds(60), options);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  auto newline = run.output.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(fs::equivalent(path_from_utf8(run.output.substr(0, newline)), folder.path()))
      << run.output;
  EXPECT_EQ(run.output.substr(newline + 1), "Grüße ß €\n");
}

TEST(Process, TimeoutKillsTheChildAndKeepsItsOutput) {
  // A busy machine (or Wine) may take longer than a time-out to start the
  // child at all: a run that ended before the child said anything is tried
  // again with a longer time-out. Every run is ended by its time-out.
  CapturedRun run;
  for (double seconds : {4.0, 20.0, 60.0}) {
    run = run_and_capture(with_program(print_args_program(), {"--sleep", "120"}), Seconds(seconds));
    EXPECT_FALSE(run.exit_code.has_value()) << seconds;
    if (!run.output.empty()) break;
  }
  EXPECT_EQ(run.output, "schlafe\n");
}

TEST(Process, KillEndsARunningChild) {
  TempFolder folder;
  Process child = start_process(with_program(
      print_args_program(), {"--write-to", path_to_utf8(folder.path() / "x"), "--sleep", "120"}));
  EXPECT_TRUE(child.running());
  EXPECT_FALSE(child.wait_for(Seconds(0.1)).has_value());
  child.kill();
  auto code = child.wait_for(Seconds(30));
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_FALSE(child.running());

  // Moving hands the child over; the moved-from handle is empty.
  Process moved = std::move(child);
  EXPECT_FALSE(child.valid());
  EXPECT_TRUE(moved.valid());
  EXPECT_EQ(moved.wait_for(Seconds(1)), code);
}

TEST(Process, ChildInheritsNoHandleOfOurs) {
  // A pipe that any child started with "inherit everything" would receive.
#ifdef _WIN32
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  std::string handle = std::to_string(reinterpret_cast<std::intptr_t>(write_end));
#else
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string handle = std::to_string(fds[1]);
#endif
  // The child's own output pipe shows that its check sees pipes at all.
  CapturedRun run = run_and_capture(
      with_program(print_args_program(), {"--pipe-handle", "stdout", "--pipe-handle", handle}),
      Seconds(60));
  EXPECT_EQ(run.output, "offen\nzu\n");

  TempFolder folder;
  fs::path out = folder.path() / "handle.txt";
  Process child = start_process(with_program(
      print_args_program(), {"--write-to", path_to_utf8(out), "--pipe-handle", handle}));
  EXPECT_EQ(child.wait_for(Seconds(60)), 0);
  EXPECT_EQ(read_file(out), "zu\n");
#ifdef _WIN32
  CloseHandle(read_end);
  CloseHandle(write_end);
#else
  close(fds[0]);
  close(fds[1]);
#endif
}

TEST(Process, OutputFileTakesOutputAndErrorAndTheChildGetsNoOtherHandle) {
  // As above: an inheritable pipe that must not reach the child.
#ifdef _WIN32
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
  std::string handle = std::to_string(reinterpret_cast<std::intptr_t>(write_end));
#else
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string handle = std::to_string(fds[1]);
#endif
  TempFolder folder;
  ProcessOptions options;
  options.output_file = folder.path() / path_from_utf8("ausgabe ä.log");
  // Appended: what was there stays.
  write_file(options.output_file, "frueher\n");
  Process child = start_process(
      with_program(print_args_program(), {"--stderr", "fehlerzeile", "--pipe-handle", handle,
                                          "--pipe-handle", "stdout", "argument"}),
      options);
  EXPECT_EQ(child.wait_for(Seconds(60)), 0);
  EXPECT_EQ(read_file(options.output_file), "frueher\nfehlerzeile\nzu\nzu\nargument\n");
#ifdef _WIN32
  CloseHandle(read_end);
  CloseHandle(write_end);
#else
  close(fds[0]);
  close(fds[1]);
#endif

  options.output_file = folder.path() / "fehlt" / "ausgabe.log";
  const std::string error =
      os_error_of([&] { start_process(with_program(print_args_program(), {}), options); });
  EXPECT_NE(
      error.find("Datei " + path_to_utf8(options.output_file) + " kann nicht geschrieben werden"),
      std::string::npos)
      << error;
}

TEST(Process, MissingProgramIsAnOsErrorNamingIt) {
  TempFolder folder;
  const std::string missing_path = path_to_utf8(folder.path() / "fehlt" / "prog");
  for (const std::string& program : {missing_path, std::string("olvara-gibt-es-nicht")}) {
    try {
      start_process({program, "x"});
      ADD_FAILURE() << "started " << program;
    } catch (const OsError& e) {
      EXPECT_NE(std::string(e.what()).find(program), std::string::npos) << e.what();
    }
    EXPECT_THROW(run_and_capture({program}, Seconds(10)), OsError);
  }
  EXPECT_THROW(start_process({}), OsError);
}

TEST(Process, BareNameIsFoundOnThePathButNotInTheCurrentFolder) {
  TempFolder on_path, current;
  const std::string name = "olvara_pfad_probe";
  fs::copy_file(print_args_program(), on_path.path() / (name + exe_suffix));
  fs::copy_file(print_args_program(),
                current.path() / ("olvara_nur_hier" + std::string(exe_suffix)));
  std::string old_path = get_env("PATH").value_or("");
  ScopedEnv path("PATH", path_to_utf8(on_path.path()) + path_list_separator + old_path);

  CapturedRun run = run_and_capture({name, "gefunden"}, Seconds(60));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "gefunden\n");

  // A program file in the folder we happen to run in must not be picked up.
  fs::path old_current = fs::current_path();
  fs::current_path(current.path());
  EXPECT_THROW(run_and_capture({"olvara_nur_hier"}, Seconds(10)), OsError);
  fs::current_path(old_current);
}

// ---------------------------------------------------------------------------
// System services

TEST(System, RandomBlocksDiffer) {
  unsigned char a[16], b[16];
  os_random_bytes(a, sizeof a);
  os_random_bytes(b, sizeof b);
  EXPECT_NE(hex(a, sizeof a), hex(b, sizeof b));
  EXPECT_NE(hex(a, sizeof a), std::string(32, '0'));
}

TEST(System, EnvironmentRoundTripWithUmlauts) {
  const std::string name = "OLVARA_TEST_ÄÖÜ";
  set_env(name, "Grüße ß € 𝄞");
  EXPECT_EQ(get_env(name), "Grüße ß € 𝄞");
  // Longer than any first guess of a buffer size.
  std::string long_value(5000, 'x');
  set_env(name, long_value);
  EXPECT_EQ(get_env(name), long_value);
  set_env(name, std::nullopt);
  EXPECT_EQ(get_env(name), std::nullopt);
  set_env(name, std::nullopt);  // removing twice is no error
  EXPECT_EQ(get_env("OLVARA_TEST_NIE_GESETZT"), std::nullopt);
}

TEST(System, PathsKeepEveryCharacter) {
  const std::string name = "Grüße ß € 𝄞.txt";
  EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
  TempFolder folder;
  fs::path file = folder.path() / path_from_utf8(name);
  write_file(file, "x");
  ASSERT_TRUE(fs::exists(file));
  bool listed = false;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    listed = listed || path_to_utf8(entry.path().filename()) == name;
  }
  EXPECT_TRUE(listed);
}

TEST(System, ExecutableAndHomeFolder) {
  fs::path self = executable_path();
  EXPECT_TRUE(self.is_absolute()) << path_to_utf8(self);
  EXPECT_TRUE(fs::is_regular_file(self)) << path_to_utf8(self);
  EXPECT_TRUE(fs::is_regular_file(print_args_program())) << path_to_utf8(print_args_program());
  fs::path home = home_dir();
  EXPECT_TRUE(fs::is_directory(home)) << path_to_utf8(home);
}

#ifdef _WIN32
TEST(System, OpeningAMissingFileIsAnOsError) {
  TempFolder folder;
  std::string missing = path_to_utf8(folder.path() / "fehlt.txt");
  try {
    open_with_default_handler(missing);
    FAIL() << "opened a missing file";
  } catch (const OsError& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
}
#endif

// ---------------------------------------------------------------------------
// Wiping secrets

namespace {

// Whether all `size` bytes at `data` are zero.
bool all_zero(const char* data, std::size_t size) {
  return std::all_of(data, data + size, [](char c) { return c == '\0'; });
}

}  // namespace

TEST(MemoryWipe, WipesExactlyTheGivenBytes) {
  char bytes[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  wipe_memory(bytes + 2, 4);
  EXPECT_EQ(std::string(bytes, 8), std::string("ab\0\0\0\0gh", 8));
  wipe_memory(nullptr, 0);
  wipe_memory(bytes, 0);
  EXPECT_EQ(bytes[0], 'a');
}

TEST(MemoryWipe, TextIsWipedUpToItsCapacityAndLeftEmpty) {
  // The bytes of a secret can lie beyond a text's size: in a short text that
  // was moved away (its bytes are copied, not taken) and in a shortened one.
  const std::string short_secret = "geheim";
  const std::string long_secret(100, 'p');
  std::string moved_short = short_secret;
  const std::string taken_short = std::move(moved_short);
  std::string moved_long = long_secret;
  const std::string taken_long = std::move(moved_long);
  std::string shortened = long_secret;
  shortened.resize(3);
  struct Case {
    const char* name;
    std::string* text;
  };
  std::string plain_short = short_secret;
  std::string plain_long = long_secret;
  for (const Case& c :
       {Case{"short", &plain_short}, Case{"long", &plain_long}, Case{"moved short", &moved_short},
        Case{"moved long", &moved_long}, Case{"shortened", &shortened}}) {
    const char* buffer = c.text->data();
    const std::size_t capacity = c.text->capacity();
    wipe(*c.text);
    EXPECT_TRUE(c.text->empty()) << c.name;
    // The buffer is kept, so the bytes looked at are still the text's own.
    ASSERT_EQ(c.text->data(), buffer) << c.name;
    EXPECT_GE(c.text->capacity(), capacity) << c.name;
    EXPECT_TRUE(all_zero(buffer, capacity)) << c.name;
  }
  EXPECT_EQ(taken_short, short_secret);
  EXPECT_EQ(taken_long, long_secret);
}

TEST(MemoryWipe, GuardWipesWhenItsScopeEndsAlsoThroughAnException) {
  std::string secret(40, 's');
  const char* buffer = secret.data();
  const std::size_t capacity = secret.capacity();
  try {
    WipeOnExit guard(secret);
    throw std::runtime_error("Abbruch");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(secret.data(), buffer);
  EXPECT_TRUE(all_zero(buffer, capacity));
}

// ---------------------------------------------------------------------------
// Modules loaded at run time

namespace {

// The probe module built next to this test.
fs::path probe_module() {
  return executable_path().parent_path() / path_from_utf8(module_file_name("probe_module"));
}

}  // namespace

TEST(DynamicLibrary, LoadsAModuleFromAFolderWithBlanksAndUmlautsAndCallsIt) {
  TempFolder folder;
  const fs::path copy = folder.path() / path_from_utf8("modul ä " + module_file_name("probe"));
  fs::copy_file(probe_module(), copy);
  DynamicLibrary module(copy);
  EXPECT_EQ(module.file(), copy);
  auto times_six = module.function_as<int (*)(int)>("olvara_probe_times_six");
  EXPECT_EQ(times_six(7), 42);

  // A moved module stays loaded; the moved-from object holds nothing.
  DynamicLibrary moved = std::move(module);
  EXPECT_EQ(moved.function_as<int (*)(int)>("olvara_probe_times_six")(2), 12);
  EXPECT_NE(os_error_of([&] { module.function("olvara_probe_times_six"); }), "");
}

TEST(DynamicLibrary, FailuresNameTheFileAndTheReason) {
  TempFolder folder;
  const fs::path missing = folder.path() / path_from_utf8(module_file_name("fehlt"));
  const std::string not_found = os_error_of([&] { DynamicLibrary{missing}; });
  EXPECT_NE(not_found.find(path_to_utf8(missing)), std::string::npos) << not_found;
  EXPECT_GT(not_found.size(), path_to_utf8(missing).size() + 2) << "no reason: " << not_found;

  // A file that is not a module.
  const fs::path text = folder.path() / path_from_utf8(module_file_name("text"));
  write_file(text, "kein Modul\n");
  const std::string not_a_module = os_error_of([&] { DynamicLibrary{text}; });
  EXPECT_NE(not_a_module.find(path_to_utf8(text)), std::string::npos) << not_a_module;

  DynamicLibrary module(probe_module());
  const std::string no_function = os_error_of([&] { module.function("olvara_probe_fehlt"); });
  EXPECT_NE(no_function.find("Funktion olvara_probe_fehlt fehlt"), std::string::npos)
      << no_function;
}

// ---------------------------------------------------------------------------
// Folder trees

// Folders beyond 260 characters are where Windows' own limits bite: the
// listing, copying and deleting must reach them all the same.
TEST(FileTree, ListsCopiesAndDeletesBeyond260Characters) {
  TempFolder folder;
  fs::path deep = folder.path();
  for (int i = 0; i < 6; ++i)
    deep /= path_from_utf8("Ordner mit Leerzeichen und Umlauten äöü " + std::to_string(i));
  ASSERT_GT(deep.native().size(), 260u);
  create_folders(deep / "leer");
  write_file_synced(deep / path_from_utf8("größe.log"), "x");
  copy_file_with_attributes(deep / path_from_utf8("größe.log"), deep / "kopie.log");

  std::vector<std::string> names;
  for (const fs::path& entry : list_folder(deep)) names.push_back(path_to_utf8(entry.filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"größe.log", "kopie.log", "leer"}));
  EXPECT_TRUE(list_folder(deep / "fehlt").empty());
  EXPECT_NE(os_error_of([&] { list_folder(deep / "kopie.log"); }), "");

  EXPECT_TRUE(entry_exists(deep / "leer"));
  EXPECT_FALSE(entry_exists(deep / "fehlt"));
  // Kind, size and a modification time near now, for a file and a folder.
  const FileInfo file = file_info(deep / path_from_utf8("größe.log"));
  EXPECT_TRUE(file.is_file());
  EXPECT_EQ(file.size, 1u);
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  EXPECT_LT(std::abs(now_ns - file.modified_ns), std::int64_t{3600} * 1'000'000'000);
  EXPECT_TRUE(file_info(deep / "leer").is_folder());
  EXPECT_EQ(file_info(deep / "fehlt").kind, FileInfo::Kind::None);
  EXPECT_FALSE(is_link(deep / "leer"));
  EXPECT_FALSE(is_link(deep / "kopie.log"));
  EXPECT_FALSE(is_link(deep / "fehlt"));

  remove_tree(folder.path() / path_from_utf8("Ordner mit Leerzeichen und Umlauten äöü 0"));
  EXPECT_TRUE(list_folder(folder.path()).empty());
}

// What the programs need besides: a listing that tells kind, size and time,
// deleting a single file or an empty folder, setting a file's time.
TEST(FileTree, ListingWithKindsAndSingleEntriesBeyond260Characters) {
  TempFolder folder;
  fs::path deep = folder.path();
  for (int i = 0; i < 8; ++i)
    deep /= path_from_utf8("Paketordner mit Umlauten äöü " + std::to_string(i));
  ASSERT_GT(deep.native().size(), 260u);
  const fs::path log = deep / path_from_utf8("access_log_ä.gz");
  create_folders(deep / "leer");
  platform::write_file_unsynced(log, "12345");
  platform::append_file_unsynced(log, "678");
  // Seconds since 1970 as stored in a ZIP entry; any file system keeps them.
  const std::int64_t stamp_ns = std::int64_t{1'700'000'000} * 1'000'000'000;
  EXPECT_TRUE(set_modified_time(log, stamp_ns));

  std::vector<FolderEntry> entries = list_folder_entries(deep);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, log);
  EXPECT_TRUE(entries[0].info.is_file());
  EXPECT_EQ(entries[0].info.size, 8u);
  EXPECT_EQ(entries[0].info.modified_ns, stamp_ns);
  EXPECT_TRUE(entries[1].info.is_folder());
  {
    SharedInputFile in(log);
    char buffer[5];
    ASSERT_EQ(in.read_some(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "12345");
    EXPECT_EQ(in.read_rest(), "678");
    EXPECT_EQ(in.read_some(buffer, sizeof buffer), 0u) << "0 at the end";
  }

  // A single file goes, a folder stays for remove_file; an empty folder goes,
  // one with something in it stays for remove_empty_folder.
  EXPECT_FALSE(remove_file(deep / "leer"));
  EXPECT_FALSE(remove_empty_folder(deep));
  EXPECT_TRUE(remove_file(log));
  EXPECT_TRUE(remove_file(log)) << "nothing there is fine";
  EXPECT_TRUE(remove_empty_folder(deep / "leer"));
  EXPECT_TRUE(list_folder_entries(deep).empty());
  EXPECT_TRUE(list_folder_entries(deep / "fehlt").empty());
}

TEST(FileTree, FailuresGiveTheSystemsReason) {
  TempFolder folder;
  const fs::path file = folder.path() / "datei";
  platform::write_file_unsynced(file, "x");
  // A file where a folder should be: no folder, and the system says why.
  EXPECT_NE(try_create_folders(file / "unter"), "");
  EXPECT_EQ(try_create_folders(folder.path() / "neu" / "tiefer"), "");
  EXPECT_TRUE(file_info(folder.path() / "neu" / "tiefer").is_folder());
  std::string reason;
  EXPECT_TRUE(try_list_folder_entries(file, reason).empty());
  EXPECT_NE(reason, "");
  EXPECT_NE(os_error_of([&] { list_folder_entries(file); }).find("nicht lesbar: " + reason),
            std::string::npos);
  try_list_folder_entries(folder.path(), reason);
  EXPECT_EQ(reason, "") << "a readable folder clears an earlier reason";
  EXPECT_FALSE(set_modified_time(folder.path() / "fehlt", 0));
}

// Where create_folders stops climbing: the drive or share root, in the plain
// and in the extended-length form, whose "\\?\C:" and "\\?\" are no
// folders to look at or create (pure, both builds).
TEST(FileTree, FolderCreationStopsAtTheDriveOrShareRoot) {
  using win32::folders_below_root;
  using win32::path_root_length;
  const struct {
    const wchar_t* path;
    std::size_t root;
  } roots[] = {
      {L"C:\\a\\b", 3},
      {L"c:/a", 3},
      {L"C:\\", 3},
      {L"C:", 2},
      {L"\\\\server\\share\\a", 15},
      {L"\\\\server\\share", 14},
      {L"\\\\?\\C:\\a", 7},
      {L"\\\\?\\C:\\", 7},
      {L"\\\\?\\UNC\\server\\share\\a", 21},
      {L"\\\\?\\unc\\server\\share\\", 21},
      {L"\\\\?\\Volume{6b29fc40}\\a", 21},
      {L"\\\\.\\C:\\a", 7},
      {L"\\\\?\\", 0},
      {L"\\\\server", 0},
      {L"relativ\\a", 0},
  };
  for (const auto& c : roots) {
    EXPECT_EQ(path_root_length(c.path), c.root) << path_to_utf8(fs::path(c.path));
  }

  using Folders = std::vector<std::wstring>;
  EXPECT_EQ(folders_below_root(L"C:\\a\\b\\"), (Folders{L"C:\\a\\b", L"C:\\a"}));
  EXPECT_EQ(folders_below_root(L"C:\\"), Folders{});
  EXPECT_EQ(folders_below_root(L"\\\\server\\share\\a\\b"),
            (Folders{L"\\\\server\\share\\a\\b", L"\\\\server\\share\\a"}));
  EXPECT_EQ(folders_below_root(L"\\\\?\\C:\\a\\\\b"),
            (Folders{L"\\\\?\\C:\\a\\\\b", L"\\\\?\\C:\\a"}));
  EXPECT_EQ(folders_below_root(L"\\\\?\\UNC\\server\\share\\a"),
            Folders{L"\\\\?\\UNC\\server\\share\\a"});
}

// Only a symbolic link or junction (a name surrogate) is deleted itself; a
// folder that is another kind of reparse point (a cloud placeholder with its
// files) is emptied like any folder (pure, both builds).
TEST(FileTree, OnlyNameSurrogatesAreLinks) {
  constexpr std::uint32_t folder = 0x10, reparse = win32::ATTRIBUTE_REPARSE_POINT;
  const struct {
    std::uint32_t attributes, tag;
    bool link;
  } cases[] = {
      {folder | reparse, 0xA000000C, true},   // symbolic link
      {folder | reparse, 0xA0000003, true},   // junction (mount point)
      {folder | reparse, 0xA000001D, true},   // WSL symbolic link (LX_SYMLINK)
      {folder | reparse, 0, true},            // Wine's Unix link: no tag
      {folder | reparse, 0x9000001A, false},  // cloud files placeholder (CLOUD_1)
      {folder | reparse, 0x9000601A, false},  // cloud placeholder with a sub-tag
      {reparse, 0x80000013, false},           // deduplicated file
      {reparse, 0x8000001B, false},           // app execution alias
      {folder, 0xA000000C, false},            // no reparse point: the tag means nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::is_link_entry(c.attributes, c.tag), c.link) << std::hex << c.tag;
  }
}

#ifdef _WIN32
// A reinstall over files that the user hid or marked: Windows refuses to
// overwrite a read-only, hidden or system file ("access denied"); the copy
// replaces each all the same and takes the source's attributes. Wine does not
// refuse but keeps the old hidden and system attributes, which the last
// check sees.
TEST(FileTree, CopyReplacesReadOnlyHiddenAndSystemFiles) {
  TempFolder folder;
  const fs::path from = folder.path() / "neu.cmd";
  write_file_synced(from, "neu");
  for (DWORD attributes :
       {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY}) {
    SCOPED_TRACE(attributes);
    const fs::path to = folder.path() / "installiert.cmd";
    write_file_synced(to, "alt");
    ASSERT_TRUE(SetFileAttributesW(to.c_str(), attributes));
    EXPECT_EQ(os_error_of([&] { copy_file_with_attributes(from, to); }), "");
    EXPECT_EQ(read_file_shared(to), "neu");
    EXPECT_EQ(GetFileAttributesW(to.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
    remove_tree(to);
  }
}
#endif

#ifndef _WIN32  // Windows: tests/wine/test_long_paths_win32.cpp with a link in Wine's drive
TEST(FileTree, LinksAreToldApartAlsoWhenDangling) {
  TempFolder folder;
  create_folders(folder.path() / "ziel");
  fs::create_directory_symlink(folder.path() / "ziel", folder.path() / "verweis");
  fs::create_symlink(folder.path() / "weg", folder.path() / "verwaist");
  EXPECT_TRUE(is_link(folder.path() / "verweis"));
  EXPECT_TRUE(is_link(folder.path() / "verwaist"));
  EXPECT_TRUE(entry_exists(folder.path() / "verwaist"));  // a dangling link is still there
  EXPECT_FALSE(is_link(folder.path() / "ziel"));
}
#endif

// ---------------------------------------------------------------------------
// Writing files for an atomic update

TEST(FileWrite, SyncedFileReplacesTheOldOneInOneStep) {
  TempFolder folder;
  const fs::path target = folder.path() / path_from_utf8("einstellungen ä.json");
  const fs::path temporary = folder.path() / path_from_utf8("einstellungen ä.json.tmp");
  write_file_synced(target, "alt");
  // A longer file first: writing again empties it.
  write_file_synced(temporary, std::string(100000, 'x'));
  write_file_synced(temporary, std::string("neu\0mit Null", 12));
  EXPECT_EQ(read_file(temporary), std::string("neu\0mit Null", 12));
  replace_file(temporary, target);
  EXPECT_EQ(read_file(target), std::string("neu\0mit Null", 12));
  EXPECT_FALSE(fs::exists(temporary));
}

// The settings files and manifests are read by one program while the other
// replaces them: a reader holding the file open must not make the replace
// fail. Where the system renames with POSIX semantics (Windows 10 and later,
// POSIX) the replace goes through at once and the reader keeps the old file;
// elsewhere (Wine, older Windows) it waits for the reader to close.
TEST(FileWrite, AReaderHoldingTheFileOpenDoesNotMakeAReplaceFail) {
  TempFolder folder;
  const fs::path target = folder.path() / path_from_utf8("olvara_log_manifest ä.json");
  const fs::path temporary = folder.path() / "olvara_log_manifest.json.tmp";
  write_file_synced(target, "alt");
  write_file_synced(temporary, "neu");
  std::optional<SharedInputFile> reader(std::in_place, target);
  std::string replaced;
  std::thread writer([&] {
    try {
      replace_file(temporary, target);
      replaced = "ja";
    } catch (const std::exception& e) {
      replaced = e.what();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reader->read_rest(), "alt") << "the reader reads what it opened";
  reader.reset();
  writer.join();
  EXPECT_EQ(replaced, "ja");
  EXPECT_EQ(read_file_shared(target), "neu");
}

// A file too large to be held in memory is written and read in pieces.
TEST(FileWrite, PiecesWrittenAndReadGiveTheWholeFile) {
  TempFolder folder;
  const fs::path file = folder.path() / path_from_utf8("verlauf ä.jsonl.tmp");
  write_file_synced(file, std::string(100000, 'x'));  // emptied by the new file
  SyncedOutputFile out(file);
  out.write("eins\n");
  out.write("");
  out.write(std::string(70000, 'z'));
  out.finish();
  EXPECT_EQ(read_file(file), "eins\n" + std::string(70000, 'z'));

  SharedInputFile in(file);
  char buffer[4096];
  std::string got;
  while (const std::size_t n = in.read_some(buffer, sizeof buffer)) {
    EXPECT_LE(n, sizeof buffer);
    got.append(buffer, n);
  }
  EXPECT_EQ(got, "eins\n" + std::string(70000, 'z'));

  const fs::path missing = folder.path() / "fehlt" / "verlauf.tmp";
  const std::string error = os_error_of([&] { SyncedOutputFile{missing}; });
  EXPECT_NE(error.find("Datei " + path_to_utf8(missing) + " kann nicht geschrieben werden: "),
            std::string::npos)
      << error;
}

TEST(FileWrite, FailuresNameTheFileAndKeepTheTarget) {
  TempFolder folder;
  const fs::path missing_folder = folder.path() / "fehlt" / "datei.json";
  const std::string not_written = os_error_of([&] { write_file_synced(missing_folder, "x"); });
  EXPECT_NE(not_written.find("Datei " + path_to_utf8(missing_folder) +
                             " kann nicht geschrieben werden: "),
            std::string::npos)
      << not_written;

  const fs::path target = folder.path() / "ziel.json";
  write_file_synced(target, "bleibt");
  const std::string not_replaced =
      os_error_of([&] { replace_file(folder.path() / "fehlt.tmp", target); });
  EXPECT_NE(not_replaced.find("Datei " + path_to_utf8(target) + " kann nicht ersetzt werden: "),
            std::string::npos)
      << not_replaced;
  EXPECT_EQ(read_file(target), "bleibt");

  const fs::path missing = folder.path() / "fehlt.json";
  const std::string not_read = os_error_of([&] { read_file_shared(missing); });
  EXPECT_NE(not_read.find("Datei " + path_to_utf8(missing) + " kann nicht gelesen werden: "),
            std::string::npos)
      << not_read;
}

#ifdef _WIN32
// Another program (a reader of its own, a virus scanner) holds `path` open
// without delete sharing, as std::ifstream does, until release() or the end.
class HeldWithoutDeleteSharing {
 public:
  explicit HeldWithoutDeleteSharing(const fs::path& path)
      : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldWithoutDeleteSharing() { release(); }
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (held()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

TEST(FileWrite, AReplaceWaitsForAFileHeldForAMoment) {
  TempFolder folder;
  const fs::path target = folder.path() / "olvara_log_assistant_config.json";
  const fs::path temporary = folder.path() / "olvara_log_assistant_config.json.tmp";
  write_file_synced(target, "alt");
  write_file_synced(temporary, "neu");
  HeldWithoutDeleteSharing holder(target);
  ASSERT_TRUE(holder.held());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.release();
  });
  std::string replaced = "ja";
  try {
    replace_file(temporary, target);
  } catch (const std::exception& e) {
    replaced = e.what();
  }
  releaser.join();
  EXPECT_EQ(replaced, "ja");
  EXPECT_EQ(read_file_shared(target), "neu");
}

TEST(FileWrite, AReplaceOfAFileHeldForGoodEndsWithTheError) {
  TempFolder folder;
  const fs::path target = folder.path() / "olvara_log_assistant_config.json";
  const fs::path temporary = folder.path() / "olvara_log_assistant_config.json.tmp";
  write_file_synced(target, "alt");
  write_file_synced(temporary, "neu");
  HeldWithoutDeleteSharing holder(target);
  ASSERT_TRUE(holder.held());
  // Gives up after its bounded retries instead of waiting for ever.
  const std::string error = os_error_of([&] { replace_file(temporary, target); });
  EXPECT_NE(error.find("Datei " + path_to_utf8(target) + " kann nicht ersetzt werden: "),
            std::string::npos)
      << error;
  holder.release();
  EXPECT_EQ(read_file_shared(target), "alt");
  EXPECT_EQ(read_file_shared(temporary), "neu");
}
#endif
TEST(FileAppend, EachCallAddsItsBytesAtTheEnd) {
  TempFolder folder;
  const fs::path journal = folder.path() / path_from_utf8("verlauf ä.jsonl");
  append_file_synced(journal, "eins\n");
  // A reader that holds the file open does not stop the next append.
  std::ifstream reader(journal, std::ios::binary);
  append_file_synced(journal, std::string("zwei\0\n", 6));
  EXPECT_EQ(read_file(journal), std::string("eins\nzwei\0\n", 11));

  const fs::path missing_folder = folder.path() / "fehlt" / "verlauf.jsonl";
  const std::string failure = os_error_of([&] { append_file_synced(missing_folder, "x"); });
  EXPECT_NE(
      failure.find("Datei " + path_to_utf8(missing_folder) + " kann nicht geschrieben werden: "),
      std::string::npos)
      << failure;
}

namespace {

// Standard input taken from `bytes` (a pipe) until the end of the scope.
class InputFromPipe {
 public:
  explicit InputFromPipe(const std::string& bytes) {
#ifdef _WIN32
    HANDLE read_end = nullptr, write_end = nullptr;
    EXPECT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    DWORD written = 0;
    ::WriteFile(write_end, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(write_end);
    saved_ = ::GetStdHandle(STD_INPUT_HANDLE);
    ::SetStdHandle(STD_INPUT_HANDLE, read_end);
    read_end_ = read_end;
#else
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(ends[1]);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
#endif
  }
  ~InputFromPipe() {
#ifdef _WIN32
    ::SetStdHandle(STD_INPUT_HANDLE, saved_);
    ::CloseHandle(read_end_);
#else
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
#endif
  }

 private:
#ifdef _WIN32
  HANDLE saved_ = nullptr;
  HANDLE read_end_ = nullptr;
#else
  int saved_ = -1;
#endif
};

}  // namespace

TEST(Console, LinesComeFromStandardInputWithoutTheirLineEnds) {
  InputFromPipe input("erste Zeile\r\nzweite \xc3\xa4\xc3\xb6\xc3\xbc\n\nrest ohne Ende");
  EXPECT_EQ(read_standard_input_line(true), "erste Zeile");
  // A pipe is no console: a hidden line is read all the same.
  EXPECT_EQ(read_standard_input_line(false), "zweite \xc3\xa4\xc3\xb6\xc3\xbc");
  EXPECT_EQ(read_standard_input_line(true), "") << "an empty line is a line";
  EXPECT_EQ(read_standard_input_line(true), "rest ohne Ende");
  EXPECT_EQ(read_standard_input_line(true), std::nullopt) << "end of input";
}

#ifndef _WIN32
// What a terminal shows while a line is typed: with echo off the typed
// characters never reach the screen, and the terminal's mode comes back.
TEST(Console, ATerminalShowsAHiddenLineAsNothingButItsEnd) {
  int master = -1, terminal = -1;
  ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(terminal, STDIN_FILENO);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  auto echo_on = [&] {
    termios mode{};
    ::tcgetattr(terminal, &mode);
    return (mode.c_lflag & ECHO) != 0;
  };

  struct Typed {
    std::optional<std::string> line;
    std::string shown;
  };
  auto type_line = [&](bool echo) {
    Typed typed;
    std::thread reader([&] { typed.line = read_standard_input_line(echo); });
    // The characters are echoed when they are typed: wait for the mode first.
    for (int i = 0; i < 500 && !echo && echo_on(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(::write(master, "geheim\n", 7), 7);
    reader.join();
    char buffer[256];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) typed.shown.append(buffer, n);
    return typed;
  };

  const Typed visible = type_line(true);
  EXPECT_EQ(visible.line, "geheim");
  EXPECT_NE(visible.shown.find("geheim"), std::string::npos) << "the terminal echoes normally";
  const Typed hidden = type_line(false);
  EXPECT_EQ(hidden.line, "geheim");
  EXPECT_EQ(hidden.shown.find("geheim"), std::string::npos) << hidden.shown;
  EXPECT_NE(hidden.shown.find('\n'), std::string::npos) << "the line end still shows";
  EXPECT_TRUE(echo_on()) << "the terminal's mode is given back";

  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(terminal);
  ::close(master);
}
#endif
// ---------------------------------------------------------------------------
// Locks between runs

// Two holders of one lock file exclude each other, a waiter gives up after
// its wait, and one that waits long enough gets the lock as soon as the
// holder lets go. Beyond 260 characters as well, where Windows needs the
// long form of the path.
TEST(FileLock, HoldersTakeTurnsAndAWaiterGivesUpAfterItsWait) {
  TempFolder folder;
  fs::path deep = folder.path();
  for (int i = 0; i < 6; ++i)
    deep /= path_from_utf8("Ordner mit Umlauten äöü und Leerzeichen " + std::to_string(i));
  ASSERT_GT(deep.native().size(), 260u);
  create_folders(deep);
  const fs::path file = deep / path_from_utf8("verlauf ä.lock");

  std::optional<FileLock> first = lock_file(file, std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  EXPECT_TRUE(file_info(file).is_file());
  EXPECT_FALSE(lock_file(file, std::chrono::milliseconds(200))) << "held: the waiter gives up";

  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.reset();
  });
  std::optional<FileLock> second = lock_file(file, std::chrono::seconds(30));
  holder.join();
  EXPECT_TRUE(second) << "let go within the wait: got";

  // Moving hands the lock over; it ends with its last holder.
  std::optional<FileLock> moved(std::move(*second));
  second.reset();
  EXPECT_FALSE(lock_file(file, std::chrono::milliseconds(0)));
  moved.reset();
  EXPECT_TRUE(lock_file(file, std::chrono::milliseconds(0)));
  EXPECT_TRUE(file_info(file).is_file()) << "the lock file stays";

  const fs::path missing = folder.path() / "fehlt" / "verlauf.lock";
  const std::string error = os_error_of([&] { lock_file(missing); });
  EXPECT_NE(error.find("Sperrdatei " + path_to_utf8(missing) + " kann nicht geoeffnet werden: "),
            std::string::npos)
      << error;
}

// Another process holds the lock; when it is killed, the system ends its
// lock, so a run that crashed never blocks the next ones.
TEST(FileLock, ALockEndsWithTheProcessThatHeldIt) {
  TempFolder folder;
  const fs::path file = folder.path() / "verlauf.lock";
  const fs::path said = folder.path() / "ausgabe.txt";
  Process child =
      start_process(with_program(print_args_program(), {"--write-to", path_to_utf8(said), "--lock",
                                                        path_to_utf8(file), "--sleep", "120"}));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!test::contains(read_file(said), "schlafe") &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(read_file(said), "gesperrt\nschlafe\n");
  EXPECT_FALSE(lock_file(file, std::chrono::milliseconds(100)));
  child.kill();
  ASSERT_TRUE(child.wait_for(Seconds(30)).has_value());
  EXPECT_TRUE(lock_file(file, std::chrono::seconds(10)));
}

// Child program of the platform tests. Prints its arguments, one per line,
// exactly as it received them (taken from the wide command line on Windows).
// Leading options change what it does before that:
//   --write-to FILE   write the lines into FILE instead of standard output
//   --exit N          end with exit code N
//   --sleep S         print "schlafe", then sleep S seconds
//   --cwd             print the current folder first
//   --env NAME        print the value of the environment variable NAME first
//                     ("<nicht gesetzt>" when it is not set)
//   --stderr TEXT     write TEXT and a line break to standard error at once
//   --lock FILE       take the lock of FILE (platform/file_lock.hpp), print
//                     "gesperrt" and hold it until the program ends
//   --pipe-handle N   print "offen" when handle (file descriptor) N is an
//                     open pipe in this process, else "zu"; N "stdout"
//                     checks the standard output
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/system.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using namespace olvara::platform;

namespace {

bool is_open_pipe(const std::string& which) {
#ifdef _WIN32
  HANDLE h = which == "stdout" ? ::GetStdHandle(STD_OUTPUT_HANDLE)
                               : reinterpret_cast<HANDLE>(std::stoll(which));
  DWORD flags = 0;
  return ::GetHandleInformation(h, &flags) && ::GetFileType(h) == FILE_TYPE_PIPE;
#else
  struct stat st;
  int fd = which == "stdout" ? 1 : std::stoi(which);
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes out as they are: no CR before LF, no code page conversion.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string> args = program_arguments(argc, argv);
  std::ofstream file;
  std::ostream* out = &std::cout;
  std::optional<FileLock> lock;
  int exit_code = 0;
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& option = args[i];
    bool has_value = i + 1 < args.size();
    if (option == "--write-to" && has_value) {
      file.open(path_from_utf8(args[++i]), std::ios::binary);
      if (!file) return 90;
      out = &file;
    } else if (option == "--exit" && has_value) {
      exit_code = std::stoi(args[++i]);
    } else if (option == "--sleep" && has_value) {
      double seconds = std::stod(args[++i]);
      *out << "schlafe\n" << std::flush;
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    } else if (option == "--cwd") {
      *out << path_to_utf8(std::filesystem::current_path()) << '\n';
    } else if (option == "--env" && has_value) {
      auto value = get_env(args[++i]);
      *out << (value ? *value : std::string("<nicht gesetzt>")) << '\n';
    } else if (option == "--stderr" && has_value) {
      std::cerr << args[++i] << '\n' << std::flush;
    } else if (option == "--lock" && has_value) {
      lock = lock_file(path_from_utf8(args[++i]), std::chrono::seconds(0));
      *out << (lock ? "gesperrt" : "besetzt") << '\n' << std::flush;
    } else if (option == "--pipe-handle" && has_value) {
      *out << (is_open_pipe(args[++i]) ? "offen" : "zu") << '\n';
    } else {
      break;
    }
  }
  for (; i < args.size(); ++i) *out << args[i] << '\n';
  out->flush();
  return *out ? exit_code : 91;
}

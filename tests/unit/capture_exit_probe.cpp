// A batch process that ends while the failure recorder's thread is still in
// a capture step: `stop` gives up on the thread after its wait, main
// returns, and only once the static objects of the process are destroyed
// does the step go on and take CDP_LOCK and write RUN_HEALTH, as the window
// placement and the tab screenshot do. Under the sanitizers any touch of a
// destroyed object ends this program with a report and a non-zero code;
// leaks are not looked for (see __lsan_default_options below).
//
//   capture_exit_probe ROOT PORT   (PORT: nothing listens there)
// Prints "Schritt beendet" when the step ran to its end during the exit.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "batch/browser_commands.hpp"
#include "batch/failure_capture.hpp"
#include "batch/run_health.hpp"

using namespace olvara::batch;

namespace {

std::atomic<bool> step_entered{false};
std::atomic<bool> statics_gone{false};
std::atomic<bool> step_done{false};

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Constructed before, and so destroyed after, every static object of the
// program and its libraries: its destructor runs when the others are gone.
struct AfterTheStatics {
  ~AfterTheStatics() {
    statics_gone = true;
    for (int i = 0; i < 3000 && !step_done; ++i) sleep_ms(10);  // up to 30 s on a busy machine
    if (step_done) std::fputs("Schritt beendet\n", stdout);
    std::fflush(stdout);
  }
};
__attribute__((init_priority(101))) AfterTheStatics after_the_statics;

}  // namespace

// The thread that the probe leaves running still holds memory when the
// process ends (a TLS library's per-thread state, once its step has gone
// that far): no leak of the program, and a machine under load decides how
// far it got. The probe looks for touches of destroyed objects, so leak
// detection is off for it alone (an explicit setting in ASAN_OPTIONS or
// LSAN_OPTIONS still wins). Builds without the sanitizers never call this.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int port = std::atoi(argv[2]);
  FailureCaptureServices services = FailureCaptureServices::system();
  services.debug_available = [](int) { return true; };
  services.window_services = false;
  services.bring_debug_target_to_front = [](int debug_port) {
    step_entered = true;
    while (!statics_gone) sleep_ms(5);
    // What the real step does: place the window (RUN_HEALTH, then the
    // browser under CDP_LOCK; nothing listens, so it gives up at once) ...
    try {
      normalize_debug_browser_window(debug_port);
    } catch (...) {
    }
    // ... and hold the lock for an exchange.
    {
      std::lock_guard lock(CDP_LOCK);
      health_set("window_maximized", true);
    }
    step_done = true;
    return false;
  };
  FailureCapture capture(argv[1], port, 0.05, 10, 10, services);
  capture.start();
  while (!step_entered) sleep_ms(5);
  capture.stop();  // waits its 5 s, then leaves the thread to finish
  return capture.capture_thread_running() ? 0 : 3;
}

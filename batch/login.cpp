/*
 * Brings a controlled browser to the point where the package list is visible, logging in when
 * needed. ensure_browser_ready drives this: it takes over a browser already answering on the port
 * or starts one with the first profile that works, then makes up to three login attempts. Each
 * attempt returns a result word that decides whether the next one asks for new credentials. Page
 * state is read afresh from the browser at each check, and the noexcept probes turn errors into
 * "not visible", so polling continues while a page cannot be read.
 */
#include "batch/login.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "batch/browser_commands.hpp"
#include "batch/navigation.hpp"
#include "batch/page_scripts.hpp"
#include "batch/run_health.hpp"
#include "batch/run_log.hpp"
#include "batch/sensitive_input.hpp"
#include "core/browser_launch.hpp"
#include "core/clock.hpp"
#include "core/devtools.hpp"
#include "core/error.hpp"
#include "core/package.hpp"
#include "core/portal.hpp"
#include "core/text.hpp"
#include "platform/file_tree.hpp"
#include "platform/system.hpp"

namespace olvara::batch {
namespace fs = std::filesystem;
namespace portal = core::portal;

namespace {

using Clock = std::chrono::steady_clock;

void sleep_seconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Paths are compared in this form, so that different spellings of one folder match. If resolving
// fails with OsError, the absolute path still allows a comparison.
fs::path resolved(const fs::path& p) {
  try {
    return platform::resolve_path(p);
  } catch (const OsError&) {
    return platform::absolute_path(p);
  }
}

// Missing or non-boolean members count as false, so an incomplete answer reads as "not filled".
// Text that is no JSON, or JSON that is no object, throws; login_form_state swallows that,
// fill_login_fields passes it on as RuntimeError.
LoginFormState parse_form_state(const std::string& answer) {
  Json state = Json::parse(answer);
  auto member = [&](const char* key) {
    auto it = state.find(key);
    return it != state.end() && it->is_boolean() && it->get<bool>();
  };
  if (!state.is_object()) throw JsonError("Formularzustand ist kein Objekt");
  return {member("identity_present"), member("identity_filled"), member("password_present"),
          member("password_filled")};
}

bool login_or_packages_visible(int port) {
  return login_page_visible(port) || package_list_visible(port);
}

// Either page ends the wait, because a profile whose session is still valid may show the packages
// without a login.
void wait_for_login_or_packages(int port) {
  wait_until([&] { return login_or_packages_visible(port); }, 45.0, "login page did not load");
}

}  // namespace

void cleanup_old_batch_run_profiles(const fs::path& root, int max_age_days) {
  fs::path runs = root / BATCH_RUN_PROFILE_DIR_NAME;
  // The limit is in nanoseconds, as modified_ns is. With max_age_days 3, a folder changed 73 hours
  // ago lies below it and is removed, one changed 71 hours ago stays.
  const std::int64_t limit_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          (std::chrono::system_clock::now() - std::chrono::hours(24) * max_age_days)
              .time_since_epoch())
          .count();
  std::string unreadable;  // a folder that cannot be listed leaves its profiles for the next run
  for (const platform::FolderEntry& entry : platform::try_list_folder_entries(runs, unreadable)) {
    // Only folders are removed; files in the same place are left alone, and a folder exactly at
    // the limit stays.
    if (!entry.info.is_folder() || entry.info.modified_ns >= limit_ns) continue;
    // A browser profile nests deep: on Windows its paths pass 260 characters,
    // which only the platform's deletion reaches. What cannot go now (a file
    // still in use) is tried again on the next run.
    platform::remove_tree_best_effort(entry.path);
  }
}

// Removes outdated profiles first, then only composes a path; the folder is not created here. The
// process id keeps batches started within the same second apart, and the zero-padded fields (month
// 3 as 03) let names sort by local time.
fs::path new_batch_run_profile(const fs::path& root) {
  cleanup_old_batch_run_profiles(root);
  core::LocalTime t = core::to_local(core::now());
  std::string name = fmt::format("run-{:04}{:02}{:02}-{:02}{:02}{:02}-{}", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second, platform::current_process_id());
  return root / BATCH_RUN_PROFILE_DIR_NAME / name;
}

// The order of the list is the order of the trials: the fresh profile, the caller's profile, then
// the lasting one under root. A path that resolves to an earlier entry is dropped, so no folder is
// tried twice.
std::vector<ProfileCandidate> profile_candidates(const fs::path& run_profile,
                                                 const fs::path& profile_dir,
                                                 const fs::path& root) {
  std::vector<ProfileCandidate> candidates = {{"frisches Tagesprofil", run_profile}};
  auto add_if_new = [&](const char* label, const fs::path& path) {
    fs::path wanted = resolved(path);
    for (const auto& c : candidates) {
      if (resolved(c.path) == wanted) return;
    }
    candidates.push_back({label, path});
  };
  add_if_new("Steuerprofil", profile_dir);
  add_if_new("dauerhaftes Batch-Profil", root / BATCH_FALLBACK_PROFILE_DIR_NAME);
  return candidates;
}

// Needs both the list's text and at least one parsed package, so a list that is empty or still
// loading does not count as visible.
bool package_list_visible(int port) noexcept {
  try {
    std::string text = page_text(port);
    return text.find(portal::PACKAGE_LIST_TEXT) != std::string::npos &&
           !core::parse_olvara_packages(text).empty();
  } catch (...) {
    return false;
  }
}

// Looks for known texts first and asks for the form fields only if none is found. One field is
// enough. If the page text cannot be read, the answer is false without trying the form.
bool login_page_visible(int port) noexcept {
  try {
    std::string text = page_text(port);
    for (auto marker : portal::LOGIN_PAGE_TEXTS) {
      if (text.find(marker) != std::string::npos) return true;
    }
  } catch (...) {
    return false;
  }
  LoginFormState state = login_form_state(port);
  return state.password_present || state.identity_present;
}

bool login_retry_message_visible(int port) noexcept {
  try {
    // Page text and markers go through the same folding, so differences in letter case do not
    // matter. The umlaut and "ue" spellings are separate markers.
    std::string text = core::text::case_fold(page_text(port));
    for (std::string_view marker : {"zugangsdaten nicht erkannt", "überprüfen sie ihre eingaben",
                                    "ueberpruefen sie ihre eingaben"}) {
      if (text.find(core::text::case_fold(marker)) != std::string::npos) return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

// Runs the same script as fill_login_fields, but without credentials. A failure gives the default
// state, which callers cannot tell from a page without login fields.
LoginFormState login_form_state(int port) noexcept {
  try {
    return parse_form_state(eval_js(port, page_script(PageScript::LoginForm)));
  } catch (...) {
    return {};
  }
}

LoginFormState fill_login_fields(int port, const LoginCredentials& credentials) {
  // The credentials enter the script only as JSON string literals.
  Json fill = Json{{"identity", credentials.identity}, {"password", credentials.password}};
  // Unlike the probe above, a failure here throws, so perform_login_attempt does not go on to
  // press the button.
  try {
    return parse_form_state(eval_js(port, page_script(PageScript::LoginForm, fill)));
  } catch (const std::exception& e) {
    throw RuntimeError(std::string("OLVARA Login-Felder konnten nicht gefuellt werden: ") +
                       e.what());
  }
}

// Looks about every half second until both fields are filled. Running out of time is no error: the
// last state is returned and the caller decides. With a timeout of zero or less the page is not
// looked at, and the default state comes back.
LoginFormState wait_for_saved_login_fields(int port, double timeout) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(timeout));
  LoginFormState last;
  while (Clock::now() < deadline) {
    // Repeated in each round, so an overlay that appears later is closed as well.
    close_olvara_overlays(port);
    last = login_form_state(port);
    if (last.both_filled()) return last;
    sleep_seconds(0.5);
  }
  return last;
}

// An empty answer means to perform_login_attempt that no login button was found.
std::string click_saved_login(int port) {
  return core::text::trim(eval_js(port, page_script(PageScript::LoginButton)));
}

// Returns "packages", "retry", "login" or "timeout". ensure_browser_ready treats the last two
// alike, as an attempt to repeat without forcing a prompt.
std::string wait_for_login_result(int port, double timeout, double ignore_retry_seconds) {
  const auto start = Clock::now();
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  // Just after the click, the message of an earlier attempt may still be on the page. With
  // ignore_retry_seconds 3, it counts only from the third second on, whereas the package list
  // counts at once.
  const auto retry_counts_from = start + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(ignore_retry_seconds));
  while (Clock::now() < deadline) {
    close_olvara_overlays(port);
    if (package_list_visible(port)) return "packages";
    if (Clock::now() >= retry_counts_from && login_retry_message_visible(port)) return "retry";
    sleep_seconds(0.5);
  }
  // One last look after the deadline, in which the retry message counts regardless of
  // ignore_retry_seconds.
  if (package_list_visible(port)) return "packages";
  if (login_retry_message_visible(port)) return "retry";
  if (login_page_visible(port)) return "login";
  return "timeout";
}

// Returns the path of the first profile whose browser reaches the login page or the package list.
// That can be a different one than profile_dir, which is only the second choice.
fs::path start_controlled_browser_with_fallback(int port, const fs::path& chrome_path,
                                                const fs::path& profile_dir,
                                                const std::string& login_url,
                                                const fs::path& downloads, const fs::path& root) {
  fs::path run_profile = new_batch_run_profile(root);
  std::vector<ProfileCandidate> candidates = profile_candidates(run_profile, profile_dir, root);
  const fs::path run_profile_absolute = resolved(run_profile);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& candidate = candidates[i];
    const std::string path_text = platform::path_to_utf8(candidate.path);
    log("Steuerbaren Browser sichtbar starten (" + candidate.label + ": " + path_text + ")");
    // Overwritten in each trial, so these values end up describing the profile tried last.
    health_set("browser_profile_label", candidate.label);
    health_set("browser_profile_path", path_text);
    health_set("fresh_batch_profile_used", resolved(candidate.path) == run_profile_absolute);
    health_set("browser_started", true);
    // Declared outside the try block so that the handler can stop a browser that started but did
    // not become ready. It stays empty if the launch itself throws, and the handler then passes a
    // null pointer.
    std::optional<platform::Process> process;
    try {
      // The browser's own chatter goes to a file, not into the batch's console.
      process = core::launch_controlled_chrome(chrome_path, candidate.path, port, login_url,
                                               downloads, root / BROWSER_OUTPUT_FILE_NAME);
      // The port has to answer before the calls below can steer the browser through it.
      wait_for_chrome(port, 35.0);
      reset_debug_browser_to_url(port, login_url);
      normalize_debug_browser_window(port);
      wait_for_login_or_packages(port);
      normalize_debug_browser_window(port);
      return candidate.path;
    } catch (const std::exception& e) {
      log("Steuerbrowser wurde nicht bereit mit " + candidate.label + ": " + e.what());
      stop_launched_browser_process(process ? &*process : nullptr, candidate.label);
      // The last candidate's error goes to the caller unchanged; earlier ones are only logged.
      if (i + 1 == candidates.size()) throw;
      // The next candidate is started on the same port, so whatever still answers there is closed
      // first.
      close_debug_browser(port);
      sleep_seconds(1.0);
    }
  }
  // Not reached with the list from profile_candidates, which holds at least the fresh profile and
  // whose last failure is rethrown above.
  throw RuntimeError("Kein Browserprofil verfuegbar.");
}

// Called after the credentials have been obtained, since the tab may have gone while the user was
// typing. A restart runs through the whole candidate list again, so the browser may come up with
// another profile than before.
void ensure_login_page_for_credentials(int port, const fs::path& root, const fs::path& chrome_path,
                                       const fs::path& profile_dir, const std::string& login_url) {
  if (login_or_packages_visible(port)) return;
  log("Steuerbarer OLVARA-Tab nicht mehr erreichbar; starte Browser fuer Login neu");
  close_debug_browser(port);
  start_controlled_browser_with_fallback(port, chrome_path, profile_dir, login_url,
                                         root / "downloads", root);
}

std::string perform_login_attempt(int port, const fs::path& root, const fs::path& chrome_path,
                                  const fs::path& profile_dir, const std::string& login_url,
                                  int attempt, bool force_prompt) {
  log(attempt > 1
          ? "Loginseite erkannt; bereite Login vor (Versuch " + std::to_string(attempt) + ")"
          : std::string("Loginseite erkannt; bereite Login vor"));
  // The first attempt gives the browser 10 seconds to fill in a saved login, later ones only 3.
  LoginFormState state = wait_for_saved_login_fields(port, attempt == 1 ? 10.0 : 3.0);
  // After a rejection, filled fields are not enough: they may hold the very credentials that were
  // refused.
  if (force_prompt || !state.both_filled()) {
    std::string reason = force_prompt
                             ? "OLVARA hat die gespeicherten Zugangsdaten nicht akzeptiert. Bitte "
                               "Benutzername/Kundennummer "
                               "und Passwort neu eingeben."
                             : "OLVARA hat die Login-Felder nicht automatisch gefuellt. Bitte "
                               "Benutzername/Kundennummer und "
                               "Passwort eingeben; sie werden lokal verschluesselt gespeichert.";
    // Stays set when one of the steps below fails: the error ends the run.
    SENSITIVE_INPUT_ACTIVE = true;
    LoginCredentials credentials = load_or_prompt_login_credentials(root, reason, force_prompt);
    ensure_login_page_for_credentials(port, root, chrome_path, profile_dir, login_url);
    log("OLVARA Login-Felder mit lokal verschluesselten Zugangsdaten fuellen");
    LoginFormState filled = fill_login_fields(port, credentials);
    // The state read back after filling is checked, so a half-filled form is not submitted.
    if (!filled.both_filled())
      throw RuntimeError("OLVARA Login-Felder konnten nicht vollstaendig gefuellt werden.");
    // The fields are already filled at this point, so failing to raise the tab does not stop the
    // login.
    try {
      page_command(port, core::browser::PAGE_BRING_TO_FRONT);
    } catch (...) {
    }
    SENSITIVE_INPUT_ACTIVE = false;
  } else {
    log("OLVARA Login-Felder sind bereits durch das Browserprofil gefuellt");
  }
  if (click_saved_login(port).empty()) throw RuntimeError("Login-Schaltflaeche nicht gefunden.");
  // Attempts 1 and 2 wait 12 seconds, as another try follows; the third waits 35 because it is the
  // last.
  return wait_for_login_result(port, attempt <= 2 ? 12.0 : 35.0);
}

// Returns only once the package list has been seen; otherwise it ends with an exception, at the
// latest after the third attempt.
void ensure_browser_ready(int port, const fs::path& chrome_path, const fs::path& profile_dir,
                          const std::string& login_url, const fs::path& root) {
  const fs::path downloads = root / "downloads";
  if (!core::chrome_debug_available(port)) {
    start_controlled_browser_with_fallback(port, chrome_path, profile_dir, login_url, downloads,
                                           root);
  } else {
    health_set("used_existing_browser", true);
    close_extra_debug_tabs(port);
    normalize_debug_browser_window(port);
    // A browser already showing the packages keeps its page; any other is sent to the login
    // address.
    if (!package_list_visible(port)) reset_debug_browser_to_url(port, login_url);
  }
  if (package_list_visible(port)) return;
  wait_for_login_or_packages(port);
  // The wait ends on either page, so this second check separates a session that is still valid
  // from one that needs a login.
  if (package_list_visible(port)) return;

  bool force_prompt = false;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    std::string result = perform_login_attempt(port, root, chrome_path, profile_dir, login_url,
                                               attempt, force_prompt);
    if (result == "packages") return;
    if (result == "retry") {
      if (attempt == 3) {
        throw RuntimeError("OLVARA meldet weiterhin: Zugangsdaten nicht erkannt. " +
                           std::string(LOGIN_REPAIR_HINT));
      }
      log("OLVARA meldet Zugangsdaten nicht erkannt; frage Zugangsdaten neu ab");
      // The next attempt asks for credentials even if the browser fills the fields again.
      force_prompt = true;
      sleep_seconds(1.5);
    } else {
      if (attempt == 3) throw TimeoutError("package list did not appear after login");
      log("Paketliste noch nicht sichtbar; wiederhole Login");
      // This attempt ended without a rejection, so the next may submit fields the browser has
      // filled, even if the user was prompted before.
      force_prompt = false;
      sleep_seconds(1.0);
    }
  }
}

}  // namespace olvara::batch

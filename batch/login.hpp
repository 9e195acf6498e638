// Browser readiness and login: reuse the browser on the debug port or launch
// one (fresh run profile, then the control profile, then the lasting batch
// profile), then log in to the portal with up to three attempts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "batch/credentials.hpp"

namespace olvara::batch {

inline constexpr std::string_view BATCH_RUN_PROFILE_DIR_NAME = "browser-profile-batch-runs";
inline constexpr std::string_view BATCH_FALLBACK_PROFILE_DIR_NAME = "browser-profile-batch";
inline constexpr int BATCH_RUN_PROFILE_MAX_AGE_DAYS = 7;
// Takes the standard output and error of the browsers that a run starts, in
// the root folder; a run removes it at its start.
inline constexpr std::string_view BROWSER_OUTPUT_FILE_NAME = "olvara_browser_ausgabe.log";
inline constexpr std::string_view LOGIN_REPAIR_HINT =
    "Die lokal verschluesselten OLVARA-Zugangsdaten wurden nicht akzeptiert. Bitte die "
    "Zugangsdaten im "
    "angezeigten Fenster neu eingeben. Sie werden mit Windows-DPAPI nur fuer diesen "
    "Windows-Benutzer "
    "verschluesselt gespeichert.";

// What the login form shows. Members missing from the page's answer are false.
struct LoginFormState {
  bool identity_present = false;
  bool identity_filled = false;
  bool password_present = false;
  bool password_filled = false;
  bool both_filled() const { return identity_filled && password_filled; }
};

struct ProfileCandidate {
  std::string label;
  std::filesystem::path path;
};

// Deletes run profiles whose folder was last changed more than `max_age_days` ago.
void cleanup_old_batch_run_profiles(const std::filesystem::path& root,
                                    int max_age_days = BATCH_RUN_PROFILE_MAX_AGE_DAYS);
// root/browser-profile-batch-runs/run-YYYYMMDD-HHMMSS-{pid}, after the clean-up; not created.
std::filesystem::path new_batch_run_profile(const std::filesystem::path& root);
// The run profile, then the control profile and the lasting batch profile
// when their resolved paths differ from those before them.
std::vector<ProfileCandidate> profile_candidates(const std::filesystem::path& run_profile,
                                                 const std::filesystem::path& profile_dir,
                                                 const std::filesystem::path& root);

bool package_list_visible(int port) noexcept;
bool login_page_visible(int port) noexcept;
bool login_retry_message_visible(int port) noexcept;

// Probes the login form (focus ends on the password field); empty on failure.
LoginFormState login_form_state(int port) noexcept;
// Types the credentials into the form. Fails with RuntimeError
// "OLVARA Login-Felder konnten nicht gefuellt werden: ...".
LoginFormState fill_login_fields(int port, const LoginCredentials& credentials);
// Waits until the browser profile has filled both fields; the last state seen otherwise.
LoginFormState wait_for_saved_login_fields(int port, double timeout = 10.0);
// Clicks the login button; its text, or "" when there is none.
std::string click_saved_login(int port);
// "packages", "retry", "login" or "timeout".
std::string wait_for_login_result(int port, double timeout, double ignore_retry_seconds = 2.5);

std::filesystem::path start_controlled_browser_with_fallback(
    int port, const std::filesystem::path& chrome_path, const std::filesystem::path& profile_dir,
    const std::string& login_url, const std::filesystem::path& downloads,
    const std::filesystem::path& root);

void ensure_login_page_for_credentials(int port, const std::filesystem::path& root,
                                       const std::filesystem::path& chrome_path,
                                       const std::filesystem::path& profile_dir,
                                       const std::string& login_url);

std::string perform_login_attempt(int port, const std::filesystem::path& root,
                                  const std::filesystem::path& chrome_path,
                                  const std::filesystem::path& profile_dir,
                                  const std::string& login_url, int attempt,
                                  bool force_prompt = false);

// Returns once the package list is shown; fails otherwise.
void ensure_browser_ready(int port, const std::filesystem::path& chrome_path,
                          const std::filesystem::path& profile_dir, const std::string& login_url,
                          const std::filesystem::path& root);

}  // namespace olvara::batch

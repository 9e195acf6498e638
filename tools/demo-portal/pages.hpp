// HTML pages of the demo portal (internal to the portal library).
#pragma once

#include <string>
#include <string_view>

#include "portal.hpp"

namespace olvara::demo_portal::pages {

inline constexpr std::string_view kPortalPath = "/olvara/kundencenter";
inline constexpr std::string_view kLogfilePath = "/olvara/kundencenter/logfile";
inline constexpr std::string_view kDownloadPath = "/olvara/kundencenter/download";
inline constexpr std::string_view kLogoutPath = "/olvara/kundencenter/logout";

inline constexpr std::string_view kNodeList = "kds_CustomerEntryPage";
inline constexpr std::string_view kNodePackage = "kds_ContractOverview";
inline constexpr std::string_view kNodeStatistic = "kds_Statistic";
inline constexpr std::string_view kNodeLogfiles = "LogfileDownload2";

// Escapes &, <, >, " and ' for text and attribute values.
std::string html_escape(std::string_view text);

// "/olvara/kundencenter?sessionID=...&cID=...&node=..." (not HTML-escaped).
std::string portal_url(const std::string& session_id, const std::string& cid,
                       std::string_view node);

// Everything a page of a logged-in session needs besides its package.
struct PageContext {
  const Scenario& scenario;
  std::string session_id;
  bool show_consent = false;
};

enum class LoginNotice { None, Rejected, SessionEnded, LoggedOut };

struct LoginPageState {
  LoginNotice notice = LoginNotice::None;
  std::string identity_value;  // kept in the field after a rejected login
  bool show_consent = false;
};

std::string login_page(const Scenario& scenario, const LoginPageState& state);
std::string package_list_page(const PageContext& context);
std::string package_page(const PageContext& context, const PackageSpec& package);
std::string statistic_page(const PageContext& context, const PackageSpec& package);
std::string logfiles_page(const PageContext& context, const PackageSpec& package);
// A page of the logged-in portal saying that the address leads nowhere.
std::string not_found_page(const PageContext& context, std::string_view message);

// Answers of the log-file form other than the log itself.
std::string download_html_page(const PackageSpec& package);
std::string download_error_page(int status);
std::string download_invalid_page();

}  // namespace olvara::demo_portal::pages

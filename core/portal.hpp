// What the tools rely on in the two outside components they drive: the OLVARA
// customer portal (address keys, page names, texts) and the controlled browser
// (DevTools HTTP paths, protocol method names, window titles).
//
// Code that looks for one of these uses the constant, never its own literal,
// so a change on the portal's side is a change in this one file.
// Texts the page scripts compare against are lower case: they are matched
// against cleaned, lower-cased page text.
#pragma once

#include <array>
#include <string_view>

namespace olvara::core::portal {

// --- Addresses -------------------------------------------------------------

// Query key that appears in the tab's address once the login succeeded.
inline constexpr std::string_view QUERY_SESSION_ID = "sessionID";
// Query key of the customer object a page shows ("0" is the package list).
inline constexpr std::string_view QUERY_CUSTOMER_ID = "cID";
// Query key naming the portal page.
inline constexpr std::string_view QUERY_NODE = "node";

// Value of QUERY_CUSTOMER_ID on the package list.
inline constexpr std::string_view PACKAGE_LIST_CUSTOMER_ID = "0";
// Node of the package list ("Alle Pakete").
inline constexpr std::string_view NODE_CUSTOMER_ENTRY_PAGE = "kds_CustomerEntryPage";
// Node of a package's statistics page.
inline constexpr std::string_view NODE_STATISTIC = "kds_Statistic";
// Node of the log-file download page.
inline constexpr std::string_view NODE_LOGFILE_DOWNLOAD = "LogfileDownload2";

// The provider's name as it appears, in any letter case, in the titles and
// addresses of portal tabs; lower case for comparison with lower-cased text.
inline constexpr std::string_view PROVIDER_NAME_LOWER = "olvara";
// Hash route of the portal's single-page application.
inline constexpr std::string_view PORTAL_APP_ROUTE = "#/skl";

// --- Login page ------------------------------------------------------------

// Texts of which at least one is on the login page.
inline constexpr std::string_view LOGIN_IDENTITY_LABEL = "Benutzername oder Kundennummer";
inline constexpr std::string_view LOGIN_PASSWORD_LABEL = "Passwort";
inline constexpr std::string_view LOGIN_SESSION_ENDED = "Sitzung beendet";
inline constexpr std::array<std::string_view, 3> LOGIN_PAGE_TEXTS = {
    LOGIN_IDENTITY_LABEL, LOGIN_PASSWORD_LABEL, LOGIN_SESSION_ENDED};

// Words of which the login button's text holds one (lower case).
inline constexpr std::array<std::string_view, 3> LOGIN_BUTTON_WORDS = {"einloggen", "login",
                                                                       "anmelden"};

// Texts the portal shows for a rejected login (lower case).
inline constexpr std::array<std::string_view, 2> LOGIN_REJECTED_TEXTS = {
    "zugangsdaten nicht erkannt", "überprüfen sie ihre eingaben"};

// --- Package list and package pages ----------------------------------------

// Heading text of the package list.
inline constexpr std::string_view PACKAGE_LIST_TEXT = "Alle Pakete";
// First line of a package block begins with this product name.
inline constexpr std::string_view PACKAGE_PRODUCT_PREFIX = "OLVARA";
// A package link's text begins with this (lower case, with the blank).
inline constexpr std::string_view PACKAGE_LINK_PREFIX = "olvara ";

// Controls on a package page that open its statistics (lower case), in the
// order they are tried.
inline constexpr std::string_view STATISTIC_SHOW_TEXT = "statistik anzeigen";
inline constexpr std::string_view STATISTIC_MANAGE_TEXT = "statistik verwalten";
inline constexpr std::array<std::string_view, 2> STATISTIC_CONTROL_TEXTS = {STATISTIC_SHOW_TEXT,
                                                                            STATISTIC_MANAGE_TEXT};

// Control on the statistics page that leads to the log files (lower case).
inline constexpr std::string_view LOGFILES_CONTROL_TEXT = "logfiles";
// Submit control of the download form (lower case).
inline constexpr std::string_view LOGFILE_DOWNLOAD_CONTROL_TEXT = "logfile download";

// --- Overlays --------------------------------------------------------------

// Typical controls that close consent banners and notices (lower case).
inline constexpr std::string_view OVERLAY_ACCEPT_ALL = "alle akzeptieren";
inline constexpr std::string_view OVERLAY_AGREE_AND_CLOSE = "zustimmen und schliessen";
inline constexpr std::string_view OVERLAY_CLOSE = "schliessen";
inline constexpr std::array<std::string_view, 3> OVERLAY_CLOSE_TEXTS = {
    OVERLAY_ACCEPT_ALL, OVERLAY_AGREE_AND_CLOSE, OVERLAY_CLOSE};
// Further overlay controls, recognised when the cleaned text is exactly one of
// these (cleaned: lower case, diacritics removed, so "bestätigen" reads "bestatigen").
inline constexpr std::array<std::string_view, 7> OVERLAY_EXACT_TEXTS = {
    "akzeptieren",        OVERLAY_CLOSE, "nein, danke", "nicht mehr anzeigen",
    "auswahl bestatigen", "ok",          "verstanden"};

// Words of the controls that close pop-ups and consent dialogs, as the
// assistant looks for them: contained anywhere in a control's lower-cased
// text, in this order. Written both with umlauts and transliterated, since the
// assistant compares the text as it is.
inline constexpr std::array<std::string_view, 14> POPUP_CLOSE_WORDS = {
    OVERLAY_AGREE_AND_CLOSE,
    "zustimmen und schließen",
    OVERLAY_ACCEPT_ALL,
    "akzeptieren",
    "schließen",
    OVERLAY_CLOSE,
    "close",
    "ok",
    "verstanden",
    "ablehnen",
    "nicht jetzt",
    "später",
    "spaeter",
    "nein danke",
};

}  // namespace olvara::core::portal

namespace olvara::core::browser {

// --- DevTools HTTP services --------------------------------------------------

// Version document; its "webSocketDebuggerUrl" is the browser's debugger address.
inline constexpr std::string_view DEVTOOLS_VERSION_PATH = "/json/version";
// Tab list: an array of target descriptions.
inline constexpr std::string_view DEVTOOLS_LIST_PATH = "/json/list";
// "PUT" to this path followed by an address opens a new tab.
inline constexpr std::string_view DEVTOOLS_NEW_TAB_PATH = "/json/new?";

// Members of a target description and of the version document.
inline constexpr std::string_view TARGET_ID = "id";
inline constexpr std::string_view TARGET_TYPE = "type";
inline constexpr std::string_view TARGET_TITLE = "title";
inline constexpr std::string_view TARGET_URL = "url";
inline constexpr std::string_view TARGET_WS_URL = "webSocketDebuggerUrl";
// Value of TARGET_TYPE for an ordinary tab.
inline constexpr std::string_view TARGET_TYPE_PAGE = "page";

// --- DevTools protocol methods -----------------------------------------------

inline constexpr std::string_view RUNTIME_EVALUATE = "Runtime.evaluate";
inline constexpr std::string_view PAGE_NAVIGATE = "Page.navigate";
inline constexpr std::string_view PAGE_BRING_TO_FRONT = "Page.bringToFront";
inline constexpr std::string_view PAGE_CAPTURE_SCREENSHOT = "Page.captureScreenshot";
inline constexpr std::string_view BROWSER_CLOSE = "Browser.close";
inline constexpr std::string_view BROWSER_GET_WINDOW_FOR_TARGET = "Browser.getWindowForTarget";
inline constexpr std::string_view BROWSER_SET_WINDOW_BOUNDS = "Browser.setWindowBounds";
inline constexpr std::string_view TARGET_CLOSE_TARGET = "Target.closeTarget";
inline constexpr std::string_view TARGET_ACTIVATE_TARGET = "Target.activateTarget";
inline constexpr std::string_view NETWORK_GET_COOKIES = "Network.getCookies";

// --- Windows -------------------------------------------------------------------

// Ending of the browser's top-level window titles.
inline constexpr std::string_view WINDOW_TITLE_SUFFIX = " - Google Chrome";

}  // namespace olvara::core::browser

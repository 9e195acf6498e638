// The batch's page scripts. Each lives as a .js file in batch/scripts/ (a
// function expression) and is built into the program (cmake/embed_scripts.cmake).
// page_script() turns one into the text that is evaluated: the function
// invoked at once with one argument, its values written as a JSON literal,
// and, where the script needs them, the prelude (and the activation rule) at
// the start of the invoking function's body, so every evaluation defines its
// own helpers and nothing stays behind in the page.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/page_script.hpp"

namespace olvara::batch {

namespace scripts {
// The files' texts, as generated from batch/scripts/*.js.
extern const std::string_view ACTIVATION_SOURCE;
extern const std::string_view DOWNLOAD_BUTTON_SOURCE;
extern const std::string_view DOWNLOAD_FORM_SOURCE;
extern const std::string_view LOG_FILENAME_SOURCE;
extern const std::string_view LOGIN_BUTTON_SOURCE;
extern const std::string_view LOGIN_FORM_SOURCE;
extern const std::string_view LOGFILES_CONTROL_SOURCE;
extern const std::string_view NAVIGATE_SOURCE;
extern const std::string_view OVERLAY_CLOSER_SOURCE;
extern const std::string_view PACKAGE_LIST_SOURCE;
extern const std::string_view PACKAGE_SNAPSHOT_SOURCE;
extern const std::string_view PAGE_LOCATION_SOURCE;
extern const std::string_view PRELUDE_SOURCE;
extern const std::string_view STATISTIC_CONTROL_SOURCE;
extern const std::string_view VISIBLE_CONTROLS_SOURCE;
}  // namespace scripts

enum class PageScript {
  OverlayCloser,     // overlay_closer.js      prelude
  PackageList,       // package_list.js
  PackageSnapshot,   // package_snapshot.js    prelude, asynchronous
  Navigate,          // navigate.js
  PageLocation,      // page_location.js
  StatisticControl,  // statistic_control.js   prelude + activation, asynchronous
  LogfilesControl,   // logfiles_control.js    prelude + activation, asynchronous
  DownloadButton,    // download_button.js     prelude, asynchronous
  LogFilename,       // log_filename.js
  DownloadForm,      // download_form.js       prelude, asynchronous
  VisibleControls,   // visible_controls.js    prelude
  LoginForm,         // login_form.js          prelude
  LoginButton,       // login_button.js        prelude
};

// The text to evaluate for `script` called with `argument` (none when null).
//   page_script(PageScript::Navigate, "http://h/")
//     -> "(\n<navigate.js>\n)(\"http://h/\")"
std::string page_script(PageScript script, const Json& argument = nullptr);

// JSON literals for page scripts (core/page_script.hpp).
using core::js_literal;

}  // namespace olvara::batch

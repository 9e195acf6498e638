/*
 * Builds the JavaScript text for one page script. A table gives each script its source and its
 * needs, and page_script turns source and argument into a call. Scripts without helpers are
 * returned as that bare call; the others are wrapped in a function that first defines the helpers.
 */
#include "batch/page_scripts.hpp"

namespace olvara::batch {
namespace {

struct ScriptInfo {
  std::string_view source;
  bool asynchronous = false;
  bool prelude = false;
  bool activation = false;
};

// Entries giving only a source keep the three flags false. A value outside the enumeration gets an
// empty source.
ScriptInfo info(PageScript script) {
  switch (script) {
    case PageScript::OverlayCloser:
      return {scripts::OVERLAY_CLOSER_SOURCE, false, true, false};
    case PageScript::PackageList:
      return {scripts::PACKAGE_LIST_SOURCE};
    case PageScript::PackageSnapshot:
      return {scripts::PACKAGE_SNAPSHOT_SOURCE, true, true, false};
    case PageScript::Navigate:
      return {scripts::NAVIGATE_SOURCE};
    case PageScript::PageLocation:
      return {scripts::PAGE_LOCATION_SOURCE};
    case PageScript::StatisticControl:
      return {scripts::STATISTIC_CONTROL_SOURCE, true, true, true};
    case PageScript::LogfilesControl:
      return {scripts::LOGFILES_CONTROL_SOURCE, true, true, true};
    case PageScript::DownloadButton:
      return {scripts::DOWNLOAD_BUTTON_SOURCE, true, true, false};
    case PageScript::LogFilename:
      return {scripts::LOG_FILENAME_SOURCE};
    case PageScript::DownloadForm:
      return {scripts::DOWNLOAD_FORM_SOURCE, true, true, false};
    case PageScript::VisibleControls:
      return {scripts::VISIBLE_CONTROLS_SOURCE, false, true, false};
    case PageScript::LoginForm:
      return {scripts::LOGIN_FORM_SOURCE, false, true, false};
    case PageScript::LoginButton:
      return {scripts::LOGIN_BUTTON_SOURCE, false, true, false};
  }
  return {};
}

}  // namespace

std::string page_script(PageScript script, const Json& argument) {
  const ScriptInfo s = info(script);
  std::string call = core::script_call(s.source, argument);
  if (!s.prelude) return call;

  std::string text = s.asynchronous ? "(async () => {\n" : "(() => {\n";
  text += scripts::PRELUDE_SOURCE;
  if (s.activation) {
    text += '\n';
    text += scripts::ACTIVATION_SOURCE;
  }
  // The return passes the script's result out of the wrapper; without it the evaluation would
  // yield undefined. In the async form the result arrives as a promise.
  text += "\nreturn " + call + ";\n})()";
  return text;
}

}  // namespace olvara::batch

// HTML pages of the demo portal.
//
// The pages are plain server-rendered HTML with a little script: the consent
// overlay, clickable package rows, the package search, rows that only exist
// near the visible part of the list (lazy_rows) and the filling of the login
// fields that a browser profile with saved passwords would do.
//
// One rule shapes the texts: on the package list, no line may begin with the
// provider's name except a package's product name, and no text except a
// package's domain lines may look like a domain name, because readers of the
// list take such lines for packages and domains. The logo therefore comes
// from the style sheet, not from the text.
#include "pages.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace olvara::demo_portal::pages {

namespace {

// Builds the portal's HTML as strings from a Scenario, a PackageSpec and the page state, and keeps
// no state between calls. A page function fills a Layout, usually through portal_layout, appends
// its markup to the main part and hands it to render, which adds the style sheet, consent overlay,
// footer and scripts. The three download answers bypass this path and return small documents of
// their own. Values pass through html_escape before they enter markup and through script_json
// before they enter a script element; addresses come from portal_url and still need html_escape
// inside an attribute.
constexpr std::string_view kStyle = R"CSS(
*{box-sizing:border-box}
html,body{margin:0}
body{font-family:"Segoe UI",Arial,Helvetica,sans-serif;font-size:15px;line-height:1.45;color:#1d2733;background:#eef1f5}
[hidden]{display:none!important}
a{color:#0b5cad}
.topbar{display:flex;align-items:center;gap:28px;background:#0b3d6b;color:#fff;padding:0 28px;height:58px}
.brand{font-size:18px;font-weight:600;white-space:nowrap}
.brand::before{content:"OLVARA";font-weight:800;letter-spacing:.08em;margin-right:8px;color:#ffcc33}
.topbar nav{flex:1}
.topbar nav a{color:#fff;text-decoration:none;margin-right:22px}
.topbar nav a:hover{text-decoration:underline}
.customer{font-size:13px;opacity:.85;white-space:nowrap}
main{max-width:1080px;margin:24px auto;padding:0 24px}
.card{background:#fff;border-radius:6px;box-shadow:0 1px 3px rgba(0,0,0,.14);padding:20px 24px;margin-bottom:20px}
h1{font-size:24px;margin:0 0 10px}
h2{font-size:18px;margin:0 0 10px}
.muted{color:#5b6776}
.crumbs{font-size:13px;margin-bottom:12px}
.button,button,input[type=submit]{display:inline-block;background:#0b5cad;color:#fff;border:0;border-radius:4px;padding:9px 18px;font:inherit;font-weight:600;text-decoration:none;cursor:pointer}
.button.secondary,button.secondary{background:#e3e9f1;color:#0b3d6b}
.toolbar{display:flex;align-items:center;gap:10px;margin:14px 0}
.toolbar input{flex:0 1 320px;padding:7px 10px;border:1px solid #b8c2ce;border-radius:4px;font:inherit}
.pkg-scroll{height:calc(100vh - 270px);min-height:220px;overflow-y:auto;border:1px solid #d5dbe3;border-radius:4px;position:relative}
.pkg-row{display:grid;grid-template-columns:2.2fr 1.2fr 2.2fr 90px;gap:14px;padding:12px 16px;border-bottom:1px solid #e3e7ec;background:#fff;cursor:pointer;overflow:hidden}
.pkg-row:hover{background:#f4f8fc}
.pkg-head{position:sticky;top:0;z-index:2;background:#f0f3f7;font-weight:600;cursor:default}
.pkg-name a{font-weight:600;text-decoration:none}
.pkg-status{color:#1b7a3a}
#pkg-rows{position:relative}
#pkg-rows .pkg-row{position:absolute;left:0;right:0}
.below{margin-top:16px}
dl.facts{display:grid;grid-template-columns:180px 1fr;gap:6px 16px;margin:0}
dl.facts dt{color:#5b6776}
dl.facts dd{margin:0}
.tabs{display:flex;gap:4px;border-bottom:2px solid #d5dbe3;margin-bottom:16px}
.tabs a,.tabs span{padding:8px 16px;text-decoration:none}
.tabs .active{border-bottom:3px solid #0b5cad;font-weight:600;margin-bottom:-2px}
table.stats{border-collapse:collapse;width:100%}
table.stats th,table.stats td{text-align:left;padding:7px 10px;border-bottom:1px solid #e3e7ec}
table.stats .n{text-align:right}
form.logfile{display:grid;grid-template-columns:160px 200px;gap:10px 14px;align-items:center;margin-top:14px}
form.logfile input[type=text]{padding:7px 10px;border:1px solid #b8c2ce;border-radius:4px;font:inherit;background:#f7f9fb}
form.logfile .actions{grid-column:1/3;margin-top:6px}
.login{max-width:430px;margin:64px auto}
.login label{display:block;font-weight:600;margin:14px 0 4px}
.login input[type=text],.login input[type=password]{width:100%;padding:9px 11px;border:1px solid #b8c2ce;border-radius:4px;font:inherit}
.login .actions{display:flex;align-items:center;justify-content:space-between;margin-top:20px}
.alert{border-left:4px solid #c62828;background:#fdecea;padding:10px 14px;margin:12px 0;border-radius:3px}
.alert.info{border-color:#0b5cad;background:#e8f1fb}
.alert strong{display:block}
footer{max-width:1080px;margin:12px auto 28px;padding:0 24px;font-size:13px;color:#5b6776}
footer a{color:#5b6776;margin-left:14px}
.consent-backdrop{position:fixed;inset:0;background:rgba(10,25,40,.55);z-index:100;display:flex;align-items:flex-end;justify-content:center}
.consent{background:#fff;max-width:720px;margin:0 16px 32px;padding:22px 26px;border-radius:8px;box-shadow:0 6px 28px rgba(0,0,0,.3)}
.consent .actions{display:flex;gap:12px;justify-content:flex-end;margin-top:14px}
)CSS";

// Consent overlay: answering it stores the choice in a cookie; with
// data-mode "reappearing" it comes back shortly after every click.
constexpr std::string_view kConsentScript = R"JS(
(function () {
  var box = document.getElementById('olvara-consent');
  if (!box) return;
  box.addEventListener('click', function (event) {
    var button = event.target.closest('button[data-consent]');
    if (!button) return;
    document.cookie = 'olvara_consent=' + button.getAttribute('data-consent') +
        '; path=/; max-age=31536000; SameSite=Lax';
    box.hidden = true;
    if (box.getAttribute('data-mode') === 'reappearing') {
      setTimeout(function () { box.hidden = false; }, 150);
    }
  });
})();
)JS";

// Package list: whole rows are clickable, the search field filters rows, and
// with lazy rows only the rows near the visible part of the box are built.
constexpr std::string_view kListScript = R"JS(
(function () {
  var box = document.getElementById('pkg-scroll') || document.body;
  var table = document.getElementById('pkg-table');
  var search = document.getElementById('pkg-search');
  var dataNode = document.getElementById('pkg-data');
  var holder = document.getElementById('pkg-rows');
  var rows = dataNode ? JSON.parse(dataNode.textContent) : null;
  var filter = '';
  table.addEventListener('click', function (event) {
    if (event.target.closest('a')) return;
    var row = event.target.closest('[data-href]');
    if (row) window.location.assign(row.getAttribute('data-href'));
  });
  function matches(text) {
    return !filter || text.toLowerCase().indexOf(filter) >= 0;
  }
  var shownKey = null;
  function renderLazy() {
    if (!rows) return;
    var visibleRows = rows.filter(function (row) { return matches(row.text); });
    var top = 0;
    visibleRows.forEach(function (row) { row.top = top; top += row.height; });
    holder.style.height = top + 'px';
    var view = box.clientHeight || window.innerHeight;
    var offset = holder.offsetTop;
    // Half a view above and below: enough for readers that scroll in steps
    // of up to twice the visible height.
    var low = box.scrollTop - offset - view / 2;
    var high = box.scrollTop - offset + view * 1.5;
    var slice = visibleRows.filter(function (row) {
      return row.top + row.height >= low && row.top <= high;
    });
    var key = filter + '|' + slice.map(function (row) { return row.top; }).join(',');
    if (key === shownKey) return;
    shownKey = key;
    holder.innerHTML = slice.map(function (row) {
      return '<div class="pkg-row" role="row" data-href="' + row.href + '" style="top:' +
          row.top + 'px;height:' + row.height + 'px">' + row.html + '</div>';
    }).join('');
  }
  if (rows) {
    renderLazy();
    box.addEventListener('scroll', renderLazy, {passive: true});
    window.addEventListener('resize', renderLazy);
    setInterval(renderLazy, 100);
  }
  if (search) {
    search.addEventListener('input', function () {
      filter = search.value.trim().toLowerCase();
      if (rows) { renderLazy(); return; }
      table.querySelectorAll('.pkg-row[data-href]').forEach(function (row) {
        row.hidden = !matches(row.textContent);
      });
    });
  }
})();
)JS";

// JSON text that is safe inside a script element.
std::string script_json(const Json& value) {
  std::string text = value.dump();
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

// Percent-encodes byte by byte and leaves only letters, digits and - _ . ~ as they are. A UTF-8
// umlaut is therefore written as two escapes: the bytes C3 A4 become %C3%A4, and a space becomes
// %20, not a plus sign.
std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: with a signed char, bytes from 0x80 up would be negative,
  // which is undefined for isalnum and would give a negative index into kHex.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then low half: for 0xE4 the indexes are 14 and 4, giving E4.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Does not check whether the overlay is wanted; render calls it only when show_consent is set. Any
// mode other than FirstPage and EveryPage, None included, is labelled "reappearing".
std::string consent_overlay(ConsentOverlay mode) {
  // Of these names the consent script tests only "reappearing". With the other two a click hides
  // the box for the rest of the page view, so whether it shows on the next page depends on
  // show_consent there.
  const char* name = mode == ConsentOverlay::FirstPage   ? "first_page"
                     : mode == ConsentOverlay::EveryPage ? "every_page"
                                                         : "reappearing";
  std::string html = "<div id=\"olvara-consent\" class=\"consent-backdrop\" data-mode=\"";
  html += name;
  html += R"HTML(">
<div class="consent" role="dialog" aria-modal="true" aria-labelledby="consent-title">
<h2 id="consent-title">Ihre Privatsphäre ist uns wichtig</h2>
<p>Wir verwenden Cookies und ähnliche Technologien, um unser Kundencenter sicher und
nutzerfreundlich zu gestalten und um die Nutzung unseres Angebots statistisch auszuwerten.
Ihre Auswahl können Sie jederzeit in den Datenschutzeinstellungen ändern.</p>
<div class="actions">
<button type="button" class="secondary" data-consent="notwendig">Nur notwendige Cookies</button>
<button type="button" data-consent="alle">Alle akzeptieren</button>
</div>
</div>
</div>
)HTML";
  return html;
}

// Parts of one page on their way to render. Only the title is escaped there; header, main and
// scripts are inserted verbatim, so whoever fills them must already have escaped the values
// inside.
struct Layout {
  std::string title;  // after "OLVARA Kundencenter - "
  bool show_consent = false;
  ConsentOverlay consent = ConsentOverlay::None;
  std::string header;  // the top bar, empty on the login page
  std::string main;
  std::string scripts;  // extra script text
};

// Joins the parts in document order. The title is plain text and is escaped here, so callers must
// not escape it first or entities would show up in the browser tab.
std::string render(const Layout& layout) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"
      "OLVARA Kundencenter - ";
  html += html_escape(layout.title);
  html += "</title>\n<style>";
  html += kStyle;
  html += "</style>\n</head>\n<body>\n";
  if (layout.show_consent) html += consent_overlay(layout.consent);
  html += layout.header;
  html += "<main>\n";
  html += layout.main;
  html +=
      "</main>\n<footer>&copy; 2024 OLVARA GmbH "
      "<a href=\"#impressum\">Impressum</a> <a href=\"#datenschutz\">Datenschutzerklärung</a> "
      "<a href=\"#agb\">AGB</a> <a href=\"#kontakt\">Kontakt</a></footer>\n";
  // The scripts stand at the end of the body because they look up their elements as soon as they
  // run; in the head they would find none. The consent script goes on each rendered page and
  // returns at once when the overlay is absent.
  html += "<script>";
  html += kConsentScript;
  html += layout.scripts;
  html += "</script>\n</body>\n</html>\n";
  return html;
}

std::string top_bar(const PageContext& context) {
  // The list belongs to no single package, so its address carries "0" as cID. It is escaped once
  // here and reused for three links; the fragments are appended afterwards and contain nothing
  // that needs escaping.
  const std::string list = html_escape(portal_url(context.session_id, "0", kNodeList));
  std::string html = "<header class=\"topbar\"><div class=\"brand\">Kundencenter</div><nav>";
  html += "<a href=\"" + list + "\">Alle Pakete</a>";
  html += "<a href=\"" + list + "#konto\">Mein Konto</a>";
  html += "<a href=\"" + list + "#hilfe\">Hilfe</a>";
  html += "<a href=\"" + std::string(kLogoutPath) + "\">Abmelden</a>";
  html += "</nav><div class=\"customer\">";
  // The customer number, not the user name: a user name may be an e-mail address.
  html += context.scenario.customer_number.empty()
              ? std::string("Angemeldet")
              : "Kundennummer " + html_escape(context.scenario.customer_number);
  html += "</div></header>\n";
  return html;
}

// Common start for the pages of a logged-in session: sets title, consent and top bar, and leaves
// main and scripts for the caller to fill. The login page builds its Layout by hand because it has
// no PageContext.
Layout portal_layout(const PageContext& context, std::string title) {
  Layout layout;
  layout.title = std::move(title);
  layout.show_consent = context.show_consent;
  layout.consent = context.scenario.consent;
  layout.header = top_bar(context);
  return layout;
}

// Builds the trail from the package list down to the current page. The package, if given, becomes
// a linked middle step, and last is plain text because it names the page being shown. The package
// page therefore passes a null package and its own name as last, while the statistics and log-file
// pages pass the package so that the trail leads back to it.
std::string crumbs(const PageContext& context, const PackageSpec* package, std::string_view last) {
  std::string html = "<div class=\"crumbs\"><a href=\"" +
                     html_escape(portal_url(context.session_id, "0", kNodeList)) +
                     "\">Alle Pakete</a>";
  if (package != nullptr) {
    html += " &rsaquo; <a href=\"" +
            html_escape(portal_url(context.session_id, package->cid, kNodePackage)) + "\">" +
            html_escape(package->name()) + "</a>";
  }
  // An empty last adds no separator either, which leaves just the link to the list, as on the
  // not-found page.
  if (!last.empty()) html += " &rsaquo; " + html_escape(last);
  html += "</div>\n";
  return html;
}

// Escapes each line separately and puts the break tags between them. Escaping the joined text
// instead would turn the breaks into visible characters. One line gives no break, and an empty
// list gives an empty string.
std::string name_html(const PackageSpec& package) {
  std::string html;
  for (std::size_t i = 0; i < package.name_lines.size(); ++i) {
    if (i > 0) html += "<br>";
    html += html_escape(package.name_lines[i]);
  }
  return html;
}

// The cells of one package row: name (a link), order number, domains, status.
std::string row_cells(const PageContext& context, const PackageSpec& package) {
  // Both list modes use these cells: written straight into the page, or carried as a JSON string
  // that the list script assigns through innerHTML. The values have to be escaped here, since the
  // script does not do it.
  std::string html = "<div class=\"pkg-name\" role=\"cell\"><a href=\"" +
                     html_escape(portal_url(context.session_id, package.cid, kNodePackage)) +
                     "\">" + name_html(package) + "</a></div>";
  html += "<div role=\"cell\">" + html_escape(package.order_number) + "</div>";
  // The cell is written even when the package has no domains; the row is a grid of four columns,
  // and a missing cell would move the status into the third.
  html += "<div role=\"cell\">";
  for (const auto& domain : package.domains) html += "<div>" + html_escape(domain) + "</div>";
  html += "</div><div class=\"pkg-status\" role=\"cell\">aktiv</div>";
  return html;
}

// Pixel height of a lazily built row. Such rows are positioned absolutely and cut off what
// overflows, so the height must be known before the browser lays them out, and the script adds
// these heights up to place the rows.
int row_height(const PackageSpec& package) {
  // The tallest column decides, with two lines as the minimum. One name line and three domains
  // give 3 lines.
  const std::size_t lines =
      std::max<std::size_t>({package.name_lines.size(), package.domains.size(), std::size_t{2}});
  // Tied to the style sheet: 12 px padding above and below plus a 1 px border make 25, and a text
  // line of 15 px at 1.45 takes 21.75. Two lines give 26 + 44 = 70, three give 92. A change to the
  // font size, line height or row padding in kStyle needs a matching change here.
  return 26 + 22 * static_cast<int>(lines);
}

// 32-bit FNV-1a hash: the same text gives the same number in every run, which std::hash does not
// promise. An empty text returns the start value.
std::uint32_t seed_of(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  // The cast keeps bytes from 0x80 up from being sign-extended, which would flip the upper bits
  // and make the result depend on whether char is signed. The multiplication wraps modulo 2^32, as
  // unsigned arithmetic defines.
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

}  // namespace

// Reads each input character once, so the ampersands it writes are not escaped again. It is not
// repeatable, though: R&D becomes R&amp;D, and a second call would make that R&amp;amp;D, so
// escape a value exactly once, where it enters the markup. UTF-8 text passes through unchanged
// because the five characters are ASCII.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Encodes each value on its own before joining, so a separator inside a value cannot start another
// parameter: a cid of a&b is written as cID=a%26b. The ampersands between the parameters stay
// bare, which is why callers wrap the result in html_escape for an attribute.
std::string portal_url(const std::string& session_id, const std::string& cid,
                       std::string_view node) {
  return std::string(kPortalPath) + "?sessionID=" + url_encode(session_id) +
         "&cID=" + url_encode(cid) + "&node=" + url_encode(node);
}

// Uses the same frame as the other pages but a top bar without links, as there is no session id to
// put into them. Whether the overlay shows comes from the state, which form it takes from the
// scenario.
std::string login_page(const Scenario& scenario, const LoginPageState& state) {
  Layout layout;
  layout.title = "Login";
  layout.show_consent = state.show_consent;
  layout.consent = scenario.consent;
  layout.header = "<header class=\"topbar\"><div class=\"brand\">Kundencenter</div></header>\n";

  // Refers to the main part inside layout, so the appends below land directly in what render reads
  // at the end. The other page functions do the same.
  std::string& html = layout.main;
  html +=
      "<div class=\"login card\">\n<h1>Kunden-Login</h1>\n"
      "<p class=\"muted\">Melden Sie sich mit Ihren Zugangsdaten an, um Ihre Pakete, "
      "Rechnungen und Statistiken zu verwalten.</p>\n";
  switch (state.notice) {
    // A rejected login is marked as an alert, which screen readers announce at once; the other two
    // notices are only a status.
    case LoginNotice::Rejected:
      html +=
          "<div class=\"alert\" role=\"alert\"><strong>Zugangsdaten nicht erkannt.</strong>"
          "Überprüfen Sie Ihre Eingaben und versuchen Sie es erneut.</div>\n";
      break;
    case LoginNotice::SessionEnded:
      html +=
          "<div class=\"alert info\" role=\"status\"><strong>Sitzung beendet</strong>"
          "Ihre Sitzung ist abgelaufen oder wurde beendet. Bitte melden Sie sich erneut "
          "an.</div>\n";
      break;
    case LoginNotice::LoggedOut:
      html +=
          "<div class=\"alert info\" role=\"status\"><strong>Abgemeldet</strong>"
          "Sie haben sich erfolgreich abgemeldet.</div>\n";
      break;
    case LoginNotice::None:
      break;
  }
  // The identity goes back into its field, escaped because it can be whatever was typed. The
  // password field is written without a value, so a rejected password is not sent back in the
  // page.
  html +=
      "<form method=\"post\" action=\"/login\" autocomplete=\"on\">\n"
      "<label for=\"username\">Benutzername oder Kundennummer</label>\n"
      "<input id=\"username\" name=\"username\" type=\"text\" autocomplete=\"username\" "
      "value=\"" +
      html_escape(state.identity_value) +
      "\">\n"
      "<label for=\"password\">Passwort</label>\n"
      "<input id=\"password\" name=\"password\" type=\"password\" "
      "autocomplete=\"current-password\">\n"
      "<div class=\"actions\"><button type=\"submit\" name=\"login\">Einloggen</button>"
      "<a href=\"#passwort-vergessen\">Passwort vergessen?</a></div>\n</form>\n</div>\n";

  if (scenario.prefill) {
    // Fills empty fields only, as a browser's saved-password filling does.
    Json values = {{"identity", scenario.prefill->identity},
                   {"password", scenario.prefill->password}};
    // The values are embedded as a JSON object, which is also a valid script expression, and are
    // filled in after delay_ms milliseconds. A field that already has text is skipped: after a
    // rejected login that kept the identity, only the password is filled. The input and change
    // events are sent by hand because setting a value from a script raises neither.
    layout.scripts += "(function () {\n  var values = " + script_json(values) +
                      ";\n  setTimeout(function () {\n"
                      "    [['username', values.identity], ['password', values.password]]"
                      ".forEach(function (pair) {\n"
                      "      var field = document.getElementById(pair[0]);\n"
                      "      if (!field || field.value) return;\n"
                      "      field.value = pair[1];\n"
                      "      field.dispatchEvent(new Event('input', {bubbles: true}));\n"
                      "      field.dispatchEvent(new Event('change', {bubbles: true}));\n"
                      "    });\n  }, " +
                      std::to_string(scenario.prefill->delay_ms) + ");\n})();\n";
  }
  return render(layout);
}

// The scenario switches two things independently: whether the table sits in its own scroll box,
// and whether the rows are written as HTML or as data for the list script. The element ids used
// here are those the script looks up, so rename them in both places.
std::string package_list_page(const PageContext& context) {
  const Scenario& scenario = context.scenario;
  Layout layout = portal_layout(context, "Alle Pakete");
  std::string& html = layout.main;
  html +=
      "<div class=\"card\">\n<h1>Alle Pakete</h1>\n"
      "<p class=\"muted\">Hier sehen Sie alle Pakete Ihres Kundenkontos. Wählen Sie ein "
      "Paket, um Einstellungen, Statistiken und Logfiles aufzurufen.</p>\n"
      "<div class=\"toolbar\"><label for=\"pkg-search\">Suche</label>"
      "<input id=\"pkg-search\" type=\"search\" placeholder=\"Paket oder Auftragsnummer\">"
      "</div>\n";
  // Without this box the list script falls back to the document body as its scroll container. The
  // matching closing tag further down depends on the same flag.
  if (scenario.scroll_container) html += "<div class=\"pkg-scroll\" id=\"pkg-scroll\">\n";
  html +=
      "<div class=\"pkg-table\" id=\"pkg-table\" role=\"table\" aria-label=\"Pakete\">\n"
      "<div class=\"pkg-row pkg-head\" role=\"row\"><div role=\"columnheader\">Paketname"
      "</div><div role=\"columnheader\">Auftragsnummer</div><div role=\"columnheader\">"
      "Kennung</div><div role=\"columnheader\">Status</div></div>\n";
  // In this mode the page holds an empty holder and a JSON array, and the script builds only the
  // rows near the visible part. A reader that does not run scripts finds no package rows in the
  // table.
  if (scenario.lazy_rows) {
    Json rows = Json::array();
    for (const auto& package : scenario.packages) {
      // What the search field is matched against in lazy mode, since a row that is not built has
      // no text to search. The script lowercases it when comparing, so the original case can stay.
      std::string text = package.name() + " " + package.order_number;
      for (const auto& domain : package.domains) text += " " + domain;
      // The address is HTML-escaped although it travels as JSON, because the script pastes it
      // unchanged into a data-href attribute. The keys href, height, text and html are read by
      // name in kListScript.
      rows.push_back(
          {{"href", html_escape(portal_url(context.session_id, package.cid, kNodePackage))},
           {"height", row_height(package)},
           {"text", text},
           {"html", row_cells(context, package)}});
    }
    html += "<div id=\"pkg-rows\"></div>\n<script type=\"application/json\" id=\"pkg-data\">" +
            script_json(rows) + "</script>\n";
  } else {
    // All rows are in the page from the start, and the search merely hides those that do not
    // match. The data-href attribute makes the whole row clickable and marks it for the filter;
    // the heading row has none, so it neither reacts to clicks nor disappears.
    for (const auto& package : scenario.packages) {
      html += "<div class=\"pkg-row\" role=\"row\" data-href=\"" +
              html_escape(portal_url(context.session_id, package.cid, kNodePackage)) + "\">" +
              row_cells(context, package) + "</div>\n";
    }
  }
  // Applies to both modes: with no packages the lazy array is empty as well and the holder gets a
  // height of 0, so this text follows directly below the heading row.
  if (scenario.packages.empty()) {
    html += "<p class=\"muted\">Zu Ihrem Kundenkonto sind keine Pakete vorhanden.</p>\n";
  }
  // Closes the table, then the scroll box if it was opened. The last tag of the next block closes
  // the card, so the link for further products stays outside the scrolling part.
  html += "</div>\n";
  if (scenario.scroll_container) html += "</div>\n";
  html +=
      "<div class=\"below\"><a class=\"button secondary\" href=\"#bestellen\">"
      "Weitere Produkte bestellen</a></div>\n</div>\n";
  // The script attaches its click handler to pkg-table without checking that it exists, so it
  // belongs only on a page with that element.
  layout.scripts = kListScript;
  return render(layout);
}

// Shows the facts of one package and, if it has statistics, the way to them. The log files are not
// linked from here; they are reached through the tabs of the statistics page.
std::string package_page(const PageContext& context, const PackageSpec& package) {
  Layout layout = portal_layout(context, package.name());
  std::string& html = layout.main;
  html += "<div class=\"card\">\n" + crumbs(context, nullptr, package.name());
  html += "<h1>" + name_html(package) + "</h1>\n<dl class=\"facts\">";
  // An empty order number drops label and value together, whereas the domains entry always stays
  // and reads "keine" when there are none.
  if (!package.order_number.empty()) {
    html += "<dt>Auftragsnummer</dt><dd>" + html_escape(package.order_number) + "</dd>";
  }
  html += "<dt>Domains</dt><dd>";
  for (const auto& domain : package.domains) html += "<div>" + html_escape(domain) + "</div>";
  if (package.domains.empty()) html += "keine";
  html += "</dd><dt>Status</dt><dd class=\"pkg-status\">aktiv</dd></dl>\n</div>\n";

  html += "<div class=\"card\">\n<h2>Statistik</h2>\n";
  if (package.statistics) {
    html +=
        "<p class=\"muted\">Besucherzahlen, Seitenaufrufe und Zugriffsprotokolle Ihrer "
        "Websites.</p>\n<a class=\"button\" href=\"" +
        html_escape(portal_url(context.session_id, package.cid, kNodeStatistic)) +
        "\">Statistik anzeigen</a>\n";
  } else {
    html += "<p class=\"muted\">Für dieses Paket ist keine Statistik gebucht.</p>\n";
  }
  html += "</div>\n";
  return render(layout);
}

// The figures are computed, not measured: they derive from the package's cid alone, so a package
// shows the same table on each load without anything being stored.
std::string statistic_page(const PageContext& context, const PackageSpec& package) {
  static constexpr const char* kMonths[] = {"Januar",    "Februar", "März",     "April",
                                            "Mai",       "Juni",    "Juli",     "August",
                                            "September", "Oktober", "November", "Dezember"};
  Layout layout = portal_layout(context, "Statistik");
  std::string& html = layout.main;
  html += "<div class=\"card\">\n" + crumbs(context, &package, "Statistik");
  html +=
      "<h1>Statistik</h1>\n<div class=\"tabs\"><span class=\"active\">Übersicht</span>"
      "<a href=\"" +
      html_escape(portal_url(context.session_id, package.cid, kNodeLogfiles)) +
      "\">Logfiles</a></div>\n";
  html +=
      "<table class=\"stats\"><thead><tr><th>Monat</th><th class=\"n\">Besuche</th><th class=\"n\">"
      "Seitenaufrufe</th><th class=\"n\">Datenvolumen</th></tr></thead><tbody>\n";
  std::uint32_t state = seed_of(package.cid);
  for (int month = 0; month < 6; ++month) {
    // One step of a linear congruential generator, wrapping modulo 2^32. The shifts below skip the
    // lowest bits, which repeat after very few steps in such a generator.
    state = state * 1664525u + 1013904223u;
    // Visits lie between 800 and 9799, and the factor for views between 2 and 5. The smallest row
    // has 800 visits, 1600 views and 1600 / 7 + 40 = 268 MB by integer division; the largest
    // possible view count is 48995, far from overflowing.
    const unsigned visits = 800 + (state >> 8) % 9000;
    const unsigned views = visits * (2 + (state >> 4) % 4);
    const unsigned megabytes = views / 7 + 40;
    // Months 0 to 5 map to indexes 6 to 11, so the table runs from Juli to Dezember.
    html += "<tr><td>" + std::string(kMonths[(month + 6) % 12]) + "</td><td class=\"n\">" +
            std::to_string(visits) + "</td><td class=\"n\">" + std::to_string(views) +
            "</td><td class=\"n\">" + std::to_string(megabytes) + " MB</td></tr>\n";
  }
  html += "</tbody></table>\n</div>\n";
  return render(layout);
}

// Counterpart of the statistics page with the tabs swapped: the current tab is a plain span, the
// other a link. The form goes to kLogfilePath, not to the portal address the page links use.
std::string logfiles_page(const PageContext& context, const PackageSpec& package) {
  Layout layout = portal_layout(context, "Logfiles");
  std::string& html = layout.main;
  html += "<div class=\"card\">\n" + crumbs(context, &package, "Logfiles");
  html += "<h1>Logfiles</h1>\n<div class=\"tabs\"><a href=\"" +
          html_escape(portal_url(context.session_id, package.cid, kNodeStatistic)) +
          "\">Übersicht</a><span class=\"active\">Logfiles</span></div>\n";
  html +=
      "<p>Hier laden Sie das Zugriffsprotokoll (Access-Log) Ihres Pakets für den "
      "angezeigten Zeitraum herunter. Die Datei wird gzip-komprimiert bereitgestellt.</p>\n";
  // Only the exact text "GET" selects a GET form; any other value, including an empty one or
  // lower-case "get", gives a POST form.
  html += "<form class=\"logfile\" method=\"" +
          std::string(context.scenario.download_form_method == "GET" ? "get" : "post") +
          "\" action=\"" + std::string(kLogfilePath) + "\">\n";
  // Session and package travel as hidden fields, not in the action address, because a browser
  // replaces the query of the action when it submits a GET form. The names match the parameters of
  // portal_url. The values are only HTML-escaped; the browser does the URL encoding on submission.
  html += "<input type=\"hidden\" name=\"sessionID\" value=\"" + html_escape(context.session_id) +
          "\">\n<input type=\"hidden\" name=\"cID\" value=\"" + html_escape(package.cid) + "\">\n";
  // Read-only fields are still submitted, which disabled ones would not be, so von and bis reach
  // the server with the period set in the package.
  html +=
      "<label for=\"von\">Zeitraum von</label><input type=\"text\" id=\"von\" name=\"von\" "
      "value=\"" +
      html_escape(package.period_from) +
      "\" readonly>\n<label for=\"bis\">bis</label><input type=\"text\" id=\"bis\" "
      "name=\"bis\" value=\"" +
      html_escape(package.period_to) + "\" readonly>\n";
  html +=
      "<div class=\"actions\"><input type=\"submit\" name=\"download\" "
      "value=\"Logfile Download\"></div>\n</form>\n</div>\n";
  return render(layout);
}

// Keeps the top bar and the link to the list, so the session can go on from here. The message is
// plain text and is escaped here.
std::string not_found_page(const PageContext& context, std::string_view message) {
  Layout layout = portal_layout(context, "Seite nicht gefunden");
  layout.main = "<div class=\"card\">\n" + crumbs(context, nullptr, {}) +
                "<h1>Seite nicht gefunden</h1>\n<p>" + html_escape(message) + "</p>\n</div>\n";
  return render(layout);
}

// A complete document without Layout, so it has no top bar, overlay or script. It takes only the
// package, whose period appears in the text.
std::string download_html_page(const PackageSpec& package) {
  return "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>OLVARA "
         "Kundencenter - Logfiles</title></head><body><h1>Keine Logdateien vorhanden</h1><p>Für "
         "den Zeitraum " +
         html_escape(package.period_from) + " bis " + html_escape(package.period_to) +
         " liegen keine Zugriffsprotokolle vor.</p></body></html>\n";
}

// The number is only printed in the heading; sending the matching HTTP status is up to the caller.
std::string download_error_page(int status) {
  return "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>OLVARA "
         "Kundencenter - Fehler</title></head><body><h1>Fehler " +
         std::to_string(status) +
         "</h1><p>Der Logfile-Download ist zurzeit nicht möglich. Bitte versuchen Sie es später "
         "erneut.</p></body></html>\n";
}

// Fixed text that takes no arguments, so it can be returned even when neither session nor package
// is known.
std::string download_invalid_page() {
  return "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>OLVARA "
         "Kundencenter - Fehler</title></head><body><h1>Download nicht möglich</h1><p>Der "
         "Download-Link ist ungültig oder abgelaufen.</p></body></html>\n";
}

}  // namespace olvara::demo_portal::pages

// The credential window in plain Win32 (user32, gdi32) and the module's entry
// that the batch calls: OlvaraCredentialPrompt.dll carries no window toolkit.
// The window is an ordinary top-level window with child controls; its own
// message loop gives Return and Escape to the window, whatever has the focus,
// and leaves Tab to IsDialogMessageW.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <string>
#include <string_view>

#include "batch/credential_prompt_module.hpp"

namespace {

constexpr const wchar_t* kTitle = L"OLVARA Zugangsdaten";
constexpr const wchar_t* kDefaultReason =
    L"Bitte Benutzername/Kundennummer und Passwort eingeben. Die Daten werden lokal per "
    L"Windows-DPAPI verschluesselt.";
constexpr const wchar_t* kEmptyFields = L"Bitte Benutzername/Kundennummer und Passwort eingeben.";
constexpr const wchar_t* kWindowClass = L"OlvaraCredentialPromptWindow";

// Outer padding of the window and the space around its rows, in pixels.
constexpr int kPadding = 18;
constexpr int kAboveExplanation = 8;
constexpr int kBelowExplanation = 14;
constexpr int kAboveField = 2;
constexpr int kBelowIdentity = 10;
constexpr int kBelowPassword = 14;
constexpr int kBetweenButtons = 8;
// Longest line of the explanation, in pixels; width of the fields in digits.
constexpr int kWrapWidth = 460;
constexpr int kFieldChars = 44;

// Control identifiers; the buttons use the dialog's own so that Tab and the
// default-button logic of IsDialogMessageW know them.
constexpr int kIdentityId = 101;
constexpr int kPasswordId = 102;
constexpr UINT_PTR kTimeLimitTimer = 1;

// UTF-16 form of UTF-8 text; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int size = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), needed);
  return wide;
}

// UTF-8 form of UTF-16 text; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  const int size = static_cast<int>(wide.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string text(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), needed, nullptr, nullptr);
  return text;
}

// Overwrites the whole buffer of `text` with zeros, also what lies beyond its
// size (left there by a longer value, or by moving a short text away, which
// copies its characters), and leaves it empty. For the password's copies.
template <class Char>
void wipe(std::basic_string<Char>& text) {
  // Growing to the capacity never reallocates.
  text.resize(text.capacity());
  ::SecureZeroMemory(text.data(), text.size() * sizeof(Char));
  text.clear();
}

// Wipes a text when the scope that holds it ends.
template <class Char>
class WipeOnExit {
 public:
  explicit WipeOnExit(std::basic_string<Char>& text) : text_(text) {}
  ~WipeOnExit() { wipe(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::basic_string<Char>& text_;
};

// Unicode White_Space (all of it lies in the Basic Multilingual Plane).
bool is_white_space(wchar_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text without white space at either end: L"\u00A0 kunde 4711\t" -> L"kunde 4711".
std::wstring trim(const std::wstring& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::wstring window_text(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

// "<message>: <the system's text> (Fehler <code>)" for the calling thread's last error.
std::string last_error_text(const char* message) {
  const DWORD code = ::GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring description = length > 0 && buffer ? std::wstring(buffer, length) : L"";
  if (buffer) ::LocalFree(buffer);
  while (!description.empty() && (description.back() == L'\r' || description.back() == L'\n' ||
                                  description.back() == L' ')) {
    description.pop_back();
  }
  std::string number = "Fehler " + std::to_string(code);
  return std::string(message) + ": " +
         (description.empty() ? number : to_utf8(description) + " (" + number + ")");
}

// Why no window can be shown, or "" when one can: a process without a visible
// window station (a service, a task of a user who is not logged on) has no
// screen that anyone sees.
std::string window_station_problem() {
  HWINSTA station = ::GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return last_error_text("Fensterstation nicht lesbar");
  }
  if ((flags.dwFlags & WSF_VISIBLE) == 0) {
    return "das Programm laeuft ohne sichtbare Fensteroberflaeche";
  }
  return {};
}

HINSTANCE this_module() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

// Text extent of `text` in `font`; with a wrap width, the wrapped block.
SIZE text_size(HFONT font, const std::wstring& text, int wrap_width = 0) {
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, font);
  RECT bounds{0, 0, wrap_width > 0 ? wrap_width : 1 << 20, 0};
  UINT format = DT_CALCRECT | DT_NOPREFIX | DT_LEFT |
                (wrap_width > 0 ? DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS : DT_SINGLELINE);
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds, format);
  if (text.empty()) {
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    bounds.bottom = metrics.tmHeight;
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return SIZE{bounds.right - bounds.left, bounds.bottom - bounds.top};
}

// The font of message boxes (Segoe UI 9 points on current Windows).
HFONT create_message_font() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    if (HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont)) return font;
  }
  return nullptr;
}

// Segoe UI, 12 points, bold.
HFONT create_heading_font() {
  HDC dc = ::GetDC(nullptr);
  const int height = -::MulDiv(12, ::GetDeviceCaps(dc, LOGPIXELSY), 72);
  ::ReleaseDC(nullptr, dc);
  return ::CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

// How the window ended.
enum class Ending { open, entered, cancelled, timed_out };

class PromptWindow {
 public:
  PromptWindow(std::wstring reason, std::wstring default_identity)
      : reason_(reason.empty() ? std::wstring(kDefaultReason) : std::move(reason)),
        default_identity_(std::move(default_identity)) {}
  ~PromptWindow() {
    if (window_) ::DestroyWindow(window_);
    if (text_font_) ::DeleteObject(text_font_);
    if (heading_font_) ::DeleteObject(heading_font_);
    wipe(password_);
  }
  PromptWindow(const PromptWindow&) = delete;
  PromptWindow& operator=(const PromptWindow&) = delete;

  // Creates, lays out, places and shows the window; "" or the problem.
  std::string open(double time_limit_seconds);
  // Runs the window's messages until it closes; how it ended.
  Ending run();

  const std::wstring& identity() const { return identity_; }
  const std::wstring& password() const { return password_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(HWND window, UINT message, WPARAM w, LPARAM l);
  HWND add_control(const wchar_t* type, const std::wstring& text, DWORD style, int id, HFONT font);
  void lay_out();
  void place_and_raise();
  void submit();
  void finish(Ending ending);
  void close_error_box();
  HWND focus_rule_field() const;
  void restore_focus();
  void clear_password_field();

  std::wstring reason_;
  std::wstring default_identity_;
  HWND window_ = nullptr;
  HFONT text_font_ = nullptr;
  HFONT heading_font_ = nullptr;
  HWND heading_ = nullptr, explanation_ = nullptr, identity_label_ = nullptr;
  HWND identity_field_ = nullptr, password_label_ = nullptr, password_field_ = nullptr;
  HWND cancel_ = nullptr, save_ = nullptr;
  // The control that had the keyboard focus when the window was last
  // deactivated; it gets the focus back when the window is activated again.
  HWND focus_ = nullptr;
  bool error_box_open_ = false;
  bool time_is_up_ = false;
  Ending ending_ = Ending::open;
  std::wstring identity_;
  std::wstring password_;
};

LRESULT CALLBACK PromptWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    auto* self = static_cast<PromptWindow*>(create->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<PromptWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, w, l);
  return self->handle(window, message, w, l);
}

LRESULT PromptWindow::handle(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(w) == BN_CLICKED || l == 0) {
        if (LOWORD(w) == IDOK) submit();
        if (LOWORD(w) == IDCANCEL) finish(Ending::cancelled);
        return 0;
      }
      break;
    case WM_ACTIVATE:
      // The default handling would give the focus to the window itself on
      // every activation (after the error box, Alt+Tab, a taskbar click),
      // where typed keys go nowhere: keep it on the control that had it.
      if (LOWORD(w) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(window_, focus)) focus_ = focus;
        return 0;
      }
      if (HIWORD(w) == 0) {  // not minimised
        restore_focus();
        return 0;
      }
      break;
    case WM_CLOSE:  // the title bar's close button, Alt+F4
      finish(Ending::cancelled);
      return 0;
    case WM_TIMER:
      if (w == kTimeLimitTimer) {
        ::KillTimer(window_, kTimeLimitTimer);
        time_is_up_ = true;
        // An open error box runs its own message loop inside submit(): close
        // it, submit() then ends the window once the box has returned.
        if (error_box_open_) {
          close_error_box();
        } else {
          finish(Ending::timed_out);
        }
        return 0;
      }
      break;
    case WM_DESTROY:
      // The controls still exist: the edit control's own copy of the
      // password goes with the window's other copies.
      clear_password_field();
      if (window == window_) window_ = nullptr;
      if (ending_ == Ending::open) ending_ = Ending::cancelled;
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, w, l);
}

HWND PromptWindow::add_control(const wchar_t* type, const std::wstring& text, DWORD style, int id,
                               HFONT font) {
  const DWORD ex_style = std::wstring_view(type) == L"EDIT" ? WS_EX_CLIENTEDGE : 0;
  HWND control = ::CreateWindowExW(
      ex_style, type, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), this_module(), nullptr);
  if (control && font) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

std::string PromptWindow::open(double time_limit_seconds) {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &PromptWindow::procedure;
    wc.hInstance = this_module();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  if (!registered) return last_error_text("Fensterklasse nicht registrierbar");

  text_font_ = create_message_font();
  heading_font_ = create_heading_font();
  // Fixed in size: a caption with a close button, no sizing frame, no maximise.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (!::CreateWindowExW(WS_EX_TOPMOST | WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, kWindowClass,
                         kTitle, style, 0, 0, 100, 100, nullptr, nullptr, this_module(), this)) {
    return last_error_text("Fenster nicht erstellbar");
  }
  heading_ = add_control(L"STATIC", kTitle, SS_LEFT | SS_NOPREFIX, -1, heading_font_);
  // Wrapped like a multi-line edit control: a word longer than the line is
  // broken too, so no line is wider than kWrapWidth.
  explanation_ =
      add_control(L"STATIC", reason_, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, -1, text_font_);
  identity_label_ = add_control(L"STATIC", L"Benutzername oder Kundennummer", SS_LEFT | SS_NOPREFIX,
                                -1, text_font_);
  identity_field_ =
      add_control(L"EDIT", default_identity_, WS_TABSTOP | ES_AUTOHSCROLL, kIdentityId, text_font_);
  password_label_ = add_control(L"STATIC", L"Passwort", SS_LEFT | SS_NOPREFIX, -1, text_font_);
  password_field_ =
      add_control(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, kPasswordId, text_font_);
  cancel_ = add_control(L"BUTTON", L"Abbrechen", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, text_font_);
  save_ = add_control(L"BUTTON", L"Verschluesselt speichern", WS_TABSTOP | BS_PUSHBUTTON, IDOK,
                      text_font_);
  for (HWND control : {heading_, explanation_, identity_label_, identity_field_, password_label_,
                       password_field_, cancel_, save_}) {
    if (!control) return last_error_text("Fensterelement nicht erstellbar");
  }
  // One asterisk per character, whatever the system's own mask character is.
  ::SendMessageW(password_field_, EM_SETPASSWORDCHAR, L'*', 0);

  lay_out();
  if (time_limit_seconds > 0) {
    const double ms = std::clamp(time_limit_seconds * 1000.0, 1.0, double(USER_TIMER_MAXIMUM));
    ::SetTimer(window_, kTimeLimitTimer, static_cast<UINT>(ms), nullptr);
  }
  place_and_raise();
  return {};
}

void PromptWindow::lay_out() {
  const SIZE heading = text_size(heading_font_, kTitle);
  SIZE explanation = text_size(text_font_, reason_, kWrapWidth);
  explanation.cx = std::min<LONG>(explanation.cx, kWrapWidth);
  const SIZE identity_label = text_size(text_font_, L"Benutzername oder Kundennummer");
  const SIZE password_label = text_size(text_font_, L"Passwort");
  const SIZE digits = text_size(text_font_, std::wstring(kFieldChars, L'0'));
  const SIZE cancel_text = text_size(text_font_, L"Abbrechen");
  const SIZE save_text = text_size(text_font_, L"Verschluesselt speichern");

  // The field: the digits, the edit control's inner margins and its sunken frame.
  const DWORD margins = static_cast<DWORD>(::SendMessageW(identity_field_, EM_GETMARGINS, 0, 0));
  const int frame_x = 2 * ::GetSystemMetrics(SM_CXEDGE);
  const int frame_y = 2 * ::GetSystemMetrics(SM_CYEDGE);
  const int field_width = digits.cx + LOWORD(margins) + HIWORD(margins) + frame_x + 2;
  const int field_height = digits.cy + frame_y + 4;
  // Buttons: the text with room on either side, at least the usual 75 pixels.
  const int button_height = std::max(field_height + 2, 23);
  const int cancel_width = std::max<int>(cancel_text.cx + 24, 75);
  const int save_width = std::max<int>(save_text.cx + 24, 75);
  const int buttons_width = cancel_width + kBetweenButtons + save_width;

  const int width = std::max({static_cast<int>(heading.cx), static_cast<int>(explanation.cx),
                              static_cast<int>(identity_label.cx),
                              static_cast<int>(password_label.cx), field_width, buttons_width});
  int y = kPadding;
  const auto place = [&](HWND control, int x, int w, int h) {
    ::MoveWindow(control, x, y, w, h, FALSE);
  };
  place(heading_, kPadding, heading.cx, heading.cy);
  y += heading.cy + kAboveExplanation;
  place(explanation_, kPadding, explanation.cx, explanation.cy);
  y += explanation.cy + kBelowExplanation;
  place(identity_label_, kPadding, identity_label.cx, identity_label.cy);
  y += identity_label.cy + kAboveField;
  place(identity_field_, kPadding, width, field_height);
  y += field_height + kBelowIdentity;
  place(password_label_, kPadding, password_label.cx, password_label.cy);
  y += password_label.cy + kAboveField;
  place(password_field_, kPadding, width, field_height);
  y += field_height + kBelowPassword;
  const int save_x = kPadding + width - save_width;
  place(save_, save_x, save_width, button_height);
  place(cancel_, save_x - kBetweenButtons - cancel_width, cancel_width, button_height);
  y += button_height + kPadding;

  RECT frame{0, 0, width + 2 * kPadding, y};
  ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_EXSTYLE)));
  ::SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PromptWindow::place_and_raise() {
  RECT frame{};
  ::GetWindowRect(window_, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = std::max(0, ::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = std::max(0, ::GetSystemMetrics(SM_CYSCREEN) - height) / 3;
  ::SetWindowPos(window_, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE);
  ::ShowWindow(window_, SW_SHOW);

  // Force the input focus: Windows hands the foreground only to the thread
  // that has the input, so share it with that thread for the moment.
  HWND foreground = ::GetForegroundWindow();
  const DWORD foreground_thread = foreground ? ::GetWindowThreadProcessId(foreground, nullptr) : 0;
  const DWORD own_thread = ::GetCurrentThreadId();
  const bool attached = foreground_thread != 0 && foreground_thread != own_thread &&
                        ::AttachThreadInput(own_thread, foreground_thread, TRUE);
  ::BringWindowToTop(window_);
  ::SetForegroundWindow(window_);
  ::SetActiveWindow(window_);
  if (attached) ::AttachThreadInput(own_thread, foreground_thread, FALSE);
  ::SetFocus(focus_rule_field());
}

// The identity field, or the password field when the identity is given.
HWND PromptWindow::focus_rule_field() const {
  return default_identity_.empty() ? identity_field_ : password_field_;
}

void PromptWindow::restore_focus() {
  HWND target = focus_ && ::IsChild(window_, focus_) && ::IsWindowEnabled(focus_)
                    ? focus_
                    : focus_rule_field();
  if (target) ::SetFocus(target);
}

// Empties the password field and its undo buffer. Blanks of the same length
// go in first: an edit control that keeps its buffer writes them over the
// characters, which emptying alone would leave in that buffer.
void PromptWindow::clear_password_field() {
  if (!password_field_ || !::IsWindow(password_field_)) return;
  const int length = ::GetWindowTextLengthW(password_field_);
  if (length > 0) {
    const std::wstring blanks(static_cast<std::size_t>(length), L' ');
    ::SetWindowTextW(password_field_, blanks.c_str());
  }
  ::SetWindowTextW(password_field_, L"");
  ::SendMessageW(password_field_, EM_EMPTYUNDOBUFFER, 0, 0);
}

void PromptWindow::submit() {
  if (error_box_open_ || ending_ != Ending::open) return;
  std::wstring identity = trim(window_text(identity_field_));
  std::wstring password = window_text(password_field_);
  // Also what moving a short text away leaves behind.
  WipeOnExit wipe_password(password);
  if (identity.empty() || password.empty()) {
    error_box_open_ = true;
    ::MessageBoxW(window_, kEmptyFields, kTitle, MB_OK | MB_ICONERROR);
    error_box_open_ = false;
    if (time_is_up_) finish(Ending::timed_out);
    return;
  }
  identity_ = std::move(identity);
  password_ = std::move(password);
  finish(Ending::entered);
}

void PromptWindow::finish(Ending ending) {
  if (ending_ != Ending::open) return;
  ending_ = ending;
  if (ending != Ending::entered) {
    wipe(password_);
    identity_.clear();
  }
  if (window_) ::DestroyWindow(window_);
}

void PromptWindow::close_error_box() {
  struct Search {
    HWND owner;
    HWND box;
  } search{window_, nullptr};
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND candidate, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        wchar_t name[16] = {};
        ::GetClassNameW(candidate, name, 16);
        if (::GetWindow(candidate, GW_OWNER) == s->owner && std::wstring_view(name) == L"#32770") {
          s->box = candidate;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.box) ::PostMessageW(search.box, WM_COMMAND, IDOK, 0);
}

Ending PromptWindow::run() {
  MSG message{};
  while (ending_ == Ending::open && window_) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // Someone ended the thread's message loop: close, and hand the quit on.
      finish(Ending::cancelled);
      ::PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got < 0) {
      finish(Ending::cancelled);
      break;
    }
    // Return submits and Escape cancels from anywhere in the window.
    if (message.message == WM_KEYDOWN && window_ &&
        (message.hwnd == window_ || ::IsChild(window_, message.hwnd)) &&
        (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE)) {
      if (message.wParam == VK_RETURN) {
        submit();
      } else {
        finish(Ending::cancelled);
      }
      continue;
    }
    if (window_ && ::IsDialogMessageW(window_, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return ending_;
}

// Hands one field back to the caller.
void put(const OlvaraPromptCall& call, OlvaraPromptField field, const std::string& text) {
  call.put(call.context, field, text.data(), text.size());
}

int run_credential_prompt(const OlvaraPromptCall& call) {
  if (std::string problem = window_station_problem(); !problem.empty()) {
    put(call, OLVARA_PROMPT_PROBLEM, problem);
    return OLVARA_PROMPT_FAILED;
  }
  PromptWindow window(to_wide(call.reason ? call.reason : ""),
                      to_wide(call.default_identity ? call.default_identity : ""));
  if (std::string problem = window.open(call.time_limit_seconds); !problem.empty()) {
    put(call, OLVARA_PROMPT_PROBLEM, problem);
    return OLVARA_PROMPT_FAILED;
  }
  switch (window.run()) {
    case Ending::entered: {
      put(call, OLVARA_PROMPT_IDENTITY, to_utf8(window.identity()));
      std::string password = to_utf8(window.password());
      WipeOnExit wipe_password(password);
      put(call, OLVARA_PROMPT_PASSWORD, password);
      return OLVARA_PROMPT_ENTERED;
    }
    case Ending::timed_out:
      return OLVARA_PROMPT_TIMED_OUT;
    default:
      return OLVARA_PROMPT_CANCELLED;
  }
}

}  // namespace

// The module's entry (batch/credential_prompt_module.hpp). Nothing may
// escape it: the caller is another module.
extern "C" __declspec(dllexport) int olvara_credential_prompt_show(const OlvaraPromptCall* call) {
  if (!call || !call->put || call->version != OLVARA_PROMPT_INTERFACE_VERSION) {
    return OLVARA_PROMPT_FAILED;
  }
  try {
    return run_credential_prompt(*call);
  } catch (const std::exception& error) {
    put(*call, OLVARA_PROMPT_PROBLEM,
        std::string("Fehler im Zugangsdatenfenster: ") + error.what());
  } catch (...) {
    put(*call, OLVARA_PROMPT_PROBLEM, "unbekannter Fehler im Zugangsdatenfenster");
  }
  return OLVARA_PROMPT_FAILED;
}

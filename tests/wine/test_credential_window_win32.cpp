// The Win32 credential window module (OlvaraCredentialPrompt.dll) as the
// batch gets it: loaded from beside the program and called through its
// plain-C entry on a thread of its own, while the test drives the window
// from outside through window messages, as a user's keys and clicks would.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "batch/credential_prompt_module.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/system.hpp"
#include "tests/support/own_window_win32.hpp"
#include "tests/support/prompt_window_win32.hpp"

using namespace std::chrono_literals;
using namespace olvara::test;

namespace {

OlvaraPromptShow prompt_entry() {
  static const olvara::platform::DynamicLibrary module(
      olvara::platform::executable_path().parent_path() /
      olvara::platform::module_file_name(OLVARA_PROMPT_MODULE_STEM));
  return module.function_as<OlvaraPromptShow>(OLVARA_PROMPT_SHOW_FUNCTION);
}

// What one call of the entry handed back.
struct Answer {
  int outcome = -1;
  std::string identity;
  std::string password;
  std::string problem;
};

void receive(void* context, int field, const char* text, std::size_t size) {
  Answer& answer = *static_cast<Answer*>(context);
  std::string value(text, size);
  if (field == OLVARA_PROMPT_IDENTITY) answer.identity = value;
  if (field == OLVARA_PROMPT_PASSWORD) answer.password = value;
  if (field == OLVARA_PROMPT_PROBLEM) answer.problem = value;
}

// Types `keys` as a user does: key events into the system's input queue,
// which hands them to the control with the keyboard focus in the foreground
// window. '\r' is the Return key, '\t' the Tab key, anything else a character.
void type_keys(const std::wstring& keys) {
  std::vector<INPUT> events;
  for (wchar_t key : keys) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    if (key == L'\r' || key == L'\t') {
      down.ki.wVk = key == L'\r' ? VK_RETURN : VK_TAB;
    } else {
      down.ki.wScan = key;
      down.ki.dwFlags = KEYEVENTF_UNICODE;
    }
    INPUT up = down;
    up.ki.dwFlags |= KEYEVENTF_KEYUP;
    events.push_back(down);
    events.push_back(up);
  }
  const UINT count = static_cast<UINT>(events.size());
  EXPECT_EQ(SendInput(count, events.data(), sizeof(INPUT)), count);
}

// The control with the keyboard focus on `thread`, or null.
HWND focus_on(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// Handles what other threads send to this one's windows while it waits.
bool wait_pumping(const std::function<bool()>& done) {
  return wait_until([&] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    return done();
  });
}

RECT in_client(HWND window, HWND parent) {
  RECT rect{};
  GetWindowRect(window, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// One shown window: the entry runs on a thread of its own; the test finds
// the window and its parts, drives them and takes the answer.
class ShownPrompt {
 public:
  explicit ShownPrompt(std::string reason = "", std::string default_identity = "",
                       double time_limit = 0)
      : reason_(std::move(reason)), default_identity_(std::move(default_identity)) {
    call_ = OlvaraPromptCall{OLVARA_PROMPT_INTERFACE_VERSION,
                             reason_.c_str(),
                             default_identity_.c_str(),
                             time_limit,
                             &answer_,
                             receive};
    OlvaraPromptShow show = prompt_entry();
    result_ = std::async(std::launch::async, [this, show] {
      thread_ = GetCurrentThreadId();
      answer_.outcome = show(&call_);
    });
  }
  ~ShownPrompt() {
    // A window that a failed step left open must not outlive the test.
    if (result_.valid() && result_.wait_for(0s) != std::future_status::ready) {
      if (HWND box = find_top_level(true)) PostMessageW(box, WM_COMMAND, IDOK, 0);
      if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
      result_.wait();
    }
  }

  // Waits for the window; false when none came.
  bool found() {
    wait_until([this] { return (window_ = find_top_level(false)) != nullptr; });
    if (!window_) return false;
    const std::vector<HWND> edits = children(window_, L"Edit");
    if (edits.size() != 2) return false;
    identity_ = edits[0];
    password_ = edits[1];
    return true;
  }
  HWND window() const { return window_; }
  HWND identity_field() const { return identity_; }
  HWND password_field() const { return password_; }
  HWND button(const wchar_t* text) const { return child_with_text(window_, L"Button", text); }
  DWORD thread() const { return thread_; }

  void type(HWND field, const std::wstring& text) {
    SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // Posted, not sent: a click that opens the error box does not return
  // before the box closes.
  void click(const wchar_t* text) { PostMessageW(button(text), BM_CLICK, 0, 0); }
  void press(HWND target, WPARAM key) { PostMessageW(target, WM_KEYDOWN, key, 0); }

  bool closed(std::chrono::milliseconds limit = 10s) {
    return result_.wait_for(limit) == std::future_status::ready;
  }
  // The answer once the window has closed (fails the test if it does not).
  const Answer& answer() {
    EXPECT_TRUE(closed()) << "the window stayed open";
    return answer_;
  }

 private:
  std::string reason_;
  std::string default_identity_;
  OlvaraPromptCall call_{};
  Answer answer_;
  std::future<void> result_;
  std::atomic<DWORD> thread_{0};
  HWND window_ = nullptr;
  HWND identity_ = nullptr;
  HWND password_ = nullptr;
};

}  // namespace

TEST(CredentialWindowWin32, LayoutAsDesigned) {
  ShownPrompt prompt;
  ASSERT_TRUE(prompt.found());
  HWND window = prompt.window();

  // Always on top, fixed in size: no sizing frame, no maximise button.
  const LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);

  // The texts, top to bottom.
  std::vector<std::wstring> statics;
  for (HWND label : children(window, L"Static")) statics.push_back(text_of(label));
  EXPECT_EQ(statics, (std::vector<std::wstring>{
                         L"OLVARA Zugangsdaten",
                         L"Bitte Benutzername/Kundennummer und Passwort eingeben. Die Daten werden "
                         L"lokal per Windows-DPAPI verschluesselt.",
                         L"Benutzername oder Kundennummer", L"Passwort"}));
  HWND cancel = prompt.button(L"Abbrechen");
  HWND save = prompt.button(L"Verschluesselt speichern");
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(save, nullptr);

  // The heading in Segoe UI 12 points bold.
  std::vector<HWND> labels = children(window, L"Static");
  LOGFONTW heading_font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(labels[0], WM_GETFONT, 0, 0)),
             sizeof heading_font, &heading_font);
  HDC screen = GetDC(nullptr);
  const int twelve_points = MulDiv(12, GetDeviceCaps(screen, LOGPIXELSY), 72);
  EXPECT_STREQ(heading_font.lfFaceName, L"Segoe UI");
  EXPECT_EQ(std::abs(heading_font.lfHeight), twelve_points);
  EXPECT_EQ(heading_font.lfWeight, FW_BOLD);

  // 18 pixels around, the fields across the whole width, the row spaces.
  RECT client{};
  GetClientRect(window, &client);
  const RECT head = in_client(labels[0], window);
  const RECT text = in_client(labels[1], window);
  const RECT identity_label = in_client(labels[2], window);
  const RECT identity = in_client(prompt.identity_field(), window);
  const RECT password_label = in_client(labels[3], window);
  const RECT password = in_client(prompt.password_field(), window);
  const RECT cancel_rect = in_client(cancel, window);
  const RECT save_rect = in_client(save, window);
  EXPECT_EQ(head.left, 18);
  EXPECT_EQ(head.top, 18);
  EXPECT_EQ(text.top - head.bottom, 8);
  EXPECT_EQ(identity_label.top - text.bottom, 14);
  EXPECT_EQ(identity.top - identity_label.bottom, 2);
  EXPECT_EQ(password_label.top - identity.bottom, 10);
  EXPECT_EQ(password.top - password_label.bottom, 2);
  EXPECT_EQ(cancel_rect.top - password.bottom, 14);
  EXPECT_EQ(save_rect.left - cancel_rect.right, 8);
  EXPECT_EQ(save_rect.right, client.right - 18);
  EXPECT_EQ(save_rect.bottom, client.bottom - 18);
  for (const RECT& field : {identity, password}) {
    EXPECT_EQ(field.left, 18);
    EXPECT_EQ(field.right, client.right - 18);
  }

  // The explanation wrapped at 460 pixels: several lines for the default text.
  HFONT text_font = reinterpret_cast<HFONT>(SendMessageW(labels[1], WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(screen, text_font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen, &metrics);
  SIZE digits{};
  GetTextExtentPoint32W(screen, std::wstring(44, L'0').c_str(), 44, &digits);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  EXPECT_LE(text.right - text.left, 460);
  EXPECT_GE(text.bottom - text.top, 2 * metrics.tmHeight);
  // Room for 44 digits in each field.
  EXPECT_GE(identity.right - identity.left, digits.cx);
  // An asterisk for every character of the password.
  EXPECT_EQ(SendMessageW(prompt.password_field(), EM_GETPASSWORDCHAR, 0, 0), L'*');
  EXPECT_TRUE(GetWindowLongPtrW(prompt.password_field(), GWL_STYLE) & ES_PASSWORD);

  // Centred across, a third down the primary screen.
  RECT frame{};
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  EXPECT_EQ(frame.left, std::max(0, GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  EXPECT_EQ(frame.top, std::max(0, GetSystemMetrics(SM_CYSCREEN) - height) / 3);

  prompt.click(L"Abbrechen");
  EXPECT_EQ(prompt.answer().outcome, OLVARA_PROMPT_CANCELLED);
}

TEST(CredentialWindowWin32, ReasonAndDefaultIdentityAndFocus) {
  // No default identity: the focus is on the identity field.
  {
    ShownPrompt prompt("Grund <b>nicht</b> fett & \xC3\xBC");
    ASSERT_TRUE(prompt.found());
    EXPECT_NE(child_with_text(prompt.window(), L"Static", L"Grund <b>nicht</b> fett & \u00FC"),
              nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetGUIThreadInfo(prompt.thread(), &info));
    EXPECT_EQ(info.hwndFocus, prompt.identity_field());
    EXPECT_EQ(info.hwndActive, prompt.window());
    prompt.press(prompt.identity_field(), VK_ESCAPE);
    EXPECT_EQ(prompt.answer().outcome, OLVARA_PROMPT_CANCELLED);
  }
  // A default identity fills the field and puts the focus on the password.
  {
    ShownPrompt prompt("", "kunde J\xC3\xBCrgen");
    ASSERT_TRUE(prompt.found());
    EXPECT_EQ(text_of(prompt.identity_field()), L"kunde J\u00FCrgen");
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetGUIThreadInfo(prompt.thread(), &info));
    EXPECT_EQ(info.hwndFocus, prompt.password_field());
    prompt.press(prompt.password_field(), VK_ESCAPE);
    EXPECT_EQ(prompt.answer().outcome, OLVARA_PROMPT_CANCELLED);
  }
}

TEST(CredentialWindowWin32, ExplanationWrapsEvenAWordLongerThanALine) {
  const std::string word(150, 'W');
  ShownPrompt prompt("Grund: " + word);
  ASSERT_TRUE(prompt.found());
  HWND explanation =
      child_with_text(prompt.window(), L"Static", L"Grund: " + std::wstring(150, L'W'));
  ASSERT_NE(explanation, nullptr);
  RECT rect{};
  GetWindowRect(explanation, &rect);
  EXPECT_LE(rect.right - rect.left, 460);
  // All of the text is shown: the control is as high as the wrapped lines.
  HDC dc = GetDC(explanation);
  HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(explanation, WM_GETFONT, 0, 0)));
  const std::wstring text = text_of(explanation);
  RECT needed{0, 0, rect.right - rect.left, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
            DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_EXPANDTABS | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(explanation, dc);
  EXPECT_GE(rect.bottom - rect.top, needed.bottom);
  EXPECT_LE(needed.right, rect.right - rect.left);
  prompt.click(L"Abbrechen");
  EXPECT_EQ(prompt.answer().outcome, OLVARA_PROMPT_CANCELLED);
}

TEST(CredentialWindowWin32, SubmitHandsBackTrimmedIdentityAndExactPassword) {
  // The password keeps its blanks and every character beyond ASCII (one
  // outside the Basic Multilingual Plane among them); the identity loses its
  // white space at both ends, a no-break space included.
  const std::wstring password = L" p\u00E4 \u00DF\u20AC \U0001F600 ";
  const std::string password_utf8 = " p\xC3\xA4 \xC3\x9F\xE2\x82\xAC \xF0\x9F\x98\x80 ";
  enum class How { button, return_in_password, return_on_cancel_button };
  for (How how : {How::button, How::return_in_password, How::return_on_cancel_button}) {
    ShownPrompt prompt;
    ASSERT_TRUE(prompt.found());
    prompt.type(prompt.identity_field(), L"\u00A0 kunde J\u00FCrgen 4711\t");
    prompt.type(prompt.password_field(), password);
    if (how == How::button) prompt.click(L"Verschluesselt speichern");
    if (how == How::return_in_password) prompt.press(prompt.password_field(), VK_RETURN);
    // Return submits even with the focus on "Abbrechen".
    if (how == How::return_on_cancel_button) prompt.press(prompt.button(L"Abbrechen"), VK_RETURN);
    const Answer& answer = prompt.answer();
    EXPECT_EQ(answer.outcome, OLVARA_PROMPT_ENTERED) << static_cast<int>(how);
    EXPECT_EQ(answer.identity, "kunde J\xC3\xBCrgen 4711");
    EXPECT_EQ(answer.password, password_utf8);
  }
}

TEST(CredentialWindowWin32, EscapeAbbrechenAndTitleBarCancel) {
  enum class How { escape, button, title_bar };
  for (How how : {How::escape, How::button, How::title_bar}) {
    ShownPrompt prompt("", "kunde");
    ASSERT_TRUE(prompt.found());
    prompt.type(prompt.password_field(), L"pw");
    if (how == How::escape) prompt.press(prompt.password_field(), VK_ESCAPE);
    if (how == How::button) prompt.click(L"Abbrechen");
    if (how == How::title_bar) PostMessageW(prompt.window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    const Answer& answer = prompt.answer();
    EXPECT_EQ(answer.outcome, OLVARA_PROMPT_CANCELLED) << static_cast<int>(how);
    EXPECT_EQ(answer.identity, "");
    EXPECT_EQ(answer.password, "");
    EXPECT_FALSE(IsWindow(prompt.window()));
  }
}

TEST(CredentialWindowWin32, EmptyFieldsShowTheErrorBoxAndKeepTheWindowOpen) {
  struct Case {
    const wchar_t* identity;
    const wchar_t* password;
  } cases[] = {{L"kunde", L""}, {L"  \u00A0 ", L"pw"}, {L"", L""}};
  for (const Case& c : cases) {
    ShownPrompt prompt;
    ASSERT_TRUE(prompt.found());
    prompt.type(prompt.identity_field(), c.identity);
    prompt.type(prompt.password_field(), c.password);
    prompt.press(prompt.password_field(), VK_RETURN);

    HWND box = nullptr;
    ASSERT_TRUE(wait_until([&] { return (box = find_top_level(true)) != nullptr; }))
        << "no error box for " << static_cast<int>(wcslen(c.identity)) << "/"
        << static_cast<int>(wcslen(c.password));
    EXPECT_EQ(GetWindow(box, GW_OWNER), prompt.window());
    EXPECT_NE(
        child_with_text(box, L"Static", L"Bitte Benutzername/Kundennummer und Passwort eingeben."),
        nullptr);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }));

    // The window stays open and can still be answered.
    EXPECT_FALSE(prompt.closed(300ms));
    EXPECT_TRUE(IsWindowVisible(prompt.window()));
    prompt.type(prompt.identity_field(), L"kunde");
    prompt.type(prompt.password_field(), L"pw");
    prompt.click(L"Verschluesselt speichern");
    const Answer& answer = prompt.answer();
    EXPECT_EQ(answer.outcome, OLVARA_PROMPT_ENTERED);
    EXPECT_EQ(answer.identity, "kunde");
    EXPECT_EQ(answer.password, "pw");
  }
}

TEST(CredentialWindowWin32, TimeLimitClosesTheWindowEvenWithTheErrorBoxOpen) {
  // Nobody answers.
  {
    ShownPrompt prompt("", "kunde", 0.3);
    ASSERT_TRUE(prompt.closed());
    EXPECT_EQ(prompt.answer().outcome, OLVARA_PROMPT_TIMED_OUT);
    EXPECT_EQ(find_top_level(false), nullptr);
  }
  // Someone pressed Return with an empty password and walked away.
  {
    ShownPrompt prompt("", "kunde", 1.5);
    ASSERT_TRUE(prompt.found());
    prompt.press(prompt.password_field(), VK_RETURN);
    ASSERT_TRUE(wait_until([] { return find_top_level(true) != nullptr; }));
    const Answer& answer = prompt.answer();
    EXPECT_EQ(answer.outcome, OLVARA_PROMPT_TIMED_OUT);
    EXPECT_EQ(answer.password, "");
    EXPECT_EQ(find_top_level(true), nullptr);
    EXPECT_EQ(find_top_level(false), nullptr);
  }
  // Answered in time: the limit does not matter.
  {
    ShownPrompt prompt("", "kunde", 30);
    ASSERT_TRUE(prompt.found());
    prompt.type(prompt.password_field(), L"pw");
    prompt.click(L"Verschluesselt speichern");
    const Answer& answer = prompt.answer();
    EXPECT_EQ(answer.outcome, OLVARA_PROMPT_ENTERED);
    EXPECT_EQ(answer.password, "pw");
  }
}

TEST(CredentialWindowWin32, CallOfAnotherInterfaceVersionIsRefused) {
  Answer answer;
  const OlvaraPromptCall call{OLVARA_PROMPT_INTERFACE_VERSION + 1, "", "", 0, &answer, receive};
  EXPECT_EQ(prompt_entry()(&call), OLVARA_PROMPT_FAILED);
  EXPECT_EQ(find_top_level(false), nullptr);
}

// After the error box, keys typed next must reach the field that had the
// focus, not the window itself (where they would go nowhere until the user
// clicks a field, and the time limit could run out meanwhile).
TEST(CredentialWindowWin32, TypingReachesTheFieldAgainAfterTheErrorBox) {
  ShownPrompt prompt("", "kunde");
  ASSERT_TRUE(prompt.found());
  prompt.press(prompt.password_field(), VK_RETURN);
  HWND box = nullptr;
  ASSERT_TRUE(wait_until([&] { return (box = find_top_level(true)) != nullptr; }));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(wait_until([&] { return !IsWindow(box); }));
  ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == prompt.window(); }));

  type_keys(L"pw\r");
  const Answer& answer = prompt.answer();
  EXPECT_EQ(answer.outcome, OLVARA_PROMPT_ENTERED);
  EXPECT_EQ(answer.identity, "kunde");
  EXPECT_EQ(answer.password, "pw");
}

// Another window comes to the front and the prompt comes back (Alt+Tab, a
// click on its taskbar button): the control that had the focus has it again,
// here the password field that Tab moved it to.
TEST(CredentialWindowWin32, FocusedFieldHasTheFocusAgainWhenTheWindowIsBack) {
  ShownPrompt prompt;
  ASSERT_TRUE(prompt.found());
  type_keys(L"kunde\t");
  ASSERT_TRUE(wait_until([&] { return focus_on(prompt.thread()) == prompt.password_field(); }));
  EXPECT_EQ(text_of(prompt.identity_field()), L"kunde");

  OwnWindow other(L"Anderes Fenster");
  ShowWindow(other.hwnd(), SW_SHOW);
  SetForegroundWindow(other.hwnd());
  ASSERT_TRUE(wait_pumping([&] { return GetForegroundWindow() == other.hwnd(); }));
  EXPECT_EQ(focus_on(prompt.thread()), nullptr);
  SetForegroundWindow(prompt.window());
  ASSERT_TRUE(wait_pumping([&] { return GetForegroundWindow() == prompt.window(); }));

  type_keys(L"pw\r");
  const Answer& answer = prompt.answer();
  EXPECT_EQ(answer.outcome, OLVARA_PROMPT_ENTERED);
  EXPECT_EQ(answer.identity, "kunde");
  EXPECT_EQ(answer.password, "pw");
}

namespace {

// The password field's text length when the field is destroyed, as a hook on
// the window's thread sees it; -1 until then.
HWND watched_field = nullptr;
std::atomic<int> text_length_at_destroy{-1};

LRESULT CALLBACK watch_destroy(int code, WPARAM w, LPARAM l) {
  const auto* sent = reinterpret_cast<const CWPSTRUCT*>(l);
  if (code == HC_ACTION && sent->message == WM_DESTROY && sent->hwnd == watched_field) {
    text_length_at_destroy = GetWindowTextLengthW(sent->hwnd);
  }
  return CallNextHookEx(nullptr, code, w, l);
}

}  // namespace

// The edit control keeps a copy of the password of its own: the window
// empties it before it goes, however it ends.
TEST(CredentialWindowWin32, PasswordFieldIsEmptiedBeforeTheWindowGoes) {
  for (const wchar_t* button : {L"Verschluesselt speichern", L"Abbrechen"}) {
    ShownPrompt prompt("", "kunde");
    ASSERT_TRUE(prompt.found());
    watched_field = prompt.password_field();
    text_length_at_destroy = -1;
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, watch_destroy, nullptr, prompt.thread());
    ASSERT_NE(hook, nullptr);
    prompt.type(prompt.password_field(), L"geheim");
    prompt.click(button);
    EXPECT_TRUE(prompt.closed());
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(text_length_at_destroy, 0) << button;
  }
}

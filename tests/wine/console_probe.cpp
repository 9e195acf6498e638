// Child program of the window tests: writes "1" when it has a console
// window, "0" when it has none (no line end).
#include <windows.h>

int main() {
  const char answer = ::GetConsoleWindow() != nullptr ? '1' : '0';
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &answer, 1, &written, nullptr);
  return 0;
}

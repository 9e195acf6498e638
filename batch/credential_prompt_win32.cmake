# The Win32 credential window module, OlvaraCredentialPrompt.dll: user32 and
# gdi32 only, no window toolkit. Included by batch/CMakeLists.txt on Windows;
# the Wine tests of the cross tree drive the window.
add_library(OlvaraCredentialPrompt MODULE
  ${CMAKE_CURRENT_LIST_DIR}/credential_prompt_window_win32.cpp)
olvara_target_defaults(OlvaraCredentialPrompt)
set_target_properties(OlvaraCredentialPrompt PROPERTIES PREFIX "")
target_include_directories(OlvaraCredentialPrompt PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(OlvaraCredentialPrompt PRIVATE user32 gdi32)
if(MINGW)
  # No MinGW runtime DLL beside it: libgcc, libstdc++ and winpthread inside.
  target_link_options(OlvaraCredentialPrompt PRIVATE -static -static-libgcc -static-libstdc++)
endif()

// The interface between the batch and its credential window module
// (OlvaraCredentialPrompt.dll / .so), which holds all of the batch's window
// toolkit code and is loaded only when the window is shown.
//
// Plain C types only: program and module share no C++ objects, no memory
// that one allocates and the other frees, and no exception crosses it.
#pragma once

#include <cstddef>

extern "C" {

// Raised whenever the layout or meaning of OlvaraPromptCall changes; the
// module refuses calls of another version.
#define OLVARA_PROMPT_INTERFACE_VERSION 1u
// The module's file name without its system-specific suffix.
#define OLVARA_PROMPT_MODULE_STEM "OlvaraCredentialPrompt"
// The function that the module exports, of type OlvaraPromptShow.
#define OLVARA_PROMPT_SHOW_FUNCTION "olvara_credential_prompt_show"

// How the window ended.
enum OlvaraPromptOutcome {
  OLVARA_PROMPT_ENTERED = 0,    // identity and password were handed back
  OLVARA_PROMPT_CANCELLED = 1,  // "Abbrechen", Escape or the title bar
  OLVARA_PROMPT_TIMED_OUT = 2,  // closed by itself after the time limit
  OLVARA_PROMPT_FAILED = 3,     // no window could be shown; the problem was handed back
};

// What OlvaraPromptCall::put hands back.
enum OlvaraPromptField {
  OLVARA_PROMPT_IDENTITY = 0,  // trimmed
  OLVARA_PROMPT_PASSWORD = 1,  // exactly as entered
  OLVARA_PROMPT_PROBLEM = 2,   // why no window could be shown (German)
};

struct OlvaraPromptCall {
  unsigned version;              // OLVARA_PROMPT_INTERFACE_VERSION
  const char* reason;            // UTF-8; "" for the default explanation
  const char* default_identity;  // UTF-8; pre-fills the identity field
  double time_limit_seconds;     // > 0: the window closes by itself after that long
  void* context;                 // handed to `put` unchanged
  // Receives a field's UTF-8 text; the bytes are valid only during the call.
  void (*put)(void* context, int field, const char* text, std::size_t size);
};

// Shows the window and blocks until it closes; returns an OlvaraPromptOutcome.
typedef int (*OlvaraPromptShow)(const OlvaraPromptCall* call);

}  // extern "C"

// The flag that pauses the failure recorder's screenshots while credentials
// are asked for or typed into the page.
#pragma once

#include <atomic>

namespace olvara::batch {

// Set by the login steps (main thread) while credentials are on screen;
// tested by the screenshot thread once per pass. Initially clear.
extern std::atomic<bool> SENSITIVE_INPUT_ACTIVE;

}  // namespace olvara::batch

/*
 * Provides the one definition of the atomic flag that its header declares.
 */
#include "batch/sensitive_input.hpp"

namespace olvara::batch {

std::atomic<bool> SENSITIVE_INPUT_ACTIVE{false};

}  // namespace olvara::batch

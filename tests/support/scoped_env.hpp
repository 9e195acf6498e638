// An environment variable set for one scope, its old value (or its absence)
// restored at the end. Header-only, for the native and the cross-built tests.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/system.hpp"

namespace olvara::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), old_(platform::get_env(name_)) {
    platform::set_env(name_, value);
  }
  ~ScopedEnv() { platform::set_env(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace olvara::test

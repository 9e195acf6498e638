// RUN_HEALTH: the process-wide, ordered record of facts about the run that
// the morning-run check evaluates. Shared by the run and the screenshot
// thread; every call is one indivisible step under the record's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace olvara::batch {

using HealthValue = std::variant<bool, std::int64_t, std::string>;

class RunHealth {
 public:
  RunHealth();

  // Adds the key at the end, or replaces its value in place.
  void set(const std::string& key, HealthValue value);
  // Adds `amount` to the counter (missing, empty text and false count as 0; a
  // text is read as a decimal number); a value that is not a number is
  // replaced by `amount`. Returns the new value.
  std::int64_t increment(const std::string& key, std::int64_t amount = 1);
  // Copy of the whole record, taken under the lock.
  std::vector<std::pair<std::string, HealthValue>> snapshot() const;
  // The value of one key, or nothing.
  std::optional<HealthValue> get(const std::string& key) const;
  // The whole record as a JSON object, members in first-set order.
  Json to_json() const;
  // Back to the start values (started_at = now); for tests.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, HealthValue>> entries_;
};

extern RunHealth& RUN_HEALTH;
// The owner of RUN_HEALTH. The failure recorder's thread keeps a share, so
// that a thread still finishing a step while the process exits never writes
// into a destroyed record.
std::shared_ptr<RunHealth> run_health_owner();

void health_set(const std::string& key, HealthValue value);
std::int64_t health_increment(const std::string& key, std::int64_t amount = 1);

}  // namespace olvara::batch

/*
 * Keeps the facts of a run as a vector of key and value pairs, searched from the front, so that
 * the order of first entry carries over into the JSON. Writers go through RUN_HEALTH or the two
 * free functions, and readers receive copies. The mutex is not recursive: a method that holds it
 * must not call another one that locks.
 */
#include "batch/run_health.hpp"

#include "core/cli.hpp"
#include "core/clock.hpp"

namespace olvara::batch {

// The local static is created at the first call, by one thread only, so this also works during the
// static initialization of other files.
std::shared_ptr<RunHealth> run_health_owner() {
  static const auto owner = std::make_shared<RunHealth>();
  return owner;
}

// Bound during static initialization; code that may run earlier should use run_health_owner()
// instead.
RunHealth& RUN_HEALTH = *run_health_owner();

RunHealth::RunHealth() { reset(); }

void RunHealth::reset() {
  std::lock_guard lock(mutex_);
  // Replaces the whole list, including keys added later. The explicit types make the counters
  // start as whole numbers.
  entries_ = {
      {"started_at", core::iso_local(core::now())},
      {"browser_started", false},
      {"used_existing_browser", false},
      {"browser_profile_label", std::string()},
      {"browser_profile_path", std::string()},
      {"fresh_batch_profile_used", false},
      {"window_maximize_attempted", false},
      {"window_maximized", false},
      {"logfiles_click_count", std::int64_t{0}},
      {"download_page_ready_count", std::int64_t{0}},
      {"download_form_count", std::int64_t{0}},
      {"package_count", std::int64_t{0}},
  };
}

void RunHealth::set(const std::string& key, HealthValue value) {
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_) {
    if (entry.first == key) {
      // The new value may have another type than the old one.
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(key, std::move(value));
}

std::int64_t RunHealth::increment(const std::string& key, std::int64_t amount) {
  std::lock_guard lock(mutex_);
  auto it = entries_.begin();
  for (; it != entries_.end() && it->first != key; ++it) {
  }
  // Nothing marks a text that is no number. With amount 1, true gives 2, "7" gives 8 and "abc"
  // gives 1; the result is stored as a whole number.
  std::optional<std::int64_t> current = 0;
  if (it != entries_.end()) {
    const HealthValue& v = it->second;
    if (auto* b = std::get_if<bool>(&v)) {
      current = *b ? 1 : 0;
    } else if (auto* n = std::get_if<std::int64_t>(&v)) {
      current = *n;
    } else {
      const auto& s = std::get<std::string>(v);
      if (s.empty()) {
        current = 0;
      } else if (auto parsed = core::parse_whole_number(s)) {
        current = static_cast<std::int64_t>(*parsed);
      } else {
        current.reset();
      }
    }
  }
  std::int64_t next = current ? *current + amount : amount;
  if (it == entries_.end()) {
    entries_.emplace_back(key, next);
  } else {
    it->second = next;
  }
  return next;
}

std::vector<std::pair<std::string, HealthValue>> RunHealth::snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::optional<HealthValue> RunHealth::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.first == key) return entry.second;
  }
  return std::nullopt;
}

Json RunHealth::to_json() const {
  Json object = Json::object();
  // Works on a copy, so the lock is free again before the JSON is built.
  for (const auto& [key, value] : snapshot()) {
    std::visit([&](const auto& v) { object[key] = v; }, value);
  }
  return object;
}

void health_set(const std::string& key, HealthValue value) {
  RUN_HEALTH.set(key, std::move(value));
}

std::int64_t health_increment(const std::string& key, std::int64_t amount) {
  return RUN_HEALTH.increment(key, amount);
}

}  // namespace olvara::batch

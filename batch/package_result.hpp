// The result of one package in the download run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace olvara::batch {

struct PackageResult {
  std::string package;       // the package's label
  std::string order_number;  // empty when the package has none
  std::string folder;        // package folder, or the root folder where none applies
  std::string status;        // "downloaded", "already_exists", "no_statistics" or "error"
  std::string detail;        // short German explanation
  std::optional<std::vector<std::string>> files;  // saved or existing log file

  bool operator==(const PackageResult&) const = default;
};

}  // namespace olvara::batch

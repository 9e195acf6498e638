// The download run: walks every package from the package list to its
// download page and saves the current log into the package's folder. A
// package's failure becomes its result; the other packages go on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "batch/navigation.hpp"
#include "batch/package_result.hpp"
#include "core/package.hpp"

namespace olvara::batch {

// A package label as a folder name: runs of < > : " / \ | ? * become one
// "_", blanks and dots are stripped from both ends, whitespace runs become one
// blank; "OLVARA Paket" when nothing is left.
//   "OLVARA a/b: c [123]" -> "OLVARA a_b_ c [123]";  "..." -> "OLVARA Paket"
std::string safe_folder_name(std::string_view label);

// Packages remembered in the user settings file, the "archive" settings file
// and the root settings file, in that order, without duplicates.
std::vector<core::OlvaraPackage> known_config_packages(const std::filesystem::path& root);

// The address of the package's link: the first link whose text equals the
// name after whitespace folding and case folding, else the first that
// contains it; "" when none matches (or the exact match has no address).
std::string find_package_link(const std::vector<LinkEntry>& links, std::string_view package_name);

// The packages to walk: those parsed from the snapshot text, or the
// remembered ones when there are strictly more of those.
std::vector<core::OlvaraPackage> packages_to_walk(const std::filesystem::path& root,
                                                  std::string_view snapshot_text);

// One package from its link to the saved log file.
PackageResult process_package(int port, const std::filesystem::path& root, const std::string& link,
                              const core::OlvaraPackage& package);

// The whole download run, one result per package in list order. Opening the
// package list and the first snapshot are not guarded: their errors end the run.
std::vector<PackageResult> run(int port, const std::filesystem::path& root);

// Finds a package's link in the current list, or, failing that, once more in
// a fresh snapshot whose links (when there are any) replace the current ones.
std::string find_link_with_refresh(int port, std::vector<LinkEntry>& links,
                                   std::string_view package_name);

}  // namespace olvara::batch

// Parts of platform/file_write.hpp that are the same on every system: the
// handle of a shared input file or a synced output file moves with it and is
// closed once.
#include <utility>

#include "platform/file_write.hpp"

namespace olvara::platform {

SharedInputFile::SharedInputFile(SharedInputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

SharedInputFile& SharedInputFile::operator=(SharedInputFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

SharedInputFile::~SharedInputFile() { close(); }

SyncedOutputFile::SyncedOutputFile(SyncedOutputFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

SyncedOutputFile& SyncedOutputFile::operator=(SyncedOutputFile&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

SyncedOutputFile::~SyncedOutputFile() { close(); }

}  // namespace olvara::platform

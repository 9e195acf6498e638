// Test helpers for pages in a real browser: a small HTTP server on 127.0.0.1
// that records what it received, and showing a page in the portal tab.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/browser_commands.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/portal.hpp"

namespace olvara::test {

// One request as the server received it.
struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  std::string cookie;  // the Cookie header, "" when none or empty
  std::string body;
  std::string content_type;
  std::string referer;
  std::string accept_encoding;
  std::string user_agent;
};

// An httplib server in a thread of its own; routes are added before start().
class LocalHttpServer {
 public:
  LocalHttpServer() : server_(std::make_unique<httplib::Server>()) {
    server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
      ReceivedRequest r;
      r.method = req.method;
      r.target = req.target;
      r.cookie = req.get_header_value("Cookie");
      r.body = req.body;
      r.content_type = req.get_header_value("Content-Type");
      r.referer = req.get_header_value("Referer");
      r.accept_encoding = req.get_header_value("Accept-Encoding");
      r.user_agent = req.get_header_value("User-Agent");
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(r));
    });
  }
  ~LocalHttpServer() { stop(); }

  httplib::Server& routes() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw OsError("test server cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  // "http://{host}:{port}{path}"; host 127.0.0.1 unless another loopback name is given.
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

  std::vector<ReceivedRequest> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> received_;
};

// Shows `url` in the portal tab and waits until the document at that
// address has loaded (15 s at most).
inline void show_page(int port, const std::string& url) {
  batch::page_command(port, core::browser::PAGE_NAVIGATE, Json{{"url", url}});
  batch::wait_until(
      [&] {
        return batch::eval_js(port, "document.readyState === 'complete' && location.href") == url;
      },
      15.0, "page did not load: " + url, 0.05);
}

}  // namespace olvara::test

// The fixture of the assistant window's tests: a scratch world (settings,
// archive, downloads), start values that point into it, and services that
// record what the window asked for instead of showing dialogs, opening folders
// or reading the real clipboard and window list.
#pragma once

#include <gmock/gmock.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assistant/app_window.hpp"
#include "assistant_scratch.hpp"

namespace olvara::assistant::testing {

struct Row {
  std::string status, package, name, detail;
};

class WindowTest : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    start_.download_dir = text(downloads());
    start_.archive_dir = text(archive_root());
    start_.login_url = "https://portal.example/login";
    start_.package = "Shop";
    start_.scan_seconds = 2;
    start_.chrome_path = text(dir_ / "chrome");
    start_.debug_port = 9223;
    start_.browser_profile = text(dir_ / "profile");
    services_ = AppServices::system();
    services_.open_folder = [this](const fs::path& folder) { opened_.push_back(folder); };
    services_.choose_folder = [this](const QString& title, const QString& start) {
      asked_.push_back(title.toStdString());
      asked_at_.push_back(start.toStdString());
      return chosen_;
    };
    services_.choose_file = [this](const QString& title, const QString& start,
                                   const QStringList& filters) {
      asked_.push_back(title.toStdString());
      asked_at_.push_back(start.toStdString());
      filters_ = filters;
      return chosen_;
    };
    services_.show_information = [this](const QString& title, const QString& text) {
      asked_.push_back(title.toStdString());
      information_ = text.toStdString();
    };
    services_.show_error = [this](const QString& title, const QString& text) {
      asked_.push_back(title.toStdString());
      information_ = text.toStdString();
    };
    services_.clipboard_text = [this] { return clipboard_; };
    services_.window_titles = [this] { return window_titles_; };
    services_.open_url = [this](const std::string& url) { opened_urls_.push_back(url); };
  }

  void TearDown() override {
    window_.reset();
    Scratch::TearDown();
  }

  // Creates the window and waits for its start-up save.
  OlvaraLogApp& open() {
    window_ = std::make_unique<OlvaraLogApp>(start_, services_);
    QSignalSpy saved(window_.get(), &OlvaraLogApp::settings_saved);
    EXPECT_TRUE(saved.wait(5000)) << "start-up save";
    return *window_;
  }

  // Clicks a browser button and waits until the browser call has been reported.
  void click_and_wait(QPushButton* button, int timeout_ms = 30000) {
    QSignalSpy finished(window_.get(), &OlvaraLogApp::browser_call_finished);
    button->click();
    EXPECT_TRUE(window_->browser_busy()) << button->text().toStdString();
    EXPECT_TRUE(finished.wait(timeout_ms)) << button->text().toStdString();
  }

  std::vector<Row> rows() const {
    std::vector<Row> out;
    QTreeWidget* table = window_->table();
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = table->topLevelItem(i);
      out.push_back({item->text(1).toStdString(), item->text(2).toStdString(),
                     item->text(3).toStdString(), item->text(4).toStdString()});
    }
    return out;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& row : rows()) out.push_back(row.status);
    return out;
  }
  // The log lines without their time stamps ("[HH:MM:SS] " is checked here).
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const QString& line : window_->log_text()->toPlainText().split('\n')) {
      EXPECT_TRUE(
          QRegularExpression(R"(^\[\d\d:\d\d:\d\d\] (INFO|FEHLER): )").match(line).hasMatch())
          << line.toStdString();
      out.push_back(line.mid(11).toStdString());
    }
    return out;
  }
  // The log lines written since `before` lines were there.
  std::vector<std::string> log_lines_since(std::size_t before) const {
    const auto lines = log_lines();
    return {lines.begin() + std::ptrdiff_t(std::min(before, lines.size())), lines.end()};
  }
  bool logged(const std::string& line) const {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  void wait_for_imports() { QTRY_VERIFY_WITH_TIMEOUT(!window_->import_busy(), 20000); }
  fs::path package_dir(const std::string& package) const {
    return archive_root() / "pakete" / package;
  }
  std::vector<std::string> combo_items() const {
    std::vector<std::string> items;
    for (int i = 0; i < window_->package_combo()->count(); ++i)
      items.push_back(window_->package_combo()->itemText(i).toStdString());
    return items;
  }

  StartValues start_;
  AppServices services_;
  std::unique_ptr<OlvaraLogApp> window_;
  std::vector<fs::path> opened_;
  std::vector<std::string> asked_;     // titles of the dialogs and message boxes
  std::vector<std::string> asked_at_;  // where the choosers opened
  QStringList filters_;                // the file chooser's filters
  std::optional<QString> chosen_;
  std::string information_;  // the text of the last message box
  QString clipboard_;
  std::vector<std::string> window_titles_;
  std::vector<std::string> opened_urls_;
};

}  // namespace olvara::assistant::testing

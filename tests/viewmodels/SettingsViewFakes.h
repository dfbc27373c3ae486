// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "settings/UserDefaults.h"
#include "viewmodels/PrinterListView.h"
#include "viewmodels/SettingsPrinterDialogController.h"
#include "viewmodels/SheetPresenter.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace printagent::test {

/// A list view whose selection the test sets; counts reloads.
class FakeListView : public PrinterListView {
 public:
  std::int64_t selectedRow() const override { return selected; }
  void reloadData() override { ++reloads; }

  std::int64_t selected = -1;
  int reloads = 0;
};

/// A window that keeps the presented dialog; the dialog's Add/Cancel end the sheet.
class FakeSheetPresenter : public SheetPresenter {
 public:
  void present(std::shared_ptr<SettingsPrinterDialogController> dialog,
               std::function<void(int)> completion) override {
    dialogs.push_back(dialog);
    dialog->beginSheet([this, completion](int response) {
      responses.push_back(response);
      completion(response);
    });
  }

  std::shared_ptr<SettingsPrinterDialogController> lastDialog() const {
    return dialogs.empty() ? nullptr : dialogs.back();
  }

  std::vector<std::shared_ptr<SettingsPrinterDialogController>> dialogs;
  std::vector<int> responses;
};

/// Defaults in memory that log every write into a shared event list and can refuse keys.
class RecordingDefaults : public UserDefaults {
 public:
  explicit RecordingDefaults(std::vector<std::string>* events = nullptr) : events_(events) {}

  std::optional<nlohmann::json> objectForKey(std::string_view key) const override {
    auto found = values.find(std::string(key));
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  bool setObject(std::string_view key, nlohmann::json value) override {
    if (events_) events_->push_back("set " + std::string(key));
    if (failingKeys.count(std::string(key))) return false;
    values[std::string(key)] = std::move(value);
    return true;
  }

  std::map<std::string, nlohmann::json> values;
  std::set<std::string> failingKeys;

 private:
  std::vector<std::string>* events_;
};

}  // namespace printagent::test

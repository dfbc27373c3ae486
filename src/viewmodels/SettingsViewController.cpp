// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/SettingsViewController.h"

#include "settings/SettingsStore.h"
#include "settings/UserDefaults.h"
#include "viewmodels/SettingsPrinterDialogController.h"
#include "viewmodels/SettingsPrinterTable.h"
#include "viewmodels/SheetPresenter.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace printagent {

namespace {

/// The stored value as a 64-bit integer when it is a number that converts to one exactly.
std::optional<std::int64_t> integralValue(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^63 is exactly representable; every double in [-2^63, 2^63) with no fraction fits.
    if (std::trunc(number) != number || number < -9223372036854775808.0 ||
        number >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<SettingsViewController> SettingsViewController::create(UserDefaults& defaults,
                                                                       SettingsActions actions) {
  return std::make_shared<SettingsViewController>(defaults, std::move(actions));
}

SettingsViewController::SettingsViewController(UserDefaults& defaults, SettingsActions actions)
    : defaults_(defaults),
      actions_(std::move(actions)),
      printerTable_(std::make_shared<SettingsPrinterTable>()) {
  printerTable_->parent = this;
}

SettingsViewController::~SettingsViewController() {
  printerTable_->parent = nullptr;
}

std::string SettingsViewController::connectionPortPlaceholder() {
  return std::to_string(defaultServerPort);
}

void SettingsViewController::setWindow(SheetPresenter* window, std::function<void()> closeWindow) {
  window_ = window;
  closeWindow_ = std::move(closeWindow);
}

void SettingsViewController::viewDidLoad() {
  loadSettings();
}

void SettingsViewController::loadSettings() {
  printerTable_->printers = decodeStoredPrinters(defaults_.objectForKey(kPrintersKey));
  // Unlike readServerPort, an absent or unusable port leaves the field empty.
  const auto stored = defaults_.objectForKey(kServerPortKey);
  const auto port = stored ? integralValue(*stored) : std::nullopt;
  connectionPort.set(port ? std::to_string(*port) : std::string());
  allowedOrigins.set(allowedOriginsText(readAllowedOrigins(defaults_)));
  onlyThisComputer.set(readLoopbackOnly(defaults_));
}

bool SettingsViewController::saveSettings() {
  if (!defaults_.setObject(kPrintersKey, encodeStoredPrinters(printerTable_->printers))) {
    saveError.set(std::string(kSaveFailedMessage));
    return false;
  }
  const std::int64_t port = serverPortFromText(connectionPort.get());
  const std::vector<std::string> origins = allowedOriginsFromText(allowedOrigins.get());
  const bool portStored =
      defaults_.setObject(kServerPortKey, port) &&
      defaults_.setObject(kListenAddressKey,
                          onlyThisComputer.get() ? kListenAddressLoopback : kListenAddressAll) &&
      defaults_.setObject(kAllowedOriginsKey, origins);
  // The printers are stored either way, so the registry follows them.
  if (actions_.rebuildRegistry) actions_.rebuildRegistry();
  if (!portStored) {
    saveError.set(std::string(kSaveFailedMessage));
    return false;
  }
  saveError.set(std::nullopt);
  if (actions_.restartServer) {
    const auto running = actions_.runningServerPort ? actions_.runningServerPort() : std::nullopt;
    if (!running || *running != port ||
        (actions_.serverOptionsChanged && actions_.serverOptionsChanged())) {
      actions_.restartServer();
    }
  }
  return true;
}

void SettingsViewController::saveButtonWasClicked() {
  if (saveSettings()) cancelButtonWasClicked();
}

void SettingsViewController::cancelButtonWasClicked() {
  if (closeWindow_) closeWindow_();
}

void SettingsViewController::printerListControlsWerePressed(std::int64_t selectedSegment) {
  if (selectedSegment == 0) {
    openAddPrinterDialog();
  } else if (selectedSegment == 1) {
    printerTable_->removeSelectedPrinter();
  }
}

void SettingsViewController::openAddPrinterDialog() {
  auto dialog = std::make_shared<SettingsPrinterDialogController>();
  dialog->viewDidLoad();
  if (!window_) return;
  window_->present(dialog, [weakTable = std::weak_ptr(printerTable_),
                            weakDialog = std::weak_ptr(dialog)](int response) {
    auto table = weakTable.lock();
    auto dialog = weakDialog.lock();
    if (table && dialog && response == 1 && dialog->printer) {
      table->addOrReplacePrinter(*dialog->printer);
    }
  });
}

}  // namespace printagent

// SPDX-License-Identifier: Apache-2.0
#include "viewmodels/SettingsViewController.h"

#include <algorithm>

#include "settings/SettingsStore.h"
#include "settings/UserDefaults.h"
#include "viewmodels/SettingsPrinterDialogController.h"
#include "viewmodels/SettingsPrinterTable.h"
#include "viewmodels/SheetPresenter.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

namespace printagent {

namespace {

/// The stored value as a 64-bit integer when it is a number that converts to one exactly.
std::optional<std::int64_t> integralValue(const nlohmann::json& value) {
  // The library's is_number_integer is also true for unsigned values, so these are excluded here
  // and get their own range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    // 9223372036854775807 still passes; one more would not fit the signed type and gives none.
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
    // Reached only for whole values in range, where the cast is well defined: 8100.0 gives 8100,
    // while 8100.5 and NaN fail the trunc comparison and infinity fails the range test.
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

/// The page limit field's text as the number to store: empty gives the default; otherwise
/// base-10 digits for a number of at least 1, else nothing.
std::optional<std::int64_t> maxPagesFromText(std::string_view text) {
  if (text.empty()) return defaultMaxPages;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end pointer must reach the end
  // of the text: "12a" parses 12 but is refused. A leading space or plus sign and an overflowing
  // number are refused too, and "-5" parses but falls below 1.
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
  return value;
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
  // A plain back pointer, through which the table finds the window for its edit sheet; the
  // destructor clears it.
  printerTable_->parent = this;
}

SettingsViewController::~SettingsViewController() {
  // The table is shared and may outlive this controller for a while. With the pointer cleared, a
  // later double click finds no window and opens nothing.
  printerTable_->parent = nullptr;
}

std::string SettingsViewController::connectionPortPlaceholder() {
  return std::to_string(defaultServerPort);
}

std::string SettingsViewController::maxPagesPlaceholder() {
  return std::to_string(defaultMaxPages);
}

void SettingsViewController::setWindow(SheetPresenter* window, std::function<void()> closeWindow) {
  window_ = window;
  closeWindow_ = std::move(closeWindow);
}

void SettingsViewController::viewDidLoad() {
  // Runs before the values are read, so that whatever it reloads reaches the fields.
  if (actions_.reloadSettings) actions_.reloadSettings();
  loadSettings();
}

void SettingsViewController::loadSettings() {
  printerTable_->printers = decodeStoredPrinters(defaults_.objectForKey(kPrintersKey));
  // Unlike readServerPort, an absent or unusable port leaves the field empty; so does an
  // absent or unusable page limit.
  const auto stored = defaults_.objectForKey(kServerPortKey);
  const auto port = stored ? integralValue(*stored) : std::nullopt;
  connectionPort.set(port ? std::to_string(*port) : std::string());
  allowedOrigins.set(allowedOriginsText(readAllowedOrigins(defaults_)));
  onlyThisComputer.set(readLoopbackOnly(defaults_));
  const auto storedPages = defaults_.objectForKey(kMaxPagesKey);
  const auto pages = storedPages ? integralValue(*storedPages) : std::nullopt;
  // A stored 0 or negative limit is shown as empty, like an absent one.
  maxPages.set(pages && *pages >= 1 ? std::to_string(*pages) : std::string());
  const BrokerSettings broker = readBrokerSettings(defaults_).value_or(BrokerSettings{});
  brokerUrl.set(broker.url);
  brokerStation.set(broker.station);
  brokerUsername.set(broker.username);
  brokerPasswordFile.set(broker.passwordFile.string());
  brokerCertificateFile.set(broker.certificateFile.string());
  brokerKeyFile.set(broker.keyFile.string());
  brokerCaFile.set(broker.caFile.string());
  // The prefix has no field of its own among these values. It is kept aside so that current() can
  // put it back and a save of other broker fields does not drop it.
  brokerTopicPrefix_ = broker.topicPrefix;
  // The baseline for saveSettings is taken from the fields, not from storage. An unusable stored
  // port, shown as empty, therefore counts as unedited and stays stored until the user changes the
  // field.
  shown_ = current();
}

SettingsViewController::Shown SettingsViewController::current() const {
  BrokerSettings broker;
  broker.url = brokerUrl.get();
  broker.station = brokerStation.get();
  broker.username = brokerUsername.get();
  broker.passwordFile = brokerPasswordFile.get();
  broker.certificateFile = brokerCertificateFile.get();
  broker.keyFile = brokerKeyFile.get();
  broker.caFile = brokerCaFile.get();
  broker.topicPrefix = brokerTopicPrefix_;
  // Origins go in as the parsed list, so rewording the text without changing the list it parses to
  // is not an edit.
  return Shown{
      printerTable_->printers, connectionPort.get(), allowedOriginsFromText(allowedOrigins.get()),
      onlyThisComputer.get(),  maxPages.get(),       std::move(broker)};
}

bool SettingsViewController::saveSettings() {
  // Works in three stages on one snapshot: check the edited fields, write them, then let the
  // registry and server follow. Every check returns before the first write, so a refused page
  // limit, broker or origin leaves the storage untouched.
  const Shown edited = current();
  // Compares one member of the snapshot with the baseline; before the first load there is no
  // baseline and everything counts as edited.
  const auto changed = [this, &edited]<typename T>(T Shown::*field) {
    return !shown_ || (*shown_).*field != edited.*field;
  };
  std::optional<std::int64_t> pages;
  if (changed(&Shown::maxPages)) {
    pages = maxPagesFromText(edited.maxPages);
    if (!pages) {
      saveError.set(std::string(kMaxPagesMessage));
      return false;
    }
  }
  // The broker's fields all empty remove the connection; otherwise they must be usable.
  std::optional<nlohmann::json> broker;
  if (changed(&Shown::broker)) {
    BrokerSettings none;
    // The prefix is copied over because the user cannot empty it here; otherwise a leftover prefix
    // would keep cleared fields from comparing equal to `none`.
    none.topicPrefix = edited.broker.topicPrefix;
    if (edited.broker == none) {
      broker = nlohmann::json(nullptr);
    } else if (const auto problem = brokerSettingsProblem(edited.broker)) {
      saveError.set(*problem);
      return false;
    } else {
      broker = encodeBrokerSettings(edited.broker);
    }
  }

  if (changed(&Shown::allowedOrigins) &&
      !std::all_of(edited.allowedOrigins.begin(), edited.allowedOrigins.end(),
                   [](const std::string& origin) { return isOrigin(origin); })) {
    saveError.set(std::string(kAllowedOriginsMessage));
    return false;
  }

  // Written first and on its own: if this fails, nothing else is written and the registry is not
  // rebuilt.
  if (changed(&Shown::printers) &&
      !defaults_.setObject(kPrintersKey, encodeStoredPrinters(edited.printers))) {
    saveError.set(std::string(kSaveFailedMessage));
    return false;
  }
  // Each setting written only when edited: the others keep what the file holds now.
  bool stored = true;
  const auto store = [this, &stored](bool edit, const char* key, nlohmann::json value) {
    // After one failed write, `stored` stays false and the remaining writes are skipped. Those
    // already made are not rolled back.
    if (stored && edit) stored = defaults_.setObject(key, std::move(value));
  };
  store(changed(&Shown::connectionPort), kServerPortKey, serverPortFromText(edited.connectionPort));
  store(changed(&Shown::onlyThisComputer), kListenAddressKey,
        edited.onlyThisComputer ? kListenAddressLoopback : kListenAddressAll);
  store(changed(&Shown::allowedOrigins), kAllowedOriginsKey, edited.allowedOrigins);
  // `pages` is set only when the field was edited and valid, so its presence stands in for the
  // edit check; an emptied field stores the default.
  if (pages) store(true, kMaxPagesKey, *pages);
  if (broker) store(true, kBrokerKey, std::move(*broker));
  // The printers are stored by now (when edited) whatever failed after them, so the registry
  // follows them.
  if (actions_.rebuildRegistry) actions_.rebuildRegistry();
  if (!stored) {
    saveError.set(std::string(kSaveFailedMessage));
    return false;
  }
  saveError.set(std::nullopt);
  // Moved forward only after full success. After a failed write the old baseline remains, so the
  // next save still sees the same edits and tries them all again.
  shown_ = edited;
  if (actions_.restartServer) {
    const auto running = actions_.runningServerPort ? actions_.runningServerPort() : std::nullopt;
    // Compared with the port as read back from the settings just written. A server that is not
    // running, or whose port cannot be asked for, is restarted as well; the other options are
    // asked about only when the port already matches.
    if (!running || *running != readServerPort(defaults_) ||
        (actions_.serverOptionsChanged && actions_.serverOptionsChanged())) {
      actions_.restartServer();
    }
  }
  return true;
}

void SettingsViewController::saveButtonWasClicked() {
  // A failed save leaves the window open, with saveError telling why.
  if (saveSettings()) cancelButtonWasClicked();
}

void SettingsViewController::cancelButtonWasClicked() {
  // Nothing is reverted: edits live only in the fields and the table until saveSettings writes
  // them.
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
  // No record is set beforehand, so the dialog stays in add mode.
  dialog->viewDidLoad();
  if (!window_) return;
  // The callback holds the dialog weakly because the dialog keeps its sheet-ending function as a
  // member, and a strong reference inside that could keep the dialog alive through itself. It
  // captures the table, not this controller, so it needs nothing from the controller when it runs.
  window_->present(dialog, [weakTable = std::weak_ptr(printerTable_),
                            weakDialog = std::weak_ptr(dialog)](int response) {
    auto table = weakTable.lock();
    auto dialog = weakDialog.lock();
    if (table && dialog && response == 1 && dialog->printer) {
      // An added printer whose type is already listed replaces that entry instead of making a
      // second one. The change reaches storage only with the next save.
      table->addOrReplacePrinter(*dialog->printer);
    }
  });
}

}  // namespace printagent

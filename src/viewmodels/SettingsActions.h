// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/SettingsPrinter.h"
#include "viewmodels/Observable.h"
#include "viewmodels/PrinterSummary.h"

namespace printagent {

/// What the settings screens need from the application above them. Every member may be empty;
/// an empty member does nothing (or gives nothing). All are called on the main thread.
struct SettingsActions {
  /// Reads the settings file again, so that a window opened now shows what it holds (and the
  /// application applies a change it has not seen yet).
  std::function<void()> reloadSettings;
  /// Builds the printer registry from the stored settings and installs it.
  std::function<void()> rebuildRegistry;
  /// The port of the running server thread, or nothing when there is no server thread.
  std::function<std::optional<std::int64_t>()> runningServerPort;
  /// Whether the server the settings describe (port, listen address, allowed origins and
  /// whether they are usable, as the agent reads them over the administrator's settings)
  /// differs from the running server thread; false when there is no server thread.
  std::function<bool()> serverOptionsChanged;
  /// Stops the running server and starts a new server thread on the stored port.
  std::function<void()> restartServer;
  /// The names of the printers installed on the system, in the system's order.
  std::function<std::vector<std::string>()> systemPrinterNames;
  /// What a system printer says about paper (its sizes, its default paper and margins), or
  /// nothing when it cannot be asked.
  std::function<std::optional<PrinterPaper>(const std::string& printerName)> printerPaper;
  /// How ready the named system printers are; a name left out of the answer is unknown.
  std::function<std::map<std::string, PrinterReadiness>(const std::vector<std::string>& names)>
      printerReadiness;
  /// Prints the test page of a printer as a job of its type prints; `done` gets the outcome on
  /// the main thread.
  std::function<void(const SettingsPrinter& printer, std::function<void(TestPrintOutcome)> done)>
      printTestPage;
  /// The server's status line, as the tray menu's first item shows it.
  std::function<std::string()> serverStatus;
  /// Calls the observer after each change of the status line while the subscription lives.
  std::function<Subscription(std::function<void()> observer)> observeServerStatus;
};

}  // namespace printagent

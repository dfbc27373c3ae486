// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace printagent {

/// A system printer. Handles are obtained only through printerFactory(), which yields one
/// only for a printer the system lists.
class PrinterProtocol {
 public:
  virtual ~PrinterProtocol() = default;

  /// The system's name of the printer.
  virtual std::string name() const = 0;
};

/// Creates the handle of the system printer with the given name, or nullptr when the system
/// lists no such printer.
using PrinterFactory = std::function<std::shared_ptr<PrinterProtocol>(const std::string& name)>;

/// The process-wide printer factory: CUPS destinations unless a test substituted another.
/// Set up once on first use; safe to call from several threads.
const PrinterFactory& printerFactory();

/// Substitutes the printer factory. Call before the first use of printerFactory() by any
/// other thread (tests call it from their main thread while no printing runs).
void setPrinterFactoryForTesting(PrinterFactory factory);

}  // namespace printagent

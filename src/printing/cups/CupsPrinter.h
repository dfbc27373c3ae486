// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>

#include "printing/PrinterProtocol.h"

namespace printagent {

/// A CUPS destination, known by the name the CUPS server (CUPS_SERVER) lists it under.
class CupsPrinter : public PrinterProtocol {
 public:
  /// The printer the CUPS server lists under `name`, or nullptr (also for an empty name,
  /// which CUPS would take as "the default printer"). Asks the server; blocks until it answers.
  static std::shared_ptr<PrinterProtocol> create(const std::string& name);

  explicit CupsPrinter(std::string name) : name_(std::move(name)) {}

  std::string name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace printagent

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "printing/PrinterProtocol.h"

namespace printagent {

/// A CUPS destination, known by the name the CUPS server (CUPS_SERVER) lists it under.
class CupsPrinter : public PrinterProtocol {
 public:
  /// The printer the CUPS server lists under `name`, or nullptr (also for an empty name,
  /// which CUPS would take as "the default printer"). Asks the server; blocks until it answers.
  /// Inside a ListedNames on the same thread, looks the name up in that list first.
  static std::shared_ptr<PrinterProtocol> create(const std::string& name);

  /// While one is alive on a thread, create() on that thread finds names in one list of the
  /// server's printers, asked for at its first create(), instead of asking the server once per
  /// name; a name not in that list (a class, an instance, a server that did not answer) is
  /// still asked for by itself. For building many printers at once.
  class ListedNames {
   public:
    ListedNames();
    ~ListedNames();
    ListedNames(const ListedNames&) = delete;
    ListedNames& operator=(const ListedNames&) = delete;

   private:
    friend class CupsPrinter;
    const std::string* find(const std::string& name);

    ListedNames* outer_;
    bool asked_ = false;
    std::vector<std::string> names_;
  };

  explicit CupsPrinter(std::string name) : name_(std::move(name)) {}

  std::string name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace printagent

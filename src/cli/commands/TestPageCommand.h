// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "cli/commands/SendCommand.h"

namespace printagent {

/// The command "test-page": the test page of a configured printer, sent to the running agent
/// as one job of the printer's type, so that it prints as a web page's job would.
class TestPageCommand final : public Command {
 public:
  std::vector<std::string_view> words() const override { return {"test-page"}; }
  std::vector<std::string_view> synopsis() const override;
  std::string_view description() const override;
  void declare(ArgumentParser& parser) override;
  /// --type is required.
  ArgumentParser::Result check() override;
  /// Builds the test page of the printer the settings file configures for --type (asking CUPS
  /// for the queue's defaults) and sends it as "send" sends a file; the reply's text goes to
  /// `out`, errors to `err`. Returns 0 for status 0; 1 for any other reply, a failed exchange,
  /// an agent that refuses the origin, a type the settings do not configure or a page that
  /// cannot be made for its queue; 2 for an unusable port; 3 when no agent answers.
  int run(std::FILE* out, std::FILE* err) override;

 private:
  std::string type_;
  SendCommand::Delivery delivery_;
};

}  // namespace printagent

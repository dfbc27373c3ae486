// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/Command.h"

namespace printagent {

/// "jobs": the recent jobs the agent of a settings file kept (JobHistory::fileBeside).
class JobsCommand final : public Command {
 public:
  std::vector<std::string_view> words() const override { return {"jobs"}; }
  std::vector<std::string_view> synopsis() const override;
  std::string_view description() const override;
  void declare(ArgumentParser& parser) override;
  /// Prints the recent jobs to `out`, newest first, one tab-separated line each: local time
  /// (YYYY-MM-DD HH:MM:SS), state, type, pages ("-" when unknown), title and ": reason" when
  /// there is one; "No recent jobs." when there are none. With --json, the records as a JSON
  /// array, oldest first. Returns 0.
  int run(std::FILE* out, std::FILE* err) override;

 private:
  /// --json: the records as a JSON array instead of lines.
  bool json_ = false;
};

}  // namespace printagent

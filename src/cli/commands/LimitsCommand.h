// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>

#include "cli/Command.h"

namespace printagent {

/// "limits": shows the limits on printed documents (the most pages per document), or stores
/// the one asked for (--max-pages N).
class LimitsCommand final : public Command {
 public:
  std::vector<std::string_view> words() const override { return {"limits"}; }
  std::vector<std::string_view> synopsis() const override;
  std::string_view description() const override;
  void declare(ArgumentParser& parser) override;
  /// Returns 0 done, 1 the settings could not be read or saved.
  int run(std::FILE* out, std::FILE* err) override;

 private:
  /// The most pages per document to store; absent shows the current limits.
  std::optional<std::int64_t> maxPages_;
};

}  // namespace printagent

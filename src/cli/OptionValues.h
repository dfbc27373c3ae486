// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Paper.h"

namespace printagent {

/// The kinds of option value that several commands read: numbers, paper sizes, margins, ports
/// and web site origins. Each returns nothing for an unusable text.
class OptionValues {
 public:
  /// A decimal number that is finite and within the range of a double (never -0).
  static std::optional<double> number(std::string_view text);
  /// A whole number of at least 1.
  static std::optional<std::int64_t> count(std::string_view text);
  /// "WxH" in millimetres, both above 0.
  static std::optional<PaperSize> paper(std::string_view text);
  /// "T,R,B,L" in millimetres, each 0 or more.
  static std::optional<PaperMargins> margins(std::string_view text);
  /// A port number from 1 to 65535.
  static std::optional<std::uint16_t> port(std::string_view text);
  /// "ORIGIN,ORIGIN,..." (empty: none), each normalised and checked as the settings store them.
  static std::optional<std::vector<std::string>> origins(std::string_view text);
  /// What a browser sends as Origin: a web site origin, normalised, or "null" for a page
  /// without one (a local file).
  static std::optional<std::string> pageOrigin(std::string_view text);

  /// What origins() reads, for the error of an unusable value.
  static constexpr std::string_view kOriginsExpected =
      "web site origins such as https://shop.example.com, separated by commas";
};

}  // namespace printagent

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

namespace printagent {

/// How a raw printer that has no driver gets documents (PDF and images) as a picture in its
/// own language: the page scaled to `widthDots` wide (its aspect kept) at `dpi`, made 1-bit
/// (dithered, or thresholded at half grey) and sent as ESC/POS raster or ZPL graphics.
struct RasterSettings {
  enum class Language { escpos, zpl };
  Language language = Language::escpos;
  int dpi = 203;
  int widthDots = 576;
  bool dither = false;
  /// ESC/POS: cut the paper after the job.
  bool cut = false;

  static constexpr int kMinDpi = 100;
  static constexpr int kMaxDpi = 600;
  static constexpr int kMinWidthDots = 8;
  static constexpr int kMaxWidthDots = 4096;

  /// "escpos" or "zpl".
  static std::string_view languageName(Language language) {
    return language == Language::zpl ? "zpl" : "escpos";
  }
  static std::optional<Language> languageNamed(std::string_view name) {
    if (name == "escpos") return Language::escpos;
    if (name == "zpl") return Language::zpl;
    return std::nullopt;
  }

  friend bool operator==(const RasterSettings&, const RasterSettings&) = default;
};

}  // namespace printagent

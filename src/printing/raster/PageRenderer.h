// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace printagent {

/// One rendered page: 8-bit grey rows (0 black, 255 white), `stride` bytes apart.
struct GrayPage {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
};

/// Renders the pages of a PDF to grey pictures for raster printers. The worker executable
/// provides one (poppler, linked into it alone); the agent and the layers below never do.
class PageRenderer {
 public:
  virtual ~PageRenderer() = default;

  /// Reads what the renderer needs from files (its data, its settings) before the worker's
  /// sandbox goes on: inside, it has no file.
  virtual void prepare() = 0;

  /// Folders whose files the renderer may still open inside the sandbox: the system's fonts,
  /// for documents that name a font without embedding it. The sandbox lets the renderer read
  /// there, and nowhere else, where the kernel can confine reads to them (Landlock).
  virtual std::vector<std::string> readableFolders() const { return {}; }

  enum class Result { rendered, unreadable, tooLarge };

  /// Each page of `pdf` in turn, as the viewer shows it (its /Rotate applied, cut to its crop
  /// box), scaled to `widthDots` wide with its aspect kept, handed to `page` (valid during
  /// the call). `tooLarge` (and no page from there on) when a page would have more than
  /// `maxPixels` pixels.
  virtual Result render(std::string_view pdf, int widthDots, std::uint64_t maxPixels,
                        const std::function<void(const GrayPage&)>& page) = 0;
};

}  // namespace printagent

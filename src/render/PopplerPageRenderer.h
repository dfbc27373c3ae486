// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "printing/raster/PageRenderer.h"

namespace printagent {

/// Pages rendered by poppler's Splash backend (poppler-cpp), anti-aliased, on white. Poppler
/// is GPL: this library is linked into print-agent-worker alone.
///
/// A font the document names without embedding it (Helvetica in many generated receipts) is
/// taken from the system's fonts, found through fontconfig: prepare() sets fontconfig up before
/// the sandbox, and the sandbox lets poppler read the font folders (readableFolders) where the
/// kernel confines reads to them. Where it cannot, opening a font file is a system call the
/// sandbox punishes, and the job fails (the layout step is killed) instead of printing without
/// its text.
class PopplerPageRenderer : public PageRenderer {
 public:
  PopplerPageRenderer();
  ~PopplerPageRenderer() override;

  /// Loads a small document of its own and keeps it: poppler reads its data folders when its
  /// first document opens and forgets them when its last one closes.
  void prepare() override;
  std::vector<std::string> readableFolders() const override;
  Result render(std::string_view pdf, int widthDots, std::uint64_t maxPixels,
                const std::function<void(const GrayPage&)>& page) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace printagent

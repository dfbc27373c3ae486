// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "printing/raster/PageRenderer.h"

namespace printagent {

/// Pages rendered by poppler's Splash backend (poppler-cpp), anti-aliased, on white. Poppler
/// is GPL: this library is linked into print-agent-worker alone.
///
/// Inside the sandbox poppler has no file: fonts must be embedded in the document. A page
/// whose font is not embedded makes poppler look for a system font; opening its file is a
/// system call the sandbox punishes, so the job fails (the layout step is killed) instead of
/// printing without its text.
class PopplerPageRenderer : public PageRenderer {
 public:
  PopplerPageRenderer();
  ~PopplerPageRenderer() override;

  /// Loads a small document of its own and keeps it: poppler reads its data folders when its
  /// first document opens and forgets them when its last one closes.
  void prepare() override;
  Result render(std::string_view pdf, int widthDots, std::uint64_t maxPixels,
                const std::function<void(const GrayPage&)>& page) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace printagent

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "printing/PageRenderer.h"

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
  void prepare() override;
  Result render(std::string_view pdf, int widthDots, std::uint64_t maxPixels,
                const std::function<void(const GrayPage&)>& page) override;
};

}  // namespace printagent

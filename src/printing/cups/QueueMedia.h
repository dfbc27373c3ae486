// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace printagent {

/// The paper sizes a CUPS queue offers, from its media database, and its default media. Lengths
/// are millimetres.
class QueueMedia {
 public:
  struct Size {
    /// The size's common name ("A4", "Letter"), else the queue's own text for it.
    std::string name;
    double width = 0;
    double height = 0;
    /// The margins the queue reports for this size.
    double top = 0;
    double right = 0;
    double bottom = 0;
    double left = 0;
  };

  /// The sizes in the queue's order, each once (variants such as borderless left out).
  std::vector<Size> sizes;
  /// The queue's default media with its margins, as print settings start from it; none when
  /// the queue names no usable default.
  std::optional<Size> defaultSize;

  /// Asks the CUPS server (CUPS_SERVER, else the local one) about the queue `name`. Nothing when
  /// the server cannot be reached or lists no such queue. Blocks until the server answers (a
  /// few seconds at most).
  static std::optional<QueueMedia> query(const std::string& name);
};

}  // namespace printagent

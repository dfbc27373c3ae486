// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "platform/Paper.h"
#include "printing/PrintInfoProtocol.h"

namespace printagent {

class PDFDocument;

/// Lays a document's pages onto sheets of one paper size: each page drawn as a viewer shows it
/// (its /Rotate applied, cut to its crop box), scaled up or down to fit the area inside the
/// margins with its aspect kept, centred, never rotated to fit better. Content stays vector,
/// and every stream (content, images, fonts) is copied as it is encoded, never inflated: a page
/// with one content stream becomes one form XObject; a page with several draws them in turn
/// inside a saved graphics state that places and clips them.
class PdfLayout {
 public:
  /// The paper and margins in points; margins are measured on the sheet as oriented.
  struct Sheet {
    PointSize paperSize;
    PaperOrientation orientation = PaperOrientation::portrait;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double left = 0;
    friend bool operator==(const Sheet&, const Sheet&) = default;
  };

  /// The size of the output pages: the paper size as given, width and height swapped for
  /// landscape (orientation 1; any other value counts as portrait).
  static PointSize sheetSize(const Sheet& sheet);

  /// A new PDF with one sheet per page of the document, or nothing when the margins leave no
  /// printable area or the document's pages cannot be read.
  static std::optional<std::string> layOut(const PDFDocument& document, const Sheet& sheet);
};

}  // namespace printagent

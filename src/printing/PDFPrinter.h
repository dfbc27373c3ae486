// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Paper.h"
#include "printing/PrintInfoProtocol.h"
#include "printing/PrinterProtocol.h"
#include "printing/pdf/PdfLayout.h"
#include "settings/RasterSettings.h"
#include "settings/SettingsStore.h"

namespace printagent {

class PDFDocument;

/// One configured printer ready to print: a system printer with the stored paper size,
/// margins (millimetres) and orientation, and the page limit. Built on the main thread by a
/// registry build, which writes the three settings before publishing it; after that it is only
/// read, from any thread, and shared by the registry and the prints queued for it.
class PDFPrinter {
 private:
  struct Passkey {};

 public:
  /// The printer for the system printer `printerName`, or nullptr when printerFactory()
  /// yields no handle for that name. Settings start absent, orientation portrait.
  static std::shared_ptr<PDFPrinter> create(const std::string& printerName);

  PDFPrinter(Passkey, std::shared_ptr<PrinterProtocol> printer);

  /// The system printer; never null.
  const std::shared_ptr<PrinterProtocol>& printer() const { return printer_; }

  /// Custom paper size; absent means the printer's default paper.
  std::optional<PaperSize> paperSize;
  /// Custom margins; absent means the printer's default margins.
  std::optional<PaperMargins> margins;
  /// Applied only together with a custom paper size.
  PaperOrientation orientation = PaperOrientation::portrait;
  /// The most pages a document printed here may have ("MaxPages"); more fail the job.
  std::int64_t maxPages = defaultMaxPages;
  /// Jobs go to the system printer as their bytes are (ZPL, ESC/POS), not laid out as PDF.
  bool raw = false;
  /// For a raw printer without a driver: PDF and image documents are sent as a picture in
  /// its language (ESC/POS or ZPL), other bytes unchanged.
  std::optional<RasterSettings> raster{};

  /// A cash drawer hangs on a receipt printer the agent writes ESC/POS to: only there can a
  /// job open it.
  bool drivesCashDrawer() const {
    return raw && raster && raster->language == RasterSettings::Language::escpos;
  }

  /// Fresh print settings from printInfoFactory(): the printer's defaults overridden by the
  /// custom paper size (then the orientation) and the custom margins, in points (mm × 72 ÷ 25.4).
  std::unique_ptr<PrintInfoProtocol> printInfo() const;

  /// The sheet a document is laid out on (the print worker does it): fresh print settings'
  /// paper, orientation and margins in points. Nothing when there are no print settings.
  std::optional<PdfLayout::Sheet> sheet() const;

 private:
  std::shared_ptr<PrinterProtocol> printer_;
};

}  // namespace printagent

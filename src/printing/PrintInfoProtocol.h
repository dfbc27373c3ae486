// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Paper.h"

namespace printagent {

class PrinterProtocol;

/// A width and height in points (1/72 inch).
struct PointSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PointSize&, const PointSize&) = default;
};

/// The settings of one print job on one printer. Every value starts at the printer's
/// default until it is written; lengths are points.
class PrintInfoProtocol {
 public:
  virtual ~PrintInfoProtocol() = default;

  virtual PointSize paperSize() const = 0;
  virtual void setPaperSize(PointSize size) = 0;
  virtual double topMargin() const = 0;
  virtual void setTopMargin(double points) = 0;
  virtual double bottomMargin() const = 0;
  virtual void setBottomMargin(double points) = 0;
  virtual double leftMargin() const = 0;
  virtual void setLeftMargin(double points) = 0;
  virtual double rightMargin() const = 0;
  virtual void setRightMargin(double points) = 0;
  virtual PaperOrientation orientation() const = 0;
  virtual void setOrientation(PaperOrientation orientation) = 0;

  /// The print operation's hand-over: submits `pdf`, already laid out on sheets of
  /// `sheetSize`, as one job named `title` on the printer, without further scaling or
  /// rotation. True when the printing system accepted the whole job. Blocks until then.
  virtual bool submitPdfJob(const std::string& title, std::string_view pdf,
                            PointSize sheetSize) = 0;
};

/// Creates print settings bound to the printer, starting from its defaults.
using PrintInfoFactory =
    std::function<std::unique_ptr<PrintInfoProtocol>(const std::shared_ptr<PrinterProtocol>&)>;

/// The process-wide print-settings factory: CUPS unless a test substituted another.
/// Set up once on first use; safe to call from several threads.
const PrintInfoFactory& printInfoFactory();

/// Substitutes the print-settings factory. Call before the first use of printInfoFactory()
/// by any other thread (tests call it from their main thread while no printing runs).
void setPrintInfoFactoryForTesting(PrintInfoFactory factory);

}  // namespace printagent

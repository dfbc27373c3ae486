// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printing/PrintInfoProtocol.h"
#include "printing/jobs/JobOptions.h"

namespace printagent {

/// Print settings of one job on a CUPS destination. They start from the destination's
/// default media ("media" default) and the margins CUPS reports for that media; orientation
/// starts at portrait. When the destination cannot be reached the sizes start at zero and
/// submitPdfJob fails.
class CupsPrintInfo : public PrintInfoProtocol {
 public:
  /// Connects to the CUPS server and reads the destination's defaults. Never nullptr.
  static std::unique_ptr<PrintInfoProtocol> create(const std::shared_ptr<PrinterProtocol>& printer);

  explicit CupsPrintInfo(const std::string& printerName);
  ~CupsPrintInfo() override;
  CupsPrintInfo(const CupsPrintInfo&) = delete;
  CupsPrintInfo& operator=(const CupsPrintInfo&) = delete;

  PointSize paperSize() const override { return paperSize_; }
  void setPaperSize(PointSize size) override { paperSize_ = size; }
  double topMargin() const override { return topMargin_; }
  void setTopMargin(double points) override { topMargin_ = points; }
  double bottomMargin() const override { return bottomMargin_; }
  void setBottomMargin(double points) override { bottomMargin_ = points; }
  double leftMargin() const override { return leftMargin_; }
  void setLeftMargin(double points) override { leftMargin_ = points; }
  double rightMargin() const override { return rightMargin_; }
  void setRightMargin(double points) override { rightMargin_ = points; }
  PaperOrientation orientation() const override { return orientation_; }
  void setOrientation(PaperOrientation orientation) override { orientation_ = orientation; }

  /// One IPP job from memory: Create-Job with job-name = title (cut to the 255 bytes IPP
  /// allows), media for `sheetSize`, print-scaling=none, fit-to-page=false,
  /// nopdfAutoRotate and portrait orientation-requested; then one PDF document.
  bool submitPdfJob(const std::string& title, std::string_view pdf, PointSize sheetSize) override;

  /// Called with the job's id once CUPS has created it, before the document goes.
  using JobCreated = std::function<void(int jobId)>;

  /// submitPdfJob with the job's "copies", "sides" and "page-ranges" when set.
  bool submitPdfJob(const std::string& title, std::string_view pdf, PointSize sheetSize,
                    const JobOptions& options, const JobCreated& created);

  /// One job of `bytes` as they are (application/vnd.cups-raw): job-name = title, "copies"
  /// and "sides" when set; no media, scaling or page ranges.
  bool submitRawJob(const std::string& title, std::string_view bytes, const JobOptions& options,
                    const JobCreated& created);

  /// The CUPS media keyword for a sheet: the PWG name of a standard size it matches, else
  /// "Custom.WxHmm" in hundredths of a millimetre at most.
  static std::string mediaName(PointSize sheetSize);

 private:
  using Settings = std::vector<std::pair<std::string, std::string>>;
  // Create-Job with `settings` plus the options' copies and sides, then one document.
  bool submitDocument(const std::string& title, std::string_view document, const char* format,
                      const JobOptions& options, Settings settings, const JobCreated& created);

  struct Connection;
  std::unique_ptr<Connection> connection_;
  PointSize paperSize_;
  double topMargin_ = 0;
  double bottomMargin_ = 0;
  double leftMargin_ = 0;
  double rightMargin_ = 0;
  PaperOrientation orientation_ = PaperOrientation::portrait;
};

}  // namespace printagent

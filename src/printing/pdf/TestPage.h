// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "printing/PrintInfoProtocol.h"
#include "settings/SettingsPrinter.h"

namespace printagent {

/// The test page of a configured printer: one page exactly the size of the printable area,
/// framed by a millimetre ruler along its edges, so that once laid out the frame lies on the
/// edges of the printable area; inside, the printer's type, queue, paper, margins and the date.
class TestPage {
 public:
  /// The job title of a test page.
  static constexpr const char* kTitle = "Print Agent test page";

  /// What the page says, and its size.
  struct Content {
    std::string type;
    std::string queue;
    std::string paper;
    std::string margins;
    std::string date;
    /// The printable area in points; the page's size.
    PointSize area;
  };

  /// The outcome of printing a test page; `reason` says why it was not sent.
  struct Outcome {
    bool sent = false;
    std::string reason;
  };

  /// The one-page PDF (Helvetica text and lines), or nothing when the area has no size.
  static std::optional<std::string> build(const Content& content);

  /// The page for `printer` as it prints now: its paper and margins, else the queue's defaults,
  /// taken from the same print settings a job uses; the local date and time. Nothing, with
  /// `reason` set, when CUPS lists no such queue or the margins leave no printable area.
  /// Blocks while CUPS answers.
  static std::optional<Content> contentFor(const SettingsPrinter& printer, std::string& reason);

  /// Prints the page on `printer` as a web page's job for its type prints: the same print
  /// dispatch (a print worker lays it out and submits it), with kTitle as the job's title.
  /// Returns once CUPS has the job or it failed; a failure is also announced as any failed
  /// job's is ("QZPrintFailure").
  static Outcome print(const SettingsPrinter& printer);
};

}  // namespace printagent

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace printagent {

/// A PDF document opened from bytes, as it prints: the appearance of every annotation that
/// prints (its Print flag set, neither Hidden nor Invisible) is drawn into its page, form fields
/// marked as needing appearances get them first, and other annotations are left out. Holds
/// the bytes while it lives.
class PDFDocument {
 public:
  /// The document, or nothing when the bytes are not a PDF with at least one page: they must
  /// begin with "%PDF-", parse, and have a readable page tree. The page tree is counted before
  /// anything reads the pages, and nothing is returned when it holds more than `maxPages`
  /// pages, names one page or subtree more than once, loops, or is deeper than 256 levels;
  /// nor when a page draws an image declaring more than 512 MiB of samples (width x height x
  /// colour components x bits), which a printer would have to rasterise.
  static std::optional<PDFDocument> open(
      std::string bytes, std::int64_t maxPages = std::numeric_limits<std::int64_t>::max());

  /// Why open gave nothing.
  enum class Refusal {
    unreadable,     // not a PDF, no pages, a page tree refused
    tooManyPages,   // more pages than allowed
    imageTooLarge,  // an image declaring more samples than a printer should rasterise
    outOfMemory,    // memory ran out while reading it
  };

  /// As open above; when it gives nothing, `refusal` says why.
  static std::optional<PDFDocument> open(std::string bytes, std::int64_t maxPages,
                                         Refusal& refusal);

  PDFDocument(PDFDocument&&) noexcept;
  PDFDocument& operator=(PDFDocument&&) noexcept;
  ~PDFDocument();

  /// The number of pages, at least 1.
  int pageCount() const;

 private:
  friend class PdfLayout;
  struct Impl;
  explicit PDFDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace printagent

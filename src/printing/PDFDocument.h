// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace printagent {

/// A PDF document opened from bytes; holds the bytes while it lives.
class PDFDocument {
 public:
  /// The document, or nothing when the bytes are not a PDF with at least one page: they must
  /// begin with "%PDF-", parse, and have a readable page tree.
  static std::optional<PDFDocument> open(std::string bytes);

  PDFDocument(PDFDocument&&) noexcept;
  PDFDocument& operator=(PDFDocument&&) noexcept;
  ~PDFDocument();

 private:
  friend class PdfLayout;
  struct Impl;
  explicit PDFDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace printagent

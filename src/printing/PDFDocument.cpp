// SPDX-License-Identifier: Apache-2.0
#include "printing/PDFDocument.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include <exception>
#include <utility>

#include "printing/PDFDocumentImpl.h"

namespace printagent {

std::optional<PDFDocument> PDFDocument::open(std::string bytes) {
  // qpdf would skip junk before the header and accept a PDF hidden behind other data.
  if (bytes.rfind("%PDF-", 0) != 0) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  try {
    impl->qpdf = QPDF::create();
    impl->qpdf->setSuppressWarnings(true);
    impl->qpdf->processMemoryFile("document", impl->bytes.data(), impl->bytes.size());
    impl->pageCount = static_cast<int>(QPDFPageDocumentHelper(*impl->qpdf).getAllPages().size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Recovery can turn damaged bytes into a document without pages; that is no document.
  if (impl->pageCount == 0) return std::nullopt;
  return PDFDocument(std::move(impl));
}

PDFDocument::PDFDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PDFDocument::PDFDocument(PDFDocument&&) noexcept = default;
PDFDocument& PDFDocument::operator=(PDFDocument&&) noexcept = default;
PDFDocument::~PDFDocument() = default;

}  // namespace printagent

// SPDX-License-Identifier: Apache-2.0
#pragma once

// The qpdf side of PDFDocument, shared by the printing sources that read documents.
// Not part of the printing layer's interface: include it from .cpp files only.

#include <qpdf/QPDF.hh>

#include <memory>
#include <string>

#include "printing/pdf/PDFDocument.h"

namespace printagent {

struct PDFDocument::Impl {
  std::string bytes;  // qpdf reads from this buffer for as long as the document lives
  std::shared_ptr<QPDF> qpdf;
  int pageCount = 0;
};

}  // namespace printagent

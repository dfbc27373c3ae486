// SPDX-License-Identifier: Apache-2.0
// The image decoders (libpng, giflib, our JPEG header reader) on any bytes made to look like
// each kind: they never crash, and an image they accept becomes a one-page PDF that opens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "printing/pdf/ImageDocument.h"
#include "printing/pdf/PDFDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using printagent::ImageDocument;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks the kind, so that every decoder sees the rest behind its signature
  // (seeds that are whole images keep theirs).
  std::string input(bytes);
  if (ImageDocument::detect(bytes) == ImageDocument::Kind::none && !bytes.empty()) {
    static const std::string_view kSignatures[] = {std::string_view("\x89PNG\r\n\x1A\n", 8),
                                                   "\xFF\xD8\xFF", "GIF89a"};
    input = std::string(kSignatures[static_cast<unsigned char>(bytes[0]) % 3]) +
            std::string(bytes.substr(1));
  }
  ImageDocument::Refusal refusal{};
  const auto pdf = ImageDocument::toPdf(input, refusal);
  if (pdf && !printagent::PDFDocument::open(*pdf, 1)) std::abort();
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
#include "support/HostilePdf.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>

namespace printagent::test {
namespace {

// Raw deflate of `bytes`, ended by a full flush: a self-contained run of blocks that can be
// repeated, each copy decoding to `bytes` again. With `last`, the final (empty) block instead.
std::string rawDeflate(const std::string& bytes, bool last) {
  z_stream stream{};
  // Negative window bits give raw deflate, without header or checksum, so the results can be
  // joined; deflateZeros() adds both itself.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A full flush ends on a byte boundary and forgets earlier data, so no copy refers back to what
  // stands before it.
  deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  return out;
}

// The zlib stream of `size` zero bytes, made without deflating them all: one mebibyte
// deflated once and repeated, then the rest, the final block and the checksum.
std::string deflateZeros(std::uint64_t size) {
  constexpr std::uint64_t kChunk = 1 << 20;
  const std::string chunk = rawDeflate(std::string(kChunk, '\0'), false);
  std::string out = "\x78\xDA";
  // For 2.5 MiB this adds two copies, and the next line deflates the remaining 524,288 zeros.
  for (std::uint64_t i = 0; i < size / kChunk; ++i) out += chunk;
  out += rawDeflate(std::string(size % kChunk, '\0'), false);
  out += rawDeflate("", true);
  // Adler-32 of n zeros: a stays 1, b grows by 1 per byte.
  const auto adler = static_cast<std::uint32_t>((size % 65521) << 16 | 1);
  // The highest byte goes first: 1,048,576 zeros leave the remainder 240, so the bytes are 00 F0
  // 00 01.
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

std::string deflate(const std::string& bytes) {
  // This is the worst case; compress2() sets size to the length really written, and the string is
  // cut to it.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    throw std::runtime_error("compress2");
  }
  out.resize(size);
  return out;
}

// /Length counts the data alone, not the newline put before endstream.
std::string streamObject(const std::string& dictionary, const std::string& data) {
  return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

}  // namespace

std::string rawPdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the object's number. The
    // first is 9, the length of the header line.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The table has one entry more than there are objects, because entry 0 heads the list of free
  // objects.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    // Each entry must be exactly 20 bytes, since readers find one by its index. Offset 9 gives
    // "0000000009 00000 n", a space and a newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Every kid refers to object 3 and /Count agrees with the list, so a walk of the tree meets
// `repeats` pages although the file holds one page object.
std::string pageTreeBombPdf(int repeats) {
  std::string kids;
  kids.reserve(static_cast<std::size_t>(repeats) * 6);
  for (int i = 0; i < repeats; ++i) kids += "3 0 R ";
  return rawPdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Count " + std::to_string(repeats) + " /Kids [" + kids + "] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      streamObject("", "0 0 0 rg 10 10 100 100 re f"),
  });
}

const std::string& flateBombPdf(std::uint64_t inflatedBytes) {
  static std::mutex mutex;
  static std::map<std::uint64_t, std::string> made;
  // The lock is held while the file is made, so a second caller with the same size waits and then
  // finds it. The returned reference stays valid because a map does not move its entries on
  // insertion.
  std::lock_guard lock(mutex);
  auto found = made.find(inflatedBytes);
  if (found != made.end()) return found->second;
  constexpr std::uint64_t kWidth = 16384;
  // One sample is one byte, so 1 GiB gives 65,536 rows and 20,000 bytes give one.
  const std::uint64_t height = inflatedBytes / kWidth;
  // The inner stream for 1 GiB repeats the same deflated chunk 1,024 times, which the second pass
  // shrinks again. The two filters in the dictionary undo both passes.
  const std::string twice = deflate(deflateZeros(kWidth * height));
  // An image fills a unit square, which this matrix stretches over the 612 by 792 page.
  const std::string draw = "q 612 0 0 792 0 0 cm /Im0 Do Q";
  return made[inflatedBytes] = rawPdf({
             "<< /Type /Catalog /Pages 2 0 R >>",
             "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
             " /Resources << /XObject << /Im0 5 0 R >> >> >>",
             streamObject("", draw),
             streamObject("/Type /XObject /Subtype /Image /Width " + std::to_string(kWidth) +
                              " /Height " + std::to_string(height) +
                              " /ColorSpace /DeviceGray /BitsPerComponent 8"
                              " /Filter [/FlateDecode /FlateDecode]",
                          twice),
         });
}

}  // namespace printagent::test

// SPDX-License-Identifier: Apache-2.0
#include "printing/pdf/ImageDocument.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace printagent {
namespace {

// The pixels of a decoded image, 8 bits a sample: gray (1 sample) or RGB (3).
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  double dpiX = 0;  // 0: not given
  double dpiY = 0;
  // Rows run from the top down with no padding between them, so this holds exactly width x height
  // x components bytes.
  std::string samples;
};

// What goes into the PDF as the image XObject: its dictionary entries and its stream.
struct EmbeddedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string colorSpace;  // "/DeviceGray", "/DeviceRGB", "/DeviceCMYK"
  std::string filter;      // "/DCTDecode" or "/FlateDecode"
  // Written straight after the filter name in the dictionary, so a non-empty value has to bring
  // its own "/Decode" key.
  std::string decode;      // "" or a Decode array
  double dpiX = 0;
  double dpiY = 0;
  // Already encoded the way `filter` names; writePdf copies it out byte for byte.
  std::string stream;
};

// Callers pass values of at most 32 bits, so the 64-bit product cannot overflow. 10000 x 5000 is
// exactly the limit and passes, 10000 x 5001 does not, and a zero side fails too.
bool withinLimits(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width * height <= ImageDocument::kMaxPixels;
}

// The caller must have checked that two bytes are there; 01 2C gives 300.
std::uint16_t bigEndian16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

std::uint32_t bigEndian32(const unsigned char* at) {
  // Each high byte is widened before its shift: as a plain int, a first byte of 0x80 or more would
  // be shifted into the sign bit.
  return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
         static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

// A number in PDF syntax, whatever the locale: up to four decimals.
std::string pdfNumber(double value) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  if (error != std::errc()) return "0";
  std::string text(buffer, end);
  // Trims trailing zeros and then a bare dot: "595.2000" becomes "595.2" and "72.0000" becomes
  // "72". The loop ends with the dot, so the zeros of a whole number such as "100" stay.
  while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.')) {
    const bool dot = text.back() == '.';
    text.pop_back();
    if (dot) break;
  }
  return text;
}

// The one-page PDF: the page is the image's size at its resolution, the image fills it.
std::string writePdf(const EmbeddedImage& image) {
  // PDF units are 1/72 inch: 600 pixels at 300 dpi make 144 units. Without a resolution one pixel
  // is one unit. Each axis is worked out apart, so unequal densities keep the intended shape.
  const double width = image.width * 72.0 / (image.dpiX > 0 ? image.dpiX : 72.0);
  const double height = image.height * 72.0 / (image.dpiY > 0 ? image.dpiY : 72.0);
  const std::string w = pdfNumber(width);
  const std::string h = pdfNumber(height);
  // An image XObject is drawn in a 1 x 1 square, so the matrix scales that square to the whole
  // page.
  const std::string content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";

  // The comment line of bytes above 127 marks the file as binary for programs that would otherwise
  // treat it as text.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  // An object's number is its place in `offsets`, so the calls must stay in this order: the
  // references such as "2 0 R" and "5 0 R" are written out by hand and rely on it.
  const auto object = [&](std::string body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<</Type/Catalog/Pages 2 0 R>>");
  object("<</Type/Pages/Kids[3 0 R]/Count 1>>");
  object("<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + w + " " + h +
         "]/Resources<</XObject<</Im0 5 0 R>>>>/Contents 4 0 R>>");
  object("<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "endstream");
  // Object 5 is appended directly instead of through `object`, which would build another string
  // around the whole image stream. Its offset still has to be recorded before its first byte is
  // written.
  offsets.push_back(out.size());
  out += "5 0 obj\n<</Type/XObject/Subtype/Image/Width " + std::to_string(image.width) +
         "/Height " + std::to_string(image.height) + "/ColorSpace" + image.colorSpace +
         "/BitsPerComponent 8/Filter" + image.filter + image.decode + "/Length " +
         std::to_string(image.stream.size()) + ">>\nstream\n";
  out += image.stream;
  out += "\nendstream\nendobj\n";
  const std::size_t xref = out.size();
  // The table counts entry 0, the head of the free list, besides the real objects: five objects
  // give "0 6". The trailer's Size follows the same count.
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, as readers seek by entry number: 10
    // digits, a space, 5 digits, a space, "n", a space and the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<</Size " + std::to_string(offsets.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::optional<std::string> deflated(std::string_view samples) {
  // compressBound gives the worst case, so compress2 has room even for samples that do not shrink.
  // `size` goes in as the capacity and comes back as the length used, to which the string is then
  // cut.
  uLongf size = compressBound(static_cast<uLong>(samples.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(samples.data()), static_cast<uLong>(samples.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<EmbeddedImage> flateImage(Pixels pixels) {
  std::optional<std::string> stream = deflated(pixels.samples);
  if (!stream) return std::nullopt;
  // clear() alone would keep the capacity, which can be 150 MB for an RGB image at the pixel
  // limit; shrink_to_fit asks for it to be given back.
  pixels.samples.clear();
  pixels.samples.shrink_to_fit();
  EmbeddedImage image;
  image.width = pixels.width;
  image.height = pixels.height;
  image.colorSpace = pixels.components == 1 ? "/DeviceGray" : "/DeviceRGB";
  image.filter = "/FlateDecode";
  image.dpiX = pixels.dpiX;
  image.dpiY = pixels.dpiY;
  image.stream = std::move(*stream);
  return image;
}

// JPEG: the frame header (SOF) gives the size and components; JFIF's density the resolution;
// Adobe's marker says four components are stored inverted. The data goes in as it is.
std::optional<EmbeddedImage> jpegImage(std::string_view bytes, ImageDocument::Refusal& refusal) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  EmbeddedImage image;
  bool adobe = false;
  int components = 0;
  // Skips the two-byte start marker, which detect() has already matched.
  std::size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return std::nullopt;
    const unsigned char marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      // Moves by one byte only, since the next 0xFF may be the one that begins the real marker.
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    // Compressed scan data is not divided into segments with lengths, so the walk cannot go past
    // this point; the frame header comes before it.
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image, start of scan
    // The length counts its own two bytes but not the marker's. A length of 16 means 14 bytes of
    // content, and the next marker lies 18 bytes on.
    const std::size_t length = bigEndian16(data + at + 2);
    if (length < 2 || at + 2 + length > size) return std::nullopt;
    const unsigned char* segment = data + at + 4;
    const std::size_t segmentSize = length - 2;
    // C0 to CF are frame headers except for C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // coding conditioning).
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (segmentSize < 6 || segment[0] != 8) return std::nullopt;  // 8-bit samples only
      image.height = bigEndian16(segment + 1);
      image.width = bigEndian16(segment + 3);
      components = segment[5];
    } else if (marker == 0xE0 && segmentSize >= 12 && std::memcmp(segment, "JFIF\0", 5) == 0) {
      const int units = segment[7];
      const double x = bigEndian16(segment + 8);
      const double y = bigEndian16(segment + 10);
      // Units of 0 give only a pixel aspect ratio, not a density, so the resolution stays unset.
      // Units of 2 are dots per centimetre: 118 becomes 299.72 dpi.
      if ((units == 1 || units == 2) && x > 0 && y > 0) {
        const double perInch = units == 1 ? 1 : 2.54;
        image.dpiX = x * perInch;
        image.dpiY = y * perInch;
      }
    } else if (marker == 0xEE && segmentSize >= 5 && std::memcmp(segment, "Adobe", 5) == 0) {
      adobe = true;
    }
    at += 2 + length;
  }
  if (components == 0) return std::nullopt;
  if (!withinLimits(image.width, image.height)) {
    // A zero side keeps the `unreadable` set by toPdf; only a real size that is too large is
    // reported as over the limit.
    if (image.width > 0 && image.height > 0) refusal = ImageDocument::Refusal::overLimit;
    return std::nullopt;
  }
  switch (components) {
    case 1:
      image.colorSpace = "/DeviceGray";
      break;
    case 3:
      image.colorSpace = "/DeviceRGB";
      break;
    case 4:
      image.colorSpace = "/DeviceCMYK";
      // Each "1 0" pair reverses one component, so a stored 255 reads as no ink and 0 as full ink.
      if (adobe) image.decode = "/Decode[1 0 1 0 1 0 1 0]";
      break;
    default:
      return std::nullopt;
  }
  image.filter = "/DCTDecode";
  image.stream.assign(bytes);
  return image;
}

// The resolution a PNG's pHYs chunk gives (pixels per metre), read before libpng decodes.
void pngResolution(std::string_view bytes, Pixels& pixels) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t at = 8;
  // Twelve bytes surround each chunk's data: length, type and checksum. Subtracting them from what
  // is left, rather than adding to `length`, keeps a huge declared length from wrapping round.
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = bigEndian32(data + at);
    if (length > bytes.size() - at - 12) return;
    const std::string_view type(bytes.data() + at + 4, 4);
    if (type == "IDAT" || type == "IEND") return;
    // The chunk holds x, y and a unit byte; only unit 1, the metre, gives a real resolution. 11811
    // pixels per metre x 0.0254 is about 300 dpi.
    if (type == "pHYs" && length == 9 && data[at + 16] == 1) {
      const std::uint32_t x = bigEndian32(data + at + 8);
      const std::uint32_t y = bigEndian32(data + at + 12);
      if (x > 0 && y > 0) {
        pixels.dpiX = x * 0.0254;
        pixels.dpiY = y * 0.0254;
      }
      return;
    }
    at += 12 + length;
  }
}

// PNG through libpng's simplified reader, from memory: gray stays gray, colour and palettes
// become RGB, transparency is composited on white, 16-bit samples become 8-bit.
std::optional<Pixels> pngPixels(std::string_view bytes, ImageDocument::Refusal& refusal) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  // libpng's simplified reader requires a zeroed structure with its version set before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  struct Freed {
    png_image& image;
    ~Freed() { png_image_free(&image); }
  } freed{image};
  if (!withinLimits(image.width, image.height)) {
    refusal = ImageDocument::Refusal::overLimit;
    return std::nullopt;
  }
  Pixels pixels;
  pixels.width = image.width;
  pixels.height = image.height;
  const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  // Setting the format asks libpng to convert to it, and PNG_IMAGE_SIZE depends on it, so this
  // must come before the buffer is sized.
  image.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  pixels.components = colour ? 3 : 1;
  pixels.samples.resize(PNG_IMAGE_SIZE(image));
  const png_color white{255, 255, 255};
  // The format has no alpha channel, so libpng needs the background colour to composite on. A row
  // stride of 0 means tightly packed rows, as flateImage expects.
  if (!png_image_finish_read(&image, &white, pixels.samples.data(), 0, nullptr)) {
    return std::nullopt;
  }
  pngResolution(bytes, pixels);
  return pixels;
}

struct GifInput {
  std::string_view bytes;
  std::size_t at = 0;
};

int readGif(GifFileType* gif, GifByteType* out, int length) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  // At the end of the input this gives fewer bytes than asked for, which giflib takes as a read
  // error, so a truncated file fails instead of reading past the view.
  const std::size_t count =
      std::min(static_cast<std::size_t>(std::max(length, 0)), input->bytes.size() - input->at);
  std::memcpy(out, input->bytes.data() + input->at, count);
  input->at += count;
  return static_cast<int>(count);
}

// A GIF's first frame through giflib, on its logical screen painted white; its transparent
// colour (from the graphic control extension before it) stays white. Frames after the first
// are never decoded.
std::optional<Pixels> gifPixels(std::string_view bytes, ImageDocument::Refusal& refusal) {
  GifInput input{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, readGif, &error);
  if (gif == nullptr) return std::nullopt;
  struct Closed {
    GifFileType* gif;
    ~Closed() {
      int ignored = 0;
      DGifCloseFile(gif, &ignored);
    }
  } closed{gif};
  // giflib's sizes are signed; a negative one becomes 0 here rather than a huge unsigned number.
  const std::uint64_t screenWidth = static_cast<std::uint64_t>(std::max(gif->SWidth, 0));
  const std::uint64_t screenHeight = static_cast<std::uint64_t>(std::max(gif->SHeight, 0));
  if (!withinLimits(screenWidth, screenHeight)) {
    if (screenWidth > 0 && screenHeight > 0) refusal = ImageDocument::Refusal::overLimit;
    return std::nullopt;
  }
  // No pixel index is negative, so -1 matches none.
  int transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::nullopt;
    if (record == TERMINATE_RECORD_TYPE) return std::nullopt;  // no frame
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return std::nullopt;
      // giflib puts the block's length in byte 0, so the flags are at 1 and the transparent index
      // at 4. A later control block without the flag clears an earlier index.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        transparent = (block[1] & 1) != 0 ? block[4] : -1;
      }
      // The remaining sub-blocks must be read through, or the next record would be looked for in
      // the middle of this extension.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& frame = gif->Image;
    // A frame's own colour table takes precedence over the file's shared one. Both belong to `gif`
    // and stay valid until `closed` runs.
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || frame.Width <= 0 || frame.Height <= 0 ||
        !withinLimits(static_cast<std::uint64_t>(frame.Width),
                      static_cast<std::uint64_t>(frame.Height))) {
      if (frame.Width > 0 && frame.Height > 0) refusal = ImageDocument::Refusal::overLimit;
      return std::nullopt;
    }
    Pixels pixels;
    pixels.width = static_cast<std::uint32_t>(screenWidth);
    pixels.height = static_cast<std::uint32_t>(screenHeight);
    pixels.components = 3;
    pixels.samples.assign(screenWidth * screenHeight * 3, '\xFF');
    // As wide as the frame, not the screen, because giflib writes whole frame rows even where they
    // reach beyond the screen.
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Interlaced rows come in four passes.
    const int starts[] = {0, 4, 2, 1};
    // With 10 rows the passes bring rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
    const int steps[] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? starts[pass] : 0;
      const int step = frame.Interlace ? steps[pass] : 1;
      for (int row = start; row < frame.Height; row += step) {
        // Decoded before the bounds check, since rows come from one continuous stream and one
        // outside the screen must still be consumed.
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return std::nullopt;
        const std::int64_t y = static_cast<std::int64_t>(frame.Top) + row;
        if (y < 0 || y >= static_cast<std::int64_t>(screenHeight)) continue;
        for (int column = 0; column < frame.Width; ++column) {
          const std::int64_t x = static_cast<std::int64_t>(frame.Left) + column;
          const int index = line[static_cast<std::size_t>(column)];
          if (x < 0 || x >= static_cast<std::int64_t>(screenWidth) || index == transparent ||
              index >= colours->ColorCount) {
            continue;
          }
          // Pixels skipped above keep the white they were filled with. On a screen 10 wide, x 3
          // and y 2 land at byte (2 x 10 + 3) x 3 = 69.
          const GifColorType& colour = colours->Colors[index];
          char* pixel =
              pixels.samples.data() +
              (static_cast<std::uint64_t>(y) * screenWidth + static_cast<std::uint64_t>(x)) * 3;
          pixel[0] = static_cast<char>(colour.Red);
          pixel[1] = static_cast<char>(colour.Green);
          pixel[2] = static_cast<char>(colour.Blue);
        }
      }
    }
    return pixels;
  }
}

}  // namespace

ImageDocument::Kind ImageDocument::detect(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return Kind::png;
  if (bytes.starts_with("\xFF\xD8\xFF")) return Kind::jpeg;
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return Kind::gif;
  return Kind::none;
}

std::optional<std::string> ImageDocument::toPdf(std::string_view bytes, Refusal& refusal) {
  // The default for every failure; the decoders change it only for an image over the limit. It
  // keeps this value on success too, so it means something only when nothing is returned.
  refusal = Refusal::unreadable;
  std::optional<EmbeddedImage> image;
  switch (detect(bytes)) {
    case Kind::jpeg:
      image = jpegImage(bytes, refusal);
      break;
    case Kind::png:
      if (auto pixels = pngPixels(bytes, refusal)) image = flateImage(std::move(*pixels));
      break;
    case Kind::gif:
      if (auto pixels = gifPixels(bytes, refusal)) image = flateImage(std::move(*pixels));
      break;
    case Kind::none:
      break;
  }
  if (!image) return std::nullopt;
  return writePdf(*image);
}

}  // namespace printagent

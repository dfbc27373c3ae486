// SPDX-License-Identifier: Apache-2.0
#include "printing/worker/WorkerJob.h"

#include <charconv>
#include <system_error>
#include <vector>

namespace printagent {
namespace {

// Converts a job to a text header and back, so that it can cross from the agent to the worker
// process in a memory file. The encoder writes a version line, then fields in one fixed order,
// then a last line that either announces document bytes following directly or names a range in a
// separate file. The decoder consumes a single view from the front in that same order and gives up
// at the first mismatch. Adding, removing or reordering a field therefore means changing
// encodeFields and decodeWorkerJob together, and the version line with them.
constexpr std::string_view kVersionLine = "print-agent-job 3\n";

// Uses std::to_chars, so the text does not depend on the locale, and a floating-point value gets
// the shortest text that parses back to the same value. A failed conversion gives an empty string,
// which readNumber refuses.
template <typename Number>
std::string numberText(Number value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// The length prefix lets a value hold spaces and newlines without escaping: a title of "A",
// newline, "B" is written as "title 3", a newline, those three bytes and a closing newline. The
// length counts bytes, without the closing newline.
void addField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(" ").append(numberText(value.size())).append("\n");
  out.append(value).append("\n");
}

// Reads "name <length>\n" from the front of `rest`; the length, or nothing.
std::optional<std::size_t> readFieldHead(std::string_view& rest, std::string_view name) {
  // The first comparison must stay first: once it holds, `rest` is at least as long as `name`, so
  // the second substr cannot throw. Asking for the space keeps a name from matching a longer one
  // that starts with it.
  if (rest.substr(0, name.size()) != name || rest.substr(name.size(), 1) != " ") return {};
  rest.remove_prefix(name.size() + 1);
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), length);
  // Reaching the end of the text is tested before `*end` is read, since the view need not be
  // followed by a readable byte.
  if (error != std::errc() || end == rest.data() || end == rest.data() + rest.size() ||
      *end != '\n') {
    return {};
  }
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
  return length;
}

// Returns a view into the caller's memory, not a copy. After a failure `rest` may already have
// lost the field's head, so callers stop instead of trying another name.
std::optional<std::string_view> readField(std::string_view& rest, std::string_view name) {
  const auto length = readFieldHead(rest, name);
  // Comparing with `>=` leaves room for the closing newline and keeps the index in range, however
  // large the stated length is.
  if (!length || *length >= rest.size() || rest[*length] != '\n') return {};
  const std::string_view value = rest.substr(0, *length);
  rest.remove_prefix(*length + 1);
  return value;
}

template <typename Number>
bool readNumber(std::string_view& rest, std::string_view name, Number& out) {
  const auto text = readField(rest, name);
  if (!text || text->empty()) return false;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), out);
  // The number has to fill the whole field: "12" is accepted, "12x" is not.
  return error == std::errc() && end == text->data() + text->size();
}

// Accepts just 0 and 1, and leaves `out` untouched on failure.
bool readFlag(std::string_view& rest, std::string_view name, bool& out) {
  int value = -1;
  if (!readNumber(rest, name, value) || (value != 0 && value != 1)) return false;
  out = value == 1;
  return true;
}

// Page ranges as "first last first last ...": any numbers read back as they were.
std::string pageRangeNumbers(const std::vector<PageRange>& ranges) {
  std::string text;
  for (const PageRange& range : ranges) {
    if (!text.empty()) text += ' ';
    text.append(numberText(range.first)).append(" ").append(numberText(range.last));
  }
  return text;
}

bool readPageRanges(std::string_view& rest, std::vector<PageRange>& out) {
  const auto text = readField(rest, "page-ranges");
  if (!text) return false;
  std::vector<int> numbers;
  const char* at = text->data();
  const char* const end = text->data() + text->size();
  while (at != end) {
    // The separator is expected before each number except the first. A trailing space fails too,
    // because the parse after it finds no digits.
    if (!numbers.empty() && *at++ != ' ') return false;
    int number = 0;
    const auto [next, error] = std::from_chars(at, end, number);
    if (error != std::errc() || next == at) return false;
    numbers.push_back(number);
    at = next;
  }
  // Numbers pair up as first and last: "1 3 5 5" gives the ranges 1-3 and 5-5, while "1 3 5" is
  // refused.
  if (numbers.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < numbers.size(); i += 2) out.push_back({numbers[i], numbers[i + 1]});
  return true;
}

// Raster settings as "LANGUAGE DPI WIDTH DITHER CUT", or "" for none.
std::string rasterText(const std::optional<RasterSettings>& raster) {
  if (!raster) return {};
  // readRaster takes everything before the first space as the language, so a language name must
  // not contain one.
  return std::string(RasterSettings::languageName(raster->language)) + " " +
         numberText(raster->dpi) + " " + numberText(raster->widthDots) + " " +
         (raster->dither ? "1" : "0") + " " + (raster->cut ? "1" : "0");
}

// Empty text is a success that leaves `out` as it was, which is how a job without raster settings
// reads back.
bool readRaster(std::string_view text, std::optional<RasterSettings>& out) {
  if (text.empty()) return true;
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return false;
  const auto language = RasterSettings::languageNamed(text.substr(0, space));
  if (!language) return false;
  RasterSettings raster;
  raster.language = *language;
  int values[4] = {};
  const char* at = text.data() + space + 1;
  const char* const end = text.data() + text.size();
  // Fills `values` in the order DPI, width, dither, cut: "203 576 1 0" after the language gives
  // 203, 576, 1 and 0.
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (at == end || *at++ != ' ')) return false;
    const auto [next, error] = std::from_chars(at, end, values[i]);
    if (error != std::errc() || next == at) return false;
    at = next;
  }
  // Text left after the fourth number is refused, as are values out of range; `out` is assigned
  // only once all checks have passed.
  if (at != end || values[0] < RasterSettings::kMinDpi || values[0] > RasterSettings::kMaxDpi ||
      values[1] < RasterSettings::kMinWidthDots || values[1] > RasterSettings::kMaxWidthDots ||
      values[2] < 0 || values[2] > 1 || values[3] < 0 || values[3] > 1) {
    return false;
  }
  raster.dpi = values[0];
  raster.widthDots = values[1];
  raster.dither = values[2] == 1;
  raster.cut = values[3] == 1;
  out = raster;
  return true;
}

}  // namespace

namespace {

std::string encodeFields(const WorkerJob& job) {
  std::string out(kVersionLine);
  addField(out, "queue", job.queue);
  addField(out, "title", job.title);
  addField(out, "paper-width", numberText(job.sheet.paperSize.width));
  addField(out, "paper-height", numberText(job.sheet.paperSize.height));
  // The enumerator travels as its number, which decodeWorkerJob casts back.
  addField(out, "orientation", numberText(static_cast<std::int64_t>(job.sheet.orientation)));
  addField(out, "top", numberText(job.sheet.top));
  addField(out, "right", numberText(job.sheet.right));
  addField(out, "bottom", numberText(job.sheet.bottom));
  addField(out, "left", numberText(job.sheet.left));
  addField(out, "max-pages", numberText(job.maxPages));
  addField(out, "raw", job.raw ? "1" : "0");
  addField(out, "base64", job.base64 ? "1" : "0");
  addField(out, "copies", numberText(job.options.copies));
  addField(out, "sides", job.options.sides);
  addField(out, "page-ranges", pageRangeNumbers(job.options.pageRanges));
  addField(out, "kick-drawer", job.options.kickDrawer ? "1" : "0");
  addField(out, "images", job.options.images ? "1" : "0");
  addField(out, "raster", rasterText(job.raster));
  return out;
}

}  // namespace

// The caller must write exactly `documentSize` bytes straight after this header, because the
// decoder compares the size with what remains.
std::string encodeWorkerJobHeader(const WorkerJob& job, std::size_t documentSize) {
  std::string out = encodeFields(job);
  out.append("document ").append(numberText(documentSize)).append("\n");
  return out;
}

std::string encodeWorkerJobHeader(const WorkerJob& job, std::size_t documentOffset,
                                  std::size_t documentSize) {
  std::string out = encodeFields(job);
  out.append("document-file ").append(numberText(documentOffset)).append(" ");
  out.append(numberText(documentSize)).append("\n");
  return out;
}

std::optional<DecodedWorkerJob> decodeWorkerJob(std::string_view memory) {
  if (memory.substr(0, kVersionLine.size()) != kVersionLine) return {};
  std::string_view rest = memory.substr(kVersionLine.size());
  DecodedWorkerJob decoded;
  WorkerJob& job = decoded.job;
  const auto queue = readField(rest, "queue");
  // The title is tried only if the queue was read, so one test of `title` covers both.
  const auto title = queue ? readField(rest, "title") : std::nullopt;
  if (!title) return {};
  job.queue = *queue;
  job.title = *title;
  std::int64_t orientation = 0;
  PdfLayout::Sheet& sheet = job.sheet;
  // The `||` chain reads the fields from left to right and stops at the first failure, so its
  // order has to be that of encodeFields.
  if (!readNumber(rest, "paper-width", sheet.paperSize.width) ||
      !readNumber(rest, "paper-height", sheet.paperSize.height) ||
      !readNumber(rest, "orientation", orientation) || !readNumber(rest, "top", sheet.top) ||
      !readNumber(rest, "right", sheet.right) || !readNumber(rest, "bottom", sheet.bottom) ||
      !readNumber(rest, "left", sheet.left) || !readNumber(rest, "max-pages", job.maxPages) ||
      !readFlag(rest, "raw", job.raw) || !readFlag(rest, "base64", job.base64) ||
      !readNumber(rest, "copies", job.options.copies)) {
    return {};
  }
  const auto sides = readField(rest, "sides");
  if (!sides || !readPageRanges(rest, job.options.pageRanges)) return {};
  job.options.sides = *sides;
  const auto raster = readFlag(rest, "kick-drawer", job.options.kickDrawer) &&
                              readFlag(rest, "images", job.options.images)
                          ? readField(rest, "raster")
                          : std::nullopt;
  if (!raster || !readRaster(*raster, job.raster)) return {};
  sheet.orientation = static_cast<PaperOrientation>(orientation);
  if (rest.starts_with("document-file ")) {
    rest.remove_prefix(std::string_view("document-file ").size());
    DecodedWorkerJob::FileRange range;
    const auto [space, error] =
        std::from_chars(rest.data(), rest.data() + rest.size(), range.offset);
    if (error != std::errc() || space == rest.data() + rest.size() || *space != ' ') return {};
    rest.remove_prefix(static_cast<std::size_t>(space - rest.data()) + 1);
    const auto [end, sizeError] =
        std::from_chars(rest.data(), rest.data() + rest.size(), range.size);
    // The header must end the memory here: for "document-file 4096 100" and its newline, the
    // offset is 4096, the size 100, and any byte after the newline is refused.
    if (sizeError != std::errc() || end == rest.data() || end == rest.data() + rest.size() ||
        *end != '\n' || end + 1 != rest.data() + rest.size()) {
      return {};
    }
    decoded.documentFile = range;
    return decoded;
  }
  const auto documentSize = readFieldHead(rest, "document");
  // An exact match catches both a document cut short and extra bytes after it; size 0 with nothing
  // following is accepted.
  if (!documentSize || *documentSize != rest.size()) return {};
  decoded.document = rest;
  return decoded;
}

}  // namespace printagent

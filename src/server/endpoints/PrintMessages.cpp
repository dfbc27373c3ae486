// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/PrintMessages.h"

#include "server/endpoints/JsonText.h"

#include <simdjson.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace printagent {

static_assert(kJobPadding == simdjson::SIMDJSON_PADDING);

namespace {

namespace ondemand = simdjson::ondemand;

// Messages above this size get a parser of their own, so an idle thread does not keep
// buffers sized for the largest message it ever saw.
constexpr std::size_t kSharedParserLimit = 1 << 20;

constexpr std::string_view kFallbackReply = R"({status:1,message:"ERROR"})";

// Messages up to this size are first read as a plain job (decodePlainJob); a larger one is
// mostly Base64, which the general decoder checks faster.
constexpr std::size_t kPlainJobLimit = 4096;

char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::optional<PDFPrinterJob> decodeWith(ondemand::parser& parser, std::string_view bytes,
                                        std::optional<ContentRange>* contentRange) {
  ondemand::document document;
  if (parser.iterate(simdjson::padded_string_view(bytes, bytes.size() + kJobPadding))
          .get(document)) {
    return std::nullopt;
  }
  ondemand::object root;
  if (document.get_object().get(root)) return std::nullopt;

  // The raw content of each job field's string; nothing while absent or not a string.
  std::optional<std::string_view> type, url, fileContent;
  for (auto field : root) {
    std::string_view key;
    ondemand::value value;
    if (field.error() || field.unescaped_key().get(key) || field.value().get(value)) {
      return std::nullopt;
    }
    // Keys without an underscore are taken as they are (no copy for the common spelling).
    std::string converted;
    const std::string_view name =
        key.find('_') == std::string_view::npos ? key : (converted = convertFromSnakeCase(key));
    std::optional<std::string_view>* slot = name == "type"          ? &type
                                            : name == "url"         ? &url
                                            : name == "fileContent" ? &fileContent
                                                                    : nullptr;
    ondemand::json_type valueType;
    if (value.type().get(valueType)) return std::nullopt;
    if (slot && valueType == ondemand::json_type::string) {
      *slot = stringContent(value.raw_json_token());
      if (!*slot || !unescapeString(**slot, nullptr)) return std::nullopt;
    } else {
      if (slot) slot->reset();
      if (!validateValue(value, 1)) return std::nullopt;
    }
  }
  // Anything after the top-level object makes the text invalid.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  if (!type || !url || !fileContent) return std::nullopt;

  PDFPrinterJob job;
  if (!unescapeString(*type, &job.type) || !unescapeString(*url, &job.url)) return std::nullopt;
  if (contentRange && fileContent->find('\\') == std::string_view::npos) {
    // Checked above; the text stays where it is.
    *contentRange = ContentRange{static_cast<std::size_t>(fileContent->data() - bytes.data()),
                                 fileContent->size()};
    return job;
  }
  if (!unescapeString(*fileContent, &job.fileContent)) return std::nullopt;
  return job;
}

#if defined(__SSE2__)
// One bit for each of the 16 bytes at `at` that ends a plain string or makes it not plain.
unsigned plainStopMask(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Signed comparison: bytes from 0x80 on are negative, below the space as well.
  const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
                                    _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F)),
                                                 _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))));
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// The first byte from `at` on that ends a plain string or makes it not plain: a quote, a
// backslash, a control byte, DEL or a byte outside ASCII; `end` when there is none. `begin`
// is the start of the message, which lets the last bytes be looked at in one piece too.
const char* plainStringStop(const char* at, const char* const end, const char* const begin) {
#if defined(__SSE2__)
  while (end - at >= 16) {
    if (const unsigned mask = plainStopMask(at)) return at + __builtin_ctz(mask);
    at += 16;
  }
  if (at != end && end - begin >= 16) {
    // The 16 bytes that end the message, of which those before `at` are left out.
    const char* const from = end - 16;
    const unsigned mask = plainStopMask(from) >> (at - from);
    return mask != 0 ? at + __builtin_ctz(mask) : end;
  }
#else
  (void)begin;
#endif
  for (; at != end; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) return at;
  }
  return end;
}

bool isJsonSpace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace

std::optional<PDFPrinterJob> decodePlainJob(std::string_view bytes,
                                            std::optional<ContentRange>* contentRange) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  auto skipSpace = [&] {
    while (at != end && isJsonSpace(*at)) ++at;
  };
  auto take = [&](char c) {
    if (at == end || *at != c) return false;
    ++at;
    return true;
  };
  // A string of printable ASCII without escapes: its text is its value, and it is valid UTF-8.
  auto readString = [&](std::string_view& text) {
    if (!take('"')) return false;
    const char* const start = at;
    at = plainStringStop(at, end, bytes.data());
    if (at == end || *at != '"') return false;
    text = std::string_view(start, static_cast<std::size_t>(at - start));
    ++at;
    return true;
  };

  std::optional<std::string_view> type, url, fileContent;
  skipSpace();
  if (!take('{')) return std::nullopt;
  skipSpace();
  if (!take('}')) {
    for (;;) {
      std::string_view key, value;
      if (!readString(key)) return std::nullopt;
      skipSpace();
      if (!take(':')) return std::nullopt;
      skipSpace();
      if (!readString(value)) return std::nullopt;
      if (key == "type") {
        type = value;
      } else if (key == "url") {
        url = value;
      } else if (key == "fileContent") {
        fileContent = value;
      } else if (key.find('_') != std::string_view::npos) {
        // It may be a job field in snake case: the general decoder converts it.
        return std::nullopt;
      }
      skipSpace();
      if (take(',')) {
        skipSpace();
        continue;
      }
      if (take('}')) break;
      return std::nullopt;
    }
  }
  skipSpace();
  if (at != end || !type || !url || !fileContent) return std::nullopt;

  PDFPrinterJob job{std::string(*type), std::string(*url), {}};
  if (contentRange) {
    *contentRange = ContentRange{static_cast<std::size_t>(fileContent->data() - bytes.data()),
                                 fileContent->size()};
  } else {
    job.fileContent = std::string(*fileContent);
  }
  return job;
}

std::optional<PDFPrinterJob> decodeJobGeneral(std::string_view bytes,
                                              std::optional<ContentRange>* contentRange) {
  if (bytes.size() > kSharedParserLimit) {
    ondemand::parser parser;
    return decodeWith(parser, bytes, contentRange);
  }
  thread_local ondemand::parser parser;
  return decodeWith(parser, bytes, contentRange);
}

std::string convertFromSnakeCase(std::string_view name) {
  const std::size_t first = name.find_first_not_of('_');
  if (first == std::string_view::npos) return std::string(name);
  const std::size_t last = name.find_last_not_of('_');
  const std::string_view core = name.substr(first, last - first + 1);
  if (core.find('_') == std::string_view::npos) return std::string(name);

  std::string result(name.substr(0, first));
  bool firstPiece = true;
  std::size_t at = 0;
  while (at < core.size()) {
    const std::size_t end = std::min(core.find('_', at), core.size());
    if (end > at) {
      for (std::size_t i = at; i < end; ++i) {
        const bool capital = !firstPiece && i == at;
        result += capital ? asciiUpper(core[i]) : asciiLower(core[i]);
      }
      firstPiece = false;
    }
    at = end + 1;
  }
  result.append(name.substr(last + 1));
  return result;
}

std::optional<PDFPrinterJob> decodeJobPadded(std::string_view bytes,
                                             std::optional<ContentRange>* contentRange) {
  if (bytes.size() <= kPlainJobLimit) {
    if (auto job = decodePlainJob(bytes, contentRange)) return job;
  }
  return decodeJobGeneral(bytes, contentRange);
}

std::optional<PDFPrinterJob> decodeJob(std::string_view bytes) {
  const simdjson::padded_string padded(bytes);
  return decodeJobPadded(std::string_view(padded.data(), padded.size()));
}

std::string encodeResponse(std::int64_t status, std::string_view message) {
  if (!simdjson::validate_utf8(message.data(), message.size())) return std::string(kFallbackReply);
  std::string out;
  out.reserve(message.size() + 48);
  out += R"({"status":)";
  out += std::to_string(status);
  out += R"(,"message":")";
  appendJsonStringContent(out, message);
  out += "\"}";
  return out;
}

}  // namespace printagent

// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/JsonText.h"

#include <sys/mman.h>

#include <cstdint>

namespace printagent {

namespace {

namespace ondemand = simdjson::ondemand;

// Nesting deeper than this is refused: the validator recurses once per level, and the parser
// allows 1024 levels in all.
constexpr int kMaxDepth = 1000;

bool isJsonBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// A scalar token as the parser hands it: the token and the blanks up to the next one.
std::string_view trimmedToken(std::string_view token) {
  while (!token.empty() && isJsonBlank(token.back())) token.remove_suffix(1);
  return token;
}

// The text between the quotes of a string token, or nothing when the token is not one.
std::optional<std::string_view> stringContent(std::string_view token) {
  token = trimmedToken(token);
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return std::nullopt;
  return token.substr(1, token.size() - 2);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace {

// The four hex digits at text[at..at+4), or -1.
long hexQuad(std::string_view text, std::size_t at) {
  if (text.size() < at + 4) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

namespace {

void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

namespace {

// Makes room for a large text and asks the kernel to back it with huge pages: first-touching
// tens of megabytes in 4 KiB pages costs more than the whole decode.
void reserveLarge(std::string& text, std::size_t size) {
  constexpr std::size_t kHugePage = 2 << 20;
  text.reserve(size);
  if (size < 4 * kHugePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

// Unescapes the content of a JSON string into *out (or only checks it when out is null).
// The parser has already checked UTF-8, unescaped control characters and the closing quote;
// this checks the escapes. Lone surrogates are refused. Writes straight into *out, so a large
// string never needs a second buffer.
bool unescapeString(std::string_view content, std::string* out) {
  std::size_t slash = content.find('\\');
  if (slash == std::string_view::npos) {
    if (out) {
      reserveLarge(*out, content.size());
      out->assign(content);
    }
    return true;
  }
  std::string scratch;
  std::string& text = out ? *out : scratch;
  text.clear();
  if (out) reserveLarge(text, content.size());
  std::size_t at = 0;
  while (slash != std::string_view::npos) {
    if (out) text.append(content.substr(at, slash - at));
    if (slash + 1 >= content.size()) return false;
    const char kind = content[slash + 1];
    at = slash + 2;
    char simple = 0;
    switch (kind) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u': {
        long cp = hexQuad(content, at);
        if (cp < 0) return false;
        at += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (content.substr(at, 2) != "\\u") return false;
          const long low = hexQuad(content, at + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          at += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) appendUtf8(text, static_cast<unsigned long>(cp));
        break;
      }
      default:
        return false;
    }
    if (simple && out) text += simple;
    slash = content.find('\\', at);
  }
  if (out) text.append(content.substr(at));
  return true;
}

namespace {

// RFC 8259 number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

}  // namespace

// Walks a value completely, so that every part of the document is checked, not only the
// members the job uses. Large strings are checked in place, never copied.
bool validateValue(ondemand::value value, int depth) {
  if (depth > kMaxDepth) return false;
  ondemand::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case ondemand::json_type::object: {
      ondemand::object object;
      if (value.get_object().get(object)) return false;
      for (auto field : object) {
        std::string_view key;
        ondemand::value child;
        if (field.error() || field.unescaped_key().get(key) || field.value().get(child)) {
          return false;
        }
        if (!validateValue(child, depth + 1)) return false;
      }
      return true;
    }
    case ondemand::json_type::array: {
      ondemand::array array;
      if (value.get_array().get(array)) return false;
      for (auto element : array) {
        ondemand::value child;
        if (element.get(child)) return false;
        if (!validateValue(child, depth + 1)) return false;
      }
      return true;
    }
    case ondemand::json_type::string: {
      const auto content = stringContent(value.raw_json_token());
      return content && unescapeString(*content, nullptr);
    }
    case ondemand::json_type::number:
      return isJsonNumber(trimmedToken(value.raw_json_token()));
    case ondemand::json_type::boolean: {
      const std::string_view token = trimmedToken(value.raw_json_token());
      return token == "true" || token == "false";
    }
    case ondemand::json_type::null:
      return trimmedToken(value.raw_json_token()) == "null";
  }
  return false;
}

void appendJsonStringContent(std::string& out, std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : message) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace printagent

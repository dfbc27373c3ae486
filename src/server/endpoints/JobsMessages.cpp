// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/JobsMessages.h"

#include <simdjson.h>

#include <charconv>
#include <cstdio>

#include "printing/PDFPrinter.h"
#include "server/endpoints/JsonText.h"
#include "server/endpoints/PrintMessages.h"

namespace printagent {

namespace {

namespace ondemand = simdjson::ondemand;

// Turns a page's JSON text into a checked JobsRequest, and builds the JSON events sent back by
// appending to strings. A message goes through decodeJobsRequest, which picks a parser; readFields
// then walks the object once and collects the known members in a Fields, and decodeFields checks
// them and moves them into the request. Checking waits until the walk is over because members may
// come in any order, so "op" can follow the members it gives meaning to. A message that is not one
// valid JSON object is refused without an id, while a bad member of a readable job is refused
// under the job's id.
constexpr std::string_view kNotDecoded = "Could not decode request";

// Messages above this size get a parser of their own (see decodeJobPadded).
constexpr std::size_t kSharedParserLimit = 1 << 20;

// Counts code points, not bytes: continuation bytes (10xxxxxx) are skipped. "é" is C3 A9; C3
// counts, A9 masks to 0x80 and does not, so the length is 1. The id limit therefore treats all
// scripts alike.
std::size_t utf8Length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Bytes from 0x80 up pass through the escaping unchanged, so `text` must already be UTF-8 for the
// event to be valid JSON.
void appendString(std::string& out, std::string_view text) {
  out += '"';
  appendJsonStringContent(out, text);
  out += '"';
}

// to_chars gives the shortest text that reads back as the same double, with a point as the decimal
// sign in every locale. That takes at most 24 characters, so the buffer is large enough.
void appendNumber(std::string& out, double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error == std::errc()) out.append(buffer, end);
}

// A member that is a string: its unescaped text, or nothing when it is not a string.
bool readString(ondemand::value& value, std::string& out) {
  ondemand::json_type type;
  // simdjson's get() returns an error code, and a nonzero one means failure. Looking at the type
  // and the raw token does not consume the value, so readFields can still hand it to validateValue
  // after a false.
  if (value.type().get(type) || type != ondemand::json_type::string) return false;
  const auto content = stringContent(value.raw_json_token());
  return content && unescapeString(*content, &out);
}

// A member that is a whole JSON number (no fraction or exponent).
std::optional<std::int64_t> readInteger(ondemand::value& value) {
  ondemand::json_type type;
  if (value.type().get(type) || type != ondemand::json_type::number) return std::nullopt;
  const std::string_view token = trimmedToken(value.raw_json_token());
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
  // from_chars stops at the first character it cannot use: "1.5" ends at the point and "1e2" at
  // the e, so neither reaches the end of the token. A number beyond 64 bits comes back as an
  // error.
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return number;
}

// The members as found, before any rule of the protocol is applied. An empty outer optional means
// the member was absent. badKind stays set once it is set, even if a repeated member is a proper
// string later.
struct Fields {
  std::optional<std::string> op, id, type, url, document, sides, pageRanges;
  bool documentInPlace = false;  // leave a document without escapes where it is
  std::optional<std::pair<std::size_t, std::size_t>> documentRange;  // offset, size in the text
  bool binary = false;
  bool kickDrawer = false;
  std::optional<std::optional<std::int64_t>> copies, expireAfter;  // inner nothing: wrong kind
  bool badKind = false;  // a string member holds something else
};

// False means the message as a whole cannot be used. A member of the wrong kind is only recorded
// here, so that decodeFields can still refuse the job by its id.
bool readFields(ondemand::parser& parser, std::string_view bytes, Fields& fields) {
  ondemand::document document;
  // The second argument is the capacity: it tells simdjson that it may read past the end of the
  // text, which spares a padded copy. The caller's kJobPadding readable bytes make this true.
  if (parser.iterate(simdjson::padded_string_view(bytes, bytes.size() + kJobPadding))
          .get(document)) {
    return false;
  }
  ondemand::object root;
  if (document.get_object().get(root)) return false;
  for (auto field : root) {
    std::string_view key;
    ondemand::value value;
    if (field.error() || field.unescaped_key().get(key) || field.value().get(value)) return false;
    std::optional<std::string>* text = key == "op"           ? &fields.op
                                       : key == "id"         ? &fields.id
                                       : key == "type"       ? &fields.type
                                       : key == "url"        ? &fields.url
                                       : key == "document"   ? &fields.document
                                       : key == "sides"      ? &fields.sides
                                       : key == "pageRanges" ? &fields.pageRanges
                                                             : nullptr;
    if (text == &fields.document && fields.documentInPlace) {
      ondemand::json_type type;
      const auto content = !value.type().get(type) && type == ondemand::json_type::string
                               ? stringContent(value.raw_json_token())
                               : std::nullopt;
      // Without a backslash the raw text equals the unescaped text, so its place in the message is
      // enough. Base64 written with "\/" has to be unescaped and takes the copying path below.
      if (content && content->find('\\') == std::string_view::npos) {
        // The token points into `bytes`, so the difference is an offset. In {"document":"QUJD"}
        // the content starts at 13 and has size 4.
        fields.documentRange.emplace(static_cast<std::size_t>(content->data() - bytes.data()),
                                     content->size());
        // An empty string marks the document as present; without it decodeFields would refuse the
        // job as having none.
        fields.document.emplace();
        continue;
      }
    }
    if (text) {
      std::string content;
      if (readString(value, content)) {
        *text = std::move(content);
        continue;
      }
      fields.badKind = true;
    } else if (key == "copies" || key == "expireAfter") {
      auto& slot = key == "copies" ? fields.copies : fields.expireAfter;
      // The assignment fills the outer optional even when readInteger returns nothing. So
      // "copies":"2" becomes present but invalid and is refused later, while an absent member
      // keeps its default.
      slot = readInteger(value);
      if (*slot) continue;
    } else if (key == "binary" || key == "kickDrawer") {
      bool flag = false;
      // A value that is not a boolean leaves the flag as it was and is only validated below, like
      // an unknown member.
      if (!value.get_bool().get(flag)) {
        (key == "binary" ? fields.binary : fields.kickDrawer) = flag;
        continue;
      }
    }
    // Reached by unknown members and those of the wrong kind; the ones read above have already
    // continued. Skipping them unchecked would let broken JSON through.
    if (!validateValue(value, 1)) return false;
  }
  // Only the end of the input may follow the root object; anything else, as in {} {}, makes the
  // message invalid.
  return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

JobsDecoded refuse(std::string id, std::string error) {
  JobsDecoded decoded;
  decoded.id = std::move(id);
  decoded.error = std::move(error);
  return decoded;
}

// Checks the op first, then the id, then the rest, and stops at the first failure. Strings are
// moved out of `fields`, which is not to be used afterwards.
JobsDecoded decodeFields(Fields& fields) {
  if (!fields.op) return refuse({}, std::string(kNotDecoded));
  JobsRequest request;
  if (*fields.op == "printers") {
    request.op = JobsRequest::Op::printers;
    JobsDecoded decoded;
    decoded.request = std::move(request);
    return decoded;
  }
  if (*fields.op != "submit" && *fields.op != "cancel" && *fields.op != "kickDrawer") {
    return refuse({}, "Unknown request: " + *fields.op);
  }
  if (!fields.id || fields.id->empty() || utf8Length(*fields.id) > kMaxJobIdLength) {
    return refuse({}, "A job needs an id of 1 to 128 characters");
  }
  // From here on a refusal can name its job, and takes the id back out of the request.
  request.id = std::move(*fields.id);
  // Cancelling needs nothing but the id, so other members are not checked, not even for their
  // kind.
  if (*fields.op == "cancel") {
    request.op = JobsRequest::Op::cancel;
    JobsDecoded decoded;
    decoded.request = std::move(request);
    return decoded;
  }
  if (*fields.op == "kickDrawer") {
    if (fields.badKind || !fields.type)
      return refuse(std::move(request.id), std::string(kNotDecoded));
    request.op = JobsRequest::Op::kickDrawer;
    request.type = std::move(*fields.type);
    request.document = "G3AAGfo=";  // Base64 of ESC p 0 25 250: pin 2, 50 ms on, 500 ms off
    JobsDecoded decoded;
    decoded.request = std::move(request);
    return decoded;
  }
  // A submit needs exactly one source: Base64 text in the message, or `binary` for bytes that
  // follow. Both or neither is refused.
  if (fields.badKind || !fields.type || (!fields.document && !fields.binary) ||
      (fields.document && fields.binary)) {
    return refuse(std::move(request.id), std::string(kNotDecoded));
  }
  request.type = std::move(*fields.type);
  request.url = fields.url ? std::move(*fields.url) : std::string();
  request.binary = fields.binary;
  request.options.kickDrawer = fields.kickDrawer;
  request.options.images = true;
  if (fields.document) request.document = std::move(*fields.document);
  if (fields.documentRange) {
    request.documentRange = ContentRange{fields.documentRange->first, fields.documentRange->second};
  }
  if (fields.copies) {
    // The first test catches a value that was not a whole number, and must come before the inner
    // optional is read. The upper limit also keeps the cast to int below from losing anything.
    if (!*fields.copies || **fields.copies < 1 || **fields.copies > 999) {
      return refuse(std::move(request.id), "copies must be a whole number from 1 to 999");
    }
    request.options.copies = static_cast<int>(**fields.copies);
  }
  if (fields.sides) {
    if (*fields.sides != "one-sided" && *fields.sides != "two-sided-long-edge" &&
        *fields.sides != "two-sided-short-edge") {
      return refuse(std::move(request.id),
                    "sides must be one-sided, two-sided-long-edge or two-sided-short-edge");
    }
    request.options.sides = std::move(*fields.sides);
  }
  if (fields.pageRanges) {
    auto ranges = parsePageRanges(*fields.pageRanges);
    if (!ranges || ranges->empty()) {
      return refuse(std::move(request.id), "pageRanges must be ascending pages such as 1-3,5");
    }
    request.options.pageRanges = std::move(*ranges);
  }
  if (fields.expireAfter) {
    // The limit is 7 * 24 * 3600 = 604800, which the message below spells out as text; change the
    // two together.
    if (!*fields.expireAfter || **fields.expireAfter < 1 ||
        **fields.expireAfter > kMaxExpireAfterSeconds) {
      return refuse(std::move(request.id),
                    "expireAfter must be a whole number of seconds from 1 to 604800");
    }
    request.expireAfterSeconds = **fields.expireAfter;
  }
  JobsDecoded decoded;
  decoded.request = std::move(request);
  return decoded;
}

}  // namespace

JobsDecoded decodeJobsRequest(std::string_view bytes, bool documentInPlace) {
  Fields fields;
  fields.documentInPlace = documentInPlace;
  bool read = false;
  // A parser keeps its buffers for the next message. One large message through the thread's parser
  // would leave that memory held for as long as the thread runs, so a large one uses a parser
  // freed on return. Exactly 1 MiB still goes to the shared one.
  if (bytes.size() > kSharedParserLimit) {
    ondemand::parser parser;
    read = readFields(parser, bytes, fields);
  } else {
    thread_local ondemand::parser parser;
    read = readFields(parser, bytes, fields);
  }
  if (!read) return refuse({}, std::string(kNotDecoded));
  return decodeFields(fields);
}

std::string encodeJobsHello(std::string_view product, std::string_view version) {
  std::string out = R"({"event":"hello","protocol":1,"product":)";
  appendString(out, product);
  out += R"(,"version":)";
  appendString(out, version);
  out += '}';
  return out;
}

std::string encodeJobEvent(std::string_view id, const JobEvent& event) {
  std::string out = R"({"event":"job","id":)";
  appendString(out, id);
  out += R"(,"state":")";
  // The state's name goes in without escaping, so it must not contain quotes, backslashes or
  // control characters.
  out += jobStateName(event.state);
  out += '"';
  // The page count is written for this state even when it is 0; the members below are left out
  // when they hold nothing.
  if (event.state == JobEvent::State::laidOut) {
    out += R"(,"pages":)" + std::to_string(event.pages);
  }
  if (event.cupsJobId > 0) out += R"(,"cupsJobId":)" + std::to_string(event.cupsJobId);
  if (!event.reason.empty()) {
    out += R"(,"reason":)";
    appendString(out, event.reason);
  }
  if (!event.message.empty()) {
    out += R"(,"message":)";
    appendString(out, event.message);
  }
  out += '}';
  return out;
}

std::string encodeJobsError(std::string_view message) {
  std::string out = R"({"event":"error","message":)";
  appendString(out, message);
  out += '}';
  return out;
}

namespace {

void appendPrinter(std::string& out, const PrinterReadiness& printer) {
  out += R"({"type":)";
  appendString(out, printer.type);
  out += printer.ready ? R"(,"ready":true)" : R"(,"ready":false)";
  out += R"(,"state":)";
  appendString(out, printer.state);
  out += R"(,"reasons":[)";
  for (std::size_t i = 0; i < printer.reasons.size(); ++i) {
    if (i > 0) out += ',';
    appendString(out, printer.reasons[i]);
  }
  out += ']';
  // May be null, so each use below tests it first. A printer without settings is reported as not
  // raw, with null raster, paper and margins, and portrait.
  const PDFPrinter* settings = printer.printer.get();
  out += settings && settings->raw ? R"(,"raw":true)" : R"(,"raw":false)";
  // The language a raw printer's PDF and image documents are drawn in, or null.
  out += R"(,"raster":)";
  if (settings && settings->raw && settings->raster) {
    appendString(out, RasterSettings::languageName(settings->raster->language));
  } else {
    out += "null";
  }
  out += R"(,"paper":)";
  if (settings && settings->paperSize) {
    out += R"({"width":)";
    appendNumber(out, settings->paperSize->width);
    out += R"(,"height":)";
    appendNumber(out, settings->paperSize->height);
    out += '}';
  } else {
    out += "null";
  }
  out += R"(,"margins":)";
  if (settings && settings->margins) {
    out += R"({"top":)";
    appendNumber(out, settings->margins->top);
    out += R"(,"right":)";
    appendNumber(out, settings->margins->right);
    out += R"(,"bottom":)";
    appendNumber(out, settings->margins->bottom);
    out += R"(,"left":)";
    appendNumber(out, settings->margins->left);
    out += '}';
  } else {
    out += "null";
  }
  out += R"(,"orientation":)";
  // Landscape is reported only along with a paper size; without one the answer is portrait
  // whatever the setting says.
  out += settings && settings->paperSize && settings->orientation == PaperOrientation::landscape
             ? R"("landscape")"
             : R"("portrait")";
  out += '}';
}

}  // namespace

// With `initial` there is exactly one event, even for no printers ("printers":[]), so a request
// gets its answer. Otherwise an empty list gives no events.
std::vector<std::string> encodePrinterEvents(const std::vector<PrinterReadiness>& printers,
                                             bool initial) {
  std::vector<std::string> events;
  if (initial) {
    std::string out = R"({"event":"printers","printers":[)";
    for (std::size_t i = 0; i < printers.size(); ++i) {
      if (i > 0) out += ',';
      appendPrinter(out, printers[i]);
    }
    out += "]}";
    events.push_back(std::move(out));
    return events;
  }
  for (const PrinterReadiness& printer : printers) {
    std::string out = R"({"event":"printer","printer":)";
    appendPrinter(out, printer);
    out += '}';
    events.push_back(std::move(out));
  }
  return events;
}

}  // namespace printagent

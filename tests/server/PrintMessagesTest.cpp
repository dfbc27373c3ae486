// SPDX-License-Identifier: Apache-2.0
#include "server/endpoints/PrintMessages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace printagent {
namespace {

// Checks how print requests are read from JSON and how replies are written back. A request passes
// through key conversion and must yield three strings, type, url and fileContent; a decoder may
// instead report where the content lies in the message, so that it need not be copied. Several
// decoders are held to the same answers: the plain shortcut, the general one and decodeJob itself,
// with nlohmann::json as an outside judge of what is valid JSON. Replies are compared byte for
// byte and then parsed again.
TEST(ConvertFromSnakeCase, FollowsTheKeyRule) {
  // Underscores at either end are kept and only those inside split the name: the first word is
  // lowercased, the later ones capitalised and joined. So "__a_b__" becomes "__aB__". Without an
  // inner underscore nothing changes, which is why "TYPE" keeps its capitals while "FILE_CONTENT"
  // becomes "fileContent".
  const struct {
    std::string name, converted;
  } cases[] = {
      {"", ""},
      {"___", "___"},
      {"file_content", "fileContent"},
      {"FILE_CONTENT", "fileContent"},
      {"File_Content", "fileContent"},
      {"file__content", "fileContent"},
      {"_file_content", "_fileContent"},
      {"__a_b__", "__aB__"},
      {"url_", "url_"},
      {"TYPE", "TYPE"},
      {"fileContent", "fileContent"},
      {"a_b_c", "aBC"},
      {"one_2two", "one2two"},
      // Only ASCII letters change case; other bytes are kept.
      {"\xC3\x89t\xC3\x89_\xC3\xA9t\xC3\xA9_X", "\xC3\x89t\xC3\x89\xC3\xA9t\xC3\xA9X"},
      {"IST_istanbul", "istIstanbul"},
  };
  for (const auto& c : cases) EXPECT_EQ(convertFromSnakeCase(c.name), c.converted) << c.name;
}

TEST(DecodeJob, DecodesTheThreeStrings) {
  const struct {
    std::string message;
    PDFPrinterJob job;
  } cases[] = {
      {R"({"type":"A4","url":"doc.pdf","fileContent":"JVBERi0="})", {"A4", "doc.pdf", "JVBERi0="}},
      {R"({"type":"A4","url":"doc.pdf","file_content":"JVBERi0="})", {"A4", "doc.pdf", "JVBERi0="}},
      {R"({"FILE_CONTENT":"x","url":"u","type":"t","copies":2,"extra":{"a":[1,null,true]}})",
       {"t", "u", "x"}},
      {R"({"type":"","url":"","fileContent":""})", {"", "", ""}},
      // Numbers beyond the double and 64-bit ranges are still JSON.
      {R"({"big":[1e400,-1e400,123456789012345678901234567890],"type":"t","url":"u","fileContent":"f"})",
       {"t", "u", "f"}},
      {" \n\t{ \"type\" : \"a\\/b\\\"c\\\\\" , "
       "\"url\":\"\\u00e9\\u20AC\\ud83d\\ude00\\n\\t\\b\\f\\r\","
       "\"fileContent\":\"\\u0000\"}\r\n",
       {"a/b\"c\\", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n\t\b\f\r", std::string(1, '\0')}},
      {R"({"type":" Receipt ","url":"caf\u0065\u0301","fileContent":"\u00E9"})",
       {" Receipt ", "cafe\xCC\x81", "\xC3\xA9"}},
      {"{\"type\":\"\xE2\x82\xAC\",\"url\":\"/x\",\"fileContent\":\"+/=\"}",
       {"\xE2\x82\xAC", "/x", "+/="}},
  };
  for (const auto& c : cases) {
    const auto job = decodeJob(c.message);
    // Ends the test on a refusal, as the next line reads through the optional.
    ASSERT_TRUE(job) << c.message;
    EXPECT_EQ(*job, c.job) << c.message;
  }
}

TEST(DecodeJob, RefusesWhatIsNotAJob) {
  // The three valid members without their braces. A case built on this fragment is complete as a
  // job, so its refusal must come from what surrounds or follows the members, such as the second
  // brace in "}}" or the bad literal in "x":tru. The last case balances its brackets and is
  // refused for an unused member nested 2000 levels deep.
  const std::string job = R"("type":"t","url":"u","fileContent":"f")";
  const std::string cases[] = {
      "",
      "   \n\t ",
      "[]",
      "null",
      "\"text\"",
      "5",
      "true",
      "not json",
      "{" + job,
      "{" + job + "}}",
      "{" + job + "} x",
      "{" + job + "}{}",
      "{" + job + ",}",
      // Key conversion: "Type" stays "Type" and fills nothing.
      R"({"Type":"t","url":"u","fileContent":"f"})",
      R"({"_type":"t","url":"u","fileContent":"f"})",
      // Missing or wrong kind of field.
      R"({"url":"u","fileContent":"f"})",
      R"({"type":"t","fileContent":"f"})",
      R"({"type":"t","url":"u"})",
      R"({"type":5,"url":"u","fileContent":"f"})",
      R"({"type":"t","url":null,"fileContent":"f"})",
      R"({"type":"t","url":"u","fileContent":true})",
      R"({"type":"t","url":"u","fileContent":["f"]})",
      R"({"type":"t","url":"u","fileContent":{"a":"f"}})",
      // Invalid anywhere in the text, also in members that are not used.
      "{" + job + ",\"x\":\"\xFF\"}",
      "{" + job + ",\"\xC3\":1}",
      "{" + job + ",\"x\":tru}",
      "{" + job + ",\"x\":nul}",
      "{" + job + ",\"x\":01}",
      "{" + job + ",\"x\":1.}",
      "{" + job + ",\"x\":-}",
      "{" + job + ",\"x\":[1,]}",
      "{" + job + ",\"x\":[1 2]}",
      "{" + job + ",\"x\":{\"a\" 1}}",
      "{" + job + ",\"x\":\"\\x\"}",
      "{" + job + ",\"x\":\"\\ud800\"}",
      "{" + job + ",\"x\\q\":1}",
      "{" + job + ",\"x\":\"a\tb\"}",
      "{" + job + ",\"x\":'a'}",
      "{\"type\":\"t\\u12\",\"url\":\"u\",\"fileContent\":\"f\"}",
      "{\"type\":\"\\udc00\",\"url\":\"u\",\"fileContent\":\"f\"}",
      "{\"type\":\"t\",\"url\":\"u\",\"fileContent\":\"\xED\xA0\x80\"}",
      std::string(2000, '[') + std::string(2000, ']'),
      "{\"x\":" + std::string(2000, '[') + std::string(2000, ']') + "," + job + "}",
  };
  for (const auto& message : cases) EXPECT_FALSE(decodeJob(message)) << message;
}

// Every well-formed extra member is accepted, and a malformed one refused, as a conforming
// JSON reader decides.
TEST(DecodeJob, AgreesWithAReferenceReaderOnExtraMembers) {
  // Well-formed and malformed values are mixed without marking which is which; the reference
  // reader decides that below.
  const std::string extras[] = {
      "1",
      "-0",
      "123456789012345678901234567890",
      "0.5e-3",
      "-1E+2",
      "[]",
      "{}",
      "[[[]]]",
      "{\"\":{}}",
      "\"\\u0041\"",
      "\"\xF0\x9F\x98\x80\"",
      "1.5.2",
      "+1",
      ".5",
      "0x10",
      "[,]",
      "{,}",
      "\"\x7F\"",
      "TRUE",
      "[null,false]",
      "\"\\/\"",
      "{\"a\":1,\"a\":2}",
  };
  for (const auto& extra : extras) {
    const std::string message = R"({"x":)" + extra + R"(,"type":"t","url":"u","fileContent":"f"})";
    // The three strings are in each message, so only the extra member can tip the result. With
    // 1.5.2 the reference rejects the text and decodeJob must return nothing; with a repeated key
    // inside the extra object both must accept.
    EXPECT_EQ(decodeJob(message).has_value(), nlohmann::json::accept(message)) << message;
  }
}

TEST(DecodeJob, PaddedVariantReadsOnlyTheGivenBytes) {
  const std::string message = R"({"type":"t","url":"u","fileContent":"f"})";
  // The view ends at message.size(), but the buffer goes on with a brace and other text. Were
  // those bytes taken as input, the job would be refused like the "}}" case above. The kJobPadding
  // bytes after them are filled with x, so the result must not depend on what the padding holds.
  std::string buffer = message + "} garbage" + std::string(kJobPadding, 'x');
  const auto job = decodeJobPadded(std::string_view(buffer.data(), message.size()));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->fileContent, "f");
}

TEST(DecodeJob, ContentWithoutEscapesCanStayInTheMessage) {
  const std::string plain = R"({"type":"t","url":"u","fileContent":"JVBERi0x"})";
  const std::string escaped = R"({"type":"t","url":"u","fileContent":"JVBER\/i0x"})";
  for (const std::string& message : {plain, escaped}) {
    std::string buffer = message + std::string(kJobPadding, 'x');
    std::optional<ContentRange> range;
    // Passing a range lets the decoder leave the content in the message; it is filled only if the
    // raw bytes there are already the decoded text.
    const auto job = decodeJobPadded(std::string_view(buffer.data(), message.size()), &range);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->type, "t");
    if (message == plain) {
      ASSERT_TRUE(range);
      // The offset counts from the start of the message and excludes the opening quote: here the
      // content starts at 37 and has size 8.
      EXPECT_EQ(message.substr(range->offset, range->size), "JVBERi0x");
      EXPECT_TRUE(job->fileContent.empty());
    } else {
      // Escapes need unescaping: the text is copied as before.
      EXPECT_FALSE(range);
      // The escaped slash takes two bytes in the message and one in the result, so no range of the
      // message could stand for it.
      EXPECT_EQ(job->fileContent, "JVBER/i0x");
    }
  }
}

TEST(DecodeJob, DecodesALargeFileContent) {
  std::string content(3 << 20, 'A');
  // One byte that differs from the rest of the 3 MiB, so that content shifted around this position
  // would not compare equal.
  content[12345] = '/';
  const std::string message = R"({"type":"t","url":"u","fileContent":")" + content + "\"}";
  const auto job = decodeJob(message);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->fileContent, content);
  // A small message after a large one on the same thread.
  EXPECT_TRUE(decodeJob(R"({"type":"t","url":"u","fileContent":"f"})"));
}

// The shortcut for plain jobs takes only what the general decoder reads the same way, and
// leaves everything else to it.
TEST(DecodeJob, PlainJobsDecodeAsTheGeneralDecoderDoes) {
  const struct {
    std::string message;
    // Whether decodePlainJob takes the message itself. False says nothing about validity: the
    // general decoder accepts some of those rows and refuses others.
    bool plain;
  } cases[] = {
      {R"({"type":"t","url":"u","fileContent":"JVBERi0x"})", true},
      {" \r\n\t{ \"url\" : \"u\" ,\"fileContent\":\"f\",\"type\":\"t\" } \n", true},
      {R"({"type":"a","type":"b","url":"","fileContent":"","note":"x"})", true},
      {R"({"type":"t","url":"u","fileContent":"f","x":"~ !#$%&'()*+,-./:;<=>?@[]^`{|}"})", true},
      // Long strings are scanned 16 bytes at a time: what stops a scan lies past the first 16.
      {R"({"type":"t","url":"https://shop.example/orders/2026/12/receipt-000123.pdf","fileContent":"JVBERi0xLjcKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFI+Pg=="})",
       true},
      // Left to the general decoder, which accepts them.
      {"{\"type\":\"t\",\"url\":\"https://shop.example/caf\xC3\xA9/"
       "receipt.pdf\",\"fileContent\":\"f\"}",
       false},
      {R"({"type":"t","url":"u","fileContent":"JVBERi0xLjcKJcfsj6IKNSAwIG9i\/ago8PC9MZW5ndGg="})",
       false},
      {R"({"type":"t","url":"u","file_content":"f"})", false},
      {R"({"type":"t","url":"u","fileContent":"f","copies":2})", false},
      {R"({"type":"t\/","url":"u","fileContent":"f"})", false},
      {"{\"type\":\"\xE2\x82\xAC\",\"url\":\"u\",\"fileContent\":\"f\"}", false},
      {"{\"type\":\"\x7F\",\"url\":\"u\",\"fileContent\":\"f\"}", false},
      // Left to the general decoder, which refuses them.
      {R"({"type":"t","url":"u"})", false},
      {R"({"type":"t","url":"u","fileContent":"f"} x)", false},
      {R"({"type":"t","url":"u","fileContent":"f",})", false},
      {"{\"type\":\"a\tb\",\"url\":\"u\",\"fileContent\":\"f\"}", false},
      {"{\"type\":\"t\",\"url\":\"u\",\"fileContent\":\"JVBERi0xLjcKJcfsj6IKNSAw\nIG9i\"}", false},
      {"{\"type\":\"t\",\"url\":\"u\",\"fileContent\":\"f\"", false},
      {"{\"type\":\"t\"\f,\"url\":\"u\",\"fileContent\":\"f\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::optional<ContentRange> plainRange, generalRange;
    const auto plain = decodePlainJob(c.message, &plainRange);
    EXPECT_EQ(plain.has_value(), c.plain);
    // The general decoder gets a copy with kJobPadding bytes behind the message, while
    // decodePlainJob above is given the message as it is.
    std::string buffer = c.message + std::string(kJobPadding, ' ');
    const auto general =
        decodeJobGeneral(std::string_view(buffer.data(), c.message.size()), &generalRange);
    // Holds for every row, refused ones included, where both sides are empty. No range is asked
    // for here, so the content itself is compared as part of the job.
    EXPECT_EQ(decodeJob(c.message),
              decodeJobGeneral(std::string_view(buffer.data(), c.message.size())));
    // Rows left to the general decoder have no plain result to compare.
    if (!plain) continue;
    ASSERT_TRUE(general);
    EXPECT_EQ(*plain, *general);
    // With the content left in the message, equal jobs alone would not prove equal content; the
    // offsets and sizes must match too. An empty fileContent still needs a range, of size 0.
    ASSERT_TRUE(plainRange && generalRange);
    EXPECT_EQ(plainRange->offset, generalRange->offset);
    EXPECT_EQ(plainRange->size, generalRange->size);
  }
}

TEST(EncodeResponse, WritesCompactEscapedJson) {
  const struct {
    std::int64_t status;
    std::string message, text;
  } cases[] = {
      {0, "Success", R"({"status":0,"message":"Success"})"},
      {1, "Could not decode request", R"({"status":1,"message":"Could not decode request"})"},
      {1, "No matched printer: a/b", R"({"status":1,"message":"No matched printer: a\/b"})"},
      {1, "No matched printer: ", R"({"status":1,"message":"No matched printer: "})"},
      {1, "say \"hi\" \\", R"({"status":1,"message":"say \"hi\" \\"})"},
      {1, "\b\f\n\r\t", R"({"status":1,"message":"\b\f\n\r\t"})"},
      {1, std::string("\x00\x01\x1F\x7F", 4),
       R"({"status":1,"message":"\u0000\u0001\u001f)"
       "\x7F\"}"},
      {1, "Quittung \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "{\"status\":1,\"message\":\"Quittung \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}"},
      {-9223372036854775807 - 1, "", R"({"status":-9223372036854775808,"message":""})"},
  };
  for (const auto& c : cases) {
    const std::string text = encodeResponse(c.status, c.message);
    EXPECT_EQ(text, c.text);
    // The comparison above fixes the exact bytes; parsing them shows that the escapes lead back to
    // the original message.
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed.at("status").get<std::int64_t>(), c.status);
    EXPECT_EQ(parsed.at("message").get<std::string>(), c.message);
  }
  EXPECT_EQ(encodeResponse(0, "Success").size(), 32u);
}

TEST(EncodeResponse, FallsBackWhenTheMessageIsNotUtf8) {
  // Four ways to break UTF-8: a byte that cannot occur, a sequence cut short, an encoded surrogate
  // and an overlong slash.
  for (const std::string message : {"\xFF", "abc\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
    // The fixed text replaces the whole reply, so the valid prefix is dropped too and only the
    // status remains. Its keys have no quotes, hence the comparison as text without parsing.
    EXPECT_EQ(encodeResponse(1, "No matched printer: " + message), R"({status:1,message:"ERROR"})");
  }
}

}  // namespace
}  // namespace printagent

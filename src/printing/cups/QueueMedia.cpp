// SPDX-License-Identifier: Apache-2.0
#include "printing/cups/QueueMedia.h"
#include "printing/cups/CupsDefaultMedia.h"

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace printagent {
namespace {

constexpr int kConnectTimeoutMs = 5000;

struct Connection {
  http_t* http = nullptr;
  cups_dest_t* dest = nullptr;
  cups_dinfo_t* info = nullptr;

  ~Connection() {
    if (info != nullptr) cupsFreeDestInfo(info);
    if (dest != nullptr) cupsFreeDests(1, dest);
    if (http != nullptr) httpClose(http);
  }
};

// The media keyword without a variant suffix ("na_index-4x6_4x6in_borderless" ->
// "na_index-4x6_4x6in").
std::string baseKeyword(std::string_view keyword) {
  for (std::string_view suffix : {"_borderless", ".Borderless", ".FullBleed"}) {
    if (keyword.ends_with(suffix)) keyword.remove_suffix(suffix.size());
  }
  return std::string(keyword);
}

// The size as the queue gives it; with `nominal`, a size within a millimetre of a standard one
// takes that one's lengths, which read better in the fields than the queue's rounding of them
// (A4 as 209.9 x 297.04 mm).
QueueMedia::Size sizeFrom(Connection& c, cups_size_t& size, bool nominal) {
  QueueMedia::Size result;
  result.width = size.width / 100.0;
  result.height = size.length / 100.0;
  result.top = size.top / 100.0;
  result.right = size.right / 100.0;
  result.bottom = size.bottom / 100.0;
  result.left = size.left / 100.0;
  const pwg_media_t* standard = pwgMediaForPWG(baseKeyword(size.media).c_str());
  if (nominal && standard != nullptr && std::abs(standard->width - size.width) <= 100 &&
      std::abs(standard->length - size.length) <= 100) {
    result.width = standard->width / 100.0;
    result.height = standard->length / 100.0;
  }
  if (standard != nullptr && standard->ppd != nullptr) {
    result.name = standard->ppd;
  } else if (const char* text =
                 cupsLocalizeDestMedia(c.http, c.dest, c.info, CUPS_MEDIA_FLAGS_DEFAULT, &size)) {
    result.name = text;
  } else {
    result.name = size.media;
  }
  return result;
}

}  // namespace

std::optional<QueueMedia> QueueMedia::query(const std::string& name) {
  if (name.empty()) return std::nullopt;
  Connection c;
  c.http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                        kConnectTimeoutMs, nullptr);
  if (c.http == nullptr) return std::nullopt;
  c.dest = cupsGetNamedDest(c.http, name.c_str(), nullptr);
  if (c.dest == nullptr) return std::nullopt;
  c.info = cupsCopyDestInfo(c.http, c.dest);
  if (c.info == nullptr) return std::nullopt;

  QueueMedia media;
  const int count = cupsGetDestMediaCount(c.http, c.dest, c.info, CUPS_MEDIA_FLAGS_DEFAULT);
  std::vector<std::string> seen;
  for (int i = 0; i < count; ++i) {
    cups_size_t size{};
    if (!cupsGetDestMediaByIndex(c.http, c.dest, c.info, i, CUPS_MEDIA_FLAGS_DEFAULT, &size)) {
      continue;
    }
    const std::string keyword = baseKeyword(size.media);
    // Ranges of custom sizes, not sizes.
    if (keyword.starts_with("custom_") || size.width <= 0 || size.length <= 0) continue;
    if (std::find(seen.begin(), seen.end(), keyword) != seen.end()) continue;
    seen.push_back(keyword);
    media.sizes.push_back(sizeFrom(c, size, true));
  }

  // As the print settings start, with the lengths they take, not the nominal ones.
  cups_size_t size{};
  if (cupsDefaultMedia(c.http, c.dest, c.info, size)) media.defaultSize = sizeFrom(c, size, false);
  return media;
}

}  // namespace printagent

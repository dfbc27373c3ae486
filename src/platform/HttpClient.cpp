// SPDX-License-Identifier: Apache-2.0
#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace printagent {

namespace {

// Runs one blocking libcurl request per call, for GET and POST alike. perform() sets up a fresh
// handle and passes a Transfer on its own stack to both callbacks: writeBody() collects the body
// up to the limit, and progress() polls for cancellation. Either callback can abort the transfer,
// and the caller then gets nothing instead of a partial body.
struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool tooLarge = false;
  const std::function<bool()>* cancelled = nullptr;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // A body of exactly the limit is accepted: with a limit of 10 and 8 bytes held, a chunk of 2 is
  // appended and a chunk of 3 fails the transfer.
  if (transfer->body.size() + length > transfer->limit) {
    transfer->tooLarge = true;
    return 0;  // makes curl fail the transfer
  }
  transfer->body.append(data, length);
  return length;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<Transfer*>(user);
  // An empty function means the request cannot be cancelled; a nonzero return makes curl abort.
  return (*transfer->cancelled && (*transfer->cancelled)()) ? 1 : 0;
}

void initialiseCurl() {
  // Requests may start on several threads at once, so the global set-up runs exactly once, before
  // the first handle is made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<HttpResponse> perform(const std::string& url, const std::vector<std::string>* headers,
                                    const std::string* postBody,
                                    const HttpClient::Options& options) {
  initialiseCurl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::nullopt;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(nullptr,
                                                                         &curl_slist_free_all);
  if (headers != nullptr) {
    for (const auto& header : *headers) {
      curl_slist* extended = curl_slist_append(headerList.get(), header.c_str());
      // On failure the list built so far still belongs to headerList, which frees it.
      if (extended == nullptr) return std::nullopt;
      // Appending to a non-empty list returns the same head, so reset() without this release would
      // free the list still in use.
      headerList.release();
      headerList.reset(extended);
    }
  }
  Transfer transfer;
  transfer.limit = options.maxBodySize;
  transfer.cancelled = &options.cancelled;

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, options.protocols.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for its time-outs, which is unsuitable in a process with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  // Curl leaves progress reporting off by default, and progress() would then not be called.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  if (headerList) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  if (postBody != nullptr) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // Curl keeps this pointer without copying, so the body must outlive the transfer; the explicit
    // size below lets it contain zero bytes.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, postBody->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(postBody->size()));
  }
  // An HTTP error status such as 404 still counts as a finished exchange and is returned with its
  // body.
  if (curl_easy_perform(handle) != CURLE_OK || transfer.tooLarge) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{status, std::move(transfer.body)};
}

}  // namespace

std::optional<HttpResponse> HttpClient::get(const std::string& url, const Options& options) {
  return perform(url, nullptr, nullptr, options);
}

std::optional<HttpResponse> HttpClient::post(const std::string& url,
                                             const std::vector<std::string>& headers,
                                             const std::string& body, const Options& options) {
  return perform(url, &headers, &body, options);
}

}  // namespace printagent

#pragma once

#include <cstdint>
#include <string>

namespace printagent {

/// The reply to one print job: status 0 when the print was scheduled, 1 when the job was
/// refused, and a message for people.
struct WebSocketPrinterResponse {
  std::int64_t status = 0;
  std::string message;
  friend bool operator==(const WebSocketPrinterResponse&,
                         const WebSocketPrinterResponse&) = default;
};

}  // namespace printagent

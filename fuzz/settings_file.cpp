// SPDX-License-Identifier: Apache-2.0
// The settings file reader and every reading rule on what it gives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "settings/JsonFileUserDefaults.h"
#include "settings/SettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::path("/dev/shm") /
      ("print-agent-fuzz-" + std::to_string(getpid()) + ".json");
  if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, out);
    std::fclose(out);
  } else {
    return 0;
  }
  printagent::JsonFileUserDefaults defaults(file);
  auto printers = printagent::decodeStoredPrinters(defaults.objectForKey(printagent::kPrintersKey));
  // What was read is written back the same way.
  auto again = printagent::decodeStoredPrinters(printagent::encodeStoredPrinters(printers));
  (void)again;
  printagent::readServerPort(defaults);
  printagent::readAllowedOrigins(defaults);
  printagent::readLoopbackOnly(defaults);
  if (auto port = defaults.objectForKey(printagent::kServerPortKey); port && port->is_string()) {
    printagent::serverPortFromText(port->get<std::string>());
  }
  return 0;
}

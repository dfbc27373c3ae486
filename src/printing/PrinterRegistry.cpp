// SPDX-License-Identifier: Apache-2.0
#include "printing/PrinterRegistry.h"

#include <mutex>
#include <utility>

#include "platform/CanonicalText.h"
#include "settings/SettingsStore.h"
#include "settings/UserDefaults.h"

namespace printagent {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<const PrinterMap> printers = std::make_shared<const PrinterMap>();
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

PrinterMap loadPrinterRegistry(const UserDefaults& defaults) {
  PrinterMap printers;
  const std::int64_t maxPages = readMaxPages(defaults);
  for (SettingsPrinter& stored : decodeStoredPrinters(defaults.objectForKey(kPrintersKey))) {
    std::shared_ptr<PDFPrinter> printer = PDFPrinter::create(stored.name);
    if (!printer) continue;
    printer->paperSize = stored.paperSize;
    printer->margins = stored.margins;
    printer->orientation = stored.orientation.value_or(PaperOrientation::portrait);
    printer->maxPages = maxPages;
    printer->raw = stored.raw;
    printers.emplace(canonicalText(stored.type), std::move(printer));
  }
  return printers;
}

void installPrinterRegistry(PrinterMap printers) {
  auto replacement = std::make_shared<const PrinterMap>(std::move(printers));
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.printers.swap(replacement);
  }
  // `replacement` now holds the previous map, released here outside the lock.
}

std::shared_ptr<const PrinterMap> currentPrinterRegistry() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.printers;
}

std::shared_ptr<const PDFPrinter> lookUpPrinter(std::string_view type) {
  const std::string key = canonicalText(type);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.printers->find(key);
  if (found == r.printers->end()) return nullptr;
  return found->second;
}

}  // namespace printagent

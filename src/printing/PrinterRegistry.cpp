// SPDX-License-Identifier: Apache-2.0
#include "printing/PrinterRegistry.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "platform/CanonicalText.h"
#include "printing/cups/CupsPrinter.h"
#include "settings/SettingsStore.h"
#include "settings/UserDefaults.h"

namespace printagent {
namespace {

using Clock = std::chrono::steady_clock;

// How often a missing system printer may be asked for: a page sending many jobs for its type
// costs the printing system a few requests a second, not one per job.
constexpr auto kMissingRetryInterval = std::chrono::milliseconds(200);

struct Missing {
  MissingPrinter printer;
  Clock::time_point asked;
};

struct Registry {
  std::mutex mutex;  // guards the members; never held while the printing system is asked
  std::shared_ptr<const PrinterMap> printers = std::make_shared<const PrinterMap>();
  std::unordered_map<std::string, Missing> missing;
  std::uint64_t generation = 0;  // counts installs
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// The printer for a stored entry, or nullptr while its system printer is not listed.
std::shared_ptr<PDFPrinter> makePrinter(const SettingsPrinter& stored, std::int64_t maxPages) {
  std::shared_ptr<PDFPrinter> printer = PDFPrinter::create(stored.name);
  if (!printer) return nullptr;
  printer->paperSize = stored.paperSize;
  printer->margins = stored.margins;
  printer->orientation = stored.orientation.value_or(PaperOrientation::portrait);
  printer->maxPages = maxPages;
  printer->raw = stored.raw;
  printer->raster = stored.raw ? stored.raster : std::nullopt;
  return printer;
}

// Asks again for a missing type's system printer when it is due; on success it joins the map.
std::shared_ptr<const PDFPrinter> resolveMissing(const std::string& key) {
  Registry& r = registry();
  MissingPrinter wanted;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(r.mutex);
    const auto found = r.missing.find(key);
    if (found == r.missing.end()) return nullptr;
    const Clock::time_point now = Clock::now();
    if (now - found->second.asked < kMissingRetryInterval) return nullptr;
    found->second.asked = now;
    wanted = found->second.printer;
    generation = r.generation;
  }
  std::shared_ptr<const PDFPrinter> printer = makePrinter(wanted.stored, wanted.maxPages);
  if (!printer) return nullptr;
  std::shared_ptr<const PrinterMap> previous;  // released after the lock
  std::lock_guard lock(r.mutex);
  if (r.generation != generation) return nullptr;  // the settings changed meanwhile
  if (r.missing.erase(key) == 0) {
    const auto found = r.printers->find(key);  // another thread was first
    return found == r.printers->end() ? nullptr : found->second;
  }
  auto grown = std::make_shared<PrinterMap>(*r.printers);
  grown->emplace(key, printer);
  previous = std::exchange(r.printers, std::move(grown));
  return printer;
}

}  // namespace

PrinterMap loadPrinterRegistry(const UserDefaults& defaults, std::vector<MissingPrinter>* missing) {
  PrinterMap printers;
  const std::int64_t maxPages = readMaxPages(defaults);
  // One request for the server's printers instead of one per configured type.
  CupsPrinter::ListedNames listed;
  for (SettingsPrinter& stored : decodeStoredPrinters(defaults.objectForKey(kPrintersKey))) {
    std::string key = canonicalText(stored.type);
    if (std::shared_ptr<PDFPrinter> printer = makePrinter(stored, maxPages)) {
      printers.emplace(std::move(key), std::move(printer));
    } else if (missing) {
      missing->push_back(MissingPrinter{std::move(key), std::move(stored), maxPages});
    }
  }
  return printers;
}

void installPrinterRegistry(PrinterMap printers, std::vector<MissingPrinter> missing) {
  auto replacement = std::make_shared<const PrinterMap>(std::move(printers));
  std::unordered_map<std::string, Missing> missingTypes;
  for (MissingPrinter& printer : missing) {
    std::string key = printer.type;
    missingTypes.emplace(std::move(key), Missing{std::move(printer), Clock::time_point{}});
  }
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    r.printers.swap(replacement);
    r.missing.swap(missingTypes);
    ++r.generation;
  }
  // `replacement` now holds the previous map, released here outside the lock.
}

void reloadPrinterRegistry(const UserDefaults& defaults) {
  std::vector<MissingPrinter> missing;
  PrinterMap printers = loadPrinterRegistry(defaults, &missing);
  installPrinterRegistry(std::move(printers), std::move(missing));
}

std::vector<std::pair<std::string, std::string>> missingPrinterTypes() {
  std::vector<std::pair<std::string, std::string>> types;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [key, entry] : r.missing) types.emplace_back(key, entry.printer.stored.name);
  }
  std::sort(types.begin(), types.end());
  return types;
}

std::shared_ptr<const PrinterMap> currentPrinterRegistry() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.printers;
}

std::shared_ptr<const PDFPrinter> lookUpPrinter(std::string_view type) {
  const std::string key = canonicalText(type);
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    auto found = r.printers->find(key);
    if (found != r.printers->end()) return found->second;
    if (r.missing.empty()) return nullptr;
  }
  return resolveMissing(key);
}

}  // namespace printagent

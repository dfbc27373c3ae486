// SPDX-License-Identifier: Apache-2.0
#include "printing/PrinterProtocol.h"

#include <mutex>
#include <utility>

#include "printing/cups/CupsPrinter.h"

namespace printagent {
namespace {

// Holds the process-wide printer factory, set to CUPS on first use unless a test has installed its
// own.
struct FactorySlot {
  std::once_flag once;
  PrinterFactory factory;
};

FactorySlot& slot() {
  static FactorySlot instance;
  return instance;
}

}  // namespace

const PrinterFactory& printerFactory() {
  FactorySlot& s = slot();
  std::call_once(s.once, [&s] { s.factory = &CupsPrinter::create; });
  return s.factory;
}

void setPrinterFactoryForTesting(PrinterFactory factory) {
  FactorySlot& s = slot();
  // Uses up the once flag, so a later printerFactory() call does not overwrite the substitute with
  // CUPS.
  std::call_once(s.once, [] {});
  s.factory = std::move(factory);
}

}  // namespace printagent

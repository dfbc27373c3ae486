// SPDX-License-Identifier: Apache-2.0
#include "printing/PrintInfoProtocol.h"

#include <mutex>
#include <utility>

#include "printing/cups/CupsPrintInfo.h"

namespace printagent {
namespace {

// Holds the process-wide print-settings factory, installed as CUPS on first use unless a
// substitute came first.
struct FactorySlot {
  std::once_flag once;
  PrintInfoFactory factory;
};

FactorySlot& slot() {
  static FactorySlot instance;
  return instance;
}

}  // namespace

const PrintInfoFactory& printInfoFactory() {
  FactorySlot& s = slot();
  std::call_once(s.once, [&s] { s.factory = &CupsPrintInfo::create; });
  return s.factory;
}

void setPrintInfoFactoryForTesting(PrintInfoFactory factory) {
  FactorySlot& s = slot();
  // Uses up the flag with an empty call, so a later printInfoFactory() does not overwrite the
  // substitute with the CUPS factory.
  std::call_once(s.once, [] {});
  s.factory = std::move(factory);
}

}  // namespace printagent

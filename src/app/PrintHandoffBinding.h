// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "server/endpoints/PrintHandoff.h"

namespace printagent {

class MainQueue;

/// The print hand-off of the server runs: a job's type is looked up in the printer registry,
/// and a match becomes work that runs dispatchPrint on `mainQueue` with the printer found and
/// holds the job's reservation of `budget` (the agent's one, shared by its server runs).
PrintHandoff bindPrintHandoff(MainQueue& mainQueue, std::shared_ptr<PrintBudget> budget);

}  // namespace printagent

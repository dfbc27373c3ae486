// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "viewmodels/SettingsActions.h"

namespace printagent {

/// Fills the members of `actions` that ask the printing system (CUPS) about configured printers:
/// their paper sizes, their readiness, and their test page, printed through the same dispatch
/// as a web page's job. Each call blocks while CUPS answers. Main thread.
void addPrintingServices(SettingsActions& actions);

}  // namespace printagent

#pragma once

#include <string>
#include <vector>

namespace printagent {

/// The names of the printers the CUPS server lists, in its order (instances left out); empty
/// when the server cannot be reached. Blocks until the server answers.
std::vector<std::string> systemPrinterNames();

}  // namespace printagent

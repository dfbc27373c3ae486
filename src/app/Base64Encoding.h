#pragma once

#include <string>
#include <string_view>

namespace printagent {

/// RFC 4648 standard-alphabet Base64 with "=" padding and no line breaks: the form the agent
/// accepts as a job's fileContent.
std::string encodeBase64(std::string_view bytes);

}  // namespace printagent

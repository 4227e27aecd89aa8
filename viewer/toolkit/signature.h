#pragma once
// Signal and slot signature texts, such as "progressChanged(ulong, ulong, const String&)".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// The canonical form of a signature text: blanks only between two words
// ("unsigned long", "const String&", "Node*"), none elsewhere, "(void)" as "()".
// Nothing when the text is not "name(type, ...)".
std::optional<std::string> NormalizeSignature(std::string_view text);

// The argument types of a normalised signature, in order.
std::vector<std::string> SignatureArguments(const std::string& normalized);

}  // namespace toolkit

#include "builder/message_file.h"

#include <climits>

namespace {
// "<digits>=" at the start of the line: the id (saturated at INT32_MAX) and
// the position after "=".
bool OpensMessage(const std::string& line, int32_t* id, size_t* textStart) {
  size_t i = 0;
  long long value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    value = value * 10 + (line[i] - '0');
    if (value > INT32_MAX) value = INT32_MAX;
    ++i;
  }
  if (i == 0 || i >= line.size() || line[i] != '=') return false;
  *id = (int32_t)value;
  *textStart = i + 1;
  return true;
}
}  // namespace

std::vector<ParsedMessage> ParseMessageText(const char* text, size_t length) {
  std::vector<ParsedMessage> messages;
  ParsedMessage open;
  bool isOpen = false;
  auto close = [&] {
    if (isOpen) messages.push_back(std::move(open));
    open = ParsedMessage();
    isOpen = false;
  };

  size_t pos = 0;
  // One trailing line feed ends the last line rather than adding an empty one.
  if (length > 0 && text[length - 1] == '\n') --length;
  while (pos <= length) {
    size_t end = pos;
    while (end < length && text[end] != '\n') ++end;
    std::string line(text + pos, end - pos);
    pos = end + 1;
    // Files written on Windows end their lines in CR LF; the CR is not text.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    int32_t id = 0;
    size_t textStart = 0;
    if (OpensMessage(line, &id, &textStart)) {
      close();
      open.id = id;
      open.text = line.substr(textStart);
      isOpen = true;
    } else if (line.empty() || line[0] == ';') {
      close();
    } else if (isOpen) {
      open.text += '\n';
      open.text += line;
    }
    // A text line with no message open is dropped.
  }
  close();
  return messages;
}

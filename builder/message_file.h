// The product message file "_messages_.$$$": announcements that the client
// shows once per product. Pure text handling, free of Win32 calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ParsedMessage {
  int32_t id = 0;
  std::string text;  // narrow (ANSI) text, lines joined by "\n"
};

// Reads the message file's text. A line "<digits>=text" opens a message (its
// id, its first line); an empty line or a line starting with ";" closes it;
// other lines are appended after a line feed, or dropped when no message is
// open. Messages come out in file order, several may share an id. A message
// still open at the end of the text is kept: files that end without an empty
// line would otherwise lose their last message silently.
std::vector<ParsedMessage> ParseMessageText(const char* text, size_t length);

// How the Log tab cuts the texts it is given into lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/log_view.h"

namespace {
using Lines = std::vector<std::wstring>;

// Each CR or LF ends a line and runs of breaks add no empty lines, but a break at the very start
// yields one empty line and a trailing break adds none.
TEST(LogViewTest, TextsAreCutAtEveryLineBreakWithoutEmptyLinesBetween) {
  struct Case {
    const wchar_t* text;
    Lines lines;
  } cases[] = {
      {L"", {}},
      {L"one", {L"one"}},
      {L"one\n", {L"one"}},
      {L"one\r\ntwo\r\n", {L"one", L"two"}},
      {L"one\n\n\rtwo", {L"one", L"two"}},
      {L"\r\nafter a break", {L"", L"after a break"}},
      {L"\n", {L""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitLogText(c.text), c.lines) << std::string(c.text, c.text + wcslen(c.text));
  // A null text gives no lines at all.
  EXPECT_TRUE(SplitLogText(nullptr).empty());
}
}  // namespace

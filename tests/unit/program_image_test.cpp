// The check a downloaded program passes before it may replace this one.
#include "update/program_image.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/files.h"

namespace {
std::string FileBytes(const std::wstring& path) {
  std::string bytes;
  ReadWholeFile(path.c_str(), bytes);
  return bytes;
}

std::wstring OwnFolder() {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring path = module;
  return path.substr(0, path.rfind(L'\\') + 1);
}

// This test program stands for a whole program of this processor; a plug-in
// of the same build for a library.
TEST(ProgramImage, OnlyAWholeProgramForThisProcessorPasses) {
  wchar_t module[MAX_PATH];
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  const std::string program = FileBytes(module);
  ASSERT_GT(program.size(), 100000u);
  const std::string library = FileBytes(OwnFolder() + L"plugins\\api_00.w5p");
  ASSERT_FALSE(library.empty());
  std::string otherMachine = program;
  // Machine field of the file header, right after "PE\0\0".
  DWORD nt = *reinterpret_cast<const DWORD*>(otherMachine.data() + 0x3c);
  otherMachine[nt + 4] ^= 0x01;
  const struct {
    const char* name;
    std::string image;
    bool whole;
  } cases[] = {
      {"whole", program, true},
      {"with bytes appended", program + std::string(1000, 'x'), true},
      {"one byte short", program.substr(0, program.size() - 1), false},
      {"half", program.substr(0, program.size() / 2), false},
      {"headers only", program.substr(0, 1024), false},
      {"empty", std::string(), false},
      {"a page of text", "<html><body>Not found</body></html>", false},
      {"another processor", otherMachine, false},
      {"a library", library, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWholeProgramForThisMachine(c.image), c.whole) << c.name;
}
}  // namespace

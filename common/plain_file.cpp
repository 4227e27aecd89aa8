#include "common/plain_file.h"

#include "common/handles.h"

namespace {
bool IsPlain(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) &&
         !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         info.nNumberOfLinks <= 1;
}
}  // namespace

HANDLE CreatePlainFile(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* attributes) {
  // Opened as it is (OPEN_ALWAYS, not CREATE_ALWAYS), so that nothing is
  // emptied before it is known to be a plain file of its own.
  FileHandle file(CreateFileW(path, access | GENERIC_WRITE, share, attributes, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return INVALID_HANDLE_VALUE;
  if (!IsPlain(file.get())) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
  }
  if (!SetEndOfFile(file.get())) return INVALID_HANDLE_VALUE;
  return file.release();
}

bool IsPlainFile(const wchar_t* path) {
  FileHandle file(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
  return file && IsPlain(file.get());
}

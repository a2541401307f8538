// Stands in for Windows PowerShell in the toast tests: writes the program it ran as, its command line
// and the three toast variables to <PLIVEK_TOAST_RECORD_DIR>\<pid>.txt as UTF-16, each field as its
// length in characters, a newline, and the text, so that line breaks in the data survive.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring variable(const wchar_t* name, bool* present) {
  wchar_t buffer[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
  *present = length > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  return std::wstring(buffer, length);
}

void field(std::wstring& out, const std::wstring& name, const std::wstring& value) {
  out += name + L" " + std::to_wstring(value.size()) + L"\n" + value + L"\n";
}

}  // namespace

int wmain() {
  bool present = false;
  const std::wstring dir = variable(L"PLIVEK_TOAST_RECORD_DIR", &present);
  if (!present) {
    return 2;
  }
  wchar_t self[MAX_PATH];
  const DWORD self_length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring out;
  field(out, L"program", std::wstring(self, self_length));
  field(out, L"command_line", ::GetCommandLineW());
  for (const wchar_t* name : {L"PLIVEK_TOAST_TITLE", L"PLIVEK_TOAST_MESSAGE", L"PLIVEK_TOAST_APP_ID"}) {
    const std::wstring value = variable(name, &present);
    field(out, name, present ? value : L"<unset>");
  }
  const std::wstring path = dir + L"\\" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
  // Written under a temporary name first, so that a reader never sees half a record.
  const std::wstring partial = path + L".part";
  FILE* file = ::_wfopen(partial.c_str(), L"wb");
  if (file == nullptr) {
    return 3;
  }
  std::fwrite(out.data(), sizeof(wchar_t), out.size(), file);
  std::fclose(file);
  return ::MoveFileW(partial.c_str(), path.c_str()) ? 0 : 4;
}

// A vendor's exe installer of our own, for the installer tool tests under Wine.
//
// Install: copies itself into the folder as tool.exe (the program) and unins.exe (its uninstaller),
// and writes the Uninstall entry below HKCU (DisplayName, DisplayVersion, InstallLocation,
// UninstallString, QuietUninstallString). Where both go comes from the environment, because a
// guided run gets no arguments:
//   PLIVEK_TEST_INSTALL_DIR  the program's folder
//   PLIVEK_TEST_INSTALL_KEY  the Uninstall entry's path below HKEY_CURRENT_USER
//   PLIVEK_TEST_WIZARD       for a run without /S: "finish" installs, anything else closes the
//                            wizard without installing; either way the exit code is 0
// Arguments of a silent run: /S, then optionally /code=N (the exit code, default 0) and /wait=N
// (seconds to wait before installing, to outlast the launcher's time limit).
//
// Uninstall: unins.exe /uninstall [/S] [/code=N] [/keep] deletes tool.exe and the Uninstall entry
// (unless /keep) and exits with the code. It finds both through a note it left in its own folder.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD size = ::GetEnvironmentVariableW(name, buffer, 4096);
  return size == 0 || size >= 4096 ? std::wstring() : std::wstring(buffer, size);
}

std::wstring own_path() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD size = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  return std::wstring(buffer, size);
}

std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

bool set_text(HKEY key, const wchar_t* name, const std::wstring& text) {
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

int install(const std::wstring& dir, const std::wstring& key_path) {
  if (dir.empty() || key_path.empty()) {
    return 1603;
  }
  ::CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring self = own_path();
  std::wstring tool = dir + L"\\tool.exe";
  std::wstring unins = dir + L"\\unins.exe";
  if (!::CopyFileW(self.c_str(), tool.c_str(), FALSE) || !::CopyFileW(self.c_str(), unins.c_str(), FALSE)) {
    return 1603;
  }
  {
    std::wofstream note(std::filesystem::path(dir + L"\\uninstall.key"));
    note << key_path;
  }
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return 1603;
  }
  bool ok = set_text(key, L"DisplayName", L"Plivek Test Vendor App") && set_text(key, L"DisplayVersion", L"1.0.0.7") &&
            set_text(key, L"InstallLocation", dir) &&
            set_text(key, L"UninstallString", L"\"" + unins + L"\" /uninstall") &&
            set_text(key, L"QuietUninstallString", L"\"" + unins + L"\" /uninstall /S");
  ::RegCloseKey(key);
  return ok ? 0 : 1603;
}

int uninstall(bool keep) {
  std::wstring dir = folder_of(own_path());
  std::wstring key_path;
  {
    std::wifstream note(std::filesystem::path(dir + L"\\uninstall.key"));
    std::getline(note, key_path);
  }
  if (keep) {
    return 0;
  }
  ::DeleteFileW((dir + L"\\tool.exe").c_str());
  ::DeleteFileW((dir + L"\\uninstall.key").c_str());
  if (!key_path.empty()) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, key_path.c_str());
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  bool silent = false;
  bool uninstalling = false;
  bool keep = false;
  int code = 0;
  int wait_seconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"/S") {
      silent = true;
    } else if (arg == L"/uninstall") {
      uninstalling = true;
    } else if (arg == L"/keep") {
      keep = true;
    } else if (arg.rfind(L"/code=", 0) == 0) {
      code = std::stoi(arg.substr(6));
    } else if (arg.rfind(L"/wait=", 0) == 0) {
      wait_seconds = std::stoi(arg.substr(6));
    }
  }
  if (uninstalling) {
    int result = uninstall(keep);
    return code != 0 ? code : result;
  }
  if (!silent) {
    return env(L"PLIVEK_TEST_WIZARD") == L"finish"
               ? install(env(L"PLIVEK_TEST_INSTALL_DIR"), env(L"PLIVEK_TEST_INSTALL_KEY"))
               : 0;
  }
  ::Sleep(static_cast<DWORD>(wait_seconds) * 1000);
  // A cancel or a fatal error installs nothing; any other code is a finished install.
  if (code == 1602 || code == 1603) {
    return code;
  }
  int result = install(env(L"PLIVEK_TEST_INSTALL_DIR"), env(L"PLIVEK_TEST_INSTALL_KEY"));
  return result != 0 ? result : code;
}

// A stand-in for a tool or an installer in tests: it reports what it was given and exits as told.
//
// Instructions come from the environment, so that the arguments stay exactly what the test passes:
//   PLIVEK_PROBE_OUT       file to write the report to (written whole under a temporary name first)
//   PLIVEK_PROBE_EXIT      exit code (default 0)
//   PLIVEK_PROBE_SLEEP_MS  how long to wait after the report is written (default 0)
//   PLIVEK_PROBE_CHILD_OUT when set, first start a copy of the probe, without arguments, that
//                          reports to this file instead (and starts no copy of its own)
// Report lines: "pid <id>", "child <id>" (when a copy was started), "cwd <folder>", "raw <command
// line>" (Windows only), then "arg <text>"
// for every argument after the program name, all UTF-8. On Linux also "fd <n>" for every open file
// descriptor above 2 that the probe did not open itself.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

std::filesystem::path from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string to_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
std::string narrow(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}
std::string env(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value ? narrow(value) : std::string();
}
#else
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
#endif

// Starts a copy of this program with PLIVEK_PROBE_OUT set to `out`; its pid, or 0 when it failed.
unsigned long start_copy(const std::string& out) {
#ifdef _WIN32
  int size = ::MultiByteToWideChar(CP_UTF8, 0, out.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? static_cast<size_t>(size) : 1, L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, out.c_str(), -1, wide.data(), size);
  ::SetEnvironmentVariableW(L"PLIVEK_PROBE_OUT", wide.c_str());
  ::SetEnvironmentVariableW(L"PLIVEK_PROBE_CHILD_OUT", nullptr);
  wchar_t self[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return 0;
  }
  std::wstring command = L"\"" + std::wstring(self, length) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return 0;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
#else
  ::setenv("PLIVEK_PROBE_OUT", out.c_str(), 1);
  ::unsetenv("PLIVEK_PROBE_CHILD_OUT");
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  pid_t pid = 0;
  return ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0 ? static_cast<unsigned long>(pid) : 0;
#endif
}

int probe(const std::vector<std::string>& args, const std::string& raw) {
#ifdef _WIN32
  std::string out = env(L"PLIVEK_PROBE_OUT");
  std::string exit_text = env(L"PLIVEK_PROBE_EXIT");
  std::string sleep_text = env(L"PLIVEK_PROBE_SLEEP_MS");
  unsigned long pid = ::GetCurrentProcessId();
#else
  std::string out = env("PLIVEK_PROBE_OUT");
  std::string exit_text = env("PLIVEK_PROBE_EXIT");
  std::string sleep_text = env("PLIVEK_PROBE_SLEEP_MS");
  long pid = static_cast<long>(::getpid());
#endif
#ifdef _WIN32
  std::string child_out = env(L"PLIVEK_PROBE_CHILD_OUT");
#else
  std::string child_out = env("PLIVEK_PROBE_CHILD_OUT");
#endif
  std::vector<std::string> fds;
#ifndef _WIN32
  // Listed before the report is opened; the listing's own descriptor is left out.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name.find_first_not_of("0123456789") == std::string::npos && std::stoi(name) > 2 && std::stoi(name) != own) {
        fds.push_back(name);
      }
    }
    ::closedir(dir);
  }
#endif
  unsigned long child = child_out.empty() ? 0 : start_copy(child_out);
  if (!out.empty()) {
    auto target = from_utf8(out);
    auto temporary = target;
    temporary += ".part";
    {
      std::ofstream file(temporary, std::ios::binary);
      file << "pid " << pid << "\n";
      if (child != 0) {
        file << "child " << child << "\n";
      }
      file << "cwd " << to_utf8(std::filesystem::current_path()) << "\n";
      if (!raw.empty()) {
        file << "raw " << raw << "\n";
      }
      for (const auto& fd : fds) {
        file << "fd " << fd << "\n";
      }
      for (const auto& arg : args) {
        file << "arg " << arg << "\n";
      }
    }
    std::filesystem::rename(temporary, target);
  }
  if (!sleep_text.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(sleep_text)));
  }
  return exit_text.empty() ? 0 : static_cast<int>(std::stoll(exit_text));
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(narrow(argv[i]));
  }
  return probe(args, narrow(::GetCommandLineW()));
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return probe(args, {});
}
#endif

/*
 * Starts a program with CreateProcessW, giving it inheritable file handles as its standard
 * streams, and waits for it up to the limit. The output lands in files in a temporary folder,
 * which are read back after the test's own handles are closed. Failing to open a file or to start
 * the program raises an exception.
 */
#include <windows.h>

#include <stdexcept>

#include "base/text.h"
#include "launcher/launch_args.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"
#include "support/run_program.h"
#include "support/test_support.h"

namespace plivek::test {

namespace {

// The handle is made inheritable, since CreateProcessW passes on only such handles. The sharing
// flags matter too: without them, reading the file back would fail while a process left running
// still holds it.
platform::win32::UniqueHandle open_for_child(const std::filesystem::path& file, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = ::CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open " + path_utf8(file) + ": " + platform::win32::error_text(::GetLastError()));
  }
  return platform::win32::UniqueHandle(handle);
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       std::chrono::seconds limit) {
  TempDir dir;
  auto out_file = dir / "out.txt";
  auto err_file = dir / "err.txt";
  // Windows takes one command line, not an argument array, so each part is quoted separately; the
  // program comes first, as its argv[0].
  std::string command = launch_args::quote_argument(path_utf8(program));
  for (const auto& arg : args) {
    command += " " + launch_args::quote_argument(arg);
  }
  // CreateProcessW may write into its command line buffer, so it needs this modifiable string.
  std::wstring wide = platform::win32::widen(command);
  ProgramRun run;
  {
    // These handles live only in this block, so they are closed before the files are read below.
    auto input = open_for_child(L"NUL", GENERIC_READ, OPEN_EXISTING);
    auto output = open_for_child(out_file, GENERIC_WRITE, CREATE_ALWAYS);
    auto error = open_for_child(err_file, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = error.get();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), wide.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
      throw std::runtime_error("cannot start " + path_utf8(program) + ": " +
                               platform::win32::error_text(::GetLastError()));
    }
    platform::win32::UniqueHandle process(info.hProcess);
    platform::win32::UniqueHandle thread(info.hThread);
    auto millis = static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
    // On timeout exit_code stays -1. TerminateProcess only begins the ending, hence the second,
    // bounded wait before the output is read.
    if (::WaitForSingleObject(process.get(), millis) == WAIT_OBJECT_0) {
      DWORD code = 0;
      ::GetExitCodeProcess(process.get(), &code);
      // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
      run.exit_code = static_cast<int>(code);
    } else {
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), 10000);
    }
  }
  run.out = read_file(out_file);
  run.err = read_file(err_file);
  return run;
}

}  // namespace plivek::test

// What the console of a Windows user shows: the text the command line writes, non-ASCII included,
// on a real console screen buffer (Wine's), and the same text as UTF-8 bytes in a file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "cli/console.h"
#include "platform/console.h"
#include "support/test_support.h"

namespace plivek::cli {
namespace {

const char* const TEXT = "Gr\u00fc\u00dfe \u2014 se\u00f1or \u0416\n";
const wchar_t* const SHOWN = L"Gr\u00fc\u00dfe \u2014 se\u00f1or \u0416";

// Standard output pointed elsewhere for one test.
class StandardOutput {
 public:
  explicit StandardOutput(HANDLE handle) : _previous(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, handle);
  }
  ~StandardOutput() { ::SetStdHandle(STD_OUTPUT_HANDLE, _previous); }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

 private:
  HANDLE _previous;
};

TEST(CliConsoleWin32, NonAsciiTextOnAConsoleAndInAFile) {
  // A console of the test's own: Wine refuses AllocConsole to a process that is still attached to
  // the one it was started with (a pseudo console when run from a pipe).
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
  HANDLE screen = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(screen, INVALID_HANDLE_VALUE);
  platform::prepare_console();
  {
    StandardOutput redirected(screen);
    ASSERT_TRUE(platform::is_terminal(platform::StandardStream::output));
    Console console(false, false);
    console.print(TEXT);
  }
  std::wstring cells(64, L' ');
  DWORD read = 0;
  ASSERT_TRUE(
      ::ReadConsoleOutputCharacterW(screen, cells.data(), static_cast<DWORD>(cells.size()), COORD{0, 0}, &read));
  cells.resize(read);
  std::wstring expected = SHOWN;
  EXPECT_EQ(cells.substr(0, expected.size()), expected) << "the console shows what was written";
  ::CloseHandle(screen);

  test::TempDir dir;
  auto file_path = dir / "out.txt";
  HANDLE file = ::CreateFileW(file_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    StandardOutput redirected(file);
    ASSERT_FALSE(platform::is_terminal(platform::StandardStream::output));
    Console console(false, false);
    console.print(TEXT);
  }
  ::CloseHandle(file);
  EXPECT_EQ(test::read_file(file_path), TEXT) << "a file gets the UTF-8 bytes";
}

}  // namespace
}  // namespace plivek::cli

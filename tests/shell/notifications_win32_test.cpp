// The toast sender with a recorder in PowerShell's place: the exact command line and data it gets.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/windows_command_line.h"
#include "launcher/notifications.h"
#include "platform/environment.h"
#include "platform/shell/win32/powershell_toast.h"
#include "platform/win32/wide.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using platform::win32::narrow;
using platform::win32::widen;
using namespace std::chrono_literals;

// Checks what the toast sender hands to the program it starts, by giving it a recorder and reading
// back the files that recorder writes. ToastRecords makes a folder, announces it in an environment
// variable and parses the files found there; a test creates it before the toast is sent and then
// waits for the records it expects. The tests compare the command line with a fixed one and look
// for the toast's texts in named variables, so text that leaked into the script would show. The
// environment variable is process-wide, so two ToastRecords must not be alive at once.
fs::path recorder() { return platform::program_dir() / PLIVEK_TOAST_RECORDER_NAME; }

class ToastRecords {
 public:
  ToastRecords() {
    // The process id keeps parallel runs apart and the counter keeps the instances of one run
    // apart: process 1234 gets plivek-toasts-1234-0, then plivek-toasts-1234-1.
    _dir = fs::temp_directory_path() /
           ("plivek-toasts-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(_count++));
    // An earlier process may have had the same id, and its leftover files would count as records
    // of this test.
    fs::remove_all(_dir);
    fs::create_directories(_dir);
    ::SetEnvironmentVariableW(L"PLIVEK_TOAST_RECORD_DIR", _dir.wstring().c_str());
  }
  ~ToastRecords() {
    ::SetEnvironmentVariableW(L"PLIVEK_TOAST_RECORD_DIR", nullptr);
    // The overload with an error code does not throw on a failed delete; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(_dir, ignored);
  }

  using Record = std::map<std::string, std::string>;
  // The records written so far, once there are `count` of them or after 30 s (under Wine on a
  // loaded two-core machine, one of two toasts sent at once had still written nothing after 10 s).
  std::vector<Record> wait_for(std::size_t count) {
    std::vector<Record> records;
    // 600 rounds of 50 ms make the 30 s. Each round reads the folder afresh, and a count of 0
    // returns after the first read without sleeping.
    for (int i = 0; i < 600; ++i) {
      records = read();
      if (records.size() >= count) break;
      std::this_thread::sleep_for(50ms);
    }
    return records;
  }

 private:
  std::vector<Record> read() {
    std::vector<Record> records;
    for (const auto& entry : fs::directory_iterator(_dir)) {
      if (entry.path().extension() != ".txt") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      const std::string raw = bytes.str();
      // The file holds UTF-16, two bytes to a character, which is what wchar_t is on Windows.
      std::wstring text(raw.size() / 2, L'\0');
      std::memcpy(text.data(), raw.data(), text.size() * 2);
      Record record;
      std::size_t at = 0;
      // Each entry is a name, a blank, a length, a newline, the value and one closing character.
      // The length lets a value contain blanks and newlines itself. In "A 3", newline, "abc", the
      // blank is at 1 and the newline at 3, so the value starts at 4 and the next entry at 3 + 1 +
      // 3 + 1 = 8.
      while (at < text.size()) {
        const std::size_t blank = text.find(L' ', at);
        const std::size_t newline = text.find(L'\n', blank);
        const std::wstring name = text.substr(at, blank - at);
        const std::size_t length = std::stoul(text.substr(blank + 1, newline - blank - 1));
        record[narrow(name)] = narrow(text.substr(newline + 1, length));
        at = newline + 1 + length + 1;
      }
      records.push_back(record);
    }
    return records;
  }

  static inline int _count = 0;
  fs::path _dir;
};

TEST(PowerShellToast, PowerShellIsTakenFromTheSystemFolderOnly) {
  wchar_t system[MAX_PATH];
  // The returned length leaves out the terminator, and 0 means failure.
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(platform::win32::system_powershell_path(),
            fs::path(std::wstring(system, length)) / "WindowsPowerShell" / "v1.0" / "powershell.exe");

  // A powershell.exe planted in the working folder and on PATH is never started.
  ToastRecords records;
  const fs::path planted = fs::temp_directory_path() / ("plivek-planted-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(planted);
  fs::copy_file(recorder(), planted / "powershell.exe", fs::copy_options::overwrite_existing);
  const fs::path previous_dir = fs::current_path();
  const auto previous_path = platform::get_env("PATH");
  fs::current_path(planted);
  // The planted folder goes in front, so a search along PATH would meet its powershell.exe first.
  platform::set_env("PATH", planted.string() + ";" + previous_path.value_or(""));
  platform::make_os_notifier()->show({"Plivek Launcher", "Tool is ready!", "PlivekLauncher"});
  // Windows does not delete a folder that is a process's current one, so the old folder must be
  // back before the cleanup below.
  fs::current_path(previous_dir);
  platform::set_env("PATH", previous_path.value_or(""));
  std::this_thread::sleep_for(500ms);  // time enough for a started recorder to write
  EXPECT_TRUE(records.wait_for(0).empty());
  std::error_code ignored;
  fs::remove_all(planted, ignored);
}

TEST(PowerShellToast, HostileTextsReachTheScriptAsDataOnly) {
  // Among these are quotes, subexpressions, backticks, command separators, markup and line breaks,
  // each of which would change a script it was pasted into. One literal is written in two pieces
  // because a hex escape swallows every hex digit after it, and the "e" that follows is one.
  const std::string cases[] = {
      "O'Brien's Tool",
      "\xE2\x80\x9CQuoted\xE2\x80\x9D \xE2\x80\x98tool\xE2\x80\x99",
      "Cost $5; Remove-Item C:\\ -Recurse",
      "$(Start-Process calc)",
      "`whoami` and `$env:USERNAME`",
      "two\r\nlines\nand a third",
      "<b>bold</b> & &amp; \"double\" quotes",
      "%PATH% ^& | > nul",
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xF0\x9F\x98\x80",
      "",
  };
  auto notifier = platform::win32::make_powershell_notifier(recorder());
  // Built once, outside the loop: the arguments must be the same whatever the text is.
  const std::vector<std::string> expected_args = {narrow(recorder().wstring()), "-NoProfile", "-NonInteractive",
                                                  "-Command", narrow(platform::win32::toast_script())};
  for (const auto& text : cases) {
    // A new folder for each text, so the one record found belongs to this toast.
    ToastRecords records;
    notifier->show({text, "Message: " + text, "PlivekLauncher.Dev"});
    const auto got = records.wait_for(1);
    ASSERT_EQ(got.size(), 1u) << text;
    const auto& record = got[0];
    // Splitting the line back into arguments checks the quoting too, as the script has to come out
    // as a single argument.
    EXPECT_EQ(split_windows_command_line(record.at("command_line")), expected_args) << text;
    // at() throws for a name the record lacks, so a variable that was not recorded fails the test.
    EXPECT_EQ(record.at("PLIVEK_TOAST_TITLE"), text);
    EXPECT_EQ(record.at("PLIVEK_TOAST_MESSAGE"), "Message: " + text);
    EXPECT_EQ(record.at("PLIVEK_TOAST_APP_ID"), "PlivekLauncher.Dev");
  }
}

TEST(PowerShellToast, ScriptBuildsTheToastFromTextNodesOfTheVariables) {
  const std::string script = narrow(platform::win32::toast_script());
  // PowerShell does not parse the value of a variable again, and a text node takes it as
  // characters, not as markup.
  for (const char* part :
       {"ToastText02", "CreateTextNode($env:PLIVEK_TOAST_TITLE)", "CreateTextNode($env:PLIVEK_TOAST_MESSAGE)",
        "CreateToastNotifier($env:PLIVEK_TOAST_APP_ID)"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
}

TEST(PowerShellToast, TwoToastsAtOnceBothStartAndAMissingProgramRaisesNothing) {
  ToastRecords records;
  // The sender's threads are detached; the notifier outlives them as the process's own does.
  static const auto notifier = platform::win32::make_powershell_notifier(recorder());
  NotificationManager manager(*notifier);
  manager.send_toast("First", "one", "PlivekLauncher");
  manager.send_toast("Second", "two", "PlivekLauncher");
  const auto got = records.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  std::vector<std::string> titles = {got[0].at("PLIVEK_TOAST_TITLE"), got[1].at("PLIVEK_TOAST_TITLE")};
  // The two senders run side by side, so either record may be read first.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"First", "Second"}));

  auto missing = platform::win32::make_powershell_notifier("C:\\nonexistent\\powershell.exe");
  EXPECT_NO_THROW(missing->show({"Plivek Launcher", "Tool is ready!", "PlivekLauncher"}));
}

}  // namespace
}  // namespace plivek

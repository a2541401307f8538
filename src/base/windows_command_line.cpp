/*
 * Splits a Windows command line into arguments and writes arguments back into one. The splitter
 * walks the line once: the program name has simpler rules of its own, and the rest is driven by
 * two counters, for open quotes and for backslashes just read. Quoting is the reverse step, and
 * the full command line is built on it.
 */
#include "base/windows_command_line.h"

#include "base/text.h"

namespace plivek {

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> split_windows_command_line(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();

  std::string program;
  if (i < n && line[i] == '"') {
    for (++i; i < n;) {
      char c = line[i++];
      if (c == '"') {
        break;
      }
      program += c;
    }
  } else {
    while (i < n && !is_blank(line[i])) {
      program += line[i++];
    }
  }
  // Pushed even when empty, so the list has at least one element; an empty line gives one empty
  // string.
  args.push_back(std::move(program));
  while (i < n && is_blank(line[i])) {
    ++i;
  }
  if (i == n) {
    return args;
  }

  // `quotes` counts the quotes of the current run modulo 3: 1 means inside a quoted run, and a third
  // consecutive quote is the literal one.
  std::string arg;
  int quotes = 0;
  size_t backslashes = 0;
  while (i < n) {
    char c = line[i];
    if (is_blank(c) && quotes == 0) {
      args.push_back(std::move(arg));
      arg.clear();
      backslashes = 0;
      while (i < n && is_blank(line[i])) {
        ++i;
      }
      if (i == n) {
        return args;
      }
    } else if (c == '\\') {
      arg += c;
      ++backslashes;
      ++i;
    } else if (c == '"') {
      // The backslashes are already in arg, so half of them, rounded up, are taken back. Of three,
      // two go, one stays and the quote is added as text; of two, one goes and the quote counts.
      arg.resize(arg.size() - (backslashes + 1) / 2);
      if (backslashes % 2 == 0) {
        ++quotes;
      } else {
        arg += '"';
      }
      backslashes = 0;
      for (++i; i < n && line[i] == '"'; ++i) {
        if (++quotes == 3) {
          arg += '"';
          quotes = 0;
        }
      }
      // Opened and closed again, so blanks separate arguments once more.
      if (quotes == 2) {
        quotes = 0;
      }
    } else {
      arg += c;
      backslashes = 0;
      ++i;
    }
  }
  args.push_back(std::move(arg));
  return args;
}

std::string quote_windows_argument(std::string_view arg) {
  bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quoted) {
    out += '"';
  }
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      // Held back until the next character shows whether they stand before a quote.
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote escape each other, and one more escapes the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes would escape the closing quote.
  out.append(quoted ? backslashes * 2 : backslashes, '\\');
  if (quoted) {
    out += '"';
  }
  return out;
}

std::string windows_command_line(std::string_view program, std::string_view parameters) {
  std::string line = quote_windows_argument(program);
  std::string params = trim(parameters);
  if (!params.empty()) {
    line += ' ';
    line += params;
  }
  return line;
}

}  // namespace plivek

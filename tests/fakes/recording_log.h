// A Log that keeps its records in memory, for tests that check what was logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "launcher/logger.h"

namespace plivek::test {

class RecordingLog : public Log {
 public:
  struct Record {
    LogLevel level;
    std::string message;
  };
  void write(LogLevel level, std::string_view message) override {
    std::lock_guard lock(_lock);
    _records.push_back({level, std::string(message)});
  }
  std::vector<Record> records() const {
    std::lock_guard lock(_lock);
    return _records;
  }
  // Every message, one per line, for substring checks.
  std::string text() const {
    std::string out;
    for (const auto& r : records()) {
      out += r.message + "\n";
    }
    return out;
  }

 private:
  mutable std::mutex _lock;
  std::vector<Record> _records;
};

}  // namespace plivek::test

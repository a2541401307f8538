// A ProcessRunner that starts nothing: it records each request and answers with scripted results
// (the last one repeats; with none scripted, exit code 0).
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/runner.h"

namespace plivek::test {

class FakeRunner : public platform::ProcessRunner {
 public:
  void answer(platform::RunResult result) {
    std::lock_guard lock(_lock);
    _answers.push_back(std::move(result));
  }
  platform::RunResult run_and_wait(const platform::RunRequest& request) override {
    std::lock_guard lock(_lock);
    _requests.push_back(request);
    if (_answers.empty()) {
      return platform::RunResult::exited(0);
    }
    platform::RunResult result = _answers.front();
    if (_answers.size() > 1) {
      _answers.pop_front();
    }
    return result;
  }
  std::vector<platform::RunRequest> requests() const {
    std::lock_guard lock(_lock);
    return _requests;
  }

 private:
  mutable std::mutex _lock;
  std::deque<platform::RunResult> _answers;
  std::vector<platform::RunRequest> _requests;
};

}  // namespace plivek::test

// The single-instance guard across real processes: this test process is the running launcher and
// instance_probe, a program of its own, is the later start (named pipes under Wine, sockets on Linux).
#include "launcher/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "base/windows_command_line.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/local_channel.h"
#include "platform/runner.h"
#include "platform/session.h"

namespace plivek {
namespace {

using namespace std::chrono_literals;

// The process id keeps test programs that run at the same time apart, and the counter keeps the
// tests within one program apart, so a guard here never meets the channel of another test.
std::string unique_id() {
  static std::atomic<int> counter{0};
  return "PlivekGuardTest_" + std::to_string(platform::process_id()) + "_" + std::to_string(counter++);
}

// Runs the probe to its end and gives its exit code (-1 when it could not be run or did not end).
int run_probe(const std::vector<std::string>& args) {
  // Each argument is quoted by itself before joining; otherwise "two words" would reach the probe
  // as two arguments and an empty one would vanish.
  std::vector<std::string> quoted;
  for (const auto& arg : args) {
    quoted.push_back(quote_windows_argument(arg));
  }
  auto probe = path_utf8(platform::program_dir() / PLIVEK_INSTANCE_PROBE_NAME);
  auto result = platform::os_process_runner().run_and_wait({probe, join(quoted, " "), std::nullopt, false, 60.0, true});
  // A missing exit code becomes -1, which equals none of the codes the tests expect, so a probe
  // that failed to run can't pass for a result.
  return result.code ? static_cast<int>(*result.code) : -1;
}

constexpr int HANDED_OVER = 0;
constexpr int BECAME_PRIMARY = 10;

// Wake requests as the running launcher's handler sees them.
class Received {
 public:
  // Stores a copy of each request's arguments under the lock and wakes wait_for, because the guard
  // may call the handler on another thread while the test sleeps there.
  SingleInstance::Handler handler() {
    return [this](const WakeRequest& request) {
      std::lock_guard guard(_lock);
      _requests.push_back(request.argv);
      _changed.notify_all();
    };
  }
  // The requests once there are `count`, or what there is after a few seconds.
  std::vector<std::vector<std::string>> wait_for(std::size_t count) {
    std::unique_lock guard(_lock);
    // The condition is checked before sleeping, so requests that came in earlier count at once.
    // With >= a surplus request is returned as well, and the callers' comparison of the whole list
    // then fails.
    _changed.wait_for(guard, 10s, [&] { return _requests.size() >= count; });
    return _requests;
  }

 private:
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<std::vector<std::string>> _requests;
};

TEST(SingleInstance, AddressAndKeyFollowUserAndSessionButNotLetterCase) {
  // The name holds the first 12 hex digits of the hash of the lower-case user name, so "Alice"
  // must give the hash of "alice".
  std::string hash = platform::sha256_hex("alice").substr(0, 12);
  EXPECT_EQ(SingleInstance::channel_name("PlivekLauncher", "Alice", "1"), "PlivekLauncher_" + hash + "_s1");
  EXPECT_EQ(SingleInstance::channel_name("PlivekLauncher", "ALICE", "1"),
            SingleInstance::channel_name("PlivekLauncher", "alice", "1"));
  EXPECT_NE(SingleInstance::channel_name("PlivekLauncher", "alice", "2"),
            SingleInstance::channel_name("PlivekLauncher", "alice", "1"));
  EXPECT_NE(SingleInstance::channel_name("PlivekLauncher", "bob", "1"),
            SingleInstance::channel_name("PlivekLauncher", "alice", "1"));

  // The key depends on the instance id and the user but takes no session, unlike the channel name.
  std::string key = SingleInstance::derive_key("PlivekLauncher", "Alice");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key, SingleInstance::derive_key("PlivekLauncher", "aLICE"));
  EXPECT_NE(key, SingleInstance::derive_key("PlivekLauncher_Dev", "alice"));
  EXPECT_NE(key, SingleInstance::derive_key("PlivekLauncher", "bob"));
}

TEST(SingleInstance, ASecondStartHandsOverItsArgumentsAndEnds) {
  auto id = unique_id();
  SingleInstance guard(id);
  ASSERT_TRUE(guard.acquire());
  ASSERT_TRUE(guard.has_listener());
  Received received;
  guard.serve(received.handler());

  // The space and the empty last argument show that the list arrives with its boundaries intact,
  // not as one joined text.
  EXPECT_EQ(run_probe({"start", id, "--minimized", "two words", ""}), HANDED_OVER);
  EXPECT_EQ(run_probe({"start", id}), HANDED_OVER);
  auto requests = received.wait_for(2);
  // Must stop the test when a request is missing, since the next lines index both entries.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (std::vector<std::string>{"--minimized", "two words", ""}));
  // A start without arguments still wakes the running launcher, with an empty list.
  EXPECT_EQ(requests[1], std::vector<std::string>{});
}

TEST(SingleInstance, AStartWhileTheFirstHasNotBegunServingIsWokenOnceItDoes) {
  auto id = unique_id();
  SingleInstance guard(id);
  ASSERT_TRUE(guard.acquire());
  // Runs on its own thread because run_probe blocks until the probe ends, while this thread still
  // has to call serve.
  auto later = std::async(std::launch::async, [&] { return run_probe({"start", id, "late"}); });
  // Gives the probe time to reach the guard before serve is called. On a slow machine it may come
  // later; the test then still passes but covers less.
  std::this_thread::sleep_for(1500ms);
  Received received;
  guard.serve(received.handler());
  EXPECT_EQ(later.get(), HANDED_OVER);
  EXPECT_EQ(received.wait_for(1), (std::vector<std::vector<std::string>>{{"late"}}));
}

// However long the first start takes to set its handler: a later start is answered at once, not
// after giving up and running beside it, and its request waits for the handler.
TEST(SingleInstance, AStartBeforeTheHandlerIsSetIsAnsweredAtOnceAndKeptForTheHandler) {
  auto id = unique_id();
  SingleInstance guard(id);
  ASSERT_TRUE(guard.acquire());
  auto first = std::async(std::launch::async, [&] { return run_probe({"start", id, "one"}); });
  // Well before a start that gets no answer gives up (three attempts of several seconds each).
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "the later start was left waiting";
  EXPECT_EQ(first.get(), HANDED_OVER);
  EXPECT_EQ(run_probe({"start", id, "two", "--minimized"}), HANDED_OVER);

  Received received;
  guard.serve(received.handler());
  EXPECT_EQ(run_probe({"start", id, "three"}), HANDED_OVER);
  // The two requests kept from before serve come first and in their order of arrival, followed by
  // the one sent afterwards.
  EXPECT_EQ(received.wait_for(3), (std::vector<std::vector<std::string>>{{"one"}, {"two", "--minimized"}, {"three"}}));
}

// A well-formed request, so only the missing handshake can be the reason to drop it. Were it
// accepted, "stranger" would turn up in the handler's list at the end of the test.
constexpr const char* WAKE = R"({"cmd":"wakeup","argv":["stranger"]})";

// What a stranger does on the channel; each gets no reply, and the guard goes on serving.
struct Stranger {
  const char* what;
  // A plain function pointer, so the lambdas can't capture; the instance id they need for the key
  // is handed in.
  void (*act)(platform::ChannelConnection& connection, const std::string& app_id);
};

// Reads past whatever else the guard sends, such as a challenge the stranger left unread, and
// accepts anything but the JSON text "ok". A ChannelError ends the wait; the limit of four
// messages keeps the loop finite.
void expect_no_reply(platform::ChannelConnection& connection) {
  for (int i = 0; i < 4; ++i) {
    try {
      EXPECT_NE(connection.receive(3s, SingleInstance::MAX_MESSAGE), "\"ok\"");
    } catch (const platform::ChannelError&) {
      return;
    }
  }
}

TEST(SingleInstance, StrangersGetNoReplyAndTheGuardKeepsServing) {
  // Those without the key carry on after the handshake as if they had passed it.
  const Stranger strangers[] = {
      {"sends a wake request without the handshake",
       [](platform::ChannelConnection& c, const std::string&) { c.send(WAKE, 2s); }},
      {"answers the challenge with noise",
       [](platform::ChannelConnection& c, const std::string&) {
         // Takes the challenge off the channel first, so that the noise stands where the answer
         // belongs.
         c.receive(5s, 64);
         c.send(platform::random_bytes(64), 2s);
         c.send(WAKE, 2s);
       }},
      {"answers under the key of another instance id",
       [](platform::ChannelConnection& c, const std::string& app_id) {
         // A failed handshake may throw here. Catching it lets the stranger send its wake request
         // all the same, which is the point of the case.
         try {
           SingleInstance::authenticate_as_client(c, SingleInstance::derive_key(app_id + "_other", "someone"));
         } catch (const std::exception&) {
         }
         c.send(WAKE, 2s);
       }},
      {"says nothing at all", [](platform::ChannelConnection&, const std::string&) {}},
      {"passes the handshake but sends no wake request",
       [](platform::ChannelConnection& c, const std::string& app_id) {
         // Uses the real key for this id and user, so the handshake passes and only the command
         // "quit" is wrong.
         SingleInstance::authenticate_as_client(c, SingleInstance::derive_key(app_id, platform::current_user_name()));
         c.send(R"({"cmd":"quit","argv":[]})", 2s);
       }},
      {"passes the handshake and sends broken JSON",
       [](platform::ChannelConnection& c, const std::string& app_id) {
         SingleInstance::authenticate_as_client(c, SingleInstance::derive_key(app_id, platform::current_user_name()));
         // 50000 opening brackets that are never closed: the text is invalid and also nested very
         // deeply, which the parser has to survive.
         c.send(std::string(50000, '[') + "\"wakeup\"", 2s);
       }},
      {"passes the handshake and sends a message larger than allowed",
       [](platform::ChannelConnection& c, const std::string& app_id) {
         SingleInstance::authenticate_as_client(c, SingleInstance::derive_key(app_id, platform::current_user_name()));
         // The argument alone fills MAX_MESSAGE, so the JSON around it takes the message over the
         // limit. Apart from its size it is a valid wake request.
         c.send(R"({"cmd":"wakeup","argv":[")" + std::string(SingleInstance::MAX_MESSAGE, 'a') + "\"]}", 2s);
       }},
  };
  auto id = unique_id();
  SingleInstance guard(id);
  ASSERT_TRUE(guard.acquire());
  Received received;
  guard.serve(received.handler());
  // One guard meets the strangers one after another, so harm done by one would show in the next or
  // in the real start below.
  for (const auto& stranger : strangers) {
    SCOPED_TRACE(stranger.what);
    auto connection = platform::connect_local_channel(guard.address(), 5s);
    try {
      stranger.act(*connection, id);
    } catch (const std::exception&) {
      // The guard may hang up on the stranger half way through.
    }
    expect_no_reply(*connection);
  }
  EXPECT_EQ(run_probe({"start", id, "real"}), HANDED_OVER);
  // The list must hold "real" alone, which also shows that no stranger's request reached the
  // handler before it.
  EXPECT_EQ(received.wait_for(1), (std::vector<std::vector<std::string>>{{"real"}}));
}

TEST(SingleInstance, AStartRightAfterCloseBecomesPrimary) {
  auto id = unique_id();
  {
    SingleInstance guard(id);
    ASSERT_TRUE(guard.acquire());
    Received received;
    guard.serve(received.handler());
    guard.close();
    EXPECT_FALSE(guard.has_listener());
    // The guard object still exists here, so it is close, not the destructor, that frees the
    // channel.
    EXPECT_EQ(run_probe({"start", id}), BECAME_PRIMARY);
    guard.close();  // a second close does nothing
  }
  // Closed without ever serving, too.
  SingleInstance unserved(id);
  ASSERT_TRUE(unserved.acquire());
  unserved.close();
  // Takes the same id within this process, while the closed guard is still alive.
  SingleInstance next(id);
  EXPECT_TRUE(next.acquire());
  EXPECT_TRUE(next.has_listener());
}

TEST(SingleInstance, DifferentInstanceIdsRunSideBySide) {
  auto installed = unique_id();
  auto development = unique_id();
  SingleInstance guard(installed);
  ASSERT_TRUE(guard.acquire());
  Received received;
  guard.serve(received.handler());
  // Becomes primary although another id is being served, and its "dev" must not show up in the
  // list below.
  EXPECT_EQ(run_probe({"start", development, "dev"}), BECAME_PRIMARY);
  EXPECT_EQ(run_probe({"start", installed, "installed"}), HANDED_OVER);
  EXPECT_EQ(received.wait_for(1), (std::vector<std::vector<std::string>>{{"installed"}}));
}

TEST(SingleInstance, TheChannelOfAnInstanceThatDiedIsTakenOver) {
  auto id = unique_id();
  // The probe takes the channel and ends without closing it. Its exit code, 11, is checked first,
  // because without an abandoned channel the rest would prove nothing.
  ASSERT_EQ(run_probe({"abandon", id}), 11);
  SingleInstance guard(id);
  ASSERT_TRUE(guard.acquire());
  ASSERT_TRUE(guard.has_listener());
  Received received;
  guard.serve(received.handler());
  EXPECT_EQ(run_probe({"start", id, "after"}), HANDED_OVER);
  EXPECT_EQ(received.wait_for(1), (std::vector<std::vector<std::string>>{{"after"}}));
}

TEST(SingleInstance, AHandlerThatFailsDropsOnlyItsOwnRequest) {
  auto id = unique_id();
  SingleInstance guard(id);
  ASSERT_TRUE(guard.acquire());
  std::atomic<int> calls{0};
  // Throws on each call. Both probes must still be told that they handed over, and the second call
  // shows that serving went on after the first exception.
  guard.serve([&](const WakeRequest&) {
    ++calls;
    throw std::runtime_error("window gone");
  });
  EXPECT_EQ(run_probe({"start", id}), HANDED_OVER);
  EXPECT_EQ(run_probe({"start", id}), HANDED_OVER);
  // Closing before the count is read ends the serving, so the handler no longer touches the
  // counter it holds by reference.
  guard.close();
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace plivek

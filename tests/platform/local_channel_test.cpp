// The local channel against the real OS: named pipes (under Wine) and Unix-domain sockets.
#include "platform/local_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/environment.h"

namespace plivek::platform {
namespace {

using namespace std::chrono_literals;

// The process id separates test runs that overlap, and the counter separates the tests within one
// run. The first call in process 4321 asks for "PlivekChannelTest_4321_0".
std::string unique_address() {
  static std::atomic<int> counter{0};
  return local_channel_address("PlivekChannelTest_" + std::to_string(process_id()) + "_" + std::to_string(counter++));
}

TEST(LocalChannel, CarriesWholeMessagesBothWays) {
  auto address = unique_address();
  auto server = ChannelServer::create(address);
  // accept blocks, so the server side runs on its own thread. The lambda uses server by reference;
  // the future is declared after it and is therefore destroyed first, which waits for the thread.
  auto served = std::async(std::launch::async, [&] {
    auto connection = server->accept();
    std::string first = connection->receive(5s, 1024);
    std::string second = connection->receive(5s, 1024);
    // Each receive must return exactly one message although both may already be queued. The answer
    // has 5 + 1 + 1000 = 1006 bytes, below the client's limit of 2048.
    connection->send(first + "+" + second, 5s);
    connection->finish(5s);
    return first;
  });
  auto client = connect_local_channel(address, 5s);
  client->send("hello", 5s);
  client->send(std::string(1000, 'x'), 5s);
  // A reader that comes late still gets the answer: the server does not drop it when it is done.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(client->receive(5s, 2048), "hello+" + std::string(1000, 'x'));
  client.reset();
  EXPECT_EQ(served.get(), "hello");
}

TEST(LocalChannel, RefusesASecondServerAndFreesTheAddressWhenClosed) {
  auto address = unique_address();
  {
    auto server = ChannelServer::create(address);
    EXPECT_THROW(ChannelServer::create(address), ChannelInUse);
  }
  // Leaving the block destroyed the server, so the address must read as not found, and a new
  // server may take it.
  EXPECT_THROW(connect_local_channel(address, 1s), ChannelNotFound);
  EXPECT_NO_THROW(ChannelServer::create(address));
}

TEST(LocalChannel, ReceiveLimitsSizeAndTime) {
  auto address = unique_address();
  auto server = ChannelServer::create(address);
  auto served = std::async(std::launch::async, [&] {
    auto connection = server->accept();
    // 100 bytes against the client's limit of 99 is too large by a single byte.
    connection->send(std::string(100, 'y'), 5s);
    // Keeps the connection open until the client has tried both reads.
    try {
      connection->receive(10s, 16);
    } catch (const ChannelError&) {
    }
  });
  auto client = connect_local_channel(address, 5s);
  EXPECT_THROW(client->receive(5s, 99), ChannelError);
  // The oversized message is gone after the failed read. This second read finds nothing and must
  // time out, not return a remainder.
  EXPECT_THROW(client->receive(200ms, 99), ChannelTimeout);
  // Hanging up ends the server's 10 second receive early; otherwise the get below would wait for
  // it.
  client.reset();
  served.get();
}

TEST(LocalChannel, ReceiveReportsAPeerThatHungUp) {
  auto address = unique_address();
  auto server = ChannelServer::create(address);
  auto served = std::async(std::launch::async, [&] { server->accept().reset(); });
  auto client = connect_local_channel(address, 5s);
  // Waiting here makes sure the server side has closed before the client starts to read.
  served.get();
  try {
    client->receive(5s, 64);
    ADD_FAILURE() << "a message arrived from a closed connection";
  } catch (const ChannelTimeout&) {
    // The timeout is caught ahead of the general error, so a hang-up reported as a timeout fails
    // the test instead of passing as any ChannelError.
    ADD_FAILURE() << "a hang-up read as a timeout";
  } catch (const ChannelError&) {
  }
}

TEST(LocalChannel, WakeEndsAWaitingAcceptAndEveryLaterOne) {
  auto server = ChannelServer::create(unique_address());
  auto waiting = std::async(std::launch::async, [&] { return server->accept() == nullptr; });
  std::this_thread::sleep_for(100ms);
  // The pause before this gives the other thread time to block in accept. If it is late, the test
  // still holds, because a wake also ends later accepts.
  server->wake();
  // The bounded wait turns an accept that never wakes into a failed assertion here.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(server->accept(), nullptr);
}

TEST(LocalChannel, NamesAreCheckedBeforeTheyBecomeAddresses) {
  for (std::string name : {"", "a/b", "a\\b", "a b", "a\nb"}) {
    EXPECT_THROW(local_channel_address(name), ChannelError) << name;
  }
}

}  // namespace
}  // namespace plivek::platform

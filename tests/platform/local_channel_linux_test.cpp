// Where the Linux channel lives, and the folders it refuses; and the login session in its name.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "platform/local_channel.h"
#include "platform/session.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

namespace fs = std::filesystem;

// Spells out the fallback folder's name by hand: with user id 1000 it is the temporary folder plus
// "/plivek-launcher-1000". It uses the effective user id and must match what local_channel_address
// builds, because the refusal test plants its obstacles at exactly this path.
std::string uid_folder(const test::TempDir& tmp) {
  return path_utf8(tmp.path()) + "/plivek-launcher-" + std::to_string(::geteuid());
}

TEST(LocalChannelFolder, UsesThePrivateRuntimeFolderElseAPrivateOneInTemp) {
  test::TempDir runtime;
  test::TempDir tmp;
  // Set for the whole test, so the fallback in the second half lands in a fresh folder and never
  // in the machine's real temporary folder.
  test::ScopedEnv tmpdir("TMPDIR", path_utf8(tmp.path()));
  ::chmod(runtime.path().c_str(), 0700);
  {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", path_utf8(runtime.path()));
    EXPECT_EQ(local_channel_address("Probe"), path_utf8(runtime.path()) + "/plivek-launcher/Probe.sock");
    // lstat does not follow links, so a link in place of the folder would show up with its own
    // mode instead of its target's.
    struct stat st {};
    ASSERT_EQ(::lstat((runtime.path() / "plivek-launcher").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A runtime folder that others may enter, a relative one, or none: the temporary folder's.
  ::chmod(runtime.path().c_str(), 0755);
  for (std::optional<std::string> value : {std::optional<std::string>(path_utf8(runtime.path())),
                                           std::optional<std::string>("relative/run"), std::optional<std::string>()}) {
    test::ScopedEnv xdg("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(local_channel_address("Probe"), uid_folder(tmp) + "/Probe.sock") << value.value_or("(unset)");
  }
}

// With XDG_RUNTIME_DIR unset, the address has to come from the temporary folder. Each case
// occupies the expected name beforehand, and local_channel_address must throw instead of using
// what it finds there.
TEST(LocalChannelFolder, RefusesAFolderSomeoneElseCouldHavePrepared) {
  test::ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
  struct Case {
    const char* what;
    void (*prepare)(const std::string& folder, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"a link to a folder",
       [](const std::string& folder, const fs::path& elsewhere) {
         ::chmod(elsewhere.c_str(), 0700);
         // The target belongs to this user and has mode 0700, so the link itself is the only thing
         // wrong. A check that followed links would accept it.
         fs::create_directory_symlink(elsewhere, folder);
       }},
      {"a folder others may enter",
       [](const std::string& folder, const fs::path&) {
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0755);
       }},
      {"a file", [](const std::string& folder, const fs::path&) { test::write_file(folder, "x"); }},
  };
  for (const auto& c : cases) {
    // Every case needs a new temporary folder, since all of them put something under the same
    // name.
    test::TempDir tmp;
    test::TempDir elsewhere;
    test::ScopedEnv tmpdir("TMPDIR", path_utf8(tmp.path()));
    c.prepare(uid_folder(tmp), elsewhere.path());
    EXPECT_THROW(local_channel_address("Probe"), ChannelError) << c.what;
  }
}

TEST(LocalChannelFolder, ReplacesASocketLeftByAServerThatIsGone) {
  test::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  test::ScopedEnv xdg("XDG_RUNTIME_DIR", path_utf8(runtime.path()));
  auto address = local_channel_address("Stale");
  // What a crashed server leaves: a socket file that nobody listens on.
  {
    // bind creates the socket file and close does not remove it. As listen is never called, a
    // connection attempt is refused, which must read as ChannelNotFound.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", address.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(address));
  EXPECT_THROW(connect_local_channel(address, std::chrono::seconds(1)), ChannelNotFound);
  // Binding to a path that already exists fails, so create has to clear the dead socket file
  // first.
  auto server = ChannelServer::create(address);
  // Connecting before accept works on one thread because the listening socket queues the
  // connection until accept takes it.
  auto client = connect_local_channel(address, std::chrono::seconds(5));
  auto connection = server->accept();
  client->send("here", std::chrono::seconds(5));
  EXPECT_EQ(connection->receive(std::chrono::seconds(5), 16), "here");
}

TEST(LoginSession, TakesOnlyLettersAndDigitsOfTheSessionVariable) {
  test::ScopedEnv session("XDG_SESSION_ID", "../c2/..");
  // Dropping the dots and slashes of "../c2/.." leaves "c2", so the value cannot bring path parts
  // into a name built from it.
  EXPECT_EQ(login_session_id(), "c2");
  test::ScopedEnv plain("XDG_SESSION_ID", "17");
  EXPECT_EQ(login_session_id(), "17");
}

}  // namespace
}  // namespace plivek::platform

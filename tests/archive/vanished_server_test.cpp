// A PostgreSQL server whose network vanishes under an open connection: the
// archive's requests must fail within seconds (TCP keepalives, and the
// watch's look at the server on a new connection), not after the system's
// TCP retries (a quarter of an hour), and a fresh connection works once the
// network is back; a server that answers is not taken for gone. The test
// takes the loopback device down, so it runs only in a network namespace of
// its own (ctest starts it under `unshare -n`, KELVO_PRIVATE_NETWORK=1).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "panelring/panel_ring.h"
#include "pg_server.h"

namespace kelvo::archive {
namespace {

using Seconds = std::chrono::duration<double>;

Capture CaptureOf(int events) {
  PanelRing ring(121, 41);
  ring.AddEvents(events);
  Capture c;
  c.raw = ring.Dump(true);
  c.model = PanelModel::Kelvo7300;
  c.receivedUtc =
      TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 5 / 1).time_since_epoch());
  c.device = "/dev/ttyS0";
  c.programVersion = "kelvo-reader test";
  return c;
}

bool Loopback(bool up) {
  return kelvo::test::OwnPgServer::Spawn({"ip", "link", "set", "lo", up ? "up" : "down"}) == 0;
}

// How long a request on the archive took, and whether it failed.
template <typename F>
std::pair<Seconds, bool> Timed(F&& request) {
  const auto start = std::chrono::steady_clock::now();
  bool failed = false;
  try {
    request();
  } catch (const ArchiveError&) {
    failed = true;
  }
  return {std::chrono::steady_clock::now() - start, failed};
}

class VanishedNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* isolated = std::getenv("KELVO_PRIVATE_NETWORK");
    if (isolated == nullptr || std::string(isolated) != "1")
      GTEST_SKIP() << "takes the loopback device down: runs only under `unshare -n` "
                      "with KELVO_PRIVATE_NETWORK=1 (as ctest starts it)";
    ASSERT_TRUE(Loopback(true));
    ASSERT_TRUE(server_.Problem().empty()) << server_.Problem();
    ASSERT_TRUE(server_.Start());
    location_ = ParseLocation("postgresql://postgres@127.0.0.1:" +
                              std::to_string(kelvo::test::OwnPgServer::kPort) + "/postgres");
  }
  void TearDown() override { Loopback(true); }

  kelvo::test::OwnPgServer server_{/*tcp=*/true};
  Location location_;
};

// A quarter of an hour is what the system's own retries would take; the
// bound only tells a request that gives up from one that hangs.
constexpr Seconds kGivesUp{60};

TEST_F(VanishedNetwork, RequestOnAConnectionWhoseNetworkVanishedFailsWithinSeconds) {
  auto archive = Archive::Open(location_);
  archive->Store(CaptureOf(30));
  ASSERT_TRUE(Loopback(false));
  const auto [took, failed] = Timed([&] { archive->Store(CaptureOf(40)); });
  EXPECT_TRUE(failed);
  EXPECT_LT(took, kGivesUp);
  std::cout << "request failed after " << took.count() << " s\n";

  ASSERT_TRUE(Loopback(true));
  auto again = Archive::Open(location_);
  EXPECT_EQ(again->UnassignedReadings().size(), 1u);
}

// Another program holds the readings' table while a batch sends megabytes
// of readings: the server, waiting for that lock, takes none of them, its
// window closes, and the system would end such a connection once data went
// unacknowledged for a few seconds (tcp_user_timeout), though the server
// answers. Waited for instead, the batch is stored once the lock is free.
TEST_F(VanishedNetwork, ABatchWaitingForALockWhileItsDataPilesUpIsNoVanishedServer) {
  OpenOptions options;
  options.connectTimeoutSeconds = 1;
  auto archive = Archive::Open(location_, options);
  std::vector<Capture> captures;
  for (int i = 0; i < 400; ++i) {
    Capture c = CaptureOf(10);
    c.raw.assign(60000, static_cast<std::uint8_t>(i));
    c.raw[0] = static_cast<std::uint8_t>(i >> 8);
    captures.push_back(std::move(c));
  }
  std::thread holder([&] {
    kelvo::test::OwnPgServer::Spawn(
        {"psql", "-X", "-q", "-d", server_.Uri("postgres"), "-c",
         "BEGIN; LOCK TABLE readings IN EXCLUSIVE MODE; SELECT pg_sleep(8); COMMIT;"});
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::string failure;
  try {
    archive->StoreBatch(captures, nullptr);
  } catch (const ArchiveError& error) {
    failure = error.what();
  }
  holder.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(archive->UnassignedReadings().size(), captures.size());
}

}  // namespace
}  // namespace kelvo::archive

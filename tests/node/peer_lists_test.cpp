// The bootstrap list from its four sources, and the known-peers file.
#include <gtest/gtest.h>

#include <fstream>

#include "common/endpoints.h"
#include "node/peer_lists.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"

namespace quorvane::node {
namespace {

// Checks how the list of addresses to dial is merged from a bootstrap file, an environment
// variable, built-in entries and the file of known peers, and how that last file is maintained.
// Tests write raw file contents, call the loader or the function that remembers a peer, and
// compare complete lists, because order matters as much as membership. The fixture gives each test
// its own folder and a fixed central address.
void write_file(const std::filesystem::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What is left when the other sources are empty: the central address set by the fixture, then
// loopback, each with QUIC before TCP.
const std::vector<std::string> kBuiltIn = {
    "/ip4/192.0.2.40/udp/4001/quic-v1", "/ip4/192.0.2.40/tcp/4001", "/ip4/127.0.0.1/udp/4001/quic-v1",
    "/ip4/127.0.0.1/tcp/4001"};

class PeerLists : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnvironment environment{{"QUORVANE_CENTRAL_NODE_IPV4", "192.0.2.40"}};
  std::filesystem::path bootstrap() const { return dir.path() / "bootstrap_peers.json"; }
  std::filesystem::path known() const { return dir.path() / "known_peers.json"; }
};

TEST_F(PeerLists, FourSourcesInOrderTrimmedWithoutRepeats) {
  // Without this, a value set in the shell that runs the tests would add entries to the result.
  environment.unset("QUORVANE_BOOTSTRAP_PEERS");
  EXPECT_EQ(load_bootstrap_addrs(dir.path()), kBuiltIn);

  // The padded entry equals a built-in one after trimming. It keeps its early place here, and the
  // later built-in repeat is dropped.
  write_file(bootstrap(), R"(["/ip4/10.0.0.1/tcp/1", " /ip4/127.0.0.1/tcp/4001 "])");
  write_file(known(), R"(["/ip4/10.0.0.9/tcp/9", "/ip4/10.0.0.1/tcp/1", "/ip4/10.0.0.5/tcp/5"])");
  // Blank items vanish, including the one holding only an ideographic space, so trimming covers
  // Unicode whitespace. "x" stays: the list is not checked for address syntax at this stage.
  testing::ScopedEnvironment variable{{"QUORVANE_BOOTSTRAP_PEERS", " /ip4/10.0.0.2/tcp/2 ,,/ip4/10.0.0.2/tcp/2,\u3000,x"}};
  EXPECT_EQ(load_bootstrap_addrs(dir.path()),
            (std::vector<std::string>{"/ip4/10.0.0.1/tcp/1", "/ip4/127.0.0.1/tcp/4001", "/ip4/10.0.0.2/tcp/2", "x",
                                      "/ip4/192.0.2.40/udp/4001/quic-v1", "/ip4/192.0.2.40/tcp/4001",
                                      "/ip4/127.0.0.1/udp/4001/quic-v1", "/ip4/10.0.0.9/tcp/9", "/ip4/10.0.0.5/tcp/5"}));
}

TEST_F(PeerLists, FilesThatAreNotArraysOfStringsContributeNothing) {
  environment.unset("QUORVANE_BOOTSTRAP_PEERS");
  // One wrong element discards the whole file: ["a", 1] does not yield "a". Text after a complete
  // array is refused as well.
  for (const std::string content : {R"({"a":"b"})", "[1,2]", R"(["a", 1])", R"(["a"] trailing)", "not json", "\xff\xfe[]", ""}) {
    write_file(bootstrap(), content);
    EXPECT_EQ(read_peer_list_file(bootstrap()), std::vector<std::string>{}) << content;
    EXPECT_EQ(load_bootstrap_addrs(dir.path()), kBuiltIn) << content;
  }
  EXPECT_EQ(read_peer_list_file(dir.path() / "missing.json"), std::vector<std::string>{});
}

TEST_F(PeerLists, KnownPeersNewestFirstCappedAndPrettyPrinted) {
  persist_known_peer(dir.path(), "/ip4/10.0.0.1/tcp/1");
  persist_known_peer(dir.path(), "/ip4/10.0.0.2/tcp/2");
  persist_known_peer(dir.path(), "/ip4/10.0.0.1/tcp/1");  // seen again: keeps its place
  EXPECT_EQ(read_file(known()), "[\n  \"/ip4/10.0.0.2/tcp/2\",\n  \"/ip4/10.0.0.1/tcp/1\"\n]");

  // Adds 64 addresses to the two already stored, 66 in all, which is two over the limit of 64.
  for (int i = 3; i <= 66; ++i) persist_known_peer(dir.path(), "/ip4/10.0.1." + std::to_string(i) + "/tcp/1");
  const auto list = read_peer_list_file(known());
  ASSERT_EQ(list.size(), 64u);
  EXPECT_EQ(list.front(), "/ip4/10.0.1.66/tcp/1");
  EXPECT_EQ(list.back(), "/ip4/10.0.1.3/tcp/1");  // both oldest pushed out
}

TEST_F(PeerLists, LoopbackMarkersAreNotRememberedOtherFormsAre) {
  persist_known_peer(dir.path(), "/ip4/127.0.0.1/tcp/4001");
  persist_known_peer(dir.path(), "/ip6/::1/tcp/4001");
  EXPECT_FALSE(std::filesystem::exists(known()));
  persist_known_peer(dir.path(), "/ip4/127.0.0.2/tcp/4001");
  persist_known_peer(dir.path(), "/dns4/x/ip4/127.0.0.1");
  EXPECT_EQ(read_peer_list_file(known()), (std::vector<std::string>{"/dns4/x/ip4/127.0.0.1", "/ip4/127.0.0.2/tcp/4001"}));
}

TEST_F(PeerLists, ABrokenKnownPeersFileIsReplacedByANewList) {
  // Unreadable content counts as an empty list, so the new peer becomes the sole entry and the
  // broken text is overwritten.
  write_file(known(), "{broken");
  persist_known_peer(dir.path(), "/ip4/10.0.0.7/tcp/7");
  EXPECT_EQ(read_peer_list_file(known()), std::vector<std::string>{"/ip4/10.0.0.7/tcp/7"});
}

}  // namespace
}  // namespace quorvane::node

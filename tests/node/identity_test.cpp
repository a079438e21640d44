// The node identity file: created once, restored afterwards, damaged files kept aside, unwritable
// folders reported as not persistent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "common/whole_file.h"

#include "node/identity.h"
#include "support/temp_home.h"

namespace quorvane::node {
namespace {

// Exercises loading or creating the node's key file in throwaway folders and checks both the
// returned record and what is left on disk. Tests plant a file, a directory or leftovers under the
// key's name, call the loader, then read the folder back through the small helpers here. A
// repeated load of the same folder is the usual proof of persistence, since the peer id derives
// from the key and stays equal only if the stored key was found again. The folder is the only
// state that successive loads are shown to share, which is also why concurrent loaders must settle
// on one file.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Matches on the name prefix alone, so the suffix that tells several kept copies apart is free to
// change. The order of the result is that of the directory listing, which is unspecified.
std::vector<std::filesystem::path> damaged_copies(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("node_identity.key.damaged-")) found.push_back(entry.path());
  }
  return found;
}

TEST(NodeIdentity, CreatedOnceThenRestoredWithTheSamePeerId) {
  testing::TempDir dir;
  const NodeIdentity first = load_or_create_node_identity(dir.path());
  EXPECT_TRUE(first.info.newly_generated);
  EXPECT_TRUE(first.info.is_persistent);
  EXPECT_TRUE(first.info.peer_id.starts_with("12D3KooW"));
  EXPECT_EQ(first.info.identity_path, (dir.path() / "node_identity.key").string());
  const auto path = dir.path() / "node_identity.key";
  const std::string content = read_bytes(path);
  ASSERT_EQ(content.size(), 68u);
  // Protobuf framing of the key: 08 01 is field 1 with key type 1, Ed25519, and 12 40 is field 2
  // with a length of 64 bytes. Four bytes of framing plus 64 of key give the 68 checked above.
  EXPECT_EQ(content.substr(0, 4), std::string("\x08\x01\x12\x40", 4));
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits from the mode, leaving the permissions: read and write for
  // the owner and nothing for group or others, as the file holds a private key.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const NodeIdentity again = load_or_create_node_identity(dir.path());
  EXPECT_FALSE(again.info.newly_generated);
  EXPECT_EQ(again.info.peer_id, first.info.peer_id);
  // Compares the serialized text and not parsed values, so the order of the fields is part of what
  // is pinned.
  EXPECT_EQ(to_json(again.info).dump(), "{\"peer_id\":\"" + again.info.peer_id + "\",\"identity_path\":\"" +
                                            again.info.identity_path + "\",\"is_persistent\":true,\"newly_generated\":false}");
}

TEST(NodeIdentity, AnUnusableKeyFileIsKeptAsideAndReplaced) {
  const std::string foreign = [] {
    auto bytes = p2p::Ed25519Keypair::generate().to_protobuf();
    // Byte 1 is the value of the key type field, so the file keeps its valid framing and length
    // and is unusable for its type alone.
    bytes[1] = 2;  // claims secp256k1
    return std::string(bytes.begin(), bytes.end());
  }();
  std::string random_bytes(68, '\0');
  // A fixed pattern instead of real randomness keeps the case repeatable. It has the correct
  // length of 68 but starts with 13, not with the 8 of the type field, so a check of the size
  // alone would let it through.
  for (size_t i = 0; i < random_bytes.size(); ++i) random_bytes[i] = static_cast<char>((i * 97 + 13) & 0xff);
  const std::string valid = [] {
    auto bytes = p2p::Ed25519Keypair::generate().to_protobuf();
    return std::string(bytes.begin(), bytes.end());
  }();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"random bytes", random_bytes}, {"foreign key type", foreign}, {"truncated", valid.substr(0, 40)}, {"empty", ""}};
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    testing::TempDir dir;
    write_bytes(dir.path() / "node_identity.key", content);
    const NodeIdentity identity = load_or_create_node_identity(dir.path());
    EXPECT_TRUE(identity.info.newly_generated);
    EXPECT_TRUE(identity.info.is_persistent);
    EXPECT_EQ(read_bytes(dir.path() / "node_identity.key").size(), 68u);
    const auto kept = damaged_copies(dir.path());
    ASSERT_EQ(kept.size(), 1u);
    // The copy must hold the original bytes unchanged, even when there are none, so a key that
    // another program could still use is not lost.
    EXPECT_EQ(read_bytes(kept.front()), content);
    // Loading again must find the replacement, which shows that the new key was really stored and
    // not just returned.
    EXPECT_EQ(load_or_create_node_identity(dir.path()).info.peer_id, identity.info.peer_id);
  }
}

TEST(NodeIdentity, AKeyThatCannotBeReadIsKeptAsideToo) {
  testing::TempDir dir;
  // A directory under the key's name cannot be read as a file whatever the user's permissions, so
  // this also works for root, yet it can still be renamed out of the way.
  std::filesystem::create_directory(dir.path() / "node_identity.key");  // reads fail
  const NodeIdentity identity = load_or_create_node_identity(dir.path());
  EXPECT_TRUE(identity.info.newly_generated);
  EXPECT_TRUE(identity.info.is_persistent);
  EXPECT_EQ(damaged_copies(dir.path()).size(), 1u);
}

TEST(NodeIdentity, AnUnwritableFolderGivesAFreshIdentityEachTimeAndSaysSo) {
  testing::TempDir dir;
  const auto not_a_folder = dir.path() / "plain-file";
  // A regular file stands where the folder should be, so nothing can be created below it. Removing
  // write permission would not stop a test run as root.
  write_bytes(not_a_folder, "x");
  const NodeIdentity first = load_or_create_node_identity(not_a_folder);
  const NodeIdentity second = load_or_create_node_identity(not_a_folder);
  EXPECT_FALSE(first.info.is_persistent);
  EXPECT_TRUE(first.info.newly_generated);
  // Nothing could be stored by the first call, so the second has no key to restore and generates
  // another one.
  EXPECT_NE(first.info.peer_id, second.info.peer_id);
}

// A kill during the key's creation leaves the temporary file of the write behind; the next start
// removes it (whether or not that write got as far as its rename), but never a live writer's.
TEST(NodeIdentity, TemporaryFilesOfAKilledCreationAreRemovedAtTheNextStart) {
  for (const bool key_written : {false, true}) {
    SCOPED_TRACE(key_written ? "the key file is there" : "no key file");
    testing::TempDir dir;
    if (key_written) load_or_create_node_identity(dir.path());
    // The suffixes differ in length and in the digits they use, so the cleanup cannot depend on
    // one exact suffix format.
    const std::vector<std::string> leftovers = {"node_identity.key.tmp-3735928559", "node_identity.key.tmp-0badc0ffee0ddf00d",
                                                "node_identity.key.tmp-00000000000000ff"};
    for (const auto& name : leftovers) write_bytes(dir.path() / name, std::string("\x08\x01\x12\x40", 4));
    // This writer stays open until the end of the loop body, so it is still alive during the load
    // below. Whatever it placed in the folder is in the listing taken next and must survive.
    auto live = ReplacementFile::create(dir.path() / "node_identity.key");
    ASSERT_TRUE(live);
    std::set<std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) before.insert(entry.path().filename());

    load_or_create_node_identity(dir.path());
    std::set<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) after.insert(entry.path().filename());
    // Turns the earlier listing into the expected one: the leftovers go and the key file is
    // present. Where the key already existed the insert changes nothing, because this is a set.
    for (const auto& name : leftovers) before.erase(name);
    before.insert("node_identity.key");
    EXPECT_EQ(after, before);
  }
}

// Two first starts at once (the identity command and the node): the second finds the first's key.
TEST(NodeIdentity, ConcurrentFirstLoadsAgreeOnOneKey) {
  // Whether the loaders really collide depends on scheduling, so the race is repeated, each round
  // in a new folder where no key exists yet.
  for (int round = 0; round < 20; ++round) {
    testing::TempDir dir;
    std::vector<std::string> peers(4);
    std::vector<std::thread> loaders;
    for (size_t i = 0; i < peers.size(); ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      // Each thread writes its own element of a vector sized beforehand, so the results need no
      // lock.
      loaders.emplace_back([&, i] { peers[i] = load_or_create_node_identity(dir.path()).info.peer_id; });
    }
    for (auto& loader : loaders) loader.join();
    EXPECT_EQ(std::set<std::string>(peers.begin(), peers.end()).size(), 1u);
    // A later load must give the agreed id as well; otherwise the threads could have agreed on a
    // key that is not the one on disk.
    EXPECT_EQ(load_or_create_node_identity(dir.path()).info.peer_id, peers[0]);
  }
}

TEST(NodeIdentity, AJsMadeKeyLoadsToItsPeerId) {
  // A key written by js-libp2p (privateKeyToProtobuf of an Ed25519 key) and the id js derives from it.
  testing::TempDir dir;
  const std::string hex =
      "080112407e0830617c4a7de83925dfb2694556b12936c477a0e1feb2e148ec9da60fee7d1ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3"
      "cacf6010f0e42d474fce27e";
  std::string bytes;
  // Two hex digits make one byte, for example "7e" becomes 126, so the file receives the raw
  // binary key and not its text form.
  for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  write_bytes(dir.path() / "node_identity.key", bytes);
  const NodeIdentity identity = load_or_create_node_identity(dir.path());
  EXPECT_FALSE(identity.info.newly_generated);
  EXPECT_EQ(identity.info.peer_id, "12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq");
}

}  // namespace
}  // namespace quorvane::node

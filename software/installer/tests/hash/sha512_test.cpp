#include "platform/hash/Sha512.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::hash::Base64;
using platform::hash::Sha512;
using platform::hash::Sha512Base64;
using platform::hash::Sha512Engine;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The standard test messages, with their digests in the manifests' base64 form.
TEST(Sha512Test, StandardVectors) {
  struct Vector {
    const char* name;
    std::string message;
    const char* digest;
  };
  const Vector vectors[] = {
      {"abc", "abc",
       "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw=="},
      {"empty", "",
       "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg=="},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "jpWbddrjE9qM9PcoFPwUP493ecbrn3+hcpmurbaIkBhQHSieSQD35DMbmd7EtUM6x9Mp7rbdJlReluVbh0vpCQ=="},
      {"a million a", std::string(1000000, 'a'),
       "5xhIPQznaWROLkLHvBW0Y44fmLE7IEQoVjKoA6+pc+veD/JEh36mCkywQyzld8Mb6wCcXCxJqi5OrbIXrYzAmw=="},
  };
  for (const Vector& vector : vectors) {
    SCOPED_TRACE(vector.name);
    EXPECT_EQ(Sha512Base64(Bytes(vector.message)), vector.digest);
    for (const Sha512Engine engine : {Sha512Engine::kOwn, Sha512Engine::kSystemLibrary}) {
      SCOPED_TRACE(static_cast<int>(engine));
      Sha512 whole(engine);
      whole.Update(Bytes(vector.message));
      EXPECT_EQ(whole.FinishBase64(), vector.digest);
      // Byte by byte: every path through the block buffer.
      Sha512 hash(engine);
      for (std::size_t i = 0; i < vector.message.size(); ++i)
        hash.Update(Bytes(vector.message).subspan(i, 1));
      EXPECT_EQ(hash.FinishBase64(), vector.digest);
    }
  }
}

// The system's libcrypto is used where it loads (it does on the build machine), and a hash
// copied halfway carries on from the same point, with either engine.
TEST(Sha512Test, SystemLibraryWhereItLoads) {
  EXPECT_EQ(platform::hash::FastestSha512Engine(), Sha512Engine::kSystemLibrary);
  std::vector<std::uint8_t> message(100000);
  std::mt19937 random(3);
  for (auto& byte : message)
    byte = static_cast<std::uint8_t>(random());
  const std::string whole = Sha512Base64(message);
  for (const Sha512Engine engine : {Sha512Engine::kOwn, Sha512Engine::kSystemLibrary}) {
    Sha512 first(engine);
    first.Update(std::span(message).first(33333));
    Sha512 copy = first;
    first.Update(std::span(message).subspan(33333));
    copy.Update(std::span(message).subspan(33333));
    EXPECT_EQ(first.FinishBase64(), whole);
    EXPECT_EQ(copy.FinishBase64(), whole);
  }
}

// A message fed in pieces of every awkward size (around the 128-byte block, the padding's
// 112-byte limit, empty pieces) gives the one-shot digest; Finish starts the hash over.
TEST(Sha512Test, PiecesGiveTheOneShotDigest) {
  std::vector<std::uint8_t> message(3 * 1024 * 1024 + 77);
  std::mt19937 random(7);
  for (auto& byte : message)
    byte = static_cast<std::uint8_t>(random());
  const std::string whole = Sha512Base64(message);
  const std::size_t pieces[] = {0, 1, 111, 112, 113, 127, 128, 129, 255, 256, 1000, 65536};
  Sha512 hash;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < message.size(); ++i) {
      const std::size_t size = std::min(pieces[i % std::size(pieces)], message.size() - offset);
      hash.Update(std::span(message).subspan(offset, size));
      offset += size;
    }
    EXPECT_EQ(hash.FinishBase64(), whole);
  }
  // Message lengths on either side of the padding limits, against one-shot hashing.
  for (std::size_t length : {111u, 112u, 113u, 127u, 128u, 129u, 239u, 240u, 241u}) {
    const auto part = std::span(message).first(length);
    hash.Update(part.first(length / 2));
    hash.Update(part.subspan(length / 2));
    EXPECT_EQ(hash.FinishBase64(), Sha512Base64(part)) << length;
  }
}

TEST(Sha512Test, Base64PadsToWholeGroups) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(Base64(Bytes(bytes)), text) << text;
}

}  // namespace

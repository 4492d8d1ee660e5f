#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/TransientSecret.h"

using namespace Quillnest;

namespace {

// What the release observer saw: where each freed buffer was and whether it was all zeros.
struct Release {
    const std::uint8_t* address;
    std::size_t size;
    bool allZero;
};
std::vector<Release> releases;

void recordRelease(TransientSecret::Bytes buffer) {
    bool allZero = true;
    for (std::uint8_t byte : buffer) {
        allZero = allZero && byte == 0;
    }
    releases.push_back({buffer.data(), buffer.size(), allZero});
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The decoding the typing and copying components do: absent only for invalid UTF-8, which these
// tests do not need, so any bytes decode.
std::optional<std::string> decode(TransientSecret::Bytes bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class TransientSecretTest : public ::testing::Test {
  protected:
    void SetUp() override {
        releases.clear();
        TransientSecret::setReleaseObserverForTesting(&recordRelease);
    }
    void TearDown() override { TransientSecret::setReleaseObserverForTesting(nullptr); }
};

}  // namespace

TEST_F(TransientSecretTest, BodySeesTheBytesAndItsResultIsReturned) {
    auto secret = std::make_shared<TransientSecret>(bytesOf("p\xC3\xA4ss"));
    EXPECT_EQ(secret->withUnsafeBytes(decode), std::optional<std::string>("p\xC3\xA4ss"));
    EXPECT_EQ(secret->withUnsafeBytes([](TransientSecret::Bytes b) { return b.size(); }), 5u);
    // Reading leaves the bytes in place.
    EXPECT_EQ(secret->withUnsafeBytes(decode), std::optional<std::string>("p\xC3\xA4ss"));
}

TEST_F(TransientSecretTest, ClearZeroesTheOneBufferInPlaceBeforeReleasingIt) {
    std::vector<std::uint8_t> bytes = bytesOf("correct horse battery staple");
    const std::uint8_t* original = bytes.data();
    auto secret = std::make_shared<TransientSecret>(std::move(bytes));
    // The secret adopted the caller's buffer instead of copying it.
    EXPECT_EQ(secret->withUnsafeBytes([](TransientSecret::Bytes b) { return b.data(); }), original);

    secret->clear();
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].address, original);
    EXPECT_GE(releases[0].size, 28u);
    EXPECT_TRUE(releases[0].allZero);
    // After clear the body gets an empty view, and decoding it gives empty text, not nothing.
    EXPECT_EQ(secret->withUnsafeBytes(decode), std::optional<std::string>(""));

    secret->clear();
    secret.reset();
    EXPECT_EQ(releases.size(), 1u) << "an empty secret has nothing left to release";
}

TEST_F(TransientSecretTest, SpareCapacityOfTheBufferIsZeroedToo) {
    std::vector<std::uint8_t> bytes = bytesOf("a much longer old password");
    bytes.resize(3);  // the old bytes stay in the spare capacity
    auto secret = std::make_shared<TransientSecret>(std::move(bytes));
    EXPECT_EQ(secret->withUnsafeBytes(decode), std::optional<std::string>("a m"));
    secret->clear();
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_GE(releases[0].size, 26u);
    EXPECT_TRUE(releases[0].allZero);
}

TEST_F(TransientSecretTest, DestructionClearsASecretThatWasNeverCleared) {
    auto secret = std::make_shared<TransientSecret>(bytesOf("hunter2"));
    auto otherHolder = secret;
    secret.reset();
    EXPECT_TRUE(releases.empty()) << "still held by another holder";
    otherHolder.reset();
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_TRUE(releases[0].allZero);
}

TEST_F(TransientSecretTest, EmptySecretIsAcceptedAndClearsQuietly) {
    auto secret = std::make_shared<TransientSecret>(std::vector<std::uint8_t>{});
    EXPECT_EQ(secret->withUnsafeBytes(decode), std::optional<std::string>(""));
    secret->clear();
    secret->clear();
    EXPECT_TRUE(releases.empty());
}

TEST_F(TransientSecretTest, ThrowingBodyPassesItsErrorOnAndReleasesTheLock) {
    auto secret = std::make_shared<TransientSecret>(bytesOf("secret"));
    try {
        secret->withUnsafeBytes(
            [](TransientSecret::Bytes) -> int { throw std::invalid_argument("not UTF-8"); });
        FAIL() << "the body's error must pass through";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "not UTF-8");
    }
    // Both would deadlock if the lock had been left held.
    EXPECT_EQ(secret->withUnsafeBytes(decode), std::optional<std::string>("secret"));
    secret->clear();
    EXPECT_EQ(releases.size(), 1u);
}

// The one zeroing helper, the secret buffer and the scope guard: no password byte may outlive the
// buffer that held it, wherever in its allocation the byte sits.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ManualExecutor.h"
#include "base/ScopeExit.h"
#include "base/SecretBuffer.h"
#include "base/SecureMemory.h"
#include "base/Sleep.h"
#include "base/Spawn.h"
#include "base/Task.h"
#include "support/SecretBufferWipes.h"

using namespace Quillnest;
using namespace std::chrono_literals;

namespace {

// Whether `needle` occurs anywhere in the object representation of `object`.
template <class T>
bool holdsBytes(const T& object, std::string_view needle) {
    const auto* begin = reinterpret_cast<const char*>(&object);
    return std::search(begin, begin + sizeof(T), needle.begin(), needle.end()) != begin + sizeof(T);
}

class SecretBufferTest : public ::testing::Test {
  protected:
    bool wipedAt(const std::uint8_t* address) const { return recorder.wipedAt(address); }
    Quillnest::testing::ScopedSecretBufferWipes recorder;
};

}  // namespace

// A short string keeps its characters inside the object; a wipe of size() alone would leave the
// rest of a longer value that it once held.
TEST(SecureMemoryTest, AShortStringIsZeroedOverItsWholeInlineBuffer) {
    std::string text = "hunter2-hunter2";  // 15 bytes: inline storage
    text.resize(3);
    secureWipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(holdsBytes(text, "hun"));
    EXPECT_FALSE(holdsBytes(text, "ter2-"));

    std::u16string units = u"short-pw";
    units.resize(1);
    secureWipe(units);
    EXPECT_FALSE(holdsBytes(units, std::string_view("o\0r", 3)));
}

// The clipboard's values are shared with every copy Qt handed out; zeroing in place reaches them
// all, also beyond the current size.
TEST(SecureMemoryTest, SharedByteArrayStorageIsZeroedInPlaceForEveryCopy) {
    QByteArray value("correct horse battery staple");
    value.chop(10);
    const QByteArray copy = value;
    const qsizetype capacity = copy.capacity();
    secureZeroSharedStorage(value);
    const char* bytes = copy.constData();
    EXPECT_TRUE(std::all_of(bytes, bytes + capacity, [](char byte) { return byte == 0; }));
    EXPECT_EQ(copy.size(), value.size()) << "zeroing in place must not detach";

    // Raw data that Qt only points at is not ours to write.
    static const char literal[] = "literal";
    const QByteArray raw = QByteArray::fromRawData(literal, 7);
    secureZeroSharedStorage(raw);
    EXPECT_STREQ(literal, "literal");
}

// A wipe of a Qt container zeroes storage it owns alone and never detaches a shared one: that
// would zero a fresh copy and leave the original as it was.
TEST(SecureMemoryTest, QtContainersAreWipedOnlyWhereTheyOwnTheirStorage) {
    QString owned = QStringLiteral("pässwörd").append(QStringLiteral("-extra"));
    owned.chop(6);
    const char16_t* storage = reinterpret_cast<const char16_t*>(owned.constData());
    QString keeper = owned;  // shares the storage
    secureWipe(owned);
    EXPECT_TRUE(owned.isEmpty());
    EXPECT_EQ(keeper, QStringLiteral("pässwörd"));
    EXPECT_EQ(reinterpret_cast<const char16_t*>(keeper.constData()), storage);

    QByteArray bytes("secret");
    secureWipe(bytes);
    EXPECT_TRUE(bytes.isEmpty());
}

TEST_F(SecretBufferTest, AMoveLeavesTheSourceWithoutAnyByte) {
    struct Case {
        const char* name;
        std::string_view password;
    };
    const Case cases[] = {{"short (inline in a std::string)", "pw12345"},
                          {"fifteen bytes", "fifteen-bytes!!"},
                          {"long", "a password far longer than any short-string buffer"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecretBuffer source(c.password);
        const std::uint8_t* storage = source.bytes().data();
        SecretBuffer target = std::move(source);
        EXPECT_TRUE(source.empty());
        EXPECT_EQ(source.bytes().data(), nullptr);
        EXPECT_EQ(target.bytes().data(), storage) << "a move takes the storage, not a copy";
        EXPECT_EQ(target.text(), c.password);

        SecretBuffer assigned("older value");
        const std::uint8_t* older = assigned.bytes().data();
        assigned = std::move(target);
        EXPECT_TRUE(wipedAt(older)) << "the value assigned over is wiped";
        EXPECT_TRUE(target.empty());
    }
}

TEST_F(SecretBufferTest, TakingAStringWipesItAndDestructionZeroesTheWholeAllocation) {
    std::string typed = "short-pw";
    SecretBuffer buffer = SecretBuffer::takingText(typed);
    EXPECT_TRUE(typed.empty());
    EXPECT_FALSE(holdsBytes(typed, "hort"));
    EXPECT_EQ(buffer.text(), "short-pw");

    std::vector<std::uint8_t> bytes(64, 'x');
    bytes.resize(4);  // the other 60 bytes still hold password bytes
    const std::uint8_t* storage = bytes.data();
    {
        SecretBuffer taken(std::move(bytes));
        EXPECT_EQ(taken.bytes().data(), storage);
    }
    ASSERT_TRUE(wipedAt(storage));
    EXPECT_EQ(recorder.wipes().back().size, 64u);
}

// A coroutine's parameters live in its frame; a task dropped before it ran destroys the frame,
// and the buffer in it is wiped like any other.
TEST_F(SecretBufferTest, ATaskDroppedBeforeItRunsLeavesNoCopy) {
    const auto consume = [](SecretBuffer password, bool* ran) -> Task<void> {
        *ran = !password.empty();
        co_return;
    };
    SecretBuffer password("pw");
    const std::uint8_t* storage = password.bytes().data();
    bool ran = false;
    { Task<void> dropped = consume(std::move(password), &ran); }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(password.empty());
    EXPECT_TRUE(wipedAt(storage));
}

// The guard runs on every way out, also when a suspended coroutine is destroyed.
TEST(ScopeExitTest, RunsOnReturnOnErrorAndWhenASuspendedTaskIsDestroyed) {
    int runs = 0;
    {
        const ScopeExit guard([&runs] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    try {
        const ScopeExit guard([&runs] { ++runs; });
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 2);
    {
        ManualExecutor executor;
        spawn(executor, [](int* count) -> Task<void> {
            const ScopeExit guard([count] { ++*count; });
            co_await sleepFor(1h);
        }(&runs));
        executor.runUntilIdle();
        EXPECT_EQ(runs, 2);
    }
    EXPECT_EQ(runs, 3);
}

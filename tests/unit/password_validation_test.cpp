/*
 * Table-driven checks of label trimming, password refusal and canonical comparison, followed by
 * single tests of error texts, buffer wiping and very long inputs. Each table row becomes a named
 * test of its own, and refusals reach the assertions through failureOf, which turns a thrown
 * PasswordValidationError into a comparable kind. The long-input test builds texts of just over 2
 * GiB with RepeatedText, whose objects must outlive the views handed to the validators.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include <optional>
#include <string>
#include <vector>

#include "core/PasswordValidation.h"

using namespace Quillnest;

namespace {

using Kind = PasswordValidationError::Kind;

// Gives the kind of a thrown PasswordValidationError, or nullopt when the body returns normally,
// so a validator that accepts bad input shows up as a failed comparison. Other exception types
// pass through, and GoogleTest reports them as failures.
std::optional<Kind> failureOf(const auto& body) {
    try {
        body();
    } catch (const PasswordValidationError& error) {
        return error.kind();
    }
    return std::nullopt;
}

struct LabelCase {
    const char* name;
    std::string label;
    std::optional<std::string> trimmed;  // absent: blankLabel
};

class ValidatedLabelTest : public testing::TestWithParam<LabelCase> {};

TEST_P(ValidatedLabelTest, TrimsBothEndsOrRefusesBlank) {
    const LabelCase& c = GetParam();
    if (c.trimmed) {
        EXPECT_EQ(validatedLabel(c.label), *c.trimmed);
    } else {
        EXPECT_EQ(failureOf([&] { (void)validatedLabel(c.label); }), Kind::blankLabel);
    }
}

// Text that trims to nothing is refused just like empty text, and white space between other
// characters stays. The NUL case passes an explicit length, because a string built from the bare
// literal would stop at the NUL: three bytes go in and the single NUL comes back.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatedLabelTest,
    testing::Values(
        LabelCase{"BlanksAround", "  Work  ", "Work"}, LabelCase{"Empty", "", std::nullopt},
        LabelCase{"OnlyBlanksTabsAndLineBreaks", " \t\n\r\v\f \t", std::nullopt},
        // U+00A0, U+3000 (Zs), U+2028 (Zl), U+2029 (Zp), U+0085: all trimmed.
        LabelCase{"UnicodeSpacesAndBreaks",
                  "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8 Bank \xE2\x80\xA9\xC2\x85", "Bank"},
        LabelCase{"OnlyUnicodeSpaces", "\xC2\xA0\xE2\x80\x83\xE2\x80\xA8\xC2\x85", std::nullopt},
        LabelCase{"InnerWhitespaceKept", " Home\t Wi-Fi\nkey ", "Home\t Wi-Fi\nkey"},
        // U+200B and U+FEFF are format characters, not white space: the label keeps them.
        LabelCase{"ZeroWidthIsNotWhitespace", "\xE2\x80\x8B", "\xE2\x80\x8B"},
        LabelCase{"ByteOrderMarkIsNotWhitespace", " \xEF\xBB\xBF ", "\xEF\xBB\xBF"},
        LabelCase{"CombiningSequenceKept", " e\xCC\x81 ", "e\xCC\x81"},
        LabelCase{"NulIsNotWhitespace", std::string(" \0 ", 3), std::string("\0", 1)}),
    [](const auto& info) { return std::string(info.param.name); });

struct PasswordCase {
    const char* name;
    std::string password;
    std::optional<Kind> failure;  // absent: the bytes of the password come back
};

class ValidatedPasswordDataTest : public testing::TestWithParam<PasswordCase> {};

TEST_P(ValidatedPasswordDataTest, ReturnsTheUntrimmedBytesOrRefuses) {
    const PasswordCase& c = GetParam();
    if (c.failure) {
        EXPECT_EQ(failureOf([&] { (void)validatedPasswordData(c.password); }), c.failure);
    } else {
        // Converting to uint8_t keeps the bit pattern even where char is signed, so "\xC3\xA4" is
        // compared as the bytes 0xC3 and 0xA4.
        EXPECT_EQ(validatedPasswordData(c.password),
                  std::vector<std::uint8_t>(c.password.begin(), c.password.end()));
    }
}

// Blanks count as content here, so three spaces pass although a label of them would be refused.
// The controlCharacter kind reaches beyond ASCII controls: line separators, invisible format
// characters and ill-formed UTF-8, such as a lone lead byte at the end, give it too. Literals are
// split before "b" because a hex escape takes in every hex digit that follows, and b is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidatedPasswordDataTest,
    testing::Values(PasswordCase{"Empty", "", Kind::emptyPassword},
                    PasswordCase{"ThreeBlanks", "   ", std::nullopt},
                    PasswordCase{"LeadingAndTrailingBlanksKept", " pass word ", std::nullopt},
                    PasswordCase{"UmlautIsTwoBytes", "\xC3\xA4", std::nullopt},
                    PasswordCase{"CombiningSequence", "e\xCC\x81t\xC3\xA9", std::nullopt},
                    PasswordCase{"NoBreakSpaceAllowed",
                                 "a\xC2\xA0"
                                 "b",
                                 std::nullopt},
                    PasswordCase{"Emoji", "\xF0\x9F\x94\x91", std::nullopt},
                    PasswordCase{"Tab", "a\tb", Kind::controlCharacter},
                    PasswordCase{"LineFeedAtEnd", "secret\n", Kind::controlCharacter},
                    PasswordCase{"CarriageReturnAtStart", "\rsecret", Kind::controlCharacter},
                    PasswordCase{"Nul", std::string("se\0cret", 7), Kind::controlCharacter},
                    PasswordCase{"Delete", "a\x7F", Kind::controlCharacter},
                    PasswordCase{"NextLine", "a\xC2\x85", Kind::controlCharacter},
                    PasswordCase{"C1Control", "a\xC2\x9B", Kind::controlCharacter},
                    PasswordCase{"LineSeparator",
                                 "a\xE2\x80\xA8"
                                 "b",
                                 Kind::controlCharacter},
                    PasswordCase{"ParagraphSeparator", "a\xE2\x80\xA9", Kind::controlCharacter},
                    PasswordCase{"ZeroWidthJoiner", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
                                 Kind::controlCharacter},
                    PasswordCase{"ZeroWidthSpace", "a\xE2\x80\x8B", Kind::controlCharacter},
                    PasswordCase{"SoftHyphen",
                                 "a\xC2\xAD"
                                 "b",
                                 Kind::controlCharacter},
                    PasswordCase{"ByteOrderMark", "\xEF\xBB\xBFpass", Kind::controlCharacter},
                    PasswordCase{"TagCharacterOutsideBmp", "a\xF3\xA0\x80\x81",
                                 Kind::controlCharacter},
                    PasswordCase{"EmptyBeforeControlCheck", "", Kind::emptyPassword},
                    PasswordCase{"IllFormedUtf8", "pass\xC3", Kind::controlCharacter},
                    PasswordCase{"EncodedSurrogate", "\xED\xA0\x80", Kind::controlCharacter}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordValidationErrorTest, DescriptionsAreTheEditorTexts) {
    EXPECT_STREQ(PasswordValidationError::blankLabel().what(), "Enter a label.");
    EXPECT_STREQ(PasswordValidationError::emptyPassword().what(), "Enter a password.");
    EXPECT_STREQ(PasswordValidationError::controlCharacter().what(),
                 "Passwords cannot contain control characters such as newlines, tabs, or NUL.");
    EXPECT_EQ(PasswordValidationError::blankLabel(), PasswordValidationError(Kind::blankLabel));
    EXPECT_FALSE(PasswordValidationError::blankLabel() == PasswordValidationError::emptyPassword());
}

struct EquivalenceCase {
    const char* name;
    std::string first;
    std::string second;
    bool equivalent;
};

class CanonicalEquivalenceTest : public testing::TestWithParam<EquivalenceCase> {};

TEST_P(CanonicalEquivalenceTest, ComparesTheComposedForms) {
    const EquivalenceCase& c = GetParam();
    EXPECT_EQ(canonicallyEquivalent(c.first, c.second), c.equivalent);
    // Equivalence has to be symmetric, so the pair is compared again with its arguments swapped.
    EXPECT_EQ(canonicallyEquivalent(c.second, c.first), c.equivalent);
}

// In the reordered-marks row the dot below has a lower combining class than the acute, so
// normalization puts it first in both texts and they become identical. The ligature row would turn
// equal under compatibility normalization, so it fails if the comparison ever moves away from the
// canonical forms.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalEquivalenceTest,
    testing::Values(EquivalenceCase{"Identical", "Bank", "Bank", true},
                    // é precomposed and as e + combining acute.
                    EquivalenceCase{"ComposedAndDecomposed", "Caf\xC3\xA9", "Cafe\xCC\x81", true},
                    // Combining marks of different classes in either order.
                    EquivalenceCase{"ReorderedMarks", "a\xCC\xA3\xCC\x81", "a\xCC\x81\xCC\xA3",
                                    true},
                    // The Angstrom sign is a singleton decomposition of Å.
                    EquivalenceCase{"AngstromSign", "\xE2\x84\xAB", "\xC3\x85", true},
                    // Compatibility equivalents are different labels: the ligature ﬁ is not "fi".
                    EquivalenceCase{"CompatibilityIsNotEnough", "\xEF\xAC\x81", "fi", false},
                    EquivalenceCase{"CaseMatters", "bank", "Bank", false},
                    EquivalenceCase{"DifferentText", "Bank", "Work", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WipePasswordDataTest, ZeroesEveryByteThenEmptiesTheBuffer) {
    // The text has 22 bytes. After the resize to 3, the other 19 lie beyond size() but inside the
    // allocation, where a wipe limited to size() would miss them.
    std::vector<std::uint8_t> data = validatedPasswordData("a much longer password");
    data.resize(3);  // the spare capacity still holds the rest of the bytes
    const std::size_t capacity = data.capacity();
    std::vector<std::uint8_t> seen;
    bool wasEmpty = false;
    // The callback runs when the vector already reports empty but its memory can still be read.
    // The bytes are copied out there, because after the call the capacity is 0 and the span must
    // not be used.
    wipePasswordData(data, [&](const auto& emptied, std::span<const std::uint8_t> storage) {
        wasEmpty = emptied.empty();
        seen.assign(storage.begin(), storage.end());
    });
    EXPECT_TRUE(wasEmpty);
    EXPECT_EQ(seen, std::vector<std::uint8_t>(capacity, 0));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(data.capacity(), 0u);

    wipePasswordData(data);  // an empty buffer is fine
    std::string text = "password text";
    wipePasswordText(text);
    EXPECT_TRUE(text.empty());
}

}  // namespace

namespace {

// A read-only text of `size` bytes made of `pattern` repeated, with `tail` written over its
// end, that takes only the memory of the pattern: one small shared page set mapped again and
// again.
class RepeatedText {
  public:
    // The tail must fit into the part of the last chunk that the text uses, or the unsigned
    // subtraction for tailAt wraps. For a size of 2^31 + 4096 that part is 4096 bytes, so a tail
    // of 2050 bytes starts at 2046 in the chunk.
    RepeatedText(std::size_t size, char pattern, std::string_view tail) : size_(size) {
        constexpr std::size_t kChunk = 1 << 20;
        const std::size_t mapped = (size + kChunk - 1) / kChunk * kChunk;
        // Reserves one contiguous address range first, so that the MAP_FIXED mappings in the loop
        // replace pages this object owns and not unrelated memory.
        base_ = static_cast<char*>(
            ::mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
        // A new memfd has length zero, so it is grown to two chunks before use; touching mapped
        // pages past the end of the file would raise SIGBUS.
        const int fd = ::memfd_create("repeated-text", MFD_CLOEXEC);
        ::ftruncate(fd, 2 * kChunk);
        auto* chunk = static_cast<char*>(
            ::mmap(nullptr, 2 * kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        std::memset(chunk, pattern, 2 * kChunk);
        // The last chunk has its own pages, which carry the tail.
        const std::size_t tailAt = size - tail.size() - (mapped - kChunk);
        std::memcpy(chunk + kChunk + tailAt, tail.data(), tail.size());
        ::munmap(chunk, 2 * kChunk);
        for (std::size_t at = 0; at < mapped; at += kChunk) {
            // Chunks before the last share file offset 0, the pure pattern, and the last one maps
            // the second half with the tail. The descriptor can be closed after the loop because
            // the mappings keep the file's memory alive.
            const off_t page = at + kChunk < mapped ? 0 : kChunk;
            ::mmap(base_ + at, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, page);
        }
        ::close(fd);
        mapped_ = mapped;
    }
    ~RepeatedText() { ::munmap(base_, mapped_); }

    std::string_view view() const { return {base_, size_}; }

  private:
    char* base_;
    std::size_t size_;
    std::size_t mapped_ = 0;
};

}  // namespace

// Offsets beyond 2^31 do not fit ICU's 32-bit counts; the validators must still read in bounds.
TEST(ValidatorsTest, TextsBeyondTwoGigabytesAreReadInBounds) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "reads 4 GiB: run in the tree without sanitizers";
#endif
#endif
    constexpr std::size_t kSize = (std::size_t(1) << 31) + 4096;
    // ASCII up to 2^31, then characters of two bytes, which go through ICU's decoder.
    std::string nbsp;
    std::string umlaut;
    for (int i = 0; i < 1024; ++i) {
        nbsp += "\xC2\xA0";
        umlaut += "\xC3\xA4";
    }
    // The ä starts at offset 2^31 + 2046, so the expected result needs the leading trim to pass
    // the 2^31 mark and the trailing trim to remove the 1024 no-break spaces behind it.
    const RepeatedText blanks(kSize, ' ', "\xC3\xA4" + nbsp);
    EXPECT_EQ(validatedLabel(blanks.view()), "\xC3\xA4");

    // The zero width joiner fills the last three bytes and is the one character here that gets
    // refused, so the expected error shows that the check reached the very end.
    const RepeatedText letters(kSize, 'a', umlaut + "\xE2\x80\x8D");
    EXPECT_EQ(failureOf([&] { (void)validatedPasswordData(letters.view()); }),
              Kind::controlCharacter);
    EXPECT_FALSE(canonicallyEquivalent(blanks.view(), letters.view()));
}

/*
 * Fixes the behaviour of the store's error values: the wording users see, the error made from a
 * status, equality, and what a status says about whether an item exists. A status either becomes a
 * case of its own or a keychain error that carries the number and a message. The checks work on
 * plain values, with no store or executor involved.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/SecretStore.h"

using namespace Quillnest;

namespace {

TEST(SecretStoreErrorTest, DescriptionsOfEveryCase) {
    struct Case {
        SecretStoreError error;
        std::string text;
    };
    // The two keychain rows show both forms of the text. Status -34018 puts advice in front and
    // the status after it, while -25308 gets the general form with the status in brackets.
    const std::vector<Case> cases = {
        {SecretStoreError::accessControlCreationFailed("no memory"),
         "Password protection could not be created: no memory"},
        {SecretStoreError::keychain(-34018, "A required entitlement isn't present."),
         "Protected password storage is unavailable because this program may not use the keyring. "
         "Allow Quillnest to use the keyring, then try again. Keyring status -34018: A required "
         "entitlement isn't present."},
        {SecretStoreError::keychain(-25308, "locked"),
         "The keyring operation failed (status -25308): locked"},
        {SecretStoreError::duplicateItem(), "A password already exists for this entry."},
        {SecretStoreError::itemNotFound(),
         "The saved password is missing. Replace it in Settings."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.what(), c.text);
    }
}

TEST(SecretStoreErrorTest, StatusMapping) {
    // These two statuses become cases of their own, so callers can compare with the case and need
    // not know the number.
    EXPECT_EQ(SecretStoreError::forStatus(-25299), SecretStoreError::duplicateItem());
    EXPECT_EQ(SecretStoreError::forStatus(-25300), SecretStoreError::itemNotFound());
    // A given message wins over ours.
    EXPECT_EQ(SecretStoreError::forStatus(-70003, "Object does not exist at path"),
              SecretStoreError::keychain(-70003, "Object does not exist at path"));
    // Our own message for a status we know.
    EXPECT_EQ(SecretStoreError::forStatus(-25293).message(), *secretStoreStatusMessage(-25293));
    // The std::string makes the comparison one of text; two C strings would be compared by
    // address.
    EXPECT_EQ(std::string(SecretStoreError::forStatus(-70001).what()),
              "The keyring operation failed (status -70001): No Secret Service provider (such "
              "as GNOME Keyring, KWallet or KeePassXC) is running in this session.");
    // No message for the status: the status appears twice, the fallback ends with a full stop.
    EXPECT_EQ(std::string(SecretStoreError::forStatus(-12345).what()),
              "The keyring operation failed (status -12345): Keyring operation failed with "
              "status -12345.");
    // This status has a message of its own, so the number appears once, unlike in the fallback
    // above.
    EXPECT_EQ(std::string(SecretStoreError::forStatus(-67671).what()),
              "The keyring operation failed (status -67671): The keyring returned an invalid "
              "password value.");
}

TEST(SecretStoreErrorTest, EqualityComparesPayloads) {
    EXPECT_EQ(SecretStoreError::keychain(-1, "a"), SecretStoreError::keychain(-1, "a"));
    EXPECT_NE(SecretStoreError::keychain(-1, "a"), SecretStoreError::keychain(-2, "a"));
    EXPECT_NE(SecretStoreError::keychain(-1, "a"), SecretStoreError::keychain(-1, "b"));
    // The kind of error counts as well as its payload: the same text "a" under another case is a
    // different error.
    EXPECT_NE(SecretStoreError::accessControlCreationFailed("a"),
              SecretStoreError::keychain(0, "a"));
}

TEST(SecretStoreErrorTest, ExistenceCheckReadsStatuses) {
    struct Case {
        std::int32_t status;
        std::optional<bool> exists;
    };
    // There are three answers. A refusal such as -25293 still means that the item is there, and
    // only -25300, the status of itemNotFound, means that it is not. The rest say nothing about
    // the item and give nullopt, so that a failure is not mistaken for an absent password.
    for (const Case& c : std::vector<Case>{{0, true},
                                           {-25293, true},
                                           {-25308, true},
                                           {-25300, false},
                                           {-25299, std::nullopt},
                                           {-34018, std::nullopt},
                                           {-70001, std::nullopt}}) {
        EXPECT_EQ(existenceForStatus(c.status), c.exists) << c.status;
    }
}

}  // namespace

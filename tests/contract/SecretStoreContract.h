#pragma once

// The contract of SecretStoring, run against every store: the in-memory fake (a unit test) and
// the real store over the session's keyring (an integration test). What the callers' unit tests
// learn from the fake holds for the real store only as long as both pass this suite.
//
// A backend provides:
//   SecretStoring& store();
//   template <class T> testing::Outcome<T> run(Task<T> task);  // to its end
//   // Runs `task` and invalidates `context` while the store's own call for `operation` is
//   // under way (after the store checked the approval, before it answered).
//   template <class T> testing::Outcome<T> runInvalidatingDuringCall(
//       Task<T> task, SecretStoreOperation operation, std::shared_ptr<FakeBiometricContext>);

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Task.h"
#include "base/Uuid.h"
#include "core/SecretStore.h"
#include "fakes/FakeBiometrics.h"
#include "fakes/FakeSecretStore.h"
#include "support/TaskRunner.h"

namespace Quillnest::testing {

template <class Backend>
class SecretStoreContractTest : public ::testing::Test {
  protected:
    using Bytes = std::vector<std::uint8_t>;

    static Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
    static std::shared_ptr<FakeBiometricContext> approved() {
        auto context = std::make_shared<FakeBiometricContext>();
        context->approve();
        return context;
    }

    SecretStoring& store() { return backend.store(); }
    template <class T>
    Outcome<T> run(Task<T> task) {
        return backend.run(std::move(task));
    }
    template <class T>
    T valueOf(Task<T> task) {
        Outcome<T> outcome = run(std::move(task));
        EXPECT_TRUE(outcome.succeeded()) << outcome.errorText();
        return outcome.get();
    }
    template <class T>
    std::optional<SecretStoreError> errorOf(Task<T> task) {
        Outcome<T> outcome = run(std::move(task));
        EXPECT_TRUE(outcome.done);
        return outcome.template errorAs<SecretStoreError>();
    }
    // The item's value, or nothing when the store has no item for `id`.
    std::optional<Bytes> itemOf(Uuid id) {
        Outcome<Bytes> read = run(store().readSecret(id, approved()));
        if (read.template errorAs<SecretStoreError>() == SecretStoreError::itemNotFound()) {
            return std::nullopt;
        }
        return read.get();
    }

    Backend backend;
    const Uuid id = Uuid::random();
};

TYPED_TEST_SUITE_P(SecretStoreContractTest);

TYPED_TEST_P(SecretStoreContractTest, WhatIsCreatedReadsBackByteForByte) {
    // Any bytes: the store does not interpret them.
    const std::vector<std::uint8_t> password = {'p', 0x00, 0xff, 0xc3, 0xa4, '\n', 0xf0, 0x9f};
    EXPECT_FALSE(this->valueOf(this->store().containsSecret(this->id)));
    this->valueOf(this->store().createSecret(password, this->id, this->approved()));
    EXPECT_EQ(this->valueOf(this->store().readSecret(this->id, this->approved())), password);
    EXPECT_TRUE(this->valueOf(this->store().containsSecret(this->id)));
}

TYPED_TEST_P(SecretStoreContractTest, CreateOverAnExistingItemFailsAndKeepsItsValue) {
    this->valueOf(this->store().createSecret(this->bytesOf("first"), this->id, this->approved()));
    EXPECT_EQ(this->errorOf(
                  this->store().createSecret(this->bytesOf("second"), this->id, this->approved())),
              SecretStoreError::duplicateItem());
    EXPECT_EQ(this->itemOf(this->id), this->bytesOf("first"));
}

TYPED_TEST_P(SecretStoreContractTest, SaveCreatesAndThenReplaces) {
    this->valueOf(this->store().saveSecret(this->bytesOf("created"), this->id, this->approved()));
    EXPECT_EQ(this->itemOf(this->id), this->bytesOf("created"));
    this->valueOf(this->store().saveSecret(this->bytesOf("replaced"), this->id, this->approved()));
    EXPECT_EQ(this->itemOf(this->id), this->bytesOf("replaced"));
}

TYPED_TEST_P(SecretStoreContractTest, DeleteRemovesAndAMissingItemIsItemNotFound) {
    EXPECT_EQ(this->errorOf(this->store().readSecret(this->id, this->approved())),
              SecretStoreError::itemNotFound());
    EXPECT_EQ(this->errorOf(this->store().deleteSecret(this->id, this->approved())),
              SecretStoreError::itemNotFound());

    this->valueOf(this->store().createSecret(this->bytesOf("pw"), this->id, this->approved()));
    this->valueOf(this->store().deleteSecret(this->id, this->approved()));
    EXPECT_FALSE(this->valueOf(this->store().containsSecret(this->id)));
    EXPECT_EQ(this->errorOf(this->store().deleteSecret(this->id, this->approved())),
              SecretStoreError::itemNotFound());
}

// Null, never approved, invalidated: refused with -25293 before anything changes, and the store
// neither evaluates nor invalidates what it was given.
TYPED_TEST_P(SecretStoreContractTest, AContextWithoutApprovalChangesNothing) {
    this->valueOf(this->store().createSecret(this->bytesOf("kept"), this->id, this->approved()));
    const Uuid other = Uuid::random();
    auto unapproved = std::make_shared<FakeBiometricContext>();
    auto invalidated = this->approved();
    invalidated->invalidate();
    const std::vector<std::shared_ptr<BiometricContext>> contexts = {nullptr, unapproved,
                                                                     invalidated};
    const auto refused = SecretStoreError::forStatus(SecretStoreStatus::authenticationFailed);
    for (const auto& context : contexts) {
        EXPECT_EQ(this->errorOf(this->store().createSecret(this->bytesOf("x"), other, context)),
                  refused);
        EXPECT_EQ(this->errorOf(this->store().saveSecret(this->bytesOf("x"), this->id, context)),
                  refused);
        EXPECT_EQ(this->errorOf(this->store().readSecret(this->id, context)), refused);
        EXPECT_EQ(this->errorOf(this->store().deleteSecret(this->id, context)), refused);
    }
    EXPECT_FALSE(this->valueOf(this->store().containsSecret(other)));
    EXPECT_EQ(this->itemOf(this->id), this->bytesOf("kept"));
    EXPECT_EQ(unapproved->invalidateCount(), 0u);
    EXPECT_TRUE(unapproved->evaluatedReasons().empty());
}

// An approval withdrawn while the keyring call runs: a read fails (the bytes are no longer
// covered), while a change that was already under way goes through. A save over an existing item
// is two calls (an add that finds the item, then the update), and the update is checked anew.
TYPED_TEST_P(SecretStoreContractTest, AnApprovalWithdrawnDuringTheCall) {
    using Op = SecretStoreOperation;
    struct Case {
        const char* name;
        Op operation;
        bool itemBefore;
        std::optional<std::int32_t> status;  // the failure, if any
        std::optional<std::string_view> itemAfter;
    };
    const Case cases[] = {
        {"read", Op::readSecret, true, SecretStoreStatus::authenticationFailed, "old"},
        {"create", Op::createSecret, false, std::nullopt, "new"},
        {"save of a new item", Op::saveSecret, false, std::nullopt, "new"},
        {"save over an item", Op::saveSecret, true, SecretStoreStatus::authenticationFailed, "old"},
        {"delete", Op::deleteSecret, true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid entry = Uuid::random();
        if (c.itemBefore) {
            this->valueOf(
                this->store().createSecret(this->bytesOf("old"), entry, this->approved()));
        }
        auto context = this->approved();
        const auto password = this->bytesOf("new");
        const auto withdrawn = [&](auto task) {
            return this->backend.runInvalidatingDuringCall(std::move(task), c.operation, context)
                .template errorAs<SecretStoreError>();
        };
        std::optional<SecretStoreError> error;
        switch (c.operation) {
            case Op::readSecret:
                error = withdrawn(this->store().readSecret(entry, context));
                break;
            case Op::createSecret:
                error = withdrawn(this->store().createSecret(password, entry, context));
                break;
            case Op::saveSecret:
                error = withdrawn(this->store().saveSecret(password, entry, context));
                break;
            case Op::deleteSecret:
                error = withdrawn(this->store().deleteSecret(entry, context));
                break;
            case Op::containsSecret:
                break;
        }
        EXPECT_TRUE(context->isInvalidated());
        EXPECT_EQ(error ? std::optional(error->status()) : std::nullopt, c.status);
        const auto item = this->itemOf(entry);
        EXPECT_EQ(item ? std::optional(std::string(item->begin(), item->end())) : std::nullopt,
                  c.itemAfter ? std::optional(std::string(*c.itemAfter)) : std::nullopt);
    }
}

REGISTER_TYPED_TEST_SUITE_P(SecretStoreContractTest, WhatIsCreatedReadsBackByteForByte,
                            CreateOverAnExistingItemFailsAndKeepsItsValue,
                            SaveCreatesAndThenReplaces, DeleteRemovesAndAMissingItemIsItemNotFound,
                            AContextWithoutApprovalChangesNothing,
                            AnApprovalWithdrawnDuringTheCall);

}  // namespace Quillnest::testing

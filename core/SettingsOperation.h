#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/Uuid.h"

namespace Quillnest {

// The one settings change that one approval covers.
struct SettingsOperation {
    enum class Kind { addSecret, replaceSecret, repairSecret, deleteSecret, catalogMutation };

    Kind kind = Kind::catalogMutation;
    // The entry whose secret changes; the nil UUID for catalogMutation.
    Uuid entryID;

    static SettingsOperation addSecret(Uuid entryID) { return {Kind::addSecret, entryID}; }
    static SettingsOperation replaceSecret(Uuid entryID) { return {Kind::replaceSecret, entryID}; }
    static SettingsOperation repairSecret(Uuid entryID) { return {Kind::repairSecret, entryID}; }
    static SettingsOperation deleteSecret(Uuid entryID) { return {Kind::deleteSecret, entryID}; }
    // A change of the entry list alone (rename, reorder).
    static SettingsOperation catalogMutation() { return {Kind::catalogMutation, Uuid()}; }

    bool operator==(const SettingsOperation&) const = default;
};

// Names one approved settings change; everything else lives in the service.
struct SettingsAuthorization {
    Uuid nonce;

    bool operator==(const SettingsAuthorization&) const = default;
};

// A change whose metadata commit failed and whose secret-store undo failed too.
class SettingsTransactionError : public std::runtime_error {
  public:
    // Both texts are the user-visible descriptions of the two failures.
    static SettingsTransactionError metadataAndRollbackFailed(std::string metadata,
                                                              std::string rollback);

    const std::string& metadata() const { return metadata_; }
    const std::string& rollback() const { return rollback_; }

    bool operator==(const SettingsTransactionError& other) const {
        return metadata_ == other.metadata_ && rollback_ == other.rollback_;
    }

  private:
    SettingsTransactionError(std::string metadata, std::string rollback);
    std::string metadata_;
    std::string rollback_;
};

}  // namespace Quillnest

template <>
struct std::hash<Quillnest::SettingsAuthorization> {
    std::size_t operator()(const Quillnest::SettingsAuthorization& authorization) const noexcept {
        return std::hash<Quillnest::Uuid>()(authorization.nonce);
    }
};

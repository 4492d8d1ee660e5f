/*
 * Builds the exception for a settings change whose undo failed too, keeping both failure texts
 * beside the combined message.
 */
#include "core/SettingsOperation.h"

#include <utility>

namespace Quillnest {

SettingsTransactionError SettingsTransactionError::metadataAndRollbackFailed(std::string metadata,
                                                                             std::string rollback) {
    return SettingsTransactionError(std::move(metadata), std::move(rollback));
}

// The base is initialised first, so what() is composed from both strings before the members move
// them out.
SettingsTransactionError::SettingsTransactionError(std::string metadata, std::string rollback)
    : std::runtime_error(
          "The password change could not be recorded, and cleanup also failed. Metadata: " +
          metadata + " Cleanup: " + rollback),
      metadata_(std::move(metadata)),
      rollback_(std::move(rollback)) {}

}  // namespace Quillnest

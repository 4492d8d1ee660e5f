#pragma once

#include <memory>
#include <vector>

#include "base/Task.h"
#include "base/Uuid.h"
#include "core/EntryCatalog.h"

namespace Quillnest {

// The invocation side's only door to the entry catalog: the entries the picker shows, and whether
// a chosen one still exists before any secret is read. It reads through the store the settings
// side uses, keeps nothing between calls and passes every load failure on unchanged. Its tasks
// must be awaited while the provider lives.
class InvocationCatalogProvider final {
  public:
    // The entries shown to the user, in catalog order (the picker's order).
    struct Snapshot {
        std::vector<EntryMetadata> entries;

        bool operator==(const Snapshot&) const = default;
    };

    explicit InvocationCatalogProvider(std::shared_ptr<EntryCatalogStoring> repository);

    // Every entry of a fresh load; a missing metadata file gives none.
    Task<Snapshot> snapshot() const;

    // False, without reading the store, when the snapshot does not hold the entry; otherwise
    // whether a fresh load still holds it. Only the identifier counts: a relabelled or moved entry
    // is still eligible.
    Task<bool> remainsEligible(Uuid entryID, Snapshot snapshot) const;

  private:
    std::shared_ptr<EntryCatalogStoring> repository_;
};

}  // namespace Quillnest

/*
 * Lists the catalog and confirms a single entry by loading the store on demand, with the same
 * linear identifier search applied first to the caller's snapshot and then to the new load.
 */
#include "invocation/InvocationCatalogProvider.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace Quillnest {

namespace {

bool holds(const std::vector<EntryMetadata>& entries, const Uuid& entryID) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const EntryMetadata& entry) { return entry.id == entryID; });
}

}  // namespace

InvocationCatalogProvider::InvocationCatalogProvider(
    std::shared_ptr<EntryCatalogStoring> repository)
    : repository_(std::move(repository)) {
    if (repository_ == nullptr) {
        throw std::invalid_argument("InvocationCatalogProvider needs a catalog store");
    }
}

Task<InvocationCatalogProvider::Snapshot> InvocationCatalogProvider::snapshot() const {
    EntryCatalog catalog = co_await repository_->load();
    co_return Snapshot{std::move(catalog.orderedEntries)};
}

Task<bool> InvocationCatalogProvider::remainsEligible(Uuid entryID, Snapshot snapshot) const {
    // An entry outside the snapshot was not among those offered to the user, so it is refused even
    // if the store holds it.
    if (!holds(snapshot.entries, entryID)) {
        co_return false;
    }
    const EntryCatalog catalog = co_await repository_->load();
    co_return holds(catalog.orderedEntries, entryID);
}

}  // namespace Quillnest

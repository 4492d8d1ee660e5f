#pragma once

// Entries put straight into the desktop's stores, as the settings window would leave them: the
// metadata file under XDG_DATA_HOME and one Secret Service item each (through secret-tool). For
// runs that are about requests, not about adding entries.

#include <QProcess>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "base/Uuid.h"
#include "core/EntryCatalog.h"
#include "core/SecretStore.h"

namespace Quillnest {

struct SeededEntry {
    std::string label;
    std::string password;
};

// Writes the catalog and the items; false when either store refused.
inline bool seedEntries(const std::vector<SeededEntry>& entries) {
    EntryCatalog catalog;
    for (const SeededEntry& entry : entries) {
        const Uuid id = Uuid::random();
        QProcess store;
        store.start("secret-tool",
                    {"store", "--label=Quillnest password", "service", kSecretStoreServiceName,
                     "account", QString::fromStdString(id.toString())});
        if (!store.waitForStarted(5000)) {
            return false;
        }
        store.write(QByteArray::fromStdString(entry.password));
        store.closeWriteChannel();
        if (!store.waitForFinished(10000) || store.exitCode() != 0) {
            return false;
        }
        catalog.orderedEntries.push_back({id, entry.label});
    }
    try {
        EntryRepository::writeCatalog(EntryRepository::standardLocation(), catalog);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace Quillnest

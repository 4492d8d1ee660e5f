#include "base/AtomicFile.h"

#include <QSaveFile>
#include <QString>
#include <system_error>

namespace Quillnest {

void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    QSaveFile out(QString::fromStdString(file.string()));
    auto fail = [&](const QString& what) {
        throw std::filesystem::filesystem_error(
            what.toStdString() + ": " + out.errorString().toStdString(), file,
            std::make_error_code(std::errc::io_error));
    };
    if (!out.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("Could not open the file for writing"));
    }
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size())) {
        out.cancelWriting();
        fail(QStringLiteral("Could not write the file"));
    }
    // commit() flushes the temporary file to disk and renames it over the target.
    if (!out.commit()) {
        fail(QStringLiteral("Could not save the file"));
    }
}

}  // namespace Quillnest

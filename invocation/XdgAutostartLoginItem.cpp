/*
 * Starts the program at login by keeping one desktop entry file in the user's autostart folder.
 * Registering and unregistering first read the file and compare the program in its Exec line with
 * this executable: a missing or own entry may be written or removed, one that starts something
 * else is refused with an error. The DesktopEntry functions do the text work, and
 * quotedExecArgument() and execArguments() must stay inverses, or the program would no longer
 * recognise the entry it wrote itself. The file changes run inside offload(), while status() reads
 * the file directly.
 */
#include "invocation/XdgAutostartLoginItem.h"

#include <QStandardPaths>
#include <QString>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/AtomicFile.h"
#include "base/Constants.h"
#include "base/Offload.h"

namespace Quillnest {

namespace {

// Local to this file, so callers elsewhere can catch it only as std::runtime_error or a base of
// it; the message is worded for the user.
class LoginItemError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string inQuotes(const std::filesystem::path& path) {
    return "“" + path.string() + "”";
}

// Builds one sentence from both parts, such as "The folder “/x” could not be made: Permission
// denied."
[[noreturn]] void fail(const std::string& what, const std::error_code& error) {
    throw LoginItemError(what + ": " + error.message() + ".");
}

// Carriage returns count as blanks, so files with Windows line ends parse too. For " ab " first is
// 1 and last is 2, which gives a length of 2.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value's string escapes undone (\s \n \t \r \\).
std::string unescapeString(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and stays as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // An unknown escape keeps its backslash, so that the Exec quoting, undone later,
                // still sees it.
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

// Matches a lone code such as "%U". "%%" is excluded because it stands for a literal percent sign.
bool isFieldCode(std::string_view argument) {
    return argument.size() == 2 && argument[0] == '%' && argument[1] != '%';
}

// The program an Exec names, looked up on PATH when it has no slash.
std::optional<std::filesystem::path> resolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return std::filesystem::path(program);
    }
    // With PATH unset the list is empty and no program is found.
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::filesystem::path candidate = std::filesystem::path(folder) / program;
        std::error_code error;
        // Empty PATH elements are skipped, so the current folder is not searched through them. The
        // error argument keeps an unreadable folder from throwing and ending the search.
        if (!folder.empty() && std::filesystem::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    const bool equivalent = std::filesystem::equivalent(a, b, error);
    // equivalent() sees through symbolic links but fails when the files do not exist; the paths
    // are then compared as text, so "/a/./b" still equals "/a/b".
    return error ? a.lexically_normal() == b.lexically_normal() : equivalent;
}

// Only "ours" may be overwritten or deleted; "missing" may be created.
enum class EntryKind { missing, ours, foreign };

struct Entry {
    EntryKind kind = EntryKind::missing;
    std::string text;
    // What a foreign entry starts, when it names a program.
    std::optional<std::string> program;
};

Entry readEntry(const std::filesystem::path& file,
                const std::optional<std::filesystem::path>& executable) {
    std::error_code error;
    // An error here does not count as missing: the code goes on to open the file and throws if
    // that fails, so an entry that cannot be checked is not overwritten.
    if (!std::filesystem::exists(file, error) && !error) {
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw LoginItemError("The autostart entry " + inQuotes(file) + " cannot be read.");
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Foreign until proven otherwise: an entry without a usable Exec, or any entry while our own
    // executable is unknown, stays foreign.
    Entry entry{EntryKind::foreign, text.str(), std::nullopt};
    const std::optional<std::string> exec = DesktopEntry::value(entry.text, "Exec");
    const std::optional<std::vector<std::string>> arguments =
        exec ? DesktopEntry::execArguments(*exec) : std::nullopt;
    if (arguments && !arguments->empty()) {
        // Kept as written in the entry, before the PATH lookup, because the refusal message shows
        // it to the user.
        entry.program = arguments->front();
        const std::optional<std::filesystem::path> program = resolveProgram(arguments->front());
        if (executable && program && sameFile(*program, *executable)) {
            entry.kind = EntryKind::ours;
        }
    }
    return entry;
}

[[noreturn]] void refuseForeign(const std::filesystem::path& file, const Entry& entry) {
    throw LoginItemError(
        "The autostart entry " + inQuotes(file) + " starts " +
        (entry.program ? inQuotes(*entry.program) : std::string("another program")) +
        ", not this copy of Quillnest. Change or remove that entry, then try again.");
}

}  // namespace

namespace DesktopEntry {

// Applies two layers of escaping, Exec quoting inside and string escapes outside. The path /a$b
// first becomes "/a\$b" and then "/a\\$b"; a single backslash ends up as four.
std::string quotedExecArgument(std::string_view argument) {
    std::string quotedText = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quotedText += '\\';
        }
        quotedText += c;
        // A percent sign would otherwise start a field code, so "50%" is written as "50%%".
        if (c == '%') {
            quotedText += '%';
        }
    }
    quotedText += '"';
    // Then the escapes every string value has.
    std::string value;
    for (char c : quotedText) {
        switch (c) {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\t':
                value += "\\t";
                break;
            case '\r':
                value += "\\r";
                break;
            default:
                value += c;
        }
    }
    return value;
}

// Undoes the layers in reverse order: string escapes first, then quotes, then percent signs. The
// value "/opt/a b/q" %U, quotes included, gives the one argument /opt/a b/q.
std::optional<std::vector<std::string>> execArguments(std::string_view value) {
    const std::string text = unescapeString(value);
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Set at the opening quote, so that "" yields an empty argument instead of none.
            inArgument = true;
            for (++i;; ++i) {
                if (i == text.size()) {
                    // The closing quote is missing, so the whole value is rejected; readEntry()
                    // then treats the entry as foreign.
                    return std::nullopt;
                }
                if (text[i] == '"') {
                    break;
                }
                // Inside quotes a backslash makes the next character literal, so an escaped quote
                // does not end the argument.
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                current += text[i];
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            // Several blanks in a row end just one argument and add no empty ones.
            if (inArgument) {
                arguments.push_back(std::exchange(current, {}));
                inArgument = false;
            }
        } else {
            inArgument = true;
            current += c;
        }
    }
    if (inArgument) {
        arguments.push_back(current);
    }
    std::vector<std::string> result;
    for (const std::string& argument : arguments) {
        // Field codes are placeholders for the launcher to fill in, not arguments of the program.
        if (isFieldCode(argument)) {
            continue;
        }
        std::string literal;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            literal += argument[i];
            // Skips the second sign of a pair, so "50%%" is read back as "50%".
            if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') {
                ++i;
            }
        }
        result.push_back(literal);
    }
    return result;
}

// Returns the first match, trimmed but with its escapes still in place. A key with nothing after
// the equals sign gives an empty string; an absent key gives nullopt.
std::optional<std::string> value(std::string_view text, std::string_view key) {
    bool inGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Keys in other groups, such as desktop actions, may have the same names and must not
            // be picked up.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (inGroup && equals != std::string_view::npos && trim(line.substr(0, equals)) == key) {
            return std::string(trim(line.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

}  // namespace DesktopEntry

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path autostartFolder,
                                             std::optional<std::filesystem::path> executable,
                                             std::shared_ptr<DesktopOpening> desktop)
    : folder_(std::move(autostartFolder)),
      executable_(std::move(executable)),
      desktop_(std::move(desktop)) {}

std::filesystem::path XdgAutostartLoginItem::defaultAutostartFolder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(config.toStdString()) / "autostart";
}

// The one path that status, registering and unregistering share; a different name would leave
// entries already written behind.
std::filesystem::path XdgAutostartLoginItem::entryPath() const {
    return folder_ / (std::string(kBundleIdentifier) + ".desktop");
}

std::string XdgAutostartLoginItem::entryText(const std::filesystem::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillnest\n"
           "Exec=" +
           DesktopEntry::quotedExecArgument(executable.string()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItemStatus XdgAutostartLoginItem::status() {
    // Without a known executable there is nothing an entry could start, so the file is not even
    // read.
    if (!executable_) {
        return LoginItemStatus::notFound;
    }
    std::ifstream in(entryPath(), std::ios::binary);
    if (!in) {
        return LoginItemStatus::notRegistered;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An absent key compares unequal to both texts, so an entry that mentions neither counts as
    // enabled. An entry switched off by either key reads as not registered although its file
    // exists.
    if (DesktopEntry::value(text.str(), "Hidden") == "true" ||
        DesktopEntry::value(text.str(), "X-GNOME-Autostart-enabled") == "false") {
        return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

Task<> XdgAutostartLoginItem::registerItem() {
    const std::filesystem::path file = entryPath();
    const std::filesystem::path folder = folder_;
    const std::optional<std::filesystem::path> executable = executable_;
    // The lambda captures copies rather than this, so the work does not depend on the item staying
    // alive.
    co_await offload([file, folder, executable] {
        if (!executable) {
            throw LoginItemError("The location of this copy of Quillnest is unknown.");
        }
        const Entry entry = readEntry(file, executable);
        // Checked before the folder or file is touched, so a refusal changes nothing on disk. An
        // own entry passes and is rewritten in full, which also drops a key that had switched it
        // off.
        if (entry.kind == EntryKind::foreign) {
            refuseForeign(file, entry);
        }
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // A folder that already exists is not an error.
        if (error) {
            fail("The folder " + inQuotes(folder) + " could not be made", error);
        }
        try {
            writeFileAtomically(file, entryText(*executable));
        } catch (const std::filesystem::filesystem_error& failure) {
            fail("The autostart entry " + inQuotes(file) + " could not be written", failure.code());
        }
    });
}

Task<> XdgAutostartLoginItem::unregisterItem() {
    const std::filesystem::path file = entryPath();
    const std::optional<std::filesystem::path> executable = executable_;
    co_await offload([file, executable] {
        const Entry entry = readEntry(file, executable);
        // Nothing to remove is a success, so unregistering twice does no harm.
        if (entry.kind == EntryKind::missing) {
            return;
        }
        // With the executable unknown, an existing entry ends here as well, since it cannot be
        // shown to be ours.
        if (entry.kind == EntryKind::foreign) {
            refuseForeign(file, entry);
        }
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error) {
            fail("The autostart entry " + inQuotes(file) + " could not be removed", error);
        }
    });
}

void XdgAutostartLoginItem::openSystemSettingsLoginItems() {
    std::error_code error;
    // Made first so that there is a folder to show even before anything was registered. A failure
    // is ignored and the folder is still passed to the desktop.
    std::filesystem::create_directories(folder_, error);
    desktop_->openFolder(folder_);
}

}  // namespace Quillnest

/*
 * Writes and reads the record of temporaries, a text made of a header line, one line per entry and
 * a trailer line. write creates a locked file under a new- name in the records folder, writes the
 * text, flushes it, renames it to a record- name with the same unique part, then flushes the
 * folder. The destructor removes that file by name before the member closes its descriptor. parse
 * accepts only a whole text from header to trailer, and isCut tells the start of one from other
 * text. made and holds identify files by device and inode, not by name.
 */
#include "TemporaryRecord.h"

#include <cerrno>
#include <charconv>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string HEADER = "tarsel temporaries 1\n";
// A record cut short between two of its lines is no shorter record.
const std::string TRAILER = "end\n";
// Being written: a name of its own until it is whole on the medium.
const std::string NEW_PREFIX = "new-";
const std::string RECORD_PREFIX = "record-";
// The characters after new- are carried over unchanged into the record- name that write gives the
// finished file.
const std::string NEW_RECORD = NEW_PREFIX + "XXXXXX";

const char* roleName(TemporaryRecord::Role role)
{
    switch (role) {
    case TemporaryRecord::Role::Temporary:
        return "temporary";
    case TemporaryRecord::Role::Source:
        return "source";
    case TemporaryRecord::Role::Target:
        return "target";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

std::optional<TemporaryRecord::Role> roleNamed(std::string_view name)
{
    for (const auto role :
         {TemporaryRecord::Role::Temporary, TemporaryRecord::Role::Source, TemporaryRecord::Role::Target})
        if (name == roleName(role))
            return role;
    return std::nullopt;
}

// Reads the text up to the next blank; false at the end or before an empty word.
bool word(std::string_view& text, std::string_view& found)
{
    const size_t blank = text.find(' ');
    // A blank at 0 means an empty word (a leading blank or two blanks in a row); npos means no
    // blank follows, which every field but the path must have, since text always writes a blank
    // after the length.
    if (blank == 0 || blank == std::string_view::npos)
        return false;
    found = text.substr(0, blank);
    text.remove_prefix(blank + 1);
    return true;
}

bool number(std::string_view& text, std::uint64_t& value)
{
    std::string_view digits;
    if (!word(text, digits))
        return false;
    // For an unsigned value from_chars rejects a minus sign and reports overflow past uint64; the
    // end check rejects trailing characters, so 12x fails instead of reading 12.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size();
}

// One line: the role, the device, the inode, the path's length in bytes, then the path itself,
// which may hold blanks and line breaks.
bool entry(std::string_view& text, TemporaryRecord::Entry& read)
{
    std::string_view role;
    std::uint64_t length = 0;
    if (!word(text, role) || !number(text, read.device) || !number(text, read.inode) || !number(text, length))
        return false;
    const std::optional<TemporaryRecord::Role> known = roleNamed(role);
    // The length counts the path's bytes, so a path with blanks or line breaks is read whole, and
    // the byte right after it must be the line break. Example: after the length 5 the text a b c
    // followed by a line break gives the path a b c. A length that reaches the end of the text, or
    // a length of 0, rejects the line.
    if (!known || length == 0 || length >= text.size() || text[length] != '\n')
        return false;
    read.role = *known;
    read.path = std::string(text.substr(0, length));
    text.remove_prefix(length + 1);
    return true;
}

} // namespace

TemporaryRecord::TemporaryRecord(fs::path folder) : m_folder(std::move(folder)) {}

// write removes a failed file itself and resets the descriptor, so only a record left by a
// successful write is removed here.
TemporaryRecord::~TemporaryRecord()
{
    if (m_record.fd.valid())
        ::unlinkat(m_folderFd.get(), m_record.path.c_str(), 0);
}

std::error_code TemporaryRecord::write(const std::vector<Entry>& entries)
{
    // Without a folder recording is off; with a record already open write has run once, and
    // another call returns no error and writes nothing.
    if (m_folder.empty() || m_record.fd.valid())
        return {};
    std::error_code error;
    m_folderFd = openFolder(m_folder, true, error);
    if (error)
        return error;
    if ((error = platform::createLockedFileAt(m_folderFd.get(), NEW_RECORD, m_record)))
        return error;
    const std::string name = m_record.path.string();
    // The record- name keeps the unique part after new-, so the two names of one record differ
    // only in their prefix.
    const std::string final = RECORD_PREFIX + name.substr(NEW_PREFIX.size());
    // The text is flushed before the rename, so a name with the record- prefix is only ever given
    // to a file whose whole text, trailer included, is on the medium.
    if (!(error = platform::writeAll(m_record.fd.get(), text(entries))) && ::fsync(m_record.fd.get()) != 0)
        error = platform::lastError();
    if (!error && ::renameat(m_folderFd.get(), name.c_str(), m_folderFd.get(), final.c_str()) != 0)
        error = platform::lastError();
    // On any failure the file is removed under its new- name and the descriptor closed, which
    // leaves the destructor nothing to remove and lets a later write try again.
    if (error) {
        ::unlinkat(m_folderFd.get(), name.c_str(), 0);
        m_record.fd.reset();
        return error;
    }
    // From here on the destructor removes the file under its record- name.
    m_record.path = final;
    // A record whose name a power cut takes leaves its files to be kept as a user's; the writer
    // goes on, as it would have without the record.
    ::fsync(m_folderFd.get());
    return {};
}

platform::UniqueFd TemporaryRecord::openFolder(const fs::path& folder, bool create, std::error_code& error)
{
    error.clear();
    // EEXIST is accepted so that an existing entry is opened; whether it really is a folder is
    // left to the open below. The mode 0777 is trimmed by the process umask.
    if (create && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        error = platform::lastError();
        return platform::UniqueFd();
    }
    // O_NOFOLLOW makes a symbolic link at the folder's name fail with ELOOP, mapped to
    // not_a_directory; O_DIRECTORY refuses a plain file.
    platform::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid())
        error = errno == ELOOP ? std::make_error_code(std::errc::not_a_directory) : platform::lastError();
    return opened;
}

bool TemporaryRecord::isRecordName(const std::string& name)
{
    return platform::isFreshName(name, RECORD_PREFIX);
}

bool TemporaryRecord::isNewRecordName(const std::string& name)
{
    return platform::isFreshName(name, NEW_PREFIX);
}

bool TemporaryRecord::isCut(const std::string& text)
{
    // Up to the header's length the text must be a prefix of the header; a longer text must begin
    // with the whole header, whatever follows it.
    if (text.size() <= HEADER.size())
        return HEADER.starts_with(text);
    return text.starts_with(HEADER);
}

TemporaryRecord::Entry TemporaryRecord::made(const platform::LockedFile& file)
{
    // status starts zeroed, so an fstat that fails leaves device 0 and inode 0 in the entry.
    struct stat status = {};
    ::fstat(file.fd.get(), &status);
    return {Role::Temporary, file.path, static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino)};
}

bool TemporaryRecord::holds(const Entry& entry)
{
    struct stat status = {};
    // lstat does not follow a final link, so a link put at the path never matches; the regular
    // file found there must also carry the recorded device and inode, which tells a user's later
    // file of the same name apart.
    return ::lstat(entry.path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           static_cast<std::uint64_t>(status.st_dev) == entry.device &&
           static_cast<std::uint64_t>(status.st_ino) == entry.inode;
}

std::string TemporaryRecord::text(const std::vector<Entry>& entries)
{
    std::string text = HEADER;
    for (const Entry& entry : entries) {
        const std::string path = entry.path.string();
        // The path's byte length goes before the path, which lets parse read it whole without any
        // escaping.
        text += std::string(roleName(entry.role)) + " " + std::to_string(entry.device) + " " +
                std::to_string(entry.inode) + " " + std::to_string(path.size()) + " " + path + "\n";
    }
    // An empty list still gives header plus trailer, which parse reads back as an empty list of
    // entries.
    return text + TRAILER;
}

std::optional<std::vector<TemporaryRecord::Entry>> TemporaryRecord::parse(const std::string& text)
{
    // The size check guards the two removals below against a text shorter than header and trailer
    // together.
    if (!text.starts_with(HEADER) || !text.ends_with(TRAILER) || text.size() < HEADER.size() + TRAILER.size())
        return std::nullopt;
    std::string_view rest(text);
    rest.remove_prefix(HEADER.size());
    rest.remove_suffix(TRAILER.size());
    std::vector<Entry> entries;
    while (!rest.empty()) {
        Entry read;
        // One malformed line rejects the whole record, not only that entry.
        if (!entry(rest, read))
            return std::nullopt;
        entries.push_back(std::move(read));
    }
    return entries;
}

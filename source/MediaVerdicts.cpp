/*
 * Keeps media-check verdicts keyed by a file's identity and stamps, and writes and reads them as
 * tab-separated text lines under a header naming their maker. m_verdicts holds each entry and
 * m_order holds the same stamps in the order they were first kept; keep and makeRoom are the only
 * places that add or remove, and they change both together. m_scan counts scans: ask and record
 * mark an entry with the scan under way, and isGone uses that mark to choose what is forgotten
 * past MAX_VERDICTS. Reading starts from the header and rebuilds the entries line by line through
 * keep, in the order the lines were written.
 */
#include "MediaVerdicts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// The header starts with this. headerOf adds a tab and the maker, and read needs that whole header
// as the exact prefix, so another format or maker gives no verdicts at all.
const char* const FORMAT = "tarsel-media-verdicts 1";
const char* const OPENS = "opens";
const char* const REFUSED = "refused";
constexpr char SEPARATOR = '\t';
// The order is device, inode, size, modified, changed, verdict word, memory, readable flag, player
// error and reason, shared by lineOf and keptOf.
constexpr size_t FIELDS = 10;
// What a text of a line may take, so that the line with its numbers keeps within MAX_LINE.
constexpr size_t MAX_FIELD_TEXT = 200;

// A text as one field of a line: no separator, no line end, no control character, within bounds.
std::string fieldOf(const std::string& text)
{
    // Tab and newline are below ' ', so they become blanks, and a text can neither add a field nor
    // end the line: "a\tb" is written as "a b".
    std::string field = text.substr(0, MAX_FIELD_TEXT);
    for (char& c : field)
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7f')
            c = ' ';
    return field;
}

// Splits at every tab, keeping empty fields: "1\t\t2" gives "1", "", "2", and an empty line gives
// one empty field. The views point into line, so line must outlive them.
std::vector<std::string_view> fieldsOf(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (size_t begin = 0;;) {
        const size_t end = line.find(SEPARATOR, begin);
        fields.push_back(line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos)
            return fields;
        begin = end + 1;
    }
}

// A decimal number and nothing else; none for a sign, blanks or a value out of range.
template <typename Number>
std::optional<Number> numberOf(std::string_view field)
{
    Number value = 0;
    // A sign is refused for signed types as well, so a stored stamp is only ever read as digits.
    if (field.empty() || field.front() == '-' || field.front() == '+')
        return std::nullopt;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The whole field must be used: "12x" fails the end check, and a value too large for Number
    // fails with result_out_of_range.
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

struct Kept {
    FileStamps stamps;
    MediaCheckAnswer answer;
};

std::optional<Kept> keptOf(std::string_view line)
{
    const std::vector<std::string_view> fields = fieldsOf(line);
    // A line over MAX_LINE, or one with a tab too many or too few, is passed over whole.
    if (line.size() > MediaVerdicts::MAX_LINE || fields.size() != FIELDS)
        return std::nullopt;
    const auto device = numberOf<uint64_t>(fields[0]);
    const auto inode = numberOf<uint64_t>(fields[1]);
    const auto size = numberOf<uint64_t>(fields[2]);
    const auto modified = numberOf<int64_t>(fields[3]);
    const auto changed = numberOf<int64_t>(fields[4]);
    const auto memory = numberOf<size_t>(fields[6]);
    // The verdict word must be exactly "opens" or "refused", and the flag exactly "0" or "1".
    const bool opens = fields[5] == OPENS;
    // Texts longer than fieldOf would write are refused, so a read verdict never holds more than a
    // written one.
    if (!device || !inode || !size || !modified || !changed || !memory || (!opens && fields[5] != REFUSED) ||
        (fields[7] != "0" && fields[7] != "1") || fields[8].size() > MAX_FIELD_TEXT ||
        fields[9].size() > MAX_FIELD_TEXT)
        return std::nullopt;
    Kept kept{{*device, *inode, *size, *modified, *changed}, {}};
    kept.answer.verdict = opens ? MediaVerdict::Opens : MediaVerdict::Refused;
    kept.answer.memory = *memory;
    kept.answer.readable = fields[7] == "1";
    kept.answer.playerError = fields[8];
    kept.answer.reason = fields[9];
    return kept;
}

std::string lineOf(const FileStamps& stamps, const MediaCheckAnswer& answer)
{
    // Any verdict other than Opens is written as "refused". slow and peakBytes are not written, so
    // a read verdict has their default values.
    const bool opens = answer.verdict == MediaVerdict::Opens;
    const std::array<std::string, FIELDS> fields = {
        std::to_string(stamps.device), std::to_string(stamps.inode), std::to_string(stamps.size),
        std::to_string(stamps.modifiedNs), std::to_string(stamps.changedNs), opens ? OPENS : REFUSED,
        std::to_string(answer.memory), answer.readable ? "1" : "0", fieldOf(answer.playerError),
        fieldOf(answer.reason)};
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : std::string(1, SEPARATOR)) + field;
    return line + "\n";
}

std::string headerOf(const std::string& maker)
{
    return std::string(FORMAT) + SEPARATOR + fieldOf(maker) + "\n";
}

} // namespace

// Unlike ask, this does not mark the entry, so looking a file up does not keep its verdict from
// being forgotten.
std::optional<MediaCheckAnswer> MediaVerdicts::find(const FileStamps& stamps) const
{
    const auto found = m_verdicts.find(stamps);
    if (found == m_verdicts.end())
        return std::nullopt;
    return found->second.answer;
}

std::optional<MediaCheckAnswer> MediaVerdicts::ask(const FileStamps& stamps)
{
    const auto found = m_verdicts.find(stamps);
    if (found == m_verdicts.end())
        return std::nullopt;
    // Marking the entry with the scan under way keeps it out of isGone for this scan and the next.
    found->second.askedInScan = m_scan;
    return found->second.answer;
}

void MediaVerdicts::record(const FileStamps& stamps, const MediaCheckAnswer& answer, Room room)
{
    // A new verdict counts as asked for in the scan under way.
    keep(stamps, Entry{answer, m_scan}, room);
}

void MediaVerdicts::keep(const FileStamps& stamps, Entry entry, Room room)
{
    // Replacing an entry leaves it where it was in m_order, so its age counts from when it was
    // first kept.
    if (const auto found = m_verdicts.find(stamps); found != m_verdicts.end()) {
        found->second = std::move(entry);
        return;
    }
    // Below the bound there is always room. At the bound, a verdict that makeRoom cannot make room
    // for is dropped without notice.
    if (m_order.size() >= MAX_VERDICTS && !makeRoom(room))
        return;
    m_verdicts.emplace(stamps, std::move(entry));
    m_order.push_back(stamps);
}

bool MediaVerdicts::makeRoom(Room room)
{
    // The oldest entry that isGone finds, in m_order order. With m_scan at 5, an entry last asked
    // in scan 3 is gone (3 + 1 < 5), and one asked in scan 4 is not.
    const auto gone = std::find_if(m_order.begin(), m_order.end(),
                                   [this](const FileStamps& stamps) { return isGone(m_verdicts.at(stamps)); });
    if (gone == m_order.end() && room == Room::OnlyIfFree)
        return false;
    // With no file gone and TakesOldest, the front of m_order, the first kept, is forgotten.
    const auto forgotten = gone != m_order.end() ? gone : m_order.begin();
    m_verdicts.erase(*forgotten);
    m_order.erase(forgotten);
    return true;
}

std::string MediaVerdicts::text(const std::string& maker) const
{
    std::string text = headerOf(maker);
    for (const FileStamps& stamps : m_order)
        text += lineOf(stamps, m_verdicts.at(stamps).answer);
    return text;
}

MediaVerdicts MediaVerdicts::read(std::string_view text, const std::string& maker)
{
    MediaVerdicts verdicts;
    const std::string header = headerOf(maker);
    // A text too large, or under another header, gives an empty set rather than an error.
    if (text.size() > MAX_TEXT || !text.starts_with(header))
        return verdicts;
    text.remove_prefix(header.size());
    // Only whole lines: a line cut short is no verdict.
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        if (const std::optional<Kept> kept = keptOf(text.substr(0, end)))
            verdicts.keep(kept->stamps, Entry{kept->answer, 0}, Room::TakesOldest);
        text.remove_prefix(end + 1);
    }
    return verdicts;
}

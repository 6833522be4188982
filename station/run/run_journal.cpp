/*
 * Routes each line from the LineReader through parse_journal_line, updates the facts that belong
 * to its kind, then offers it to the bounded journal and passes it to the sink.
 */
#include "station/run/run_journal.h"

#include "station/run/journal_line.h"

#include <algorithm>

RunJournal::RunJournal(std::string upload_word, Sink sink)
    : upload_word_(std::move(upload_word)), sink_(std::move(sink))
{
}

// `after_line` runs once per line, after the facts and the journal have been updated for it.
void RunJournal::take(std::string_view bytes, const std::function<void()>& after_line)
{
    lines_.take(bytes, [&](const std::string& line) { takeLine(line, after_line); });
}

void RunJournal::endOfInput()
{
    // The last, unterminated line gets no `after_line`.
    lines_.end([this](const std::string& line) { takeLine(line, {}); });
}

// The event's views point into `line`, so everything kept beyond this call is copied into
// std::string.
void RunJournal::takeLine(const std::string& line, const std::function<void()>& after_line)
{
    const JournalEvent event = parse_journal_line(line, upload_word_);
    switch (event.kind) {
    case JournalKind::Progress:
        progress_file_ = std::string(event.file);
        progress_sent_ = event.sent;
        progress_total_ = event.total;
        uploading_ = true;
        break;
    // Complete, incomplete and skipped uploads all end `uploading_`.
    case JournalKind::Upload:
        uploads_.appendLine(line);
        uploading_ = false;
        break;
    case JournalKind::Answer:
        answers_.appendLine(line);
        break;
    case JournalKind::Image:
        images_.appendLine(line);
        break;
    case JournalKind::Script:
        script_sha256_ = std::string(event.text);
        break;
    case JournalKind::Kestrin:
        kestrin_version_ = std::string(event.text);
        break;
    case JournalKind::Result:
        result_seen_ = true;
        // A passing result leaves the reason as it was; a bare "result: fail" stores an empty
        // reason.
        if (!event.passed)
            result_reason_ = std::string(event.text);
        break;
    case JournalKind::Qt:
        crash_note_ = std::string(event.text);
        break;
    default:
        break;
    }
    // Only a name's first line is forced past the limit and always reaches the sink. Repeats, and
    // names beyond kMaxSentValues, go through appendLine like any other line.
    const bool first_value = event.kind == JournalKind::Value && valueSent(event.text);
    if (first_value)
        journal_.appendBeyondLimit(line);
    // The sink gets the line only when it is a first value line or appendLine returns true.
    if ((first_value || journal_.appendLine(line)) && sink_)
        sink_(line);
    if (after_line)
        after_line();
}

// True for the first line of a name, which is always kept.
bool RunJournal::valueSent(std::string_view name)
{
    // A linear search over at most kMaxSentValues names.
    if (std::find(sent_values_.begin(), sent_values_.end(), name) != sent_values_.end())
        return false;
    // Every new name after the list is full sets the overflow flag and is not recorded.
    if (sent_values_.size() == kMaxSentValues) {
        sent_values_overflow_ = true;
        return false;
    }
    sent_values_.emplace_back(name);
    return true;
}

void RunJournal::addStationLine(const std::string& line)
{
    journal_.appendBeyondLimit(line);
    if (sink_)
        sink_(line);
}

void RunJournal::noteDroppedBytes()
{
    // The upload and image counts are reported together as "upload" bytes.
    const std::size_t dropped = journal_.droppedBytes() + uploads_.droppedBytes() +
                                answers_.droppedBytes() + images_.droppedBytes();
    if (dropped == 0)
        return;
    addStationLine("station: " + std::to_string(journal_.droppedBytes()) + " journal bytes, " +
                   std::to_string(uploads_.droppedBytes() + images_.droppedBytes()) +
                   " upload and " + std::to_string(answers_.droppedBytes()) +
                   " answer bytes beyond the bounds not kept");
}

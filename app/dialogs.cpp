/*
 * Holds the two ways the program puts dialogs and status texts before a person. QtDialogs shows
 * modal Qt boxes, while UnattendedDialogs answers at once and writes each event as one escaped
 * line on standard error. Dialogs::Message first tells an installed watcher the text, then calls
 * the subclass's ShowMessage. Incoming byte texts become display text through message_box_text,
 * which reads valid UTF-8 sequences as UTF-8 and every other byte as Latin-1, and become one-line
 * journal text through journal_escape. All journal writers share a lost flag, set on EPIPE, after
 * which nothing more is written.
 */
#include "app/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

QString latin1(std::string_view text)
{
    // Each byte becomes the code point of the same value, so no byte is lost or replaced.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The lead bytes of UTF-8 sequences of two, three and four bytes, with the smallest code point
// that each length may carry (anything below it is an overlong form).
struct Utf8Lead {
    unsigned char mask;
    unsigned char bits;
    size_t length;
    char32_t smallest;
};
// Example: lead 0xE2 gives 0xE2 & 0xF0 == 0xE0, which matches the three-byte form, and its payload
// is 0xE2 & 0x0F = 2.
constexpr Utf8Lead kUtf8Leads[] = {
    {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};

// The length of the valid UTF-8 sequence that `bytes` begins with, or 0 when it begins with none
// (a stray continuation byte, a cut or overlong sequence, a surrogate, beyond U+10FFFF).
static size_t utf8_sequence_length(std::string_view bytes)
{
    // bytes must not be empty; message_box_text calls this only while at least one byte is left.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80)
        return 1;
    for (const Utf8Lead& form : kUtf8Leads) {
        // Leads 0x80-0xBF and 0xF8-0xFF match no form and reach the final return 0.
        if ((lead & form.mask) != form.bits)
            continue;
        if (bytes.size() < form.length)
            return 0;
        char32_t code = lead & static_cast<unsigned char>(~form.mask);
        for (size_t i = 1; i < form.length; ++i) {
            const auto next = static_cast<unsigned char>(bytes[i]);
            if ((next & 0xC0) != 0x80)
                return 0;
            code = (code << 6) | (next & 0x3F);
        }
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        // C0 80 decodes to 0, which is below 0x80 and so rejected, and ED A0 80 decodes to the
        // surrogate U+D800; in both cases the lead byte is then shown as Latin-1.
        return code < form.smallest || code > 0x10FFFF || surrogate ? 0 : form.length;
    }
    return 0;
}

QString message_box_text(std::string_view text)
{
    QString shown;
    shown.reserve(static_cast<qsizetype>(text.size()));
    size_t at = 0;
    while (at < text.size()) {
        const std::string_view rest = text.substr(at);
        // A lone CR or a CR LF pair each become one line break; a lone LF goes through the UTF-8
        // branch unchanged.
        if (rest[0] == '\r') {
            shown += '\n';
            at += rest.starts_with("\r\n") ? 2 : 1;
        } else if (const size_t length = utf8_sequence_length(rest)) {
            shown += QString::fromUtf8(rest.data(), static_cast<qsizetype>(length));
            at += length;
        } else {
            // A byte that starts no valid sequence is shown as the Latin-1 character of its value,
            // and the scan moves on one byte, so one bad byte does not hide valid text after it.
            shown += QChar(static_cast<unsigned char>(rest[0]));
            at += 1;
        }
    }
    return shown;
}

std::string journal_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // Bytes 127 and above pass through unchanged; only bytes below 32 and the backslash are
    // rewritten, so the result is never shorter than the input.
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\\') {
            out += "\\\\";
        } else if (byte < 32) {
            // Four characters such as \x1b plus the terminating NUL fill the five bytes.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

void Dialogs::Message(QWidget* owner, std::string_view text, std::string_view detail)
{
    // The watcher sees the text before the box is shown, which for QtDialogs is before the modal
    // box blocks.
    if (watcher_)
        watcher_(text);
    ShowMessage(owner, text, detail);
}

void Dialogs::WatchMessages(std::function<void(std::string_view)> watcher)
{
    watcher_ = std::move(watcher);
}

// ---- Qt dialogs ------------------------------------------------------------------------------

void QtDialogs::ShowMessage(QWidget* owner, std::string_view text, std::string_view detail)
{
    // The window title is the application name; only Question takes a caption.
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), message_box_text(text),
                    QMessageBox::Ok, owner);
    // Plain text keeps '<' and '&' in script texts and file names from being read as rich text.
    box.setTextFormat(Qt::PlainText);
    if (!detail.empty())
        box.setDetailedText(message_box_text(detail));
    box.exec();
}

bool QtDialogs::Question(QWidget* owner, std::string_view caption, std::string_view text,
                         QuestionButtons buttons)
{
    const bool yesNo = buttons == QuestionButtons::YesNo;
    const auto accept = yesNo ? QMessageBox::Yes : QMessageBox::Ok;
    const auto reject = yesNo ? QMessageBox::No : QMessageBox::Cancel;
    QMessageBox box(QMessageBox::Question, message_box_text(caption), message_box_text(text),
                    accept | reject, owner);
    box.setTextFormat(Qt::PlainText);
    // The accept button is also the default, so Enter chooses Yes or OK; any other way out,
    // closing the box included, returns false.
    box.setDefaultButton(accept);
    return box.exec() == accept;
}

// "Script files (*.sld)|*.sld|All files (*.*)|*.*" -> "Script files (*.sld);;All files (*)"
static QString qt_filter(const std::string& filter)
{
    // Each description is cut at its first '(' and trimmed, then given its pattern again in
    // brackets, with ';' turned into spaces: "Images (*.bin;*.hex)|*.bin;*.hex" gives "Images
    // (*.bin *.hex)". A final description without a pattern is dropped.
    const QStringList parts = latin1(filter).split('|');
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        pattern.replace("*.*", "*");
        entries << parts[i].section('(', 0, 0).trimmed() + " (" + pattern.replace(';', ' ') + ")";
    }
    return entries.join(";;");
}

std::optional<std::string> QtDialogs::OpenFile(QWidget* owner, const std::string& initialDir,
                                               const std::string& filter)
{
    const QString path =
        QFileDialog::getOpenFileName(owner, QString(), latin1(initialDir), qt_filter(filter));
    if (path.isEmpty())
        return std::nullopt;
    // toStdString gives UTF-8, not Latin-1.
    return path.toStdString();
}

std::optional<QFont> QtDialogs::ChooseFont(QWidget* owner, const QFont& current)
{
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, current, owner);
    if (!ok)
        return std::nullopt;
    return font;
}

// ---- unattended journal ----------------------------------------------------------------------

namespace {

// Shared by every UnattendedDialogs in the process; once journal_lost is set, it stays set.
std::function<void()> journal_lost_handler;
bool journal_lost = false;

void journal(const std::string& line)
{
    if (journal_lost)
        return;
    // errno is cleared first, so only an error from this write can count as EPIPE.
    errno = 0;
    const bool written =
        std::fprintf(stderr, "%s\n", line.c_str()) >= 0 && std::fflush(stderr) == 0;
    // Failures other than EPIPE are ignored, and later lines are still tried.
    if (written || errno != EPIPE)
        return;
    // The flag is set before the handler runs, so a journal line written from inside the handler
    // is dropped rather than calling the handler again.
    journal_lost = true;
    if (journal_lost_handler)
        journal_lost_handler();
}

} // namespace

void on_journal_lost(std::function<void()> handler)
{
    journal_lost_handler = std::move(handler);
}

UnattendedDialogs::UnattendedDialogs(std::string_view answers)
{
    // Empty entries are skipped and each word is trimmed and lower-cased, so " OK,,Yes" gives ok,
    // then yes; unknown words are kept as they are.
    for (const QString& word : latin1(answers).split(',', Qt::SkipEmptyParts))
        answers_ << word.trimmed().toLower();
}

std::string UnattendedDialogs::NextAnswer(QuestionButtons buttons)
{
    // Every Question takes the next word, whatever its buttons, so a "yes" queued for a Yes/No box
    // and used by an OK/Cancel box still accepts.
    if (!answers_.isEmpty())
        return answers_.takeFirst().toStdString();
    return buttons == QuestionButtons::YesNo ? "yes" : "ok";
}

void UnattendedDialogs::ShowMessage(QWidget*, std::string_view text, std::string_view detail)
{
    journal("message: " + journal_escape(text));
    if (!detail.empty())
        journal("detail: " + journal_escape(detail));
}

bool UnattendedDialogs::Question(QWidget*, std::string_view caption, std::string_view text,
                                 QuestionButtons buttons)
{
    const std::string answer = NextAnswer(buttons);
    journal("question: " + journal_escape(caption) + ": " + journal_escape(text) + " -> " + answer);
    // Any other word, such as cancel, no or an unknown word, rejects.
    return answer == "yes" || answer == "ok";
}

// The file that KESTRIN_OPEN names is the operator's choice; without it the dialog is cancelled.
std::optional<std::string> UnattendedDialogs::OpenFile(QWidget*, const std::string& initialDir,
                                                       const std::string&)
{
    // The path is returned as given, without checking that it exists; an unset or empty variable
    // cancels.
    const std::string chosen = qgetenv("KESTRIN_OPEN").toStdString();
    journal("open: " + journal_escape(initialDir) + " -> " +
            (chosen.empty() ? std::string("cancel") : journal_escape(chosen)));
    if (chosen.empty())
        return std::nullopt;
    return chosen;
}

std::optional<QFont> UnattendedDialogs::ChooseFont(QWidget*, const QFont&)
{
    // An unattended run never changes the font.
    journal("font: cancel");
    return std::nullopt;
}

void UnattendedDialogs::StatusShown(std::string_view text)
{
    journal("status: " + journal_escape(text));
}

void UnattendedDialogs::AnswerGiven(std::string_view answer)
{
    journal("answer: " + journal_escape(answer));
}

void UnattendedDialogs::ValueSent(std::string_view name)
{
    journal("value: " + journal_escape(name));
}

void UnattendedDialogs::ImageProgress(std::string_view file, int64_t sent, int64_t total)
{
    journal("progress: " + journal_escape(file) + " " + std::to_string(sent) + "/" +
            std::to_string(total));
}

void UnattendedDialogs::UploadEnded(std::string_view file, std::string_view header, bool complete)
{
    journal("upload: " + journal_escape(file) + ": " + journal_escape(header) +
            (complete ? " -> complete" : " -> incomplete"));
}

void UnattendedDialogs::UploadSkipped(std::string_view file, std::string_view reason)
{
    journal("upload: " + journal_escape(file) + " -> skipped (" + journal_escape(reason) + ")");
}

void UnattendedDialogs::RunEnded(std::string_view result)
{
    journal("result: " + journal_escape(result));
}

void UnattendedDialogs::RunStarted(std::string_view version)
{
    journal("kestrin: " + journal_escape(version));
}

void UnattendedDialogs::ScriptOpened(std::string_view file, std::string_view sha256)
{
    // The digest is written as given, without escaping.
    journal("script: " + journal_escape(file) + ": " + std::string(sha256));
}

void UnattendedDialogs::ImageMeasured(std::string_view file, int64_t length,
                                      std::string_view sha256)
{
    journal("image: " + journal_escape(file) + ": " + std::to_string(length) + " " +
            std::string(sha256));
}

bool unattended_mode()
{
    // A variable set to an empty string counts as unset.
    return !qEnvironmentVariableIsEmpty("KESTRIN_UNATTENDED");
}

std::unique_ptr<Dialogs> make_dialogs()
{
    if (unattended_mode())
        return std::make_unique<UnattendedDialogs>(qgetenv("KESTRIN_ANSWERS").toStdString());
    return std::make_unique<QtDialogs>();
}

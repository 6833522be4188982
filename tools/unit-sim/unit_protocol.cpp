/*
 * Runs the simulated unit's side of the conversation. feed passes bytes either one at a time
 * through take_text_byte and end_line into obey, or, while an Upload exists, in runs through
 * take_image_bytes. Answers go out through answer, begin_answer and send_lines_and_prompt, and
 * every byte passes through send, which holds back output while quiet(). The dropped_ flag, set by
 * drop_due or a reset_on line, stops feed from taking the rest of the current buffer. Image bytes
 * can also be written to an ImageFile, which takes its real name only when the image is complete.
 */
#include "tools/unit-sim/unit_protocol.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace unit_sim {
namespace {

constexpr char kBackspace = 8;
constexpr char kDelete = 127;
// Together these span 94 printable characters, and noise() cycles through them.
constexpr unsigned char kFirstNoise = 33; // '!'
constexpr unsigned char kLastNoise = 126; // '~'

// Lower-case hex with no padding, so 0x0a3f gives "a3f"; eight characters hold the four digits and
// the terminator.
std::string hex16(std::uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

// Truncates to whole milliseconds; the result is negative if `to` is earlier than `from`.
long long milliseconds_between(UnitProtocol::Clock::time_point from,
                               UnitProtocol::Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// An image being written to the save directory. It is written under a
// temporary name and takes its real name only when it is complete, so the
// directory never holds a cut image under an image's name.
class ImageFile {
public:
    // The stream opens here, so the ".part" file exists from the header onward; if the open fails,
    // the stream stays failed and finish() reports false.
    explicit ImageFile(std::filesystem::path path)
        : path_(std::move(path)), partial_(path_.string() + ".part"),
          out_(partial_, std::ios::binary)
    {
    }
    ~ImageFile()
    {
        // Every image that is not finished loses its partial file here: one cut by link_lost,
        // dropped by drop_due, or whose write or rename failed. The error_code overload keeps the
        // destructor from throwing.
        if (!finished_) {
            out_.close();
            std::error_code ignored;
            std::filesystem::remove(partial_, ignored);
        }
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    void write(std::string_view bytes)
    {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    bool finish()
    {
        // Closing first flushes the buffer, so a failed flush also shows up in fail().
        out_.close();
        std::error_code error;
        if (out_.fail())
            return false;
        std::filesystem::rename(partial_, path_, error);
        finished_ = !error;
        return finished_;
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path partial_;
    std::ofstream out_;
    bool finished_ = false;
};

} // namespace

// sum is the running 16-bit byte sum and received counts the bytes taken so far; the three times
// feed the timing events.
struct UnitProtocol::Upload {
    UploadHeader header;
    Clock::time_point header_time;
    Clock::time_point first_byte_time;
    Clock::time_point last_byte_time;
    std::uint32_t received = 0;
    std::uint16_t sum = 0;
    std::unique_ptr<ImageFile> file;
};

UnitProtocol::UnitProtocol(UnitSettings settings, UnitSink& sink)
    : settings_(std::move(settings)), sink_(sink)
{
}

UnitProtocol::~UnitProtocol() = default;

void UnitProtocol::feed(std::string_view bytes, Clock::time_point now)
{
    // The flag is cleared on each call, so a drop from an earlier buffer does not block new bytes.
    // Once it is set, whatever is left of this buffer is discarded.
    dropped_ = false;
    while (!bytes.empty() && !dropped_) {
        // Text is taken one byte at a time because any carriage return can start an upload; the
        // bytes after a header in the same buffer are then taken as image data.
        if (upload_) {
            bytes.remove_prefix(take_image_bytes(bytes, now));
        } else {
            take_text_byte(bytes.front(), now);
            bytes.remove_prefix(1);
        }
    }
}

void UnitProtocol::link_lost()
{
    // Only the line and the upload are lost; loader mode and the kept settings stay.
    if (upload_) {
        sink_.event("error upload-cut bytes=" + std::to_string(upload_->received) +
                    " length=" + std::to_string(upload_->header.length));
        upload_.reset();
    }
    line_.clear();
    typed_length_ = 0;
}

void UnitProtocol::take_away()
{
    link_lost();
    present_ = false;
    sink_.event("unit absent");
}

void UnitProtocol::put_on()
{
    link_lost();
    present_ = true;
    // A fresh unit starts over, but uploads_begun_ and next_noise_ carry on, so saved image
    // numbers keep counting.
    loader_mode_ = false;
    prompts_shown_ = 0;
    bare_returns_ = 0;
    kept_settings_.clear();
    sink_.event("unit present");
}

void UnitProtocol::take_text_byte(char c, Clock::time_point now)
{
    // A line feed is neither echoed nor counted.
    if (c == '\n')
        return;
    if (c == '\r') {
        end_line(now);
        return;
    }
    // The echo comes before erase handling, so Backspace and DEL are echoed as received, and so
    // are characters past kMaxLineLength.
    if (settings_.echo)
        send(std::string_view(&c, 1));
    // typed_length_ counts every typed character, but line_ keeps at most kMaxLineLength. An erase
    // pops from line_ only once the count is back within it. With 1030 typed, the first six erases
    // only lower the count to 1024, and the seventh pops.
    if (c == kBackspace || c == kDelete) {
        if (typed_length_ == 0)
            return;
        if (typed_length_ <= line_.size())
            line_.pop_back();
        --typed_length_;
        return;
    }
    ++typed_length_;
    if (line_.size() < kMaxLineLength)
        line_.push_back(c);
}

void UnitProtocol::end_line(Clock::time_point now)
{
    // The line and its count are cleared before obey runs, so an upload it starts begins with an
    // empty line.
    const std::string line = std::move(line_);
    const std::size_t typed_length = typed_length_;
    line_.clear();
    typed_length_ = 0;
    sink_.event(line.empty() ? std::string("command") : "command " + escape_wire_text(line));
    // The check uses the typed count, so a line that was cut off is never obeyed in its shortened
    // form.
    if (typed_length > kMaxLineLength) {
        sink_.event("error long-line length=" + std::to_string(typed_length));
        answer({"?"});
        return;
    }
    obey(line, now);
}

void UnitProtocol::obey(const std::string& line, Clock::time_point now)
{
    if (line.empty()) {
        // The counter is post-incremented, so with answer_every 3 the values 0, 1, 2, 3 answer the
        // 1st and the 4th carriage return.
        if (settings_.answer_every && bare_returns_++ % *settings_.answer_every != 0) {
            sink_.event("ignored");
            return;
        }
        answer({});
    } else if (loader_mode_ && begins_with_word(line, settings_.upload_word)) {
        auto header = parse_upload_header(line, settings_.upload_word);
        if (header) {
            begin_upload(std::move(*header), now);
        } else {
            sink_.event("error bad-header " + escape_wire_text(line));
            answer({"ERROR BAD HEADER"});
        }
    } else if (!settings_.reset_on.empty() && begins_with_word(line, settings_.reset_on)) {
        sink_.event("reset on " + escape_wire_text(line));
        dropped_ = true;
        sink_.reset_link();
    } else if (line == settings_.loader_command && !settings_.normal_only) {
        loader_mode_ = true;
        sink_.event("mode loader");
        answer({});
    } else if (take_setting(line)) {
        return;
    } else if (const Reply* reply = find_reply(line)) {
        sink_.event("reply " + escape_wire_text(reply->word));
        answer(reply->lines);
    } else {
        answer({"?"});
    }
}

const Reply* UnitProtocol::find_reply(std::string_view line) const
{
    // When several replies match, the first in configured order wins.
    const auto found =
        std::find_if(settings_.replies.begin(), settings_.replies.end(),
                     [&](const Reply& reply) { return begins_with_word(line, reply.word); });
    return found == settings_.replies.end() ? nullptr : &*found;
}

// "WORD VALUE" keeps the value, "WORD" answers it; false for a line of no setting.
bool UnitProtocol::take_setting(const std::string& line)
{
    // With no blank, the word is the whole line, which makes the line a query.
    const std::string word = line.substr(0, line.find(' '));
    if (std::find(settings_.settings.begin(), settings_.settings.end(), word) ==
        settings_.settings.end())
        return false;
    if (word.size() == line.size()) {
        const auto kept = kept_settings_.find(word);
        answer(kept == kept_settings_.end() ? std::vector<std::string>{}
                                            : std::vector<std::string>{kept->second});
        return true;
    }
    // The value is everything after the first blank and may hold blanks or be empty ("WORD " keeps
    // an empty value, and a later query answers an empty line).
    const std::string value = line.substr(word.size() + 1);
    kept_settings_[word] = value;
    sink_.event("setting " + escape_wire_text(word) + " " + escape_wire_text(value));
    answer({});
    return true;
}

void UnitProtocol::begin_upload(UploadHeader header, Clock::time_point now)
{
    sink_.event("header word=" + escape_wire_text(header.word) + " address=" +
                escape_wire_text(header.address) + " length=" + std::to_string(header.length) +
                " checksum=" + escape_wire_text(header.checksum_text) +
                " version=" + escape_wire_text(header.version));
    // Only the leading "\r\n" goes out now; the prompt follows the upload result.
    begin_answer();
    upload_ = std::make_unique<Upload>();
    upload_->header = std::move(header);
    upload_->header_time = now;
    ++uploads_begun_;
    if (!settings_.save_dir.empty()) {
        const auto name = "image-" + std::to_string(uploads_begun_) + ".bin";
        upload_->file =
            std::make_unique<ImageFile>(std::filesystem::path(settings_.save_dir) / name);
    }
    // The drop check comes first, so drop_after 0 drops right after the header, even for an image
    // of length 0.
    if (drop_due())
        return;
    if (upload_->header.length == 0)
        finish_upload();
}

std::size_t UnitProtocol::take_image_bytes(std::string_view bytes, Clock::time_point now)
{
    Upload& upload = *upload_;
    if (upload.received == 0)
        note_first_image_byte(now);
    // Each run is capped by what the image still lacks and, with drop_after, by what is left
    // before the drop. For length 1000, drop_after 300, 250 received and a 100-byte buffer, 50
    // bytes are taken and the drop fires.
    std::uint32_t room = upload.header.length - upload.received;
    if (settings_.drop_after)
        room = std::min(room, *settings_.drop_after - upload.received);
    const std::string_view taken = bytes.substr(0, std::min<std::size_t>(room, bytes.size()));
    upload.sum = byte_sum16(taken, upload.sum);
    upload.received += static_cast<std::uint32_t>(taken.size());
    upload.last_byte_time = now;
    if (upload.file)
        upload.file->write(taken);
    // When drop_after equals the length, the drop wins and no upload result is sent.
    if (!drop_due() && upload.received == upload.header.length)
        finish_upload();
    return taken.size();
}

void UnitProtocol::note_first_image_byte(Clock::time_point now)
{
    upload_->first_byte_time = now;
    const long long ms = milliseconds_between(upload_->header_time, now);
    sink_.event("first-image-byte-ms " + std::to_string(ms));
    // The comparison is made on durations, not rounded milliseconds; an erase_time of 0 never
    // flags.
    if (now - upload_->header_time < settings_.erase_time)
        sink_.event("error early-image-byte ms=" + std::to_string(ms));
}

bool UnitProtocol::drop_due()
{
    // Expects an active upload.
    if (!settings_.drop_after || upload_->received < *settings_.drop_after)
        return false;
    const std::uint32_t received = upload_->received;
    upload_.reset();
    dropped_ = true;
    sink_.drop_link(received);
    return true;
}

void UnitProtocol::finish_upload()
{
    // Moving the upload out first makes receiving_image() false while the result is sent.
    const std::unique_ptr<Upload> upload = std::move(upload_);
    sink_.event("image-bytes " + std::to_string(upload->received));
    if (upload->received > 0)
        sink_.event("image-ms " + std::to_string(milliseconds_between(upload->first_byte_time,
                                                                      upload->last_byte_time)));
    // Both values wrap at 16 bits, so a sum that overflowed is compared as the header's four hex
    // digits would give it.
    const bool sum_ok = upload->sum == upload->header.checksum;
    if (sum_ok)
        sink_.event("checksum ok " + hex16(upload->sum));
    else
        sink_.event("checksum bad got=" + hex16(upload->sum) +
                    " want=" + hex16(upload->header.checksum));
    if (upload->file) {
        const std::string path = upload->file->path().string();
        sink_.event(upload->file->finish() ? "saved " + path : "error save-failed " + path);
    }
    // No leading "\r\n" is sent here, since begin_upload already sent it.
    send_lines_and_prompt({sum_ok ? "UPLOAD OK" : "UPLOAD BAD CHECKSUM"});
}

void UnitProtocol::answer(const std::vector<std::string>& lines)
{
    begin_answer();
    send_lines_and_prompt(lines);
}

// Every answer to a carriage return opens with a line end, after the delay
// of a slow unit.
void UnitProtocol::begin_answer()
{
    // The hold comes before the "\r\n", so the whole answer waits.
    if (settings_.answer_delay.count() > 0)
        sink_.hold_output(settings_.answer_delay);
    send("\r\n");
}

void UnitProtocol::send_lines_and_prompt(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        send(line + "\r\n");
    const char prompt = loader_mode_ ? settings_.loader_prompt : settings_.normal_prompt;
    send(std::string_view(&prompt, 1));
    if (settings_.flood_bytes > 0)
        send(noise());
    // The counter stops at quiet_after. With quiet_after 2, two prompts and their noise go out,
    // and everything after them is held back.
    if (settings_.quiet_after && prompts_shown_ < *settings_.quiet_after)
        ++prompts_shown_;
}

void UnitProtocol::send(std::string_view bytes)
{
    // Events are logged even while output is held back.
    if (!quiet())
        sink_.send(bytes);
}

// Printable noise that a prompt search must not mistake for the prompt.
std::string UnitProtocol::noise()
{
    // next_noise_ persists, so each flood continues the cycle. Prompt characters are skipped but
    // still advance it, so exactly flood_bytes bytes result.
    std::string text;
    text.reserve(settings_.flood_bytes);
    while (text.size() < settings_.flood_bytes) {
        const char c = static_cast<char>(kFirstNoise + next_noise_);
        next_noise_ =
            static_cast<unsigned char>((next_noise_ + 1) % (kLastNoise - kFirstNoise + 1));
        if (c != settings_.normal_prompt && c != settings_.loader_prompt)
            text.push_back(c);
    }
    return text;
}

// The backslash is escaped too, so every escape can be read back without ambiguity.
std::string escape_wire_text(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\\') {
            escaped += "\\\\";
        } else if (byte < 32 || byte > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            escaped += hex;
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

} // namespace unit_sim

/*
 * Turns the argument list into SimOptions. Parser walks the arguments once, looks each name up
 * among the flags without a value and then among the options that take the next argument, and
 * passes values through number, word or a special parser that either stores the value or records
 * an error. Only the first error is kept, and it stops the walk. A --help or --version met before
 * any error returns at once and ignores the rest. After the walk, check_link checks the link
 * options against each other.
 */
#include "tools/unit-sim/sim_options.h"

#include <charconv>
#include <functional>
#include <map>

namespace unit_sim {
namespace {

// One hour, the upper bound for every millisecond option.
constexpr long long kMaxMilliseconds = 3600000;
// The largest --stream chunk, also quoted in the usage text.
constexpr long long kMaxStreamChunk = 1048576;

// from_chars must use up the whole text. "12x" fails on stop != end, "-5" parses but fails a min
// of 0, and a value beyond long long fails with result_out_of_range. A leading '+' or blank is not
// accepted.
std::optional<long long> parse_number(const std::string& text, long long min, long long max)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < min || value > max)
        return std::nullopt;
    return value;
}

// A word may hold no space, CR or LF; tabs and other characters are allowed.
bool is_word(const std::string& text)
{
    return !text.empty() && text.find_first_of(" \r\n") == std::string::npos;
}

std::optional<int> hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// The byte of "\xNN" at text[at], or nothing when two hex digits do not follow the x.
std::optional<char> hex_escape(const std::string& text, std::size_t at)
{
    // All four characters of "\xNN" must be present: for "\x4" at the end of the text, at + 3
    // equals the size, so this fails and the backslash is kept as it stands.
    if (at + 3 >= text.size() || text[at + 1] != 'x')
        return std::nullopt;
    const auto high = hex_digit(text[at + 2]);
    const auto low = hex_digit(text[at + 3]);
    if (!high || !low)
        return std::nullopt;
    // For example "\x1F" gives 1 * 16 + 15 = 31.
    return static_cast<char>(*high * 16 + *low);
}

// "WORD=TEXT", where in TEXT the two characters \n start a new line, \xNN is the byte with
// the hex value NN (NUL included) and \\ is one backslash; any other backslash stays.
std::optional<Reply> parse_reply(const std::string& text)
{
    // Only the first '=' splits, so TEXT may itself contain '='; an empty WORD fails is_word.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || !is_word(text.substr(0, equals)))
        return std::nullopt;
    Reply reply{text.substr(0, equals), {}};
    const std::string rest = text.substr(equals + 1);
    // An empty TEXT gives a reply with no lines at all, unlike "W=\n", which gives two empty
    // lines.
    if (rest.empty())
        return reply;
    std::string line;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // At the end of the text next is a NUL, so a lone trailing backslash reaches the last
        // branch and stays.
        const char next = i + 1 < rest.size() ? rest[i + 1] : '\0';
        if (rest[i] != '\\') {
            line += rest[i];
        } else if (next == 'n') {
            reply.lines.push_back(std::move(line));
            line.clear();
            ++i;
        } else if (next == '\\') {
            line += '\\';
            ++i;
        } else if (const auto byte = hex_escape(rest, i)) {
            line += *byte;
            i += 3;
        } else {
            line += '\\';
        }
    }
    // The last line is pushed even when empty, so "W=a\n" gives the lines "a" and "".
    reply.lines.push_back(std::move(line));
    return reply;
}

class Parser {
public:
    // Holds a reference to args, so the Parser must not outlive the vector it was given.
    explicit Parser(const std::vector<std::string>& args) : args_(args) {}

    OptionsResult run()
    {
        SimOptions options;
        // take advances next_ past a value it uses, so each pass moves over one or two arguments.
        for (next_ = 0; next_ < args_.size() && error_.empty();) {
            const std::string& name = args_[next_++];
            if (name == "--help" || name == "-h")
                return {std::nullopt, true, {}};
            if (name == "--version")
                return {std::nullopt, false, {}, true};
            take(name, options);
        }
        if (error_.empty())
            check_link(options);
        if (!error_.empty())
            return {std::nullopt, false, error_};
        return {options, false, {}};
    }

private:
    void take(const std::string& name, SimOptions& o)
    {
        UnitSettings& u = o.unit;
        // The lambdas capture o and u by reference and write straight into the options being
        // built; both tables are rebuilt on every call.
        const std::map<std::string, std::function<void()>> flags = {
            {"--no-echo", [&] { u.echo = false; }},
            {"--silent", [&] { u.silent = true; }},
            {"--normal-only", [&] { u.normal_only = true; }},
            {"--refuse", [&] { o.refuse = true; }},
            {"--control", [&] { o.control = true; }},
        };
        const std::map<std::string, std::function<void(const std::string&)>> valued = {
            {"--pty", [&](const std::string& v) { o.pty_path = v; }},
            {"--tcp",
             [&](const std::string& v) {
                 // Port 0 is allowed: the kernel then picks a free port.
                 number(v, 0, 65535,
                        [&](long long n) { o.tcp_port = static_cast<std::uint16_t>(n); });
             }},
            {"--prompts", [&](const std::string& v) { prompts(v, u); }},
            {"--loader-cmd", [&](const std::string& v) { word(v, u.loader_command); }},
            {"--upload-word", [&](const std::string& v) { word(v, u.upload_word); }},
            {"--reply", [&](const std::string& v) { reply(v, u); }},
            {"--reset-on", [&](const std::string& v) { word(v, u.reset_on); }},
            {"--setting",
             [&](const std::string& v) {
                 std::string setting;
                 word(v, setting);
                 // --setting may be repeated, and each value is appended in the order given.
                 u.settings.push_back(setting);
             }},
            {"--save-dir", [&](const std::string& v) { u.save_dir = v; }},
            {"--wire-log", [&](const std::string& v) { o.wire_log = v; }},
            {"--baud",
             [&](const std::string& v) {
                 // The minimum here is 1, so the unpaced 0 comes only from leaving --baud out.
                 number(v, 1, 10000000,
                        [&](long long n) { o.baud = static_cast<std::uint32_t>(n); });
             }},
            {"--erase-ms", [&](const std::string& v) { milliseconds(v, u.erase_time); }},
            {"--answer-delay-ms", [&](const std::string& v) { milliseconds(v, u.answer_delay); }},
            {"--flood",
             [&](const std::string& v) {
                 number(v, 0, 1000000,
                        [&](long long n) { u.flood_bytes = static_cast<std::size_t>(n); });
             }},
            {"--quiet-after",
             [&](const std::string& v) {
                 number(v, 1, 2147483647,
                        [&](long long n) { u.quiet_after = static_cast<std::uint32_t>(n); });
             }},
            {"--stream", [&](const std::string& v) { stream(v, o); }},
            {"--answer-every",
             [&](const std::string& v) {
                 number(v, 1, 2147483647,
                        [&](long long n) { u.answer_every = static_cast<std::uint32_t>(n); });
             }},
            {"--drop-after",
             [&](const std::string& v) {
                 number(v, 0, 2147483647,
                        [&](long long n) { u.drop_after = static_cast<std::uint32_t>(n); });
             }},
        };
        if (const auto flag = flags.find(name); flag != flags.end()) {
            flag->second();
        } else if (const auto option = valued.find(name); option != valued.end()) {
            // A valued option as the last argument fails instead of reading past the end.
            if (next_ == args_.size())
                fail(name + " needs a value");
            else
                option->second(args_[next_++]);
        } else {
            fail("unknown option " + name);
        }
    }

    void number(const std::string& text, long long min, long long max,
                const std::function<void(long long)>& store)
    {
        // On a bad value the message names the option through current() and gives the allowed
        // range.
        if (const auto value = parse_number(text, min, max))
            store(*value);
        else
            fail(current() + " wants a number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", not '" + text + "'");
    }

    void milliseconds(const std::string& text, std::chrono::milliseconds& store)
    {
        number(text, 0, kMaxMilliseconds,
               [&](long long n) { store = std::chrono::milliseconds(n); });
    }

    void word(const std::string& text, std::string& store)
    {
        if (is_word(text))
            store = text;
        else
            fail(current() + " wants one word without blanks");
    }

    void prompts(const std::string& text, UnitSettings& u)
    {
        // Exactly two characters, neither CR nor LF; for example "#>" makes '#' the normal prompt
        // and '>' the loader prompt.
        if (text.size() != 2 || text.find_first_of("\r\n") != std::string::npos) {
            fail("--prompts wants two characters: the normal prompt, then the loader prompt");
            return;
        }
        u.normal_prompt = text[0];
        u.loader_prompt = text[1];
    }

    // "BYTE,CHUNK": the byte 0..255 and the chunk size.
    void stream(const std::string& text, SimOptions& o)
    {
        // With no comma, substr(0, npos) gives the whole text and chunk stays empty, so the option
        // fails; "65,512" gives byte 65 and chunk 512.
        const std::size_t comma = text.find(',');
        const auto byte = parse_number(text.substr(0, comma), 0, 255);
        const auto chunk = comma == std::string::npos
                               ? std::nullopt
                               : parse_number(text.substr(comma + 1), 1, kMaxStreamChunk);
        if (byte && chunk)
            o.stream =
                StreamSpec{static_cast<unsigned char>(*byte), static_cast<std::size_t>(*chunk)};
        else
            fail("--stream wants BYTE,CHUNK: a byte from 0 to 255 and a chunk size from 1 to " +
                 std::to_string(kMaxStreamChunk) + ", not '" + text + "'");
    }

    void reply(const std::string& text, UnitSettings& u)
    {
        if (auto parsed = parse_reply(text))
            u.replies.push_back(std::move(*parsed));
        else
            fail("--reply wants WORD=TEXT, not '" + text + "'");
    }

    void check_link(const SimOptions& o)
    {
        // The two sides are equal when neither link was given (true == true) or both were (false
        // == false); only a single link passes.
        if (o.pty_path.empty() == !o.tcp_port.has_value())
            fail("choose one link: --pty PATH or --tcp PORT");
        else if (o.refuse && !o.tcp_port)
            fail("--refuse works on --tcp only");
        else if (!o.unit.reset_on.empty() && !o.tcp_port)
            fail("--reset-on works on --tcp only");
    }

    // Two back from next_ is the option's name, since take has used both the name and its value;
    // this holds only inside a valued handler.
    std::string current() const { return args_[next_ - 2]; }
    // Keeps only the first error, which ends the walk in run.
    void fail(const std::string& text)
    {
        if (error_.empty())
            error_ = text;
    }

    const std::vector<std::string>& args_;
    std::size_t next_ = 0;
    std::string error_;
};

} // namespace

OptionsResult parse_sim_options(const std::vector<std::string>& args)
{
    return Parser(args).run();
}

std::string usage_text()
{
    return R"(usage: kestrin-unit-sim (--pty PATH | --tcp PORT) [options]
       kestrin-unit-sim --help | --version

A stand-in for the video processing unit: it echoes, shows its prompts,
switches to loader mode and takes flash image uploads. Events go to
standard output, one line each.

Link:
  --pty PATH            make PATH a symbolic link to a new pseudo-terminal
  --tcp PORT            listen on 127.0.0.1:PORT, one client at a time
                        (0 picks a free port; see the "listening" event)
  --baud N              pace both directions to N/10 bytes per second
  --wire-log FILE       append every received byte to FILE

Unit:
  --no-echo             do not echo received characters
  --prompts AB          normal prompt A and loader prompt B (default #>)
  --loader-cmd WORD     the loader-mode command (default LOADR)
  --upload-word WORD    first field of an upload header (default LF)
  --reply WORD=TEXT     answer lines beginning with WORD with TEXT; in TEXT
                        \n starts a new line, \xNN is the byte of hex value
                        NN (\x00 a NUL), \\ a backslash (repeatable)
  --setting WORD        keep a value: "WORD VALUE" keeps VALUE, "WORD" alone
                        answers it (repeatable)
  --save-dir DIR        keep each complete image as DIR/image-N.bin
  --erase-ms N          image bytes sooner than N ms after the header are an
                        error (the unit is still erasing)
  --control             read lines from standard input: "absent" takes the
                        unit off its fixture (its device stays, it answers
                        nothing), "present" puts a fresh unit there

Faults:
  --silent              read and log, never answer anything
  --normal-only         do not know the loader-mode command
  --drop-after N        close the link after N bytes of an image (a pty
                        vanishes and the simulator ends)
  --refuse              TCP: close each connection as soon as it is made
  --reset-on WORD       TCP: reset the connection instead of answering a
                        line whose first word is WORD
  --flood N             send N bytes of noise after every prompt
  --answer-delay-ms N   wait N ms before answering a carriage return
  --quiet-after N       fall silent for good after the Nth prompt
  --stream BYTE,CHUNK   while silent, send chunks of CHUNK bytes (at most
                        1048576) of the byte BYTE (0-255) back to back
  --answer-every N      answer only one bare carriage return in N (the 1st,
                        the N+1st, ...), as a unit with a bad contact
)";
}

} // namespace unit_sim

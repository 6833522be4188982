#pragma once
// UnitLink: the way to the unit, over the serial port ApdComPort1 or the TCP connection
// ClientSocket1.
//
// The form has one link of each kind, made with the form. TKestrinForm::link() chooses between
// them, and nowhere else is that choice made: the serial port while it is open, else the TCP
// connection, which also stands for "no link" (its prompt wait may open a connection, and its
// sends go nowhere while none is up). The form's operations then read as their steps, and what
// differs between the two links lives here:
//
//   up()                   the port is open / the connection is established.
//   send(text)             a command text. The serial port refuses one that does not fit its
//                          transmit buffer, with a message; TCP queues what the socket cannot take.
//   send_block(n, bytes)   one image block. Serial: the block must fit, drain, and find CTS set;
//                          TCP: every byte, in order, however the socket takes them. A block that
//                          fails cancels the run with a message.
//   wait_for_prompt(text)  sends the text and reports whether wait_prompt_char came in time.
//                          Serial: the port's string wait, in ticks of 55 ms; TCP: a reply
//                          capture of the text and a line end, in polls of 1 ms.
//   discard_received()     drops what the unit has sent and nobody has read (serial only: TCP
//                          bytes go to the terminal view or the capture as they come).
//   line_end()             what ends a command line that waits for a reply: "\r" or "\r\n".
//   start_image()          readies the link for an image: the serial port empties both buffers.
//   after_image_block()    lets the serial port's transmit round run between two blocks.
//
// TcpUnitLink adds the TCP connection's own pauses before each prompt check after an upload.
// Everything runs on the user-interface thread, inside the form's operations.

#include <cstdint>
#include <string_view>

class TApdComPort;
class TClientSocket;
class TKestrinForm;

class UnitLink {
public:
    virtual ~UnitLink() = default;

    virtual bool up() const = 0;
    virtual void send(std::string_view text) = 0;
    virtual void send_block(int32_t n, const char* bytes) = 0;
    virtual bool wait_for_prompt(std::string_view text) = 0;
    virtual void discard_received() = 0;
    virtual std::string_view line_end() const = 0;
    virtual void start_image() = 0;
    virtual void after_image_block() = 0;
};

class SerialUnitLink final : public UnitLink {
public:
    SerialUnitLink(TKestrinForm& form, TApdComPort& port) : form_(form), port_(port) {}

    bool up() const override;
    void send(std::string_view text) override;
    void send_block(int32_t n, const char* bytes) override;
    bool wait_for_prompt(std::string_view text) override;
    void discard_received() override;
    std::string_view line_end() const override { return "\r"; }
    void start_image() override;
    void after_image_block() override;

private:
    bool put_block(int32_t n, const char* bytes);
    bool drain_block();
    bool write_refused();
    bool wait_for_cts();
    void cancel_block(const char* message);

    TKestrinForm& form_;
    TApdComPort& port_;
};

class TcpUnitLink final : public UnitLink {
public:
    TcpUnitLink(TKestrinForm& form, TClientSocket& socket) : form_(form), socket_(socket) {}

    bool up() const override;
    void send(std::string_view text) override;
    void send_block(int32_t n, const char* bytes) override;
    bool wait_for_prompt(std::string_view text) override;
    void discard_received() override {}
    std::string_view line_end() const override { return "\r\n"; }
    void start_image() override {}
    void after_image_block() override {}

    // While the connection is up: before the first prompt check after an upload, the command
    // time-out becomes 14000 ms and the unit gets 1000 ms; before each further check, 2000 ms.
    void pause_before_prompt_check(int attempt);

private:
    bool send_whole_block(int32_t n, const char* bytes);

    TKestrinForm& form_;
    TClientSocket& socket_;
};

// A COM port of Windows behind the device seam.
//
// The port is opened for overlapped I/O, so that a transfer can be waited for together with the
// thread's wake event and given up at a time-out. The reader's transfers use a read interval
// time-out of 1 ms and no total time-out: a read waits for the first byte as long as it takes,
// then ends once the line has been quiet for a moment, with everything that came. The wait
// around it is ours (WaitForMultipleObjects); when it ends first, the transfer is cancelled and
// GetOverlappedResult still gives the bytes it had moved, so nothing received is lost.

#include "serial/serial_device.h"

#include <QString>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string>

namespace {

bool is_one_of(DWORD code, std::initializer_list<DWORD> codes)
{
    for (DWORD candidate : codes)
        if (code == candidate)
            return true;
    return false;
}

BYTE parity_code(TParity parity)
{
    switch (parity) {
    case pOdd:
        return ODDPARITY;
    case pEven:
        return EVENPARITY;
    case pMark:
        return MARKPARITY;
    case pSpace:
        return SPACEPARITY;
    case pNone:
        break;
    }
    return NOPARITY;
}

// An event that wakes one wait and then resets itself; one set while no one waits wakes the next.
HANDLE make_wake_event()
{
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// The event an overlapped transfer signals when it ends: reset by hand, before each transfer.
HANDLE make_transfer_event()
{
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

class WindowsSerialDevice : public SerialDevice {
public:
    WindowsSerialDevice()
        : reader_wake_(make_wake_event()), writer_wake_(make_wake_event()),
          read_done_(make_transfer_event()), write_done_(make_transfer_event())
    {
    }
    ~WindowsSerialDevice() override
    {
        close();
        for (HANDLE event : {reader_wake_, writer_wake_, read_done_, write_done_})
            if (event)
                CloseHandle(event);
    }
    WindowsSerialDevice(const WindowsSerialDevice&) = delete;
    WindowsSerialDevice& operator=(const WindowsSerialDevice&) = delete;

    OpenResult open(const std::string& path) override
    {
        close();
        const std::wstring name = QString::fromStdString(path).toStdWString();
        // No sharing: the port is this program's alone while it is open.
        HANDLE port = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (port == INVALID_HANDLE_VALUE) {
            const auto err = static_cast<int>(GetLastError());
            return {classify_open_error(err), err};
        }
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = 1;
        if (GetFileType(port) != FILE_TYPE_CHAR || !SetCommTimeouts(port, &timeouts)) {
            const auto err = static_cast<int>(GetLastError());
            CloseHandle(port);
            return {OpenError::Other, err != 0 ? err : static_cast<int>(ERROR_INVALID_FUNCTION)};
        }
        port_ = port;
        ResetEvent(reader_wake_);
        ResetEvent(writer_wake_);
        return {};
    }

    bool apply(const LineSettings& settings) override
    {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (port_ == INVALID_HANDLE_VALUE || !GetCommState(port_, &dcb)) {
            last_error_ = port_ == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : GetLastError();
            return false;
        }
        dcb.BaudRate = static_cast<DWORD>(settings.baud);
        dcb.ByteSize = static_cast<BYTE>(settings.data_bits);
        dcb.Parity = parity_code(settings.parity);
        dcb.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = settings.parity != pNone;
        dcb.fOutxCtsFlow = settings.rts_cts;
        dcb.fRtsControl = settings.rts_cts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        // A framing or parity error must not stop the port's transfers until someone clears it.
        dcb.fAbortOnError = FALSE;
        if (!SetCommState(port_, &dcb)) {
            last_error_ = GetLastError();
            return false;
        }
        return true;
    }

    int last_error() const override { return static_cast<int>(last_error_); }

    IoResult read(void* buf, size_t n, int timeout_ms) override
    {
        return transfer(&ReadFile, buf, n, read_done_, reader_wake_, timeout_ms);
    }

    IoResult write(const void* buf, size_t n, int timeout_ms) override
    {
        writing_ = n;
        const IoResult put =
            transfer(&write_file, const_cast<void*>(buf), n, write_done_, writer_wake_, timeout_ms);
        writing_ = 0;
        return put;
    }

    void wake_reader() override { SetEvent(reader_wake_); }
    void wake_writer() override { SetEvent(writer_wake_); }

    // The driver counts the bytes of a write under way among those it holds; Wine's does not, so
    // the write's own bytes are the least the port holds while it lasts.
    size_t output_queued() override
    {
        DWORD errors = 0;
        COMSTAT status{};
        const size_t writing = writing_;
        if (port_ == INVALID_HANDLE_VALUE || !ClearCommError(port_, &errors, &status))
            return writing;
        return std::max<size_t>(status.cbOutQue, writing);
    }

    // A port whose driver keeps no modem lines reads CTS, DSR and DCD as set, fixed.
    ModemLines modem_lines() override
    {
        DWORD bits = 0;
        if (port_ == INVALID_HANDLE_VALUE)
            return {};
        if (!GetCommModemStatus(port_, &bits))
            return {true, true, true, false, true};
        return {(bits & MS_CTS_ON) != 0, (bits & MS_DSR_ON) != 0, (bits & MS_RLSD_ON) != 0,
                (bits & MS_RING_ON) != 0};
    }

    // Under RTS/CTS flow control the driver drives RTS itself and refuses SETRTS and CLRRTS.
    void set_dtr(bool on) override { escape(on ? SETDTR : CLRDTR); }
    void set_rts(bool on) override { escape(on ? SETRTS : CLRRTS); }

    void purge_input() override
    {
        if (port_ != INVALID_HANDLE_VALUE)
            PurgeComm(port_, PURGE_RXCLEAR);
    }

    // Only a port that still holds bytes to send is purged. One that holds none has nothing to
    // drop, and may be no line at all: under Wine a COM port can be a pseudo-terminal, which
    // reports its queue as empty and whose purge would cut bytes out of what the program on its
    // other side has yet to read.
    void purge_output() override
    {
        if (output_queued() > 0)
            PurgeComm(port_, PURGE_TXCLEAR);
    }

    void close() override
    {
        if (port_ == INVALID_HANDLE_VALUE)
            return;
        CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
    }

private:
    using Transfer = BOOL (*)(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*);

    static BOOL write_file(HANDLE port, void* buf, DWORD n, DWORD* count, OVERLAPPED* overlapped)
    {
        return WriteFile(port, buf, n, count, overlapped);
    }

    // Starts the transfer, waits for its end, the wake event or the time-out, whichever comes
    // first, and gives the count it moved. A transfer cut off by us or by a time-out of the
    // driver's own (Wine gives up a write to a full pseudo-terminal after a while) moved what it
    // says; one that fails otherwise, or ends by itself without moving a byte, means the port has
    // gone (an adapter pulled out).
    IoResult transfer(Transfer start, void* buf, size_t n, HANDLE done, HANDLE wake, int timeout_ms)
    {
        if (port_ == INVALID_HANDLE_VALUE)
            return {IoStatus::Lost, 0, ERROR_INVALID_HANDLE};
        OVERLAPPED overlapped{};
        overlapped.hEvent = done;
        ResetEvent(done);
        DWORD count = 0;
        const DWORD length = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
        if (!start(port_, buf, length, &count, &overlapped)) {
            const DWORD err = GetLastError();
            if (err != ERROR_IO_PENDING)
                return lost(err);
            const HANDLE waits[2] = {done, wake};
            const DWORD waited = WaitForMultipleObjects(
                2, waits, FALSE, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
            const bool ended_by_itself = waited == WAIT_OBJECT_0;
            if (!ended_by_itself)
                CancelIoEx(port_, &overlapped);
            if (!GetOverlappedResult(port_, &overlapped, &count, TRUE)) {
                if (!is_one_of(GetLastError(), {ERROR_OPERATION_ABORTED, ERROR_TIMEOUT}))
                    return lost(GetLastError());
            } else if (ended_by_itself && count == 0 && length > 0) {
                return lost(ERROR_HANDLE_EOF);
            }
        }
        return {IoStatus::Done, count, 0};
    }

    static IoResult lost(DWORD err) { return {IoStatus::Lost, 0, static_cast<int>(err)}; }

    void escape(DWORD function)
    {
        if (port_ != INVALID_HANDLE_VALUE)
            EscapeCommFunction(port_, function);
    }

    HANDLE port_ = INVALID_HANDLE_VALUE;
    DWORD last_error_ = 0;
    std::atomic<size_t> writing_ = 0; // bytes of the write under way
    HANDLE reader_wake_;
    HANDLE writer_wake_;
    HANDLE read_done_;
    HANDLE write_done_;
};

} // namespace

OpenError classify_open_error(int os_error)
{
    const auto code = static_cast<DWORD>(os_error);
    if (is_one_of(code, {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_BUSY}))
        return OpenError::HeldByOther;
    if (is_one_of(code, {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_DEV_NOT_EXIST,
                         ERROR_BAD_UNIT, ERROR_NOT_READY, ERROR_GEN_FAILURE}))
        return OpenError::NoSuchDevice;
    return OpenError::Other;
}

// The system's message in its language, as UTF-8, without the line end and full stop it ends in.
std::string os_error_text(int os_error)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(os_error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || !text)
        return "system error " + std::to_string(os_error);
    QString message = QString::fromWCharArray(text, static_cast<int>(length)).trimmed();
    LocalFree(text);
    if (message.endsWith('.'))
        message.chop(1);
    return message.toStdString();
}

std::unique_ptr<SerialDevice> make_system_serial_device()
{
    return std::make_unique<WindowsSerialDevice>();
}

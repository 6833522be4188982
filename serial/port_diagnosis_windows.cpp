/*
 * Explains on Windows why a COM port would not open. classify_open_error sorts the code into held
 * by another program or gone, each with its own sentence; any other code gets the system's message
 * for it.
 */
#include "serial/port_diagnosis.h"

#include "serial/serial_device.h"

#include <windows.h>

std::string why_open_failed(const std::string& path, int os_error)
{
    if (path.empty() || os_error == 0)
        return {};
    switch (classify_open_error(os_error)) {
    case OpenError::HeldByOther:
        return path + " is in use by another program: Windows lets one program at a time open a "
                      "COM port.";
    case OpenError::NoSuchDevice:
        return path + " is gone: unplugged, or removed by its driver.";
    case OpenError::Other:
    case OpenError::None:
        break;
    }
    return path + ": " + os_error_text(os_error) + ".";
}

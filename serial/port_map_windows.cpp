/*
 * Gives a COM port number's device path: numbers below 1 give none, a mapping found in the
 * environment wins, and otherwise the system's COM device name is used.
 */
#include "serial/port_map.h"

std::optional<std::string> com_device_path(int n)
{
    if (n < 1)
        return std::nullopt;
    if (const ComMapping mapping = com_mapping(n, process_environment()); mapping.any)
        return mapping.path;
    return "\\\\.\\COM" + std::to_string(n);
}

std::string com_port_description(int n)
{
    return com_device_path(n).value_or(std::string());
}

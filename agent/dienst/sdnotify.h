// Messages to the service manager that started the process.
//
// systemd starts the service with INVOCATION_ID set and, for a unit of
// Type=notify, NOTIFY_SOCKET naming a datagram socket: "READY=1" tells it
// that start-up is done, "STOPPING=1" that the stop has begun. Outside
// systemd both are unset and nothing is sent. Any thread may call these.
#pragma once

#include <string_view>

#include "agent/basis/fehler.h"

namespace norva::dienst {

// True when systemd started this process (INVOCATION_ID is set).
bool VonSystemdGestartet();

// Sends `zustand` (lines "KEY=value") to NOTIFY_SOCKET: a path, or an
// abstract socket name written with a leading "@". Unset: ok, nothing
// sent. Fails when the name is unusable or the datagram cannot be sent.
basis::Status Benachrichtige(std::string_view zustand);

}  // namespace norva::dienst

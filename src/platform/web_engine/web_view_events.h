#pragma once

namespace platform {

// How the web process behind a web view ended, as the web engine reports it.
enum class WebProcessEnd {
    Crashed, // a crash, or a kill from outside (SIGKILL)
    ExceededMemory,
    ByRequest, // the program itself asked for it
};

// Why a load of a web view's main frame failed, translated from the web engine's error.
enum class LoadFailure {
    ConnectionRefused,
    ConnectionReset,
    NameNotResolved,
    HostUnreachable,
    TimedOut,
    Tls,
    Cancelled, // a newer navigation, a download, a stop
    PolicyRefused, // a navigation or response decision said no
    Other,
};

}

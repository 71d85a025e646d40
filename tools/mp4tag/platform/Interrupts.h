#pragma once

namespace mp4tag::platform {

// Holding back the requests to end the process (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl-C
// and Ctrl-Break) while a file is being written, so that the write finishes first. A request
// that comes meanwhile waits; ReleaseInterrupts then ends the process the way the request
// would have, with the usual status for it. A request the process ignores stays ignored.
void HoldInterrupts();
// True when a request came while they were held.
bool InterruptPending();
// Lets the requests through again; does not return when one is pending.
void ReleaseInterrupts();

}  // namespace mp4tag::platform

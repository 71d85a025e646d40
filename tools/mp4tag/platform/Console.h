#pragma once

namespace mp4tag::platform {

// Whether standard output or standard error goes to a terminal, where a progress line may be
// redrawn.
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

// Standard input and output carry bytes as they are: Windows would otherwise turn line ends
// into CR LF on the way out and stop at a Ctrl-Z on the way in.
void UseBinaryStandardStreams();

// The system's description of an errno value ("No such file or directory"); kept for the
// calling thread until its next call.
const char* ErrorText(int errorNumber);

}  // namespace mp4tag::platform

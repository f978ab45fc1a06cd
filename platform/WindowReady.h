#pragma once
// The uploader telling whoever started it that its window is on the screen:
// the print job is done only then, so that a window that never opened is
// reported as a failure and not as a finished job.

namespace tolvo::platform {

// Names the descriptor the privilege-drop launcher leaves open for the word.
inline constexpr const char* kReadyFdVariable = "TOLVO_READY_FD";

// Says it once, on the channel the launcher left: the notification socket of
// the user's systemd manager (NOTIFY_SOCKET, a notify-type service; Linux
// only), or the descriptor named by TOLVO_READY_FD. The launcher stops
// reading this program's standard error once it has heard, so standard error
// is pointed at /dev/null first on that road. Both variables go, so that
// nothing started later takes them for its own. Without either, nothing.
void announceWindowShown();

}  // namespace tolvo::platform

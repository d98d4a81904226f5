#pragma once
// A server that vanishes without closing (its cable pulled, its box powered off) sends nothing
// more, not even a reset: the connection looks open until the system gives up on it, which by
// default takes hours when nothing is sent, and some fifteen minutes of retransmissions when
// something is. Meanwhile what the program sends is lost without a word.
//
// These limits end such a connection within a few seconds, so that it is reported as a lost line,
// as one the server closes is:
// - idle, the system asks the server after kIdleSeconds of silence whether it is still there
//   (keep-alive), every kIntervalSeconds, and gives up after kProbes unanswered questions;
// - sending, bytes the server has not acknowledged within kUnacknowledgedMs end the connection
//   (Linux's TCP_USER_TIMEOUT, Windows' TCP_MAXRT); the same limit caps the keep-alive on Linux.
// A server that is there answers both within milliseconds, however busy its serial line is: the
// answers come from its network stack.

#include <QtGlobal>

namespace netport {
inline constexpr int kIdleSeconds = 2;
inline constexpr int kIntervalSeconds = 1;
inline constexpr int kProbes = 3;
inline constexpr int kUnacknowledgedMs = (kIdleSeconds + kProbes * kIntervalSeconds) * 1000;

// Sets the limits on a connected socket. Each is set where the system has it; one the system
// refuses leaves the system's own.
void limitSilentPeer(qintptr descriptor);

} // namespace netport

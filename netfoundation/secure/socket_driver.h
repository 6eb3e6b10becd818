// Runs a SecureChannel over a connected socket of the foundation with
// time-outs: the one piece of I/O that the FTP client's command and data
// channels and the server's sockets all share.
//
// Each call is bounded as a whole by its time-out and can be ended through
// the wait options' cancel token. Failures return the code and leave it as
// the calling thread's last error.
#pragma once

#include <cstddef>

#include "netfoundation/errors.h"
#include "netfoundation/secure/channel.h"
#include "netfoundation/socket.h"
#include "netfoundation/wait.h"

namespace quill::net {

// Completes the handshake. Errors: those of SecureChannel::handshake, the
// socket's errors, qnErrorOperationTimeout, qnErrorOperationCanceled, and
// qnErrorSecurityContext when the peer closes in the middle.
ErrorCode tls_handshake(Socket& socket, SecureChannel& channel, Timeout timeout,
                        const WaitOptions& options = {});

// Takes the handshake as far as the bytes that have arrived allow, without
// waiting: 0 once it is complete, qnErrorOperationWouldBlock while it needs
// more from the peer (what it had to send is sent), else the error. A later
// tls_handshake goes on from there.
ErrorCode tls_handshake_now(Socket& socket, SecureChannel& channel);

// Reads decrypted bytes: up to length, at least one unless the peer closed
// (bytes 0, error 0). Bytes already decrypted are handed out without waiting.
IoResult tls_read(Socket& socket, SecureChannel& channel, void* buffer, std::size_t length,
                  Timeout timeout, const WaitOptions& options = {});

// Like tls_read but never waits: qnErrorOperationWouldBlock when nothing can
// be decrypted from what has arrived. Fits drain_input's reader.
IoResult tls_read_now(Socket& socket, SecureChannel& channel, void* buffer, std::size_t length);

// Encrypts and sends all of buffer. On failure bytes tells how much of the
// plaintext was taken.
IoResult tls_write(Socket& socket, SecureChannel& channel, const void* buffer, std::size_t length,
                   Timeout timeout, const WaitOptions& options = {});

// Sends the close notification (and anything still queued). The socket stays
// open; closing it is the caller's next step. With wait_for_peer the call
// then reads (and drops) application data until the peer's close
// notification arrives, as a connection that goes on in clear text after
// CCC needs; what followed it is in channel.unused_input().
ErrorCode tls_shutdown(Socket& socket, SecureChannel& channel, Timeout timeout,
                       const WaitOptions& options = {}, bool wait_for_peer = false);

}  // namespace quill::net

// Published constants and records of the secure channel: protocol masks,
// algorithm and certificate-status constants, the caller's security options
// and the SecurityInfo record that reports a negotiated connection.
#pragma once

#include <cstdint>
#include <string>

#include "netfoundation/secure/secret.h"

namespace quill::net {

// Protocol mask bits. qnProtocolTLS1 (the TLS family) gives TLS 1.2 and 1.3;
// the version bits ask for exactly the versions named, TLS 1.0 and 1.1 only
// this way.
inline constexpr std::uint32_t qnProtocolNone = 0;
inline constexpr std::uint32_t qnProtocolSSL2 = 1;
inline constexpr std::uint32_t qnProtocolSSL3 = 2;
inline constexpr std::uint32_t qnProtocolSSL = 3;
inline constexpr std::uint32_t qnProtocolTLS1 = 8;
inline constexpr std::uint32_t qnProtocolTLS = 8;
inline constexpr std::uint32_t qnProtocolDefault = 8;
inline constexpr std::uint32_t qnProtocolSSH1 = 16;
inline constexpr std::uint32_t qnProtocolSSH2 = 32;
inline constexpr std::uint32_t qnProtocolSSH = 48;
inline constexpr std::uint32_t qnProtocolTLS10 = 0x100;
inline constexpr std::uint32_t qnProtocolTLS11 = 0x200;
inline constexpr std::uint32_t qnProtocolTLS12 = 0x400;
inline constexpr std::uint32_t qnProtocolTLS13 = 0x800;
inline constexpr std::uint32_t qnProtocolUnknown = 4096;

inline constexpr std::uint32_t qnCipherNone = 0;
inline constexpr std::uint32_t qnCipherRC2 = 1;
inline constexpr std::uint32_t qnCipherRC4 = 2;
inline constexpr std::uint32_t qnCipherRC5 = 4;
inline constexpr std::uint32_t qnCipherDES = 8;
inline constexpr std::uint32_t qnCipherDES3 = 16;
inline constexpr std::uint32_t qnCipherDESX = 32;
inline constexpr std::uint32_t qnCipherAES = 64;
inline constexpr std::uint32_t qnCipherSkipjack = 128;
inline constexpr std::uint32_t qnCipherBlowfish = 256;
inline constexpr std::uint32_t qnCipherUnknown = 4096;

inline constexpr std::uint32_t qnHashNone = 0;
inline constexpr std::uint32_t qnHashMD5 = 1;
inline constexpr std::uint32_t qnHashSHA = 2;
inline constexpr std::uint32_t qnHashUnknown = 4096;

inline constexpr std::uint32_t qnKeyExchangeNone = 0;
inline constexpr std::uint32_t qnKeyExchangeRSA = 1;
inline constexpr std::uint32_t qnKeyExchangeKEA = 2;
inline constexpr std::uint32_t qnKeyExchangeDH = 4;
inline constexpr std::uint32_t qnKeyExchangeECDH = 8;
inline constexpr std::uint32_t qnKeyExchangeUnknown = 4096;

inline constexpr std::uint32_t qnCertificateNone = 0;
inline constexpr std::uint32_t qnCertificateValid = 1;
inline constexpr std::uint32_t qnCertificateNoMatch = 2;
inline constexpr std::uint32_t qnCertificateExpired = 3;
inline constexpr std::uint32_t qnCertificateRevoked = 4;
inline constexpr std::uint32_t qnCertificateUntrusted = 5;
inline constexpr std::uint32_t qnCertificateInvalid = 6;

// Where a store text without prefix is looked for.
inline constexpr std::uint32_t kStoreCurrentUser = 1;
inline constexpr std::uint32_t kStoreLocalMachine = 2;
inline constexpr std::uint32_t kStoreFile = 4;

// The caller's security options, copied into the session at connect or
// listen time. The password wipes itself.
struct SecurityOptions {
    std::uint32_t size = 40;
    std::uint32_t protocol = 0;       // 0 means qnProtocolTLS1
    std::uint32_t storeLocation = 0;  // 0 means kStoreCurrentUser
    std::uint32_t reserved = 0;
    std::string targetName;            // empty: the host name of the connection
    std::string certificateUser;       // carried, not used by the handshake
    SecretString certificatePassword;  // password of a PFX file
    std::string certificateStore;      // store name, "HKLM:"/"HKCU:" name, or a PFX file
    std::string certificateName;       // friendly name or subject text
};

// Calendar date and time (UTC), field for field like the platform record.
struct CalendarTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// What a secure connection negotiated. The three texts point into storage
// owned by the channel (or the secure shell session) that filled the record
// and stay valid until it is filled again or that owner goes away.
struct SecurityInfo {
    std::uint32_t size = sizeof(SecurityInfo);
    std::uint32_t protocol = qnProtocolNone;
    std::uint32_t cipher = qnCipherNone;
    std::uint32_t cipherStrength = 0;
    std::uint32_t hash = qnHashNone;
    std::uint32_t hashStrength = 0;
    std::uint32_t keyExchange = qnKeyExchangeNone;
    std::uint32_t certificateStatus = qnCertificateNone;
    CalendarTime certificateIssued;
    CalendarTime certificateExpires;
    const char* issuer = "";
    const char* subject = "";
    const char* fingerprint = "";
};

// A record must declare at least this size to be filled.
inline constexpr std::uint32_t kSecurityInfoSize = sizeof(SecurityInfo);

}  // namespace quill::net

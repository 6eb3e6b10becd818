// FtpClient: the FTP/FTPS/SFTP client control of libquillftp.
//
// A host creates an FtpClient on a thread of its own, sets its properties
// and calls its methods there. Events of the control's own session are
// raised on that thread while a method runs; events of background tasks
// (OnTaskBegin, OnTaskRun, OnTaskEnd) wait until the host pumps the thread
// (FtpClient::PumpEvents, or watch FtpClient::EventDescriptor() in its own
// loop).
//
// Non-blocking mode (Blocking false): Connect, Login, Logout, Command,
// ChangeDirectory, MakeDirectory, RemoveDirectory, DeleteFile, RenameFile,
// SetFilePermissions, SetFileTime, GetFile, PutFile, PutData, VerifyFile,
// GetMultipleFiles, PutMultipleFiles and FileList start their operation on
// the control's worker thread and return 0 at once (Error 0); a call that
// cannot start fails as usual. The operation's events reach the host's
// thread as it pumps, in the order the engine raised them, and the
// operation ends with OnError when it fails, otherwise with OnConnect
// (Connect), OnLastFile (FileList with ParseList), OnRead (FileList without
// it) or the OnCommand of its final reply (over SFTP the reply the engine
// stands in for). IsBlocked is true until then, and every other method that
// needs the session fails meanwhile with qnErrorOperationInProgress (10036);
// values that act on the session cannot be set (383). Cancel and Disconnect
// still work: Disconnect cancels the operation and waits for it. The
// members with out-arguments (GetData, GetFileSize, ...) and the stream
// members run in the call; after OpenFile, and after each Read or Write
// that leaves more to do, OnRead or OnWrite says when the data stream can
// be read or written without waiting. A remote-file address on an
// unconnected control connects in the call.
//
// Conventions, the same for every member:
//   * A property `Name` has `get_Name(value)` and, when writable,
//     `put_Name(value)`. Both return 0 or an error number: 380 for an
//     invalid value, 381 for an invalid index, 383 for a value that cannot
//     be set now, 394 for a property read in design mode, or an engine
//     error number.
//   * Methods return 0, or, when ThrowError is true and the method failed,
//     the automation code 0x800A0000 + error number. Either way a failure
//     is left in the optional `Error` out-argument and in LastError, and
//     OnError is raised.
//   * Optional arguments are std::optional; an absent one takes the
//     documented default. Out-arguments are pointers and may be null.
//   * Dates are texts "YYYY-MM-DD HH:MM:SS".
//   * Members with dispatch identifiers from 200 up carry what this client
//     offers beyond the classic control (listed in FtpClient::members()).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if defined(QUILL_BUILDING_FTPCLIENT_CONTROL)
#define QUILL_FTPCLIENT_API __attribute__((visibility("default")))
#else
#define QUILL_FTPCLIENT_API
#endif

namespace quill {

// Connection options.
inline constexpr std::int32_t ftpOptionNone = 0;
inline constexpr std::int32_t ftpOptionPassive = 1;
inline constexpr std::int32_t ftpOptionFirewall = 2;
inline constexpr std::int32_t ftpOptionNoAuth = 4;
inline constexpr std::int32_t ftpOptionKeepAlive = 8;
inline constexpr std::int32_t ftpOptionVirtualHost = 512;
inline constexpr std::int32_t ftpOptionVerify = 1024;
inline constexpr std::int32_t ftpOptionTrustedSite = 2048;
inline constexpr std::int32_t ftpOptionSecure = 4096;
inline constexpr std::int32_t ftpOptionImplicitSSL = 4096;
inline constexpr std::int32_t ftpOptionExplicitSSL = 8192;
inline constexpr std::int32_t ftpOptionSecureShell = 16384;
inline constexpr std::int32_t ftpOptionTunnel = 65536;
inline constexpr std::int32_t ftpOptionDefault = ftpOptionPassive;

// Representation types.
inline constexpr std::int32_t ftpFileTypeAuto = 0;
inline constexpr std::int32_t ftpFileTypeAscii = 1;
inline constexpr std::int32_t ftpFileTypeEbcdic = 2;
inline constexpr std::int32_t ftpFileTypeImage = 3;

// OpenFile modes.
inline constexpr std::int32_t ftpFileRead = 0;
inline constexpr std::int32_t ftpFileWrite = 1;
inline constexpr std::int32_t ftpFileAppend = 2;
inline constexpr std::int32_t ftpFileUnique = 3;

// Transfer options and verification methods.
inline constexpr std::int32_t ftpTransferDefault = 0;
inline constexpr std::int32_t ftpTransferAppend = 1;
inline constexpr std::int32_t ftpTransferVerify = 2;
inline constexpr std::int32_t ftpTransferKeepPartial = 4;
inline constexpr std::int32_t ftpVerifySize = 1;
inline constexpr std::int32_t ftpVerifyCRC32 = 2;
inline constexpr std::int32_t ftpVerifyMD5 = 4;

// Listing formats.
inline constexpr std::int32_t ftpDirectoryAuto = 0;
inline constexpr std::int32_t ftpDirectoryUNIX = 1;
inline constexpr std::int32_t ftpDirectoryMSDOS = 2;
inline constexpr std::int32_t ftpDirectoryVMS = 3;
inline constexpr std::int32_t ftpDirectorySterling1 = 4;
inline constexpr std::int32_t ftpDirectorySterling2 = 5;
inline constexpr std::int32_t ftpDirectoryNetWare = 6;
inline constexpr std::int32_t ftpDirectoryMLSD = 7;

// Encodings and proxy types.
inline constexpr std::int32_t ftpEncodingNone = 0;
inline constexpr std::int32_t ftpEncodingANSI = 1;
inline constexpr std::int32_t ftpEncodingUTF8 = 2;
inline constexpr std::int32_t ftpProxyTypeNone = 0;
inline constexpr std::int32_t ftpProxyTypeFtpUser = 1;
inline constexpr std::int32_t ftpProxyTypeFtpLogin = 2;
inline constexpr std::int32_t ftpProxyTypeFtpOpen = 3;
inline constexpr std::int32_t ftpProxyTypeFtpSite = 4;
inline constexpr std::int32_t ftpProxyTypeFtpOther = 255;

// Host key policies of secure shell connections.
inline constexpr std::int32_t ftpHostKeyAcceptNew = 0;
inline constexpr std::int32_t ftpHostKeyStrict = 1;

// How far the last Connect came (ConnectStep); after a failed connect it
// names the step that failed, so a host can tell a refused login from a
// server that never answered.
inline constexpr std::int32_t ftpConnectStepNone = 0;
inline constexpr std::int32_t ftpConnectStepResolve = 1;
inline constexpr std::int32_t ftpConnectStepConnect = 2;
inline constexpr std::int32_t ftpConnectStepSecure = 3;
inline constexpr std::int32_t ftpConnectStepGreeting = 4;
inline constexpr std::int32_t ftpConnectStepLogin = 5;
inline constexpr std::int32_t ftpConnectStepDone = 6;

// Protocol versions a SecureProtocol mask may name exactly, beside the
// family bits below (a connected session reports the family; SecureVersion
// names the version).
inline constexpr std::int32_t qnSecureProtocolTLS12 = 0x400;
inline constexpr std::int32_t qnSecureProtocolTLS13 = 0x800;
inline constexpr std::int32_t qnSecureProtocolSSH1 = 16;
inline constexpr std::int32_t qnSecureProtocolSSH2 = 32;

// Error numbers a host may want to tell apart (LastError, Error arguments).
inline constexpr std::int32_t qnErrorEndOfDirectory = 12269;
inline constexpr std::int32_t qnErrorFileSizeMismatch = 12351;

// Declarations both controls' headers carry; the guard lets a host include
// both.
#ifndef QUILL_CONTROL_SHARED_DECLARATIONS
#define QUILL_CONTROL_SHARED_DECLARATIONS
// Priorities.
inline constexpr std::int32_t ftpPriorityBackground = 0;
inline constexpr std::int32_t ftpPriorityLow = 1;
inline constexpr std::int32_t ftpPriorityNormal = 2;
inline constexpr std::int32_t ftpPriorityHigh = 3;
inline constexpr std::int32_t ftpPriorityCritical = 4;
inline constexpr std::int32_t ftpPriorityInvalid = -1;
inline constexpr std::int32_t ftpPriorityDefault = 2;
inline constexpr std::int32_t ftpPriorityLowest = 0;
inline constexpr std::int32_t ftpPriorityHighest = 4;

// Secure protocols (declared for hosts; no member of this control takes them).
inline constexpr std::int32_t qnSecureProtocolNone = 0;
inline constexpr std::int32_t qnSecureProtocolSSL2 = 1;
inline constexpr std::int32_t qnSecureProtocolSSL3 = 2;
inline constexpr std::int32_t qnSecureProtocolTLS1 = 8;
inline constexpr std::int32_t qnSecureProtocolSSL = 3;
inline constexpr std::int32_t qnSecureProtocolTLS = 8;
inline constexpr std::int32_t qnSecureProtocolDefault = 8;
inline constexpr std::int32_t qnSecureProtocolUnknown = 4096;

// Trace flags.
inline constexpr std::int32_t qnTraceDefault = 0;
inline constexpr std::int32_t qnTraceInfo = 0;
inline constexpr std::int32_t qnTraceError = 1;
inline constexpr std::int32_t qnTraceWarning = 2;
inline constexpr std::int32_t qnTraceHexDump = 4;
inline constexpr std::int32_t qnTraceProcess = 4096;

// Property error numbers.
inline constexpr std::int32_t kErrorInvalidPropertyValue = 380;
inline constexpr std::int32_t kErrorSetNotPermitted = 383;
inline constexpr std::int32_t kErrorGetNotPermitted = 394;
inline constexpr std::int32_t kAutomationErrorBase = static_cast<std::int32_t>(0x800A0000u);

// One entry of a control's member table.
struct MemberInfo {
    std::int32_t dispid;
    const char* name;
    enum class Kind { Property, ReadOnlyProperty, Method, Event } kind;
};
#endif

// Property error number beside the shared ones: an index out of range.
inline constexpr std::int32_t kErrorInvalidPropertyIndex = 381;

// The control's identity.
inline constexpr const char* kFtpClientProgId = "Quillnet.FtpClient.8";
inline constexpr const char* kFtpClientProgIdIndependent = "Quillnet.FtpClient";
inline constexpr const char* kFtpClientTypeLibrary = "FtpClientCtl";
inline constexpr const char* kFtpClientDescription = "Quillnet File Transfer Protocol Control 8.0";
inline constexpr const char* kFtpClientClassId = "{7C41D2A5-3E18-4B6F-A0C9-5D2E81F4B6A1}";
inline constexpr const char* kFtpClientInterfaceId = "{7C41D2A6-3E18-4B6F-A0C9-5D2E81F4B6A1}";
inline constexpr const char* kFtpClientEventsId = "{7C41D2A7-3E18-4B6F-A0C9-5D2E81F4B6A1}";
inline constexpr const char* kFtpClientTypeLibId = "{7C41D2A4-3E18-4B6F-A0C9-5D2E81F4B6A1}";
inline constexpr std::int32_t kFtpClientMiscStatus = 132497;

// Events, in dispatch-identifier order. Every handler runs on the thread
// that created the control; the default handlers do nothing.
class QUILL_FTPCLIENT_API FtpClientEvents {
  public:
    virtual ~FtpClientEvents();
    virtual void OnCancel();
    virtual void OnCommand(std::int32_t ResultCode, const std::string& ResultString);
    virtual void OnConnect();
    virtual void OnDisconnect();
    virtual void OnError(std::int32_t ErrorCode, const std::string& Description);
    virtual void OnFileList(const std::string& FileName, std::int32_t FileSize,
                            const std::string& FileDate, const std::string& FileOwner,
                            const std::string& FileGroup, std::int32_t FilePerms, bool IsDirectory);
    virtual void OnGetFile(const std::string& LocalFile, const std::string& RemoteFile);
    virtual void OnLastFile();
    virtual void OnProgress(const std::string& FileName, std::int32_t FileSize,
                            std::int32_t BytesCopied, std::int32_t Percent);
    virtual void OnPutFile(const std::string& LocalFile, const std::string& RemoteFile);
    virtual void OnRead();
    virtual void OnTaskBegin(std::int32_t TaskId);
    virtual void OnTaskEnd(std::int32_t TaskId, std::int32_t TimeElapsed, std::int32_t ErrorCode);
    virtual void OnTaskRun(std::int32_t TaskId, std::int32_t TimeElapsed, std::int32_t Completed);
    virtual void OnTimeout();
    virtual void OnWrite();
};

class QUILL_FTPCLIENT_API FtpClient final {
  public:
    explicit FtpClient(FtpClientEvents* events = nullptr);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void SetEventHandler(FtpClientEvents* events);
    // The container's freeze: while frozen, session events are held back
    // (and raised when the freeze ends) and of the task events only begin
    // and end are kept.
    void FreezeEvents(bool frozen);
    // The container's ambient user mode; false is design mode.
    void SetUserMode(bool user_mode);

    static std::span<const MemberInfo> members();

    // ---- properties ----
    std::int32_t get_Enabled(bool& v) const;
    std::int32_t put_Enabled(bool v);
    std::int32_t get_Account(std::string& v) const;
    std::int32_t put_Account(const std::string& v);
    std::int32_t get_ActivePort(std::int32_t Index, std::int32_t& v) const;
    std::int32_t put_ActivePort(std::int32_t Index, std::int32_t v);
    std::int32_t get_AutoResolve(bool& v) const;
    std::int32_t put_AutoResolve(bool v);
    std::int32_t get_Blocking(bool& v) const;
    std::int32_t put_Blocking(bool v);
    std::int32_t get_BufferSize(std::int32_t& v) const;
    std::int32_t put_BufferSize(std::int32_t v);
    std::int32_t get_CertificateExpires(std::string& v) const;
    std::int32_t get_CertificateIssued(std::string& v) const;
    std::int32_t get_CertificateIssuer(std::string& v) const;
    std::int32_t get_CertificateName(std::string& v) const;
    std::int32_t put_CertificateName(const std::string& v);
    std::int32_t get_CertificatePassword(std::string& v) const;
    std::int32_t put_CertificatePassword(const std::string& v);
    std::int32_t get_CertificateStatus(std::int32_t& v) const;
    std::int32_t get_CertificateStore(std::string& v) const;
    std::int32_t put_CertificateStore(const std::string& v);
    std::int32_t get_CertificateSubject(std::string& v) const;
    std::int32_t get_CertificateUser(std::string& v) const;
    std::int32_t put_CertificateUser(const std::string& v);
    std::int32_t get_ChannelMode(std::int32_t Index, std::int32_t& v) const;
    std::int32_t put_ChannelMode(std::int32_t Index, std::int32_t v);
    std::int32_t get_CipherStrength(std::int32_t& v) const;
    std::int32_t get_Compression(bool& v) const;
    std::int32_t put_Compression(bool v);
    std::int32_t get_Connected(bool& v) const;
    std::int32_t get_DirectoryFormat(std::int32_t& v) const;
    std::int32_t put_DirectoryFormat(std::int32_t v);
    std::int32_t get_Encoding(std::int32_t& v) const;
    std::int32_t put_Encoding(std::int32_t v);
    std::int32_t get_Features(std::int32_t& v) const;
    std::int32_t put_Features(std::int32_t v);
    std::int32_t get_FileMask(std::string& v) const;
    std::int32_t put_FileMask(const std::string& v);
    std::int32_t get_FileType(std::int32_t& v) const;
    std::int32_t put_FileType(std::int32_t v);
    std::int32_t get_Fingerprint(std::string& v) const;
    std::int32_t get_Handle(std::int32_t& v) const;
    std::int32_t get_HashStrength(std::int32_t& v) const;
    std::int32_t get_HostAddress(std::string& v) const;
    std::int32_t put_HostAddress(const std::string& v);
    std::int32_t get_HostName(std::string& v) const;
    std::int32_t put_HostName(const std::string& v);
    std::int32_t get_IsBlocked(bool& v) const;
    std::int32_t get_IsConnected(bool& v) const;
    std::int32_t get_IsInitialized(bool& v) const;
    std::int32_t get_IsReadable(bool& v) const;
    std::int32_t get_IsWritable(bool& v) const;
    std::int32_t get_KeepAlive(bool& v) const;
    std::int32_t put_KeepAlive(bool v);
    std::int32_t get_LastError(std::int32_t& v) const;
    std::int32_t put_LastError(std::int32_t v);
    std::int32_t get_LastErrorString(std::string& v) const;
    std::int32_t get_LocalAddress(std::string& v) const;
    std::int32_t get_Localize(bool& v) const;
    std::int32_t put_Localize(bool v);
    std::int32_t get_LocalName(std::string& v) const;
    std::int32_t get_LocalPort(std::int32_t& v) const;
    std::int32_t get_Options(std::int32_t& v) const;
    std::int32_t put_Options(std::int32_t v);
    std::int32_t get_ParseList(bool& v) const;
    std::int32_t put_ParseList(bool v);
    std::int32_t get_Passive(bool& v) const;
    std::int32_t put_Passive(bool v);
    std::int32_t get_Password(std::string& v) const;
    std::int32_t put_Password(const std::string& v);
    std::int32_t get_Priority(std::int32_t& v) const;
    std::int32_t put_Priority(std::int32_t v);
    std::int32_t get_PrivateKey(std::string& v) const;
    std::int32_t put_PrivateKey(const std::string& v);
    std::int32_t get_ProxyHost(std::string& v) const;
    std::int32_t put_ProxyHost(const std::string& v);
    std::int32_t get_ProxyPassword(std::string& v) const;
    std::int32_t put_ProxyPassword(const std::string& v);
    std::int32_t get_ProxyPort(std::int32_t& v) const;
    std::int32_t put_ProxyPort(std::int32_t v);
    std::int32_t get_ProxyType(std::int32_t& v) const;
    std::int32_t put_ProxyType(std::int32_t v);
    std::int32_t get_ProxyUser(std::string& v) const;
    std::int32_t put_ProxyUser(const std::string& v);
    std::int32_t get_RemoteFile(std::string& v) const;
    std::int32_t put_RemoteFile(const std::string& v);
    std::int32_t get_RemotePath(std::string& v) const;
    std::int32_t put_RemotePath(const std::string& v);
    std::int32_t get_RemotePort(std::int32_t& v) const;
    std::int32_t put_RemotePort(std::int32_t v);
    std::int32_t get_RemoteService(std::string& v) const;
    std::int32_t put_RemoteService(const std::string& v);
    std::int32_t get_ResultCode(std::int32_t& v) const;
    std::int32_t get_ResultString(std::string& v) const;
    std::int32_t get_Secure(bool& v) const;
    std::int32_t put_Secure(bool v);
    std::int32_t get_SecureCipher(std::int32_t& v) const;
    std::int32_t get_SecureHash(std::int32_t& v) const;
    std::int32_t get_SecureKeyExchange(std::int32_t& v) const;
    std::int32_t get_SecureProtocol(std::int32_t& v) const;
    std::int32_t put_SecureProtocol(std::int32_t v);
    std::int32_t get_State(std::int32_t& v) const;
    std::int32_t get_System(std::string& v) const;
    std::int32_t get_TaskCount(std::int32_t& v) const;
    std::int32_t get_TaskId(std::int32_t& v) const;
    std::int32_t get_TaskList(std::int32_t Index, std::int32_t& v) const;
    std::int32_t get_ThrowError(bool& v) const;
    std::int32_t put_ThrowError(bool v);
    std::int32_t get_Timeout(std::int32_t& v) const;
    std::int32_t put_Timeout(std::int32_t v);
    std::int32_t get_TimeZone(std::int32_t& v) const;
    std::int32_t put_TimeZone(std::int32_t v);
    std::int32_t get_Trace(bool& v) const;
    std::int32_t put_Trace(bool v);
    std::int32_t get_TraceFile(std::string& v) const;
    std::int32_t put_TraceFile(const std::string& v);
    std::int32_t get_TraceFlags(std::int32_t& v) const;
    std::int32_t put_TraceFlags(std::int32_t v);
    std::int32_t get_TransferBytes(std::int32_t& v) const;
    std::int32_t get_TransferTime(std::int32_t& v) const;
    std::int32_t get_URL(std::string& v) const;
    std::int32_t put_URL(const std::string& v);
    std::int32_t get_UserName(std::string& v) const;
    std::int32_t put_UserName(const std::string& v);
    std::int32_t get_Version(std::string& v) const;

    // Extension members (dispatch identifiers 200 and up).
    std::int32_t get_PrivateKeyPassword(std::string& v) const;
    std::int32_t put_PrivateKeyPassword(const std::string& v);
    std::int32_t get_KnownHostsFile(std::string& v) const;
    std::int32_t put_KnownHostsFile(const std::string& v);
    std::int32_t get_HostKeyPolicy(std::int32_t& v) const;
    std::int32_t put_HostKeyPolicy(std::int32_t v);
    std::int32_t get_TrustedCAFile(std::string& v) const;
    std::int32_t put_TrustedCAFile(const std::string& v);
    std::int32_t get_TrustedCAPath(std::string& v) const;
    std::int32_t put_TrustedCAPath(const std::string& v);
    // KeepPartial: a download (GetFile, AsyncGetFile) writes into
    // LocalFile + ".part" and keeps it when it fails or is interrupted; a
    // later GetFile with that file's size as Offset continues it (without a
    // .part, an Offset continues LocalFile itself). The data replaces
    // LocalFile only once complete, keeping its mode and links.
    std::int32_t get_KeepPartial(bool& v) const;
    std::int32_t put_KeepPartial(bool v);
    // How far the last Connect came (ftpConnectStep*); kept after a failed
    // connect.
    std::int32_t get_ConnectStep(std::int32_t& v) const;
    // The last command line sent, the password of PASS masked, and the
    // number of commands sent so far: OnCommand comes after every reply,
    // and a reply whose CommandCount did not change answers a command
    // already seen (the greeting, or the end of a transfer). Both, like
    // ResultCode and ResultString, stay readable after the session closed.
    std::int32_t get_LastCommand(std::string& v) const;
    std::int32_t get_CommandCount(std::int32_t& v) const;
    // The TLS version of the command channel ("TLSv1.3"); empty without TLS.
    std::int32_t get_SecureVersion(std::string& v) const;

    // ---- methods ----
    std::int32_t About();
    std::int32_t AddFileType(const std::string& FileExtension,
                             std::optional<std::int32_t> FileType = {},
                             std::int32_t* Error = nullptr);
    std::int32_t AsyncGetFile(const std::string& LocalFile, const std::string& RemoteFile,
                              std::optional<std::int32_t> Options = {},
                              std::optional<std::int64_t> Offset = {},
                              std::int32_t* Error = nullptr);
    std::int32_t AsyncPutFile(const std::string& LocalFile, const std::string& RemoteFile,
                              std::optional<std::int32_t> Options = {},
                              std::optional<std::int64_t> Offset = {},
                              std::int32_t* Error = nullptr);
    std::int32_t Cancel(std::int32_t* Error = nullptr);
    std::int32_t ChangeDirectory(std::optional<std::string> RemotePath = {},
                                 std::int32_t* Error = nullptr);
    std::int32_t CloseDirectory(std::int32_t* Error = nullptr);
    std::int32_t CloseFile(std::int32_t* Error = nullptr);
    std::int32_t Command(const std::string& Command, std::optional<std::string> Parameters = {},
                         std::optional<std::int32_t> Options = {}, std::int32_t* Error = nullptr);
    std::int32_t Connect(std::optional<std::string> RemoteHost = {},
                         std::optional<std::int32_t> RemotePort = {},
                         std::optional<std::string> UserName = {},
                         std::optional<std::string> Password = {},
                         std::optional<std::string> Account = {},
                         std::optional<std::int32_t> Timeout = {},
                         std::optional<std::int32_t> Options = {}, std::int32_t* Error = nullptr);
    std::int32_t CreateFile(const std::string& RemoteFile, std::int32_t* Error = nullptr);
    std::int32_t DeleteFile(const std::string& RemoteFile, std::int32_t* Error = nullptr);
    std::int32_t Disconnect(std::int32_t* Error = nullptr);
    std::int32_t FileList(std::optional<std::string> RemotePath = {},
                          std::optional<std::int32_t> Options = {}, std::int32_t* Error = nullptr);
    // Buffer receives the file; Length its size.
    std::int32_t GetData(const std::string& RemoteFile, std::vector<std::uint8_t>& Buffer,
                         std::int32_t* Length = nullptr, std::optional<std::int32_t> Reserved = {},
                         std::int32_t* Error = nullptr);
    std::int32_t GetDirectory(std::string* RemotePath, std::int32_t* Error = nullptr);
    std::int32_t GetFile(const std::string& LocalFile, const std::string& RemoteFile,
                         std::optional<std::int32_t> Options = {},
                         std::optional<std::int64_t> Offset = {}, std::int32_t* Error = nullptr);
    // Buffer receives the raw listing, at most Length bytes when given.
    std::int32_t GetFileList(std::optional<std::string> RemotePath, std::string& Buffer,
                             std::optional<std::int32_t> Length = {},
                             std::optional<std::int32_t> Options = {},
                             std::int32_t* Error = nullptr);
    std::int32_t GetFilePermissions(const std::string& FileName, std::int32_t* FilePerms,
                                    std::int32_t* Error = nullptr);
    std::int32_t GetFileSize(const std::string& FileName, std::int32_t* FileSize,
                             std::int32_t* Error = nullptr);
    std::int32_t GetFileStatus(const std::string& FileName, std::int32_t* FileSize = nullptr,
                               std::string* FileDate = nullptr, std::string* FileOwner = nullptr,
                               std::string* FileGroup = nullptr, std::int32_t* FilePerms = nullptr,
                               bool* IsDirectory = nullptr, std::int32_t* Error = nullptr);
    std::int32_t GetFileTime(const std::string& FileName, std::string* FileDate,
                             std::int32_t* Error = nullptr);
    std::int32_t GetMultipleFiles(const std::string& LocalPath, const std::string& RemotePath,
                                  std::optional<std::string> FileMask = {},
                                  std::optional<std::int32_t> Reserved = {},
                                  std::int32_t* Error = nullptr);
    std::int32_t Initialize(std::int32_t* Error = nullptr);
    std::int32_t Login(std::optional<std::string> UserName = {},
                       std::optional<std::string> Password = {},
                       std::optional<std::string> Account = {}, std::int32_t* Error = nullptr);
    std::int32_t Logout(std::int32_t* Error = nullptr);
    std::int32_t MakeDirectory(const std::string& RemotePath, std::int32_t* Error = nullptr);
    std::int32_t OpenDirectory(const std::string& RemotePath, std::int32_t* Error = nullptr);
    std::int32_t OpenFile(const std::string& RemoteFile, std::optional<std::int32_t> FileMode = {},
                          std::optional<std::int64_t> Offset = {}, std::int32_t* Error = nullptr);
    std::int32_t PutData(const std::string& RemoteFile, const std::vector<std::uint8_t>& Buffer,
                         std::optional<std::int32_t> Length = {},
                         std::optional<std::int32_t> Reserved = {}, std::int32_t* Error = nullptr);
    std::int32_t PutFile(const std::string& LocalFile, const std::string& RemoteFile,
                         std::optional<std::int32_t> Options = {},
                         std::optional<std::int64_t> Offset = {}, std::int32_t* Error = nullptr);
    std::int32_t PutMultipleFiles(const std::string& LocalPath, const std::string& RemotePath,
                                  std::optional<std::string> FileMask = {},
                                  std::optional<std::int32_t> Reserved = {},
                                  std::int32_t* Error = nullptr);
    // An empty Buffer is grown to the bytes read (at most Length, else
    // BufferSize); a filled one is read into, at most Length bytes, and
    // then cut to the count. Result: the count, or -1.
    std::int32_t Read(std::vector<std::uint8_t>& Buffer, std::optional<std::int32_t> Length = {},
                      std::int32_t* Result = nullptr);
    std::int32_t ReadDirectory(std::string* FileName = nullptr, std::int32_t* FileSize = nullptr,
                               std::string* FileDate = nullptr, std::string* FileOwner = nullptr,
                               std::string* FileGroup = nullptr, std::int32_t* FilePerms = nullptr,
                               bool* IsDirectory = nullptr, std::int32_t* Error = nullptr);
    std::int32_t RemoveDirectory(const std::string& RemotePath, std::int32_t* Error = nullptr);
    std::int32_t RenameFile(const std::string& OldName, const std::string& NewName,
                            std::int32_t* Error = nullptr);
    std::int32_t SetFilePermissions(const std::string& FileName, std::int32_t FilePerms,
                                    std::int32_t* Error = nullptr);
    std::int32_t SetFileTime(const std::string& FileName, const std::string& FileDate,
                             std::int32_t* Error = nullptr);
    std::int32_t Reset();
    // TaskId 0 or absent: every task of this control. Milliseconds: 5000.
    std::int32_t TaskAbort(std::optional<std::int32_t> TaskId = {},
                           std::optional<std::int32_t> Milliseconds = {},
                           std::int32_t* Error = nullptr);
    // Result: whether the task (absent: the last one started) has finished.
    std::int32_t TaskDone(std::optional<std::int32_t> TaskId = {}, bool* Result = nullptr);
    std::int32_t TaskResume(std::int32_t TaskId, std::int32_t* Error = nullptr);
    std::int32_t TaskSuspend(std::int32_t TaskId, std::int32_t* Error = nullptr);
    // TaskId 0 or absent: every task of this control. Milliseconds absent
    // or negative: no limit.
    std::int32_t TaskWait(std::optional<std::int32_t> TaskId = {},
                          std::optional<std::int32_t> Milliseconds = {},
                          std::int32_t* TimeElapsed = nullptr, std::int32_t* TaskError = nullptr,
                          std::int32_t* Error = nullptr);
    std::int32_t Uninitialize();
    std::int32_t VerifyFile(const std::string& LocalFile, const std::string& RemoteFile,
                            std::optional<std::int32_t> Options = {},
                            std::int32_t* Error = nullptr);
    std::int32_t Write(const std::vector<std::uint8_t>& Buffer,
                       std::optional<std::int32_t> Length = {}, std::int32_t* Result = nullptr);

    // Extension methods (dispatch identifiers 200 and up).
    // GetFileSize without the 2147483647 cap.
    std::int32_t GetFileLength(const std::string& FileName, std::int64_t* FileSize,
                               std::int32_t* Error = nullptr);
    // The statistics of the current or last transfer of this control's
    // session (TaskId 0 or absent) or of one of its background tasks, also
    // after the task ended: sizes without the cap, the rate in bytes per
    // second, seconds elapsed and (estimated) remaining. Usable from
    // OnProgress and OnTaskRun.
    std::int32_t GetTransferStatus(std::optional<std::int32_t> TaskId,
                                   std::int64_t* FileSize = nullptr,
                                   std::int64_t* BytesCopied = nullptr,
                                   std::int64_t* BytesPerSecond = nullptr,
                                   std::int32_t* TimeElapsed = nullptr,
                                   std::int32_t* TimeRemaining = nullptr,
                                   std::int32_t* Error = nullptr);
    // ReadDirectory with the size uncapped and, for a symbolic link, the
    // target it names (empty for other entries).
    std::int32_t ReadDirectoryEntry(std::string* FileName = nullptr,
                                    std::int64_t* FileSize = nullptr,
                                    std::string* FileDate = nullptr,
                                    std::string* FileOwner = nullptr,
                                    std::string* FileGroup = nullptr,
                                    std::int32_t* FilePerms = nullptr, bool* IsDirectory = nullptr,
                                    std::string* LinkTarget = nullptr,
                                    std::int32_t* Error = nullptr);
    // The host key of a secure shell server, without logging in: the key
    // type ("ssh-ed25519", ...), its SHA-256 fingerprint ("SHA256:...") and
    // its MD5 fingerprint (hex pairs with colons). RemoteHost defaults to
    // HostName, RemotePort to RemotePort (22 when 0), Timeout to Timeout.
    std::int32_t GetHostKey(std::optional<std::string> RemoteHost,
                            std::optional<std::int32_t> RemotePort, std::string* KeyType,
                            std::string* Sha256, std::string* Md5,
                            std::optional<std::int32_t> Timeout = {},
                            std::int32_t* Error = nullptr);

    // The message text of an error number as members report it.
    static std::string ErrorText(std::int32_t number);
    // The About box's texts: title, product line and version line.
    static std::string AboutText();
    // Whether a name matches a file mask as GetMultipleFiles and
    // PutMultipleFiles match them ("*" and "?"; "*.*" matches every name).
    static bool MaskMatch(const std::string& FileMask, const std::string& FileName);

    // The events of background tasks of every client control created on
    // the calling thread are raised while the thread pumps: runs pending
    // events, waiting up to timeout_ms (negative: no limit) for the first.
    static bool PumpEvents(std::int64_t timeout_ms);
    // Readable while events are pending for the calling thread.
    static int EventDescriptor();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quill

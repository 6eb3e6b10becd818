// Error codes shared by both controls, the per-thread last error and the
// code-to-text lookup.
//
// A code is a positive number from 10000 to 12402 (the socket errors in that
// range are the socket API's own numbers). Stored last-error values are always
// in HRESULT form: 0x80040000 + code. Every function of the network layer that
// fails leaves its code in the calling thread's last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quill::net {

using ErrorCode = std::uint32_t;

// Severity error, interface facility.
inline constexpr std::uint32_t kHresultBase = 0x80040000u;
// What a scripting host turns into a run-time error whose number is the code.
inline constexpr std::uint32_t kAutomationErrorBase = 0x800A0000u;
// Texts of the message table; the control's fallback for codes without one.
inline constexpr std::size_t kErrorTextScratch = 512;

inline constexpr ErrorCode qnErrorNoError = 10000;  // its text is "No error"

inline constexpr ErrorCode qnErrorNotHandleOwner = 10001;
inline constexpr ErrorCode qnErrorFileNotFound = 10002;
inline constexpr ErrorCode qnErrorFileNotCreated = 10003;
inline constexpr ErrorCode qnErrorOperationCanceled = 10004;
inline constexpr ErrorCode qnErrorInvalidFileType = 10005;
inline constexpr ErrorCode qnErrorInvalidDevice = 10006;
inline constexpr ErrorCode qnErrorTooManyParameters = 10007;
inline constexpr ErrorCode qnErrorInvalidFileName = 10008;
inline constexpr ErrorCode qnErrorInvalidFileHandle = 10009;
inline constexpr ErrorCode qnErrorFileReadFailed = 10010;
inline constexpr ErrorCode qnErrorFileWriteFailed = 10011;
inline constexpr ErrorCode qnErrorOutOfMemory = 10012;
inline constexpr ErrorCode qnErrorAccessDenied = 10013;
inline constexpr ErrorCode qnErrorInvalidParameter = 10014;
inline constexpr ErrorCode qnErrorClipboardUnavailable = 10015;
inline constexpr ErrorCode qnErrorClipboardEmpty = 10016;
inline constexpr ErrorCode qnErrorFileEmpty = 10017;
inline constexpr ErrorCode qnErrorFileExists = 10018;
inline constexpr ErrorCode qnErrorEndOfFile = 10019;
inline constexpr ErrorCode qnErrorDeviceNotFound = 10020;
inline constexpr ErrorCode qnErrorDirectoryNotFound = 10021;
inline constexpr ErrorCode qnErrorInvalidBuffer = 10022;
inline constexpr ErrorCode qnErrorBufferTooSmall = 10023;
inline constexpr ErrorCode qnErrorNoHandles = 10024;
inline constexpr ErrorCode qnErrorOperationWouldBlock = 10035;
inline constexpr ErrorCode qnErrorOperationInProgress = 10036;
inline constexpr ErrorCode qnErrorAlreadyInProgress = 10037;
inline constexpr ErrorCode qnErrorInvalidHandle = 10038;
inline constexpr ErrorCode qnErrorInvalidAddress = 10039;
inline constexpr ErrorCode qnErrorInvalidSize = 10040;
inline constexpr ErrorCode qnErrorInvalidProtocol = 10041;
inline constexpr ErrorCode qnErrorProtocolNotAvailable = 10042;
inline constexpr ErrorCode qnErrorProtocolNotSupported = 10043;
inline constexpr ErrorCode qnErrorSocketNotSupported = 10044;
inline constexpr ErrorCode qnErrorInvalidOption = 10045;
inline constexpr ErrorCode qnErrorProtocolFamily = 10046;
inline constexpr ErrorCode qnErrorProtocolAddress = 10047;
inline constexpr ErrorCode qnErrorAddressInUse = 10048;
inline constexpr ErrorCode qnErrorAddressUnavailable = 10049;
inline constexpr ErrorCode qnErrorNetworkUnavailable = 10050;
inline constexpr ErrorCode qnErrorNetworkUnreachable = 10051;
inline constexpr ErrorCode qnErrorNetworkReset = 10052;
inline constexpr ErrorCode qnErrorConnectionAborted = 10053;
inline constexpr ErrorCode qnErrorConnectionReset = 10054;
inline constexpr ErrorCode qnErrorOutOfBuffers = 10055;
inline constexpr ErrorCode qnErrorAlreadyConnected = 10056;
inline constexpr ErrorCode qnErrorNotConnected = 10057;
inline constexpr ErrorCode qnErrorConnectionShutdown = 10058;
inline constexpr ErrorCode qnErrorOperationTimeout = 10060;
inline constexpr ErrorCode qnErrorConnectionRefused = 10061;
inline constexpr ErrorCode qnErrorHostUnavailable = 10064;
inline constexpr ErrorCode qnErrorHostUnreachable = 10065;
inline constexpr ErrorCode qnErrorTooManyProcesses = 10067;
inline constexpr ErrorCode qnErrorTooManyThreads = 10069;
inline constexpr ErrorCode qnErrorTooManySessions = 10070;
inline constexpr ErrorCode qnErrorInternalFailure = 10082;
inline constexpr ErrorCode qnErrorNetworkNotReady = 10091;
inline constexpr ErrorCode qnErrorInvalidVersion = 10092;
inline constexpr ErrorCode qnErrorNetworkNotInitialized = 10093;
inline constexpr ErrorCode qnErrorRemoteShutdown = 10101;
inline constexpr ErrorCode qnErrorInvalidHostName = 11001;
inline constexpr ErrorCode qnErrorHostNameNotFound = 11002;
inline constexpr ErrorCode qnErrorHostNameRefused = 11003;
inline constexpr ErrorCode qnErrorHostNameNotResolved = 11004;
inline constexpr ErrorCode qnErrorNotImplemented = 12003;
inline constexpr ErrorCode qnErrorUnknownLocalhost = 12004;
inline constexpr ErrorCode qnErrorInvalidHostAddress = 12005;
inline constexpr ErrorCode qnErrorInvalidServicePort = 12006;
inline constexpr ErrorCode qnErrorInvalidServiceName = 12007;
inline constexpr ErrorCode qnErrorInvalidEventId = 12008;
inline constexpr ErrorCode qnErrorOperationNotBlocking = 12009;
inline constexpr ErrorCode qnErrorSecurityNotInitialized = 12101;
inline constexpr ErrorCode qnErrorSecurityContext = 12102;
inline constexpr ErrorCode qnErrorSecurityCredentials = 12103;
inline constexpr ErrorCode qnErrorSecurityCertificate = 12104;
inline constexpr ErrorCode qnErrorSecurityDecryption = 12105;
inline constexpr ErrorCode qnErrorSecurityEncryption = 12106;
inline constexpr ErrorCode qnErrorOperationNotSupported = 12201;
inline constexpr ErrorCode qnErrorInvalidProtocolVersion = 12202;
inline constexpr ErrorCode qnErrorNoServerResponse = 12203;
inline constexpr ErrorCode qnErrorInvalidServerResponse = 12204;
inline constexpr ErrorCode qnErrorUnexpectedServerResponse = 12205;
inline constexpr ErrorCode qnErrorServerTransactionFailed = 12206;
inline constexpr ErrorCode qnErrorServiceUnavailable = 12207;
inline constexpr ErrorCode qnErrorServiceNotReady = 12208;
inline constexpr ErrorCode qnErrorServerResyncFailed = 12209;
inline constexpr ErrorCode qnErrorInvalidProxyType = 12210;
inline constexpr ErrorCode qnErrorProxyRequired = 12211;
inline constexpr ErrorCode qnErrorInvalidProxyLogin = 12212;
inline constexpr ErrorCode qnErrorProxyResyncFailed = 12213;
inline constexpr ErrorCode qnErrorInvalidCommand = 12214;
inline constexpr ErrorCode qnErrorInvalidCommandParameter = 12215;
inline constexpr ErrorCode qnErrorInvalidCommandSequence = 12216;
inline constexpr ErrorCode qnErrorCommandNotImplemented = 12217;
inline constexpr ErrorCode qnErrorCommandNotAuthorized = 12218;
inline constexpr ErrorCode qnErrorCommandAborted = 12219;
inline constexpr ErrorCode qnErrorOptionNotSupported = 12220;
inline constexpr ErrorCode qnErrorRequestNotCompleted = 12221;
inline constexpr ErrorCode qnErrorInvalidUserName = 12222;
inline constexpr ErrorCode qnErrorInvalidPassword = 12223;
inline constexpr ErrorCode qnErrorInvalidAccount = 12224;
inline constexpr ErrorCode qnErrorAccountRequired = 12225;
inline constexpr ErrorCode qnErrorInvalidAuthenticationType = 12226;
inline constexpr ErrorCode qnErrorAuthenticationRequired = 12227;
inline constexpr ErrorCode qnErrorProxyAuthenticationRequired = 12228;
inline constexpr ErrorCode qnErrorAlreadyAuthenticated = 12229;
inline constexpr ErrorCode qnErrorAuthenticationFailed = 12230;
inline constexpr ErrorCode qnErrorNetworkAdapter = 12251;
inline constexpr ErrorCode qnErrorInvalidRecordType = 12252;
inline constexpr ErrorCode qnErrorInvalidRecordName = 12253;
inline constexpr ErrorCode qnErrorInvalidRecordData = 12254;
inline constexpr ErrorCode qnErrorConnectionOpen = 12255;
inline constexpr ErrorCode qnErrorConnectionClosed = 12256;
inline constexpr ErrorCode qnErrorConnectionPassive = 12257;
inline constexpr ErrorCode qnErrorConnectionFailed = 12258;
inline constexpr ErrorCode qnErrorInvalidSecurityLevel = 12259;
inline constexpr ErrorCode qnErrorCachedTlsRequired = 12260;
inline constexpr ErrorCode qnErrorDataReadOnly = 12261;
inline constexpr ErrorCode qnErrorDataWriteOnly = 12262;
inline constexpr ErrorCode qnErrorEndOfData = 12263;
inline constexpr ErrorCode qnErrorRemoteFileUnavailable = 12264;
inline constexpr ErrorCode qnErrorInsufficientStorage = 12265;
inline constexpr ErrorCode qnErrorStorageallocation = 12266;
inline constexpr ErrorCode qnErrorDirectoryExists = 12267;
inline constexpr ErrorCode qnErrorDirectoryEmpty = 12268;
inline constexpr ErrorCode qnErrorEndOfDirectory = 12269;
inline constexpr ErrorCode qnErrorUnknownDirectoryFormat = 12270;
inline constexpr ErrorCode qnErrorInvalidResource = 12271;
inline constexpr ErrorCode qnErrorResourceRedirected = 12272;
inline constexpr ErrorCode qnErrorResourceRestricted = 12273;
inline constexpr ErrorCode qnErrorResourceNotModified = 12274;
inline constexpr ErrorCode qnErrorResourceNotFound = 12275;
inline constexpr ErrorCode qnErrorResourceConflict = 12276;
inline constexpr ErrorCode qnErrorResourceRemoved = 12277;
inline constexpr ErrorCode qnErrorContentLengthRequired = 12278;
inline constexpr ErrorCode qnErrorRequestPrecondition = 12279;
inline constexpr ErrorCode qnErrorUnsupportedMediaType = 12280;
inline constexpr ErrorCode qnErrorInvalidContentRange = 12281;
inline constexpr ErrorCode qnErrorInvalidMessagePart = 12282;
inline constexpr ErrorCode qnErrorInvalidMessageHeader = 12283;
inline constexpr ErrorCode qnErrorInvalidMessageBoundary = 12284;
inline constexpr ErrorCode qnErrorNoFileAttachment = 12285;
inline constexpr ErrorCode qnErrorUnknownFileType = 12286;
inline constexpr ErrorCode qnErrorDataNotEncoded = 12287;
inline constexpr ErrorCode qnErrorDataNotDecoded = 12288;
inline constexpr ErrorCode qnErrorFileNotEncoded = 12289;
inline constexpr ErrorCode qnErrorFileNotDecoded = 12290;
inline constexpr ErrorCode qnErrorNoMessageText = 12291;
inline constexpr ErrorCode qnErrorInvalidCharacterSet = 12292;
inline constexpr ErrorCode qnErrorInvalidEncodingType = 12293;
inline constexpr ErrorCode qnErrorInvalidMessageNumber = 12294;
inline constexpr ErrorCode qnErrorNoReturnAddress = 12295;
inline constexpr ErrorCode qnErrorNoValidRecipients = 12296;
inline constexpr ErrorCode qnErrorInvalidRecipient = 12297;
inline constexpr ErrorCode qnErrorRelayNotAuthorized = 12298;
inline constexpr ErrorCode qnErrorMailboxUnavailable = 12299;
inline constexpr ErrorCode qnErrorMailboxReadOnly = 12300;
inline constexpr ErrorCode qnErrorMailboxNotSelected = 12301;
inline constexpr ErrorCode qnErrorInvalidMailbox = 12302;
inline constexpr ErrorCode qnErrorInvalidDomain = 12303;
inline constexpr ErrorCode qnErrorInvalidSender = 12304;
inline constexpr ErrorCode qnErrorMessageNotDelivered = 12305;
inline constexpr ErrorCode qnErrorEndofMessageData = 12306;
inline constexpr ErrorCode qnErrorInvalidmessageSize = 12307;
inline constexpr ErrorCode qnErrorMessageNotCreated = 12308;
inline constexpr ErrorCode qnErrorNoMoreMailboxes = 12309;
inline constexpr ErrorCode qnErrorInvalidEmulationType = 12310;
inline constexpr ErrorCode qnErrorInvalidFontHandle = 12311;
inline constexpr ErrorCode qnErrorInvalidFontName = 12312;
inline constexpr ErrorCode qnErrorInvalidPacketSize = 12313;
inline constexpr ErrorCode qnErrorInvalidPacketData = 12314;
inline constexpr ErrorCode qnErrorInvalidPacketId = 12315;
inline constexpr ErrorCode qnErrorPacketTtlExpired = 12316;
inline constexpr ErrorCode qnErrorInvalidNewsGroup = 12317;
inline constexpr ErrorCode qnErrorNoNewsgroupSelected = 12318;
inline constexpr ErrorCode qnErrorEmptyNewsgroup = 12319;
inline constexpr ErrorCode qnErrorInvalidArticle = 12320;
inline constexpr ErrorCode qnErrorNoArticleSelected = 12321;
inline constexpr ErrorCode qnErrorFirstArticle = 12322;
inline constexpr ErrorCode qnErrorLastArticle = 12323;
inline constexpr ErrorCode qnErrorArticleExists = 12324;
inline constexpr ErrorCode qnErrorArticleRejected = 12325;
inline constexpr ErrorCode qnErrorArticleTransferFailed = 12326;
inline constexpr ErrorCode qnErrorArticlePostingDenied = 12327;
inline constexpr ErrorCode qnErrorArticlePostingFailed = 12328;
inline constexpr ErrorCode qnErrorInvalidDateFormat = 12329;
inline constexpr ErrorCode qnErrorFeatureNotSupported = 12330;
inline constexpr ErrorCode qnErrorInvalidFormHandle = 12331;
inline constexpr ErrorCode qnErrorInvalidFormAction = 12332;
inline constexpr ErrorCode qnErrorInvalidFormMethod = 12333;
inline constexpr ErrorCode qnErrorInvalidFormType = 12334;
inline constexpr ErrorCode qnErrorInvalidFormField = 12335;
inline constexpr ErrorCode qnErrorEmptyForm = 12336;
inline constexpr ErrorCode qnErrorMaximumConnections = 12337;
inline constexpr ErrorCode qnErrorThreadCreationFailed = 12338;
inline constexpr ErrorCode qnErrorInvalidThreadHandle = 12339;
inline constexpr ErrorCode qnErrorThreadTerminated = 12340;
inline constexpr ErrorCode qnErrorThreadDeadlock = 12341;
inline constexpr ErrorCode qnErrorInvalidClientMoniker = 12342;
inline constexpr ErrorCode qnErrorClientMonikerExists = 12343;
inline constexpr ErrorCode qnErrorServerInactive = 12344;
inline constexpr ErrorCode qnErrorServerSuspended = 12345;
inline constexpr ErrorCode qnErrorNoMessageStore = 12346;
inline constexpr ErrorCode qnErrorMessageStoreChanged = 12347;
inline constexpr ErrorCode qnErrorMessageNotFound = 12348;
inline constexpr ErrorCode qnErrorMessageDeleted = 12349;
inline constexpr ErrorCode qnErrorFileChecksumMismatch = 12350;
inline constexpr ErrorCode qnErrorFileSizeMismatch = 12351;
inline constexpr ErrorCode qnErrorInvalidFeedUrl = 12352;
inline constexpr ErrorCode qnErrorInvalidFeedFormat = 12353;
inline constexpr ErrorCode qnErrorInvalidFeedVersion = 12354;
inline constexpr ErrorCode qnErrorChannelEmpty = 12355;
inline constexpr ErrorCode qnErrorInvalidItemNumber = 12356;
inline constexpr ErrorCode qnErrorItemNotFound = 12357;
inline constexpr ErrorCode qnErrorItemEmpty = 12358;
inline constexpr ErrorCode qnErrorInvalidItemProperty = 12359;
inline constexpr ErrorCode qnErrorItemPropertyNotFound = 12360;
inline constexpr ErrorCode qnErrorInvalidChannelTitle = 12361;
inline constexpr ErrorCode qnErrorInvalidChannelLink = 12362;
inline constexpr ErrorCode qnErrorInvalidChannelDescription = 12363;
inline constexpr ErrorCode qnErrorInvalidItemText = 12364;
inline constexpr ErrorCode qnErrorInvalidItemLink = 12365;
inline constexpr ErrorCode qnErrorInvalidServiceType = 12366;
inline constexpr ErrorCode qnErrorServiceSupended = 12367;
inline constexpr ErrorCode qnErrorServiceRestricted = 12368;
inline constexpr ErrorCode qnErrorInvalidProviderName = 12369;
inline constexpr ErrorCode qnErrorInvalidPhoneNumber = 12370;
inline constexpr ErrorCode qnErrorGatewayNotFound = 12371;
inline constexpr ErrorCode qnErrorMessageTooLong = 12372;
inline constexpr ErrorCode qnErrorInvalidProviderData = 12373;
inline constexpr ErrorCode qnErrorInvalidGatewayData = 12374;
inline constexpr ErrorCode qnErrorMultipleProviders = 12375;
inline constexpr ErrorCode qnErrorProviderNotFound = 12376;
inline constexpr ErrorCode qnErrorInvalidMessageService = 12377;
inline constexpr ErrorCode qnErrorInvalidMessageFormat = 12378;
inline constexpr ErrorCode qnErrorInvalidConfiguration = 12379;
inline constexpr ErrorCode qnErrorServerActive = 12380;
inline constexpr ErrorCode qnErrorServerPortBound = 12381;
inline constexpr ErrorCode qnErrorInvalidClientSession = 12382;
inline constexpr ErrorCode qnErrorClientNotIdentified = 12383;
inline constexpr ErrorCode qnErrorInvalidClientState = 12384;
inline constexpr ErrorCode qnErrorInvalidResultCode = 12385;
inline constexpr ErrorCode qnErrorCommandRequired = 12386;
inline constexpr ErrorCode qnErrorCommandDisabled = 12387;
inline constexpr ErrorCode qnErrorCommandSequence = 12388;
inline constexpr ErrorCode qnErrorCommandCompleted = 12389;
inline constexpr ErrorCode qnErrorInvalidProgramName = 12390;
inline constexpr ErrorCode qnErrorInvalidRequestHeader = 12391;
inline constexpr ErrorCode qnErrorInvalidVirtualHost = 12392;
inline constexpr ErrorCode qnErrorVirtualHostNotFound = 12393;
inline constexpr ErrorCode qnErrorTooManyVirtualHosts = 12394;
inline constexpr ErrorCode qnErrorInvalidVirtualPath = 12395;
inline constexpr ErrorCode qnErrorVirtualPathNotFound = 12396;
inline constexpr ErrorCode qnErrorTooManyVirtualPaths = 12397;
inline constexpr ErrorCode qnErrorInvalidTask = 12398;
inline constexpr ErrorCode qnErrorTaskActive = 12399;
inline constexpr ErrorCode qnErrorTaskQueued = 12400;
inline constexpr ErrorCode qnErrorTaskSuspended = 12401;
inline constexpr ErrorCode qnErrorTaskFinished = 12402;

// 1 to 0xFFFF become 0x80040000 | code; 0 and values already in a facility
// form are returned unchanged.
constexpr std::uint32_t to_hresult(std::uint32_t code) {
    return (code != 0 && code <= 0xFFFFu) ? (kHresultBase | code) : code;
}

// True for values of the interface facility with error severity (0x8004xxxx).
constexpr bool is_interface_error(std::uint32_t value) {
    return (value & 0xFFFF0000u) == kHresultBase;
}

// The code as callers know it: the low 16 bits of an interface-facility
// value, or the value itself when it is already a plain code.
constexpr ErrorCode error_code(std::uint32_t value) {
    return is_interface_error(value) ? (value & 0xFFFFu) : value;
}

// The method result of a control that throws: 0x800A0000 + low 16 bits for
// the interface facility, any other value unchanged.
constexpr std::uint32_t automation_error(std::uint32_t value) {
    value = to_hresult(value);
    return is_interface_error(value) ? (kAutomationErrorBase | (value & 0xFFFFu)) : value;
}

// Stores the code (in HRESULT form) as the calling thread's last error and as
// the process-wide copy. Returns the stored value.
std::uint32_t set_last_error(std::uint32_t code);

// Sets the last error and returns -1, for the common "fail with code" path.
inline int fail(std::uint32_t code) {
    set_last_error(code);
    return -1;
}

// The calling thread's last error in HRESULT form (0 when none).
std::uint32_t last_error();

// The most recent last error of any thread.
std::uint32_t process_last_error();

// Keeps the calling thread's last error across a scope (used by frees and
// clean-up paths that must not overwrite the error being reported).
class PreserveLastError final {
  public:
    PreserveLastError() : saved_(last_error()) {}
    ~PreserveLastError() { set_last_error(saved_); }
    PreserveLastError(const PreserveLastError&) = delete;
    PreserveLastError& operator=(const PreserveLastError&) = delete;

  private:
    std::uint32_t saved_;
};

// The English text of a code (plain or HRESULT form); code 0 means the
// caller's last error. Copies at most size-1 characters plus a terminator
// into buffer; returns the full text length, 0 when the code has no text.
// With a null buffer only the length is returned.
std::size_t error_text(char* buffer, std::uint32_t code, std::size_t size);

// The text as a string; empty when the code has no text.
std::string error_text(std::uint32_t code = 0);

// The published constant name ("qnErrorInvalidHandle"), or nullptr.
const char* error_name(std::uint32_t code);

// The text the controls show: the table's text, or
// "Undefined control error (0x%08lX)" with the HRESULT form.
std::string describe_error(std::uint32_t code);

}  // namespace quill::net

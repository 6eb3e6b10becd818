#include "netfoundation/errors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

namespace quill::net {
namespace {

struct ErrorEntry {
    ErrorCode code;
    const char* name;
    const char* text;  // nullptr: the table keeps the number but has no text
};

// Sorted by code; looked up by binary search.
constexpr ErrorEntry kErrorTable[] = {
    {10000, nullptr, "No error"},
    {10001, "qnErrorNotHandleOwner", "Handle not owned by the current thread"},
    {10002, "qnErrorFileNotFound", "The specified file or directory does not exist"},
    {10003, "qnErrorFileNotCreated", "The specified file could not be created"},
    {10004, "qnErrorOperationCanceled", "The blocking operation has been canceled"},
    {10005, "qnErrorInvalidFileType", "The specified file type is invalid or not a regular file"},
    {10006, "qnErrorInvalidDevice", nullptr},
    {10007, "qnErrorTooManyParameters", nullptr},
    {10008, "qnErrorInvalidFileName",
     "The specified file name contains invalid characters or is too long"},
    {10009, "qnErrorInvalidFileHandle", nullptr},
    {10010, "qnErrorFileReadFailed", "Unable to read data from the specified file"},
    {10011, "qnErrorFileWriteFailed", "Unable to write data to the specified file"},
    {10012, "qnErrorOutOfMemory", "Out of memory"},
    {10013, "qnErrorAccessDenied", "Access denied"},
    {10014, "qnErrorInvalidParameter", "Invalid argument passed to function"},
    {10015, "qnErrorClipboardUnavailable", nullptr},
    {10016, "qnErrorClipboardEmpty", nullptr},
    {10017, "qnErrorFileEmpty", nullptr},
    {10018, "qnErrorFileExists", nullptr},
    {10019, "qnErrorEndOfFile", "End of file"},
    {10020, "qnErrorDeviceNotFound", nullptr},
    {10021, "qnErrorDirectoryNotFound", "The specified directory could not be found"},
    {10022, "qnErrorInvalidBuffer", "Invalid memory address passed to function"},
    {10023, "qnErrorBufferTooSmall", "The specified buffer is too small"},
    {10024, "qnErrorNoHandles", "No more handles available to this process"},
    {10035, "qnErrorOperationWouldBlock", "The specified operation would block the current thread"},
    {10036, "qnErrorOperationInProgress", "A network operation is currently in progress"},
    {10037, "qnErrorAlreadyInProgress", nullptr},
    {10038, "qnErrorInvalidHandle", "Invalid handle passed to function"},
    {10039, "qnErrorInvalidAddress", "Invalid network address specified"},
    {10040, "qnErrorInvalidSize", nullptr},
    {10041, "qnErrorInvalidProtocol", "Invalid network protocol specified"},
    {10042, "qnErrorProtocolNotAvailable", "The specified network protocol is not available"},
    {10043, "qnErrorProtocolNotSupported", "The specified protocol is not supported"},
    {10044, "qnErrorSocketNotSupported", nullptr},
    {10045, "qnErrorInvalidOption", "The specified option is invalid or not supported"},
    {10046, "qnErrorProtocolFamily", "The specified protocol family is invalid or not supported"},
    {10047, "qnErrorProtocolAddress", "The specified address is invalid for this protocol family"},
    {10048, "qnErrorAddressInUse", "The specified address is in use by another process"},
    {10049, "qnErrorAddressUnavailable", "The specified address cannot be assigned"},
    {10050, "qnErrorNetworkUnavailable", "The networking subsystem is unavailable"},
    {10051, "qnErrorNetworkUnreachable", "The specified network is unreachable"},
    {10052, "qnErrorNetworkReset", "Network dropped connection on remote reset"},
    {10053, "qnErrorConnectionAborted", "Network connection aborted by local host"},
    {10054, "qnErrorConnectionReset", "Network connection aborted by remote host"},
    {10055, "qnErrorOutOfBuffers", "No buffer space available"},
    {10056, "qnErrorAlreadyConnected", "Connection already established with remote host"},
    {10057, "qnErrorNotConnected", "No connection established with remote host"},
    {10058, "qnErrorConnectionShutdown",
     "Unable to send or receive data after connection shutdown"},
    {10060, "qnErrorOperationTimeout", "The specified operation has timed out"},
    {10061, "qnErrorConnectionRefused", "The connection has been refused by the remote host"},
    {10064, "qnErrorHostUnavailable", "The specified host is unavailable"},
    {10065, "qnErrorHostUnreachable", "The specified host is unreachable"},
    {10067, "qnErrorTooManyProcesses", nullptr},
    {10069, "qnErrorTooManyThreads", "Too many threads have been created by the current process"},
    {10070, "qnErrorTooManySessions", nullptr},
    {10082, "qnErrorInternalFailure", "An unexpected internal error has occurred"},
    {10091, "qnErrorNetworkNotReady", nullptr},
    {10092, "qnErrorInvalidVersion", "This version of the operating system is not supported"},
    {10093, "qnErrorNetworkNotInitialized", "The networking subsystem has not been initialized"},
    {10101, "qnErrorRemoteShutdown", "The remote host has initiated a graceful shutdown sequence"},
    {11001, "qnErrorInvalidHostName", "The specified hostname is invalid or could not be resolved"},
    {11002, "qnErrorHostNameNotFound", "The specified hostname could not be found"},
    {11003, "qnErrorHostNameRefused", "Unable to resolve hostname, request refused"},
    {11004, "qnErrorHostNameNotResolved",
     "Unable to resolve hostname, no address for specified host"},
    {12003, "qnErrorNotImplemented", nullptr},
    {12004, "qnErrorUnknownLocalhost", "Unable to determine local host name"},
    {12005, "qnErrorInvalidHostAddress", "Invalid host address specified"},
    {12006, "qnErrorInvalidServicePort", "Invalid service port number specified"},
    {12007, "qnErrorInvalidServiceName", "Invalid or unknown service name specified"},
    {12008, "qnErrorInvalidEventId", nullptr},
    {12009, "qnErrorOperationNotBlocking", "No blocking operation in progress on this socket"},
    {12101, "qnErrorSecurityNotInitialized",
     "Unable to initialize security interface for this process"},
    {12102, "qnErrorSecurityContext", "Unable to establish security context for this session"},
    {12103, "qnErrorSecurityCredentials",
     "Unable to open certificate store or establish security credentials"},
    {12104, "qnErrorSecurityCertificate",
     "Unable to validate the certificate chain for this session"},
    {12105, "qnErrorSecurityDecryption", "Unable to decrypt data stream"},
    {12106, "qnErrorSecurityEncryption", "Unable to encrypt data stream"},
    {12201, "qnErrorOperationNotSupported", "The specified operation is not supported"},
    {12202, "qnErrorInvalidProtocolVersion", nullptr},
    {12203, "qnErrorNoServerResponse", "No data returned from server"},
    {12204, "qnErrorInvalidServerResponse", "Invalid data returned from server"},
    {12205, "qnErrorUnexpectedServerResponse", "Unexpected response code returned from server"},
    {12206, "qnErrorServerTransactionFailed", "Server transaction failed"},
    {12207, "qnErrorServiceUnavailable", "The service is currently unavailable"},
    {12208, "qnErrorServiceNotReady", "The service is not ready, try again later"},
    {12209, "qnErrorServerResyncFailed", "Unable to resynchronize with server"},
    {12210, "qnErrorInvalidProxyType", "Invalid proxy server type specified"},
    {12211, "qnErrorProxyRequired", "Resource must be accessed through specified proxy"},
    {12212, "qnErrorInvalidProxyLogin",
     "Unable to login to proxy server using specified credentials"},
    {12213, "qnErrorProxyResyncFailed", "Unable to resynchronize with proxy server"},
    {12214, "qnErrorInvalidCommand", "Invalid command specified"},
    {12215, "qnErrorInvalidCommandParameter", "Invalid command parameter specified"},
    {12216, "qnErrorInvalidCommandSequence", "Invalid command sequence specified"},
    {12217, "qnErrorCommandNotImplemented", "Specified command not implemented on this server"},
    {12218, "qnErrorCommandNotAuthorized", "Specified command not authorized for the current user"},
    {12219, "qnErrorCommandAborted", "Specified command was aborted by the remote host"},
    {12220, "qnErrorOptionNotSupported", "The specified option is not supported on this server"},
    {12221, "qnErrorRequestNotCompleted", "The current request has not been completed"},
    {12222, "qnErrorInvalidUserName", "The specified username is invalid"},
    {12223, "qnErrorInvalidPassword", "The specified password is invalid"},
    {12224, "qnErrorInvalidAccount", "The specified account name is invalid"},
    {12225, "qnErrorAccountRequired", "Account name has not been specified"},
    {12226, "qnErrorInvalidAuthenticationType",
     "Invalid or unsupported authentication protocol specified"},
    {12227, "qnErrorAuthenticationRequired", "User authentication is required"},
    {12228, "qnErrorProxyAuthenticationRequired", "Proxy authentication required"},
    {12229, "qnErrorAlreadyAuthenticated", "User has already been authenticated"},
    {12230, "qnErrorAuthenticationFailed", "Unable to authenticate the specified user"},
    {12251, "qnErrorNetworkAdapter", nullptr},
    {12252, "qnErrorInvalidRecordType", nullptr},
    {12253, "qnErrorInvalidRecordName", nullptr},
    {12254, "qnErrorInvalidRecordData", nullptr},
    {12255, "qnErrorConnectionOpen", "Data connection already established"},
    {12256, "qnErrorConnectionClosed", "Server closed data connection"},
    {12257, "qnErrorConnectionPassive", "Data connection is passive"},
    {12258, "qnErrorConnectionFailed", "Unable to open data connection to server"},
    {12259, "qnErrorInvalidSecurityLevel",
     "Data connection cannot be opened with this security setting"},
    {12260, "qnErrorCachedTlsRequired", "Data connection requires cached TLS session"},
    {12261, "qnErrorDataReadOnly", "Data connection is read-only"},
    {12262, "qnErrorDataWriteOnly", "Data connection is write-only"},
    {12263, "qnErrorEndOfData", "End of data"},
    {12264, "qnErrorRemoteFileUnavailable", "Remote file is unavailable"},
    {12265, "qnErrorInsufficientStorage", "Insufficient storage on server"},
    {12266, "qnErrorStorageallocation", "File exceeded storage allocation on server"},
    {12267, "qnErrorDirectoryExists", "The specified directory already exists"},
    {12268, "qnErrorDirectoryEmpty", "No files returned by the server for the specified directory"},
    {12269, "qnErrorEndOfDirectory", "End of directory listing"},
    {12270, "qnErrorUnknownDirectoryFormat", "Unknown directory format"},
    {12271, "qnErrorInvalidResource", nullptr},
    {12272, "qnErrorResourceRedirected", nullptr},
    {12273, "qnErrorResourceRestricted", nullptr},
    {12274, "qnErrorResourceNotModified", nullptr},
    {12275, "qnErrorResourceNotFound", nullptr},
    {12276, "qnErrorResourceConflict", nullptr},
    {12277, "qnErrorResourceRemoved", nullptr},
    {12278, "qnErrorContentLengthRequired", nullptr},
    {12279, "qnErrorRequestPrecondition", nullptr},
    {12280, "qnErrorUnsupportedMediaType", nullptr},
    {12281, "qnErrorInvalidContentRange", nullptr},
    {12282, "qnErrorInvalidMessagePart", nullptr},
    {12283, "qnErrorInvalidMessageHeader", nullptr},
    {12284, "qnErrorInvalidMessageBoundary", nullptr},
    {12285, "qnErrorNoFileAttachment", nullptr},
    {12286, "qnErrorUnknownFileType", nullptr},
    {12287, "qnErrorDataNotEncoded", nullptr},
    {12288, "qnErrorDataNotDecoded", nullptr},
    {12289, "qnErrorFileNotEncoded", nullptr},
    {12290, "qnErrorFileNotDecoded", nullptr},
    {12291, "qnErrorNoMessageText", nullptr},
    {12292, "qnErrorInvalidCharacterSet", nullptr},
    {12293, "qnErrorInvalidEncodingType", nullptr},
    {12294, "qnErrorInvalidMessageNumber", nullptr},
    {12295, "qnErrorNoReturnAddress", nullptr},
    {12296, "qnErrorNoValidRecipients", nullptr},
    {12297, "qnErrorInvalidRecipient", nullptr},
    {12298, "qnErrorRelayNotAuthorized", nullptr},
    {12299, "qnErrorMailboxUnavailable", nullptr},
    {12300, "qnErrorMailboxReadOnly", nullptr},
    {12301, "qnErrorMailboxNotSelected", nullptr},
    {12302, "qnErrorInvalidMailbox", nullptr},
    {12303, "qnErrorInvalidDomain", nullptr},
    {12304, "qnErrorInvalidSender", nullptr},
    {12305, "qnErrorMessageNotDelivered", nullptr},
    {12306, "qnErrorEndofMessageData", nullptr},
    {12307, "qnErrorInvalidmessageSize", nullptr},
    {12308, "qnErrorMessageNotCreated", nullptr},
    {12309, "qnErrorNoMoreMailboxes", nullptr},
    {12310, "qnErrorInvalidEmulationType", nullptr},
    {12311, "qnErrorInvalidFontHandle", nullptr},
    {12312, "qnErrorInvalidFontName", nullptr},
    {12313, "qnErrorInvalidPacketSize", nullptr},
    {12314, "qnErrorInvalidPacketData", "The specified packet data is invalid"},
    {12315, "qnErrorInvalidPacketId", "The unique packet identifier is invalid"},
    {12316, "qnErrorPacketTtlExpired", nullptr},
    {12317, "qnErrorInvalidNewsGroup", nullptr},
    {12318, "qnErrorNoNewsgroupSelected", nullptr},
    {12319, "qnErrorEmptyNewsgroup", nullptr},
    {12320, "qnErrorInvalidArticle", nullptr},
    {12321, "qnErrorNoArticleSelected", nullptr},
    {12322, "qnErrorFirstArticle", nullptr},
    {12323, "qnErrorLastArticle", nullptr},
    {12324, "qnErrorArticleExists", nullptr},
    {12325, "qnErrorArticleRejected", nullptr},
    {12326, "qnErrorArticleTransferFailed", nullptr},
    {12327, "qnErrorArticlePostingDenied", nullptr},
    {12328, "qnErrorArticlePostingFailed", nullptr},
    {12329, "qnErrorInvalidDateFormat", "The specified date format is not recognized"},
    {12330, "qnErrorFeatureNotSupported", "The specified feature is not supported"},
    {12331, "qnErrorInvalidFormHandle", nullptr},
    {12332, "qnErrorInvalidFormAction", nullptr},
    {12333, "qnErrorInvalidFormMethod", nullptr},
    {12334, "qnErrorInvalidFormType", nullptr},
    {12335, "qnErrorInvalidFormField", nullptr},
    {12336, "qnErrorEmptyForm", nullptr},
    {12337, "qnErrorMaximumConnections", "The maximum number of client connections exceeded"},
    {12338, "qnErrorThreadCreationFailed", "Unable to create a new thread for the current process"},
    {12339, "qnErrorInvalidThreadHandle", "The specified thread handle is no longer valid"},
    {12340, "qnErrorThreadTerminated", nullptr},
    {12341, "qnErrorThreadDeadlock",
     "The operation would result in the current thread becoming deadlocked"},
    {12342, "qnErrorInvalidClientMoniker", nullptr},
    {12343, "qnErrorClientMonikerExists", nullptr},
    {12344, "qnErrorServerInactive",
     "The specified server is not listening for client connections"},
    {12345, "qnErrorServerSuspended",
     "The specified server is suspended and not accepting client connections"},
    {12346, "qnErrorNoMessageStore", nullptr},
    {12347, "qnErrorMessageStoreChanged", nullptr},
    {12348, "qnErrorMessageNotFound", nullptr},
    {12349, "qnErrorMessageDeleted", nullptr},
    {12350, "qnErrorFileChecksumMismatch", "The local and remote file checksums do not match"},
    {12351, "qnErrorFileSizeMismatch", "The local and remote file sizes do not match"},
    {12352, "qnErrorInvalidFeedUrl", nullptr},
    {12353, "qnErrorInvalidFeedFormat", nullptr},
    {12354, "qnErrorInvalidFeedVersion", nullptr},
    {12355, "qnErrorChannelEmpty", nullptr},
    {12356, "qnErrorInvalidItemNumber", nullptr},
    {12357, "qnErrorItemNotFound", nullptr},
    {12358, "qnErrorItemEmpty", nullptr},
    {12359, "qnErrorInvalidItemProperty", nullptr},
    {12360, "qnErrorItemPropertyNotFound", nullptr},
    {12361, "qnErrorInvalidChannelTitle", nullptr},
    {12362, "qnErrorInvalidChannelLink", nullptr},
    {12363, "qnErrorInvalidChannelDescription", nullptr},
    {12364, "qnErrorInvalidItemText", nullptr},
    {12365, "qnErrorInvalidItemLink", nullptr},
    {12366, "qnErrorInvalidServiceType", nullptr},
    {12367, "qnErrorServiceSupended", nullptr},
    {12368, "qnErrorServiceRestricted", nullptr},
    {12369, "qnErrorInvalidProviderName", nullptr},
    {12370, "qnErrorInvalidPhoneNumber", nullptr},
    {12371, "qnErrorGatewayNotFound", nullptr},
    {12372, "qnErrorMessageTooLong", nullptr},
    {12373, "qnErrorInvalidProviderData", nullptr},
    {12374, "qnErrorInvalidGatewayData", nullptr},
    {12375, "qnErrorMultipleProviders", nullptr},
    {12376, "qnErrorProviderNotFound", nullptr},
    {12377, "qnErrorInvalidMessageService", nullptr},
    {12378, "qnErrorInvalidMessageFormat", nullptr},
    {12379, "qnErrorInvalidConfiguration",
     "One or more configuration options are invalid for this service"},
    {12380, "qnErrorServerActive",
     "The requested action is not permitted while the server is active"},
    {12381, "qnErrorServerPortBound", "Unable to obtain exclusive use of the specified local port"},
    {12382, "qnErrorInvalidClientSession",
     "The specified client identifier is invalid for this session"},
    {12383, "qnErrorClientNotIdentified", "The specified client has not provided user credentials"},
    {12384, "qnErrorInvalidClientState", "The requested action cannot be performed at this time"},
    {12385, "qnErrorInvalidResultCode", "The specified result code is not valid for this protocol"},
    {12386, "qnErrorCommandRequired", nullptr},
    {12387, "qnErrorCommandDisabled", nullptr},
    {12388, "qnErrorCommandSequence", "The command cannot be processed at this time"},
    {12389, "qnErrorCommandCompleted", nullptr},
    {12390, "qnErrorInvalidProgramName", "The specified program name is invalid or unrecognized"},
    {12391, "qnErrorInvalidRequestHeader", nullptr},
    {12392, "qnErrorInvalidVirtualHost", nullptr},
    {12393, "qnErrorVirtualHostNotFound", nullptr},
    {12394, "qnErrorTooManyVirtualHosts", nullptr},
    {12395, "qnErrorInvalidVirtualPath", nullptr},
    {12396, "qnErrorVirtualPathNotFound", nullptr},
    {12397, "qnErrorTooManyVirtualPaths", nullptr},
    {12398, "qnErrorInvalidTask", "The asynchronous task identifier is invalid"},
    {12399, "qnErrorTaskActive", "The asynchronous task has not finished"},
    {12400, "qnErrorTaskQueued", nullptr},
    {12401, "qnErrorTaskSuspended", "The asynchronous task has been suspended"},
    {12402, "qnErrorTaskFinished", "The asynchronous task has finished"},
};

constexpr bool table_is_sorted() {
    for (std::size_t i = 1; i < std::size(kErrorTable); ++i) {
        if (kErrorTable[i - 1].code >= kErrorTable[i].code) {
            return false;
        }
    }
    return true;
}
static_assert(table_is_sorted(), "error table must be sorted by code and free of duplicates");

const ErrorEntry* find_entry(std::uint32_t value) {
    if (value == 0) {
        return nullptr;
    }
    value = to_hresult(value);
    if (!is_interface_error(value)) {
        return nullptr;
    }
    const ErrorCode code = value & 0xFFFFu;
    const auto* end = std::end(kErrorTable);
    const auto* it = std::lower_bound(std::begin(kErrorTable), end, code,
                                      [](const ErrorEntry& e, ErrorCode c) { return e.code < c; });
    return (it != end && it->code == code) ? it : nullptr;
}

// Every thread has its slot, so the process-wide copy is informational: it
// lets a supervisor see the most recent failure of any thread.
thread_local std::uint32_t t_last_error = 0;
std::atomic<std::uint32_t> g_process_last_error{0};

}  // namespace

std::uint32_t set_last_error(std::uint32_t code) {
    const std::uint32_t value = to_hresult(code);
    t_last_error = value;
    g_process_last_error.exchange(value, std::memory_order_acq_rel);
    return value;
}

std::uint32_t last_error() {
    return t_last_error;
}

std::uint32_t process_last_error() {
    return g_process_last_error.load(std::memory_order_acquire);
}

std::size_t error_text(char* buffer, std::uint32_t code, std::size_t size) {
    if (code == 0) {
        code = last_error();
    }
    const ErrorEntry* entry = find_entry(code);
    std::string_view text = (entry && entry->text) ? entry->text : "";
    // The message resource of the original ends its texts with a line break;
    // callers never see it.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    if (buffer != nullptr && size > 0) {
        const std::size_t n = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

std::string error_text(std::uint32_t code) {
    std::array<char, kErrorTextScratch> scratch{};
    const std::size_t n = error_text(scratch.data(), code, scratch.size());
    return std::string(scratch.data(), std::min(n, scratch.size() - 1));
}

const char* error_name(std::uint32_t code) {
    const ErrorEntry* entry = find_entry(code);
    return entry ? entry->name : nullptr;
}

std::string describe_error(std::uint32_t code) {
    std::string text = error_text(code == 0 ? last_error() : code);
    if (!text.empty()) {
        return text;
    }
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "Undefined control error (0x%08lX)",
                  static_cast<unsigned long>(to_hresult(code == 0 ? last_error() : code)));
    return fallback;
}

}  // namespace quill::net

// Packrill: create, change, list and extract zip archives through one object
// and one callback interface.
//
// Three operations are deferred: the call checks its arguments, queues a job
// and returns at once; the job runs on a later tick of the calling thread (a
// Qt timer when the thread runs a Qt event loop, otherwise a call posted to
// the dispatcher the thread registered with set_thread_dispatcher) and every
// callback is raised on that thread. Reading the comment runs at once.
//
// Names handed to the caller use "\" between folders; names on disk use "/".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quill::net {
class Dispatcher;
}

namespace quill::packrill {

// A date as automation hosts keep it: days since 1899-12-30 00:00 in local
// time, the fraction being the time of day. 0 means "no date" where a field
// says so.
using tDate = double;

tDate date_from_unix(std::int64_t seconds);
std::int64_t unix_from_date(tDate date);

enum eZipAttributes : std::int32_t {
    zipExcludeEarlierDates = 0,
    zipIncludeEarlierDates = 1,
    zipCRLFtoLF = 2,
    zipLFtoCRLF = 4,
    zipForceDOSFileNames = 8,
    zipDeleteFileSpecs = 16,
    zipIgnoreSystemAndHidden = 32,
    zipOnlyIfNewer = 64,
    zipLatestTime = 128,
    zipRecurse = 256,
    zipRepair = 512,
    zipForceRepair = 1024,
    zipIncludeDirectoryEntries = 2048,
};

enum eUnzipAttributes : std::int32_t {
    zipExtractOnlyNewer = 1,
    zipSpaceToUnderscore = 2,
    zipJustTesting = 4,
    zipDisregardFolderNames = 8,
    zipCRtoCRLF = 16,
    zipCaseSensitive = 32,
    zipCallbackForPassword = 64,
};

enum eUnzipOverwrite : std::int32_t {
    zipDoNotOverwrite = 100,
    zipOverwriteThisFile = 102,
    zipOverwriteAllFiles = 103,
    zipOverwriteNone = 104,
};

enum eZipMessageLevel : std::int32_t {
    zipMsgMaximum = 0,
    zipMsgMiddle = 1,
    zipMsgMinimum = 2,
};

enum eZipCompression : std::int32_t {
    zipCompressionStored = 0,
    zipCompression1 = 1,
    zipCompression2 = 2,
    zipCompression3 = 3,
    zipCompression4 = 4,
    zipCompression5 = 5,
    zipCompression6Default = 6,
    zipCompression7 = 7,
    zipCompression8 = 8,
    zipCompression9Maximum = 9,
};

enum eZipErrorCodes : std::int32_t {
    zipErrNone = 0,
    zipErrFileDamaged = 2,
    zipErrInvalidStructure = 3,
    zipErrMemFail = 4,
    zipErrInternal = 5,
    zipErrZipSplitFail = 6,
    zipErrInvalidComment = 7,
    zipErrTestFail = 8,
    zipErrUserCancel = 9,
    zipErrTempFileFail = 10,
    zipErrFileJumpFail = 11,
    zipErrNothingToDo = 12,
    zipErrFileMissing = 13,
    zipErrFileWriteFail = 14,
    zipErrFileOpenFail = 15,
    zipErrInvalidCommandLine = 16,
    zipErrFileReadFail = 18,
};

enum eUnzipErrorCodes : std::int32_t {
    zipUErrNone = 0,
    zipUErrWarning = 1,
    zipUErrMinor = 2,
    zipUErrMajor = 3,
    zipUErrMemFailInit = 4,
    zipUErrMemFailPass = 5,
    zipUErrMemFailUnzipDisk = 6,
    zipUErrMemFailUnzipMem = 7,
    zipUErrFileNotFound = 8,
    zipUErrInvalidCommandLine = 9,
    zipUErrNoMatchingFiles = 10,
    zipUErrDiskIsFull = 50,
    zipUErrUnexpectedEOF = 51,
    zipUErrUserCancel = 80,
    zipUErrUnsupportedFormat = 81,
    zipUErrBadPassword = 82,
};

// What to put into an archive.
struct tZipInfo {
    std::vector<std::string>
        FileSpecs;                  // names or patterns; entries to delete with zipDeleteFileSpecs
    std::string BasePath;           // folder the names are relative to; empty = none
    std::string Password;           // blank = no encryption
    std::string Comment;            // blank = none
    std::string FileName;           // the archive
    tDate DateMark = 0;             // 0 = no date filter
    std::int32_t Attributes = 0;    // eZipAttributes bits
    std::int32_t Compression = 0;   // eZipCompression
    std::int32_t MessageLevel = 0;  // eZipMessageLevel
};

// What to extract.
struct tUnzipInfo {
    std::string FileName;              // the archive
    std::string ExtractToPath;         // destination folder
    std::vector<std::string> Include;  // no elements = every entry
    std::vector<std::string> Exclude;
    std::string Password;  // empty = ask through the callback
    bool OverwriteAll = false;
    std::int32_t Attributes = 0;    // eUnzipAttributes bits
    std::int32_t MessageLevel = 0;  // eZipMessageLevel
};

// Implemented by the caller; every member does nothing by default. Sizes of
// the published members are 32-bit and saturate at 2^31-1; the *64 members
// carry the real values and by default forward to the 32-bit ones. Anything a
// member throws is ignored and the job goes on.
class iZipCallBack {
  public:
    virtual ~iZipCallBack() = default;

    virtual void OverwriteRequest(const std::string& FileName, std::int32_t& Answer) {}
    virtual void PasswordRequest(const std::string& ForFile, std::string& Password, bool WasInvalid,
                                 bool& ApplyToAll, bool& Cancel) {}
    virtual void ReadComplete(std::int32_t ErrorCode, bool HasComment, std::int32_t CompressedSize,
                              std::int32_t TotalSize, std::int32_t NumMembers,
                              std::int32_t CompressionFactor) {}
    virtual void ReadFile(const std::string& FileName, std::int32_t Size,
                          std::int32_t CompressedSize, std::int32_t CompressionFactor,
                          tDate FileDate, std::int32_t CRC, bool Encrypted) {}
    virtual void UnzipComplete(std::int32_t ErrorCode) {}
    virtual void UnzippedFile(const std::string& FileName, bool& Cancel) {}
    virtual void UnzipMessage(const std::string& Msg) {}
    virtual void ZipComplete(std::int32_t ErrorCode) {}
    virtual void ZippedFile(const std::string& FileName, bool& Cancel) {}
    virtual void ZipMessage(const std::string& Msg) {}

    virtual void ReadComplete64(std::int32_t ErrorCode, bool HasComment,
                                std::uint64_t CompressedSize, std::uint64_t TotalSize,
                                std::uint64_t NumMembers, std::int32_t CompressionFactor);
    virtual void ReadFile64(const std::string& FileName, std::uint64_t Size,
                            std::uint64_t CompressedSize, std::int32_t CompressionFactor,
                            tDate FileDate, std::uint32_t CRC, bool Encrypted);
};

class cZipFile final {
  public:
    // Each returns true when the job was queued. A failed argument check
    // returns false with no callback.
    bool ZipFiles(const tZipInfo& ZipInfo, std::shared_ptr<iZipCallBack> ForMe);
    bool UnzipFiles(const tUnzipInfo& UnzipInfo, std::shared_ptr<iZipCallBack> ForMe);
    bool ReadZipFile(const std::string& FileName, std::shared_ptr<iZipCallBack> ForMe);
    // Runs at once: true when the archive was read; Comment receives its
    // comment (possibly empty).
    bool GetComment(const std::string& FileName, std::string& Comment);
};

// Registers the dispatcher that runs the calling thread's jobs when that
// thread has no Qt event loop; nullptr removes it. The dispatcher must be
// owned by the calling thread (false, and nothing changes, when it is not).
// Jobs still queued when the thread is left with no way to run them end at
// once with their completion callback carrying an error.
bool set_thread_dispatcher(net::Dispatcher* dispatcher);

}  // namespace quill::packrill

/* The calls between the network foundation and the optional trace module
 * (libquilltrace.so). Plain C so that a module can be built by anyone. The
 * module's entry points are numbered; each number has one exported name. */
#ifndef QUILL_TRACE_ABI_H
#define QUILL_TRACE_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the version entry must report for the module to be used. */
#define QUILLTRACE_MAJOR 8
#define QUILLTRACE_MINOR 0
#define QUILLTRACE_MIN_BUILD 8040

/* 20 bytes, filled by the version entry ("DllGetVersion"), which returns 0
 * on success. */
typedef struct QuillTraceVersion {
    uint32_t size; /* 20 on entry */
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t platform;
} QuillTraceVersion;

/* Entry 7: how the module reads and restores the caller's socket error, so
 * that tracing never changes what the caller sees. */
typedef struct QuillTraceErrorAccessors {
    uint32_t size;
    int (*get_last_error)(void);
    void (*set_last_error)(int);
} QuillTraceErrorAccessors;

/* Entries 11 to 34: one socket call, after it returned. data/length are the
 * bytes sent or received (already redacted), or the host text of a lookup. */
typedef struct QuillTraceSocketCall {
    uint32_t size;
    int32_t entry; /* the entry's number */
    int64_t result;
    uint32_t error; /* the error the call left, 0 if none */
    int32_t descriptor;
    int64_t arg1;
    int64_t arg2;
    const void* data;
    size_t length;
} QuillTraceSocketCall;

typedef int32_t (*QuillTraceGetVersionFn)(QuillTraceVersion*);
typedef void (*QuillTraceStopFn)(void);                                             /* 2 */
typedef int32_t (*QuillTraceStartFn)(const char* file, uint32_t flags);             /* 3 */
typedef void (*QuillTraceSetErrorAccessorsFn)(const QuillTraceErrorAccessors*);     /* 7 */
typedef void (*QuillTraceWriteFn)(uint32_t flags, const void* data, size_t length); /* 10 */
typedef void (*QuillTraceSocketCallFn)(const QuillTraceSocketCall*);                /* 11..34 */
typedef void (*QuillTraceReservedFn)(void); /* bound, not called */

#define QUILLTRACE_VERSION_ENTRY "DllGetVersion"
#define QUILLTRACE_FIRST_ENTRY 2
#define QUILLTRACE_LAST_ENTRY 34

/* The exported name of each entry number (index = number). */
#define QUILLTRACE_ENTRY_NAMES                                                                    \
    {                                                                                             \
        "", "", "TraceStop", "TraceStart", "TraceReserved4", "TraceReserved5", "TraceReserved6",  \
            "TraceSetErrorAccessors", "TraceReserved8", "TraceReserved9", "TraceWrite",           \
            "TraceAccept", "TraceBind", "TraceCloseSocket", "TraceConnect", "TraceGetAddrInfo",   \
            "TraceGetHostName", "TraceGetNameInfo", "TraceReserved18", "TraceGetSockName",        \
            "TraceGetSockOpt", "TraceIoctlSocket", "TraceListen", "TraceRecv", "TraceReserved24", \
            "TraceSelect", "TraceSend", "TraceReserved27", "TraceSetSockOpt", "TraceReserved29",  \
            "TraceSocket", "TraceReserved31", "TraceAsyncSelect", "TraceEnumNetworkEvents",       \
            "TraceEventSelect"                                                                    \
    }

#ifdef __cplusplus
}
#endif

#endif

// quill.FtpClient: the client control for Python hosts. Members keep their
// names; failing accessors raise ControlError; methods return their Error
// out-argument (0 on success), or a tuple of their out-arguments followed
// by Error, and raise when ThrowError is set.
#include <pybind11/stl.h>

#include <memory>
#include <optional>

#include "ftpclient/control/ftp_client.h"
#include "python/bindings.h"

namespace quill::python {

namespace {

// Forwards every event to the handler object's method of the same name.
class ClientHandlerEvents final : public FtpClientEvents {
  public:
    explicit ClientHandlerEvents(py::object handler) : handler_(std::move(handler)) {}
    ~ClientHandlerEvents() override {
        py::gil_scoped_acquire locked;
        handler_ = py::object();
    }

    void OnCancel() override { call_handler(handler_, "OnCancel"); }
    void OnCommand(std::int32_t code, const std::string& text) override {
        call_handler(handler_, "OnCommand", code, text);
    }
    void OnConnect() override { call_handler(handler_, "OnConnect"); }
    void OnDisconnect() override { call_handler(handler_, "OnDisconnect"); }
    void OnError(std::int32_t code, const std::string& text) override {
        call_handler(handler_, "OnError", code, text);
    }
    void OnFileList(const std::string& name, std::int32_t size, const std::string& date,
                    const std::string& owner, const std::string& group, std::int32_t perms,
                    bool directory) override {
        call_handler(handler_, "OnFileList", name, size, date, owner, group, perms, directory);
    }
    void OnGetFile(const std::string& local, const std::string& remote) override {
        call_handler(handler_, "OnGetFile", local, remote);
    }
    void OnLastFile() override { call_handler(handler_, "OnLastFile"); }
    void OnProgress(const std::string& name, std::int32_t size, std::int32_t copied,
                    std::int32_t percent) override {
        call_handler(handler_, "OnProgress", name, size, copied, percent);
    }
    void OnPutFile(const std::string& local, const std::string& remote) override {
        call_handler(handler_, "OnPutFile", local, remote);
    }
    void OnRead() override { call_handler(handler_, "OnRead"); }
    void OnTaskBegin(std::int32_t id) override { call_handler(handler_, "OnTaskBegin", id); }
    void OnTaskEnd(std::int32_t id, std::int32_t elapsed, std::int32_t error) override {
        call_handler(handler_, "OnTaskEnd", id, elapsed, error);
    }
    void OnTaskRun(std::int32_t id, std::int32_t elapsed, std::int32_t completed) override {
        call_handler(handler_, "OnTaskRun", id, elapsed, completed);
    }
    void OnTimeout() override { call_handler(handler_, "OnTimeout"); }
    void OnWrite() override { call_handler(handler_, "OnWrite"); }

  private:
    py::object handler_;
};

struct PyFtpClient {
    explicit PyFtpClient(py::object handler)
        : events(std::make_unique<ClientHandlerEvents>(std::move(handler))),
          control(std::make_unique<FtpClient>(events.get())) {}
    ~PyFtpClient() {
        py::gil_scoped_release unlocked;
        control.reset();
    }
    std::unique_ptr<ClientHandlerEvents> events;
    std::unique_ptr<FtpClient> control;
};

void check(std::int32_t code) {
    if (code != 0) {
        raise_control_error(code, FtpClient::ErrorText(code));
    }
}

std::int32_t method_result(std::int32_t returned, std::int32_t error) {
    if (returned != 0) {
        raise_control_error(error, FtpClient::ErrorText(error));
    }
    return error;
}

// Runs a member without the interpreter lock: events re-take it.
template <typename F>
std::int32_t unlocked(F&& f) {
    py::gil_scoped_release released;
    return f();
}

py::bytes to_bytes(const std::vector<std::uint8_t>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

std::vector<std::uint8_t> from_bytes(const py::object& o) {
    std::string s =
        py::isinstance<py::str>(o) ? o.cast<std::string>() : std::string(o.cast<py::bytes>());
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

using opt_int = std::optional<std::int32_t>;
using opt_long = std::optional<std::int64_t>;
using opt_str = std::optional<std::string>;

}  // namespace

#define QUILL_RO(Name, T)                                 \
    cls.def_property_readonly(#Name, [](PyFtpClient& c) { \
        T v{};                                            \
        check(c.control->get_##Name(v));                  \
        return v;                                         \
    })
#define QUILL_RW(Name, T)                    \
    cls.def_property(                        \
        #Name,                               \
        [](PyFtpClient& c) {                 \
            T v{};                           \
            check(c.control->get_##Name(v)); \
            return v;                        \
        },                                   \
        [](PyFtpClient& c, const T& v) { check(c.control->put_##Name(v)); })

// A method whose only out-argument is Error.
#define QUILL_SIMPLE(Name)                                                      \
    cls.def(#Name, [](PyFtpClient& c) {                                         \
        std::int32_t e = 0;                                                     \
        return method_result(unlocked([&] { return c.control->Name(&e); }), e); \
    })
#define QUILL_ONE_PATH(Name, Arg)                                                      \
    cls.def(                                                                           \
        #Name,                                                                         \
        [](PyFtpClient& c, const std::string& a) {                                     \
            std::int32_t e = 0;                                                        \
            return method_result(unlocked([&] { return c.control->Name(a, &e); }), e); \
        },                                                                             \
        py::arg(#Arg))
#define QUILL_TRANSFER(Name)                                                                       \
    cls.def(                                                                                       \
        #Name,                                                                                     \
        [](PyFtpClient& c, const std::string& local, const std::string& remote, opt_int options,   \
           opt_long offset) {                                                                      \
            std::int32_t e = 0;                                                                    \
            return method_result(                                                                  \
                unlocked([&] { return c.control->Name(local, remote, options, offset, &e); }), e); \
        },                                                                                         \
        py::arg("LocalFile"), py::arg("RemoteFile"), py::arg("Options") = py::none(),              \
        py::arg("Offset") = py::none())
#define QUILL_MULTIPLE(Name)                                                                      \
    cls.def(                                                                                      \
        #Name,                                                                                    \
        [](PyFtpClient& c, const std::string& local, const std::string& remote, opt_str mask,     \
           opt_int reserved) {                                                                    \
            std::int32_t e = 0;                                                                   \
            return method_result(                                                                 \
                unlocked([&] { return c.control->Name(local, remote, mask, reserved, &e); }), e); \
        },                                                                                        \
        py::arg("LocalPath"), py::arg("RemotePath"), py::arg("FileMask") = py::none(),            \
        py::arg("Reserved") = py::none())

void bind_client(py::module_& m) {
    py::class_<PyFtpClient> cls(
        m, "FtpClient", "The FTP client control; events go to the handler's On... methods.");
    cls.def(py::init<py::object>(), py::arg("handler") = py::none());
    QUILL_RW(Enabled, bool);
    QUILL_RW(Account, std::string);
    cls.def(
        "ActivePort",
        [](PyFtpClient& c, std::int32_t index) {
            std::int32_t v{};
            check(c.control->get_ActivePort(index, v));
            return v;
        },
        py::arg("Index"));
    cls.def(
        "SetActivePort",
        [](PyFtpClient& c, std::int32_t index, std::int32_t v) {
            check(c.control->put_ActivePort(index, v));
        },
        py::arg("Index"), py::arg("Value"));
    QUILL_RW(AutoResolve, bool);
    QUILL_RW(Blocking, bool);
    QUILL_RW(BufferSize, std::int32_t);
    QUILL_RO(CertificateExpires, std::string);
    QUILL_RO(CertificateIssued, std::string);
    QUILL_RO(CertificateIssuer, std::string);
    QUILL_RW(CertificateName, std::string);
    QUILL_RW(CertificatePassword, std::string);
    QUILL_RO(CertificateStatus, std::int32_t);
    QUILL_RW(CertificateStore, std::string);
    QUILL_RO(CertificateSubject, std::string);
    QUILL_RW(CertificateUser, std::string);
    cls.def(
        "ChannelMode",
        [](PyFtpClient& c, std::int32_t index) {
            std::int32_t v{};
            check(c.control->get_ChannelMode(index, v));
            return v;
        },
        py::arg("Index"));
    cls.def(
        "SetChannelMode",
        [](PyFtpClient& c, std::int32_t index, std::int32_t v) {
            check(c.control->put_ChannelMode(index, v));
        },
        py::arg("Index"), py::arg("Value"));
    QUILL_RO(CipherStrength, std::int32_t);
    QUILL_RW(Compression, bool);
    QUILL_RO(Connected, bool);
    QUILL_RW(DirectoryFormat, std::int32_t);
    QUILL_RW(Encoding, std::int32_t);
    QUILL_RW(Features, std::int32_t);
    QUILL_RW(FileMask, std::string);
    QUILL_RW(FileType, std::int32_t);
    QUILL_RO(Fingerprint, std::string);
    QUILL_RO(Handle, std::int32_t);
    QUILL_RO(HashStrength, std::int32_t);
    QUILL_RW(HostAddress, std::string);
    QUILL_RW(HostName, std::string);
    QUILL_RO(IsBlocked, bool);
    QUILL_RO(IsConnected, bool);
    QUILL_RO(IsInitialized, bool);
    QUILL_RO(IsReadable, bool);
    QUILL_RO(IsWritable, bool);
    QUILL_RW(KeepAlive, bool);
    QUILL_RW(LastError, std::int32_t);
    QUILL_RO(LastErrorString, std::string);
    QUILL_RO(LocalAddress, std::string);
    QUILL_RW(Localize, bool);
    QUILL_RO(LocalName, std::string);
    QUILL_RO(LocalPort, std::int32_t);
    QUILL_RW(Options, std::int32_t);
    QUILL_RW(ParseList, bool);
    QUILL_RW(Passive, bool);
    QUILL_RW(Password, std::string);
    QUILL_RW(Priority, std::int32_t);
    QUILL_RW(PrivateKey, std::string);
    QUILL_RW(ProxyHost, std::string);
    QUILL_RW(ProxyPassword, std::string);
    QUILL_RW(ProxyPort, std::int32_t);
    QUILL_RW(ProxyType, std::int32_t);
    QUILL_RW(ProxyUser, std::string);
    QUILL_RW(RemoteFile, std::string);
    QUILL_RW(RemotePath, std::string);
    QUILL_RW(RemotePort, std::int32_t);
    QUILL_RW(RemoteService, std::string);
    QUILL_RO(ResultCode, std::int32_t);
    QUILL_RO(ResultString, std::string);
    QUILL_RW(Secure, bool);
    QUILL_RO(SecureCipher, std::int32_t);
    QUILL_RO(SecureHash, std::int32_t);
    QUILL_RO(SecureKeyExchange, std::int32_t);
    QUILL_RW(SecureProtocol, std::int32_t);
    QUILL_RO(State, std::int32_t);
    QUILL_RO(System, std::string);
    QUILL_RO(TaskCount, std::int32_t);
    QUILL_RO(TaskId, std::int32_t);
    cls.def(
        "TaskList",
        [](PyFtpClient& c, std::int32_t index) {
            std::int32_t v{};
            check(c.control->get_TaskList(index, v));
            return v;
        },
        py::arg("Index"));
    QUILL_RW(ThrowError, bool);
    QUILL_RW(Timeout, std::int32_t);
    QUILL_RW(TimeZone, std::int32_t);
    QUILL_RW(Trace, bool);
    QUILL_RW(TraceFile, std::string);
    QUILL_RW(TraceFlags, std::int32_t);
    QUILL_RO(TransferBytes, std::int32_t);
    QUILL_RO(TransferTime, std::int32_t);
    QUILL_RW(URL, std::string);
    QUILL_RW(UserName, std::string);
    QUILL_RO(Version, std::string);
    QUILL_RW(PrivateKeyPassword, std::string);
    QUILL_RW(KnownHostsFile, std::string);
    QUILL_RW(HostKeyPolicy, std::int32_t);
    QUILL_RW(TrustedCAFile, std::string);
    QUILL_RW(TrustedCAPath, std::string);
    QUILL_RW(KeepPartial, bool);
    QUILL_RO(ConnectStep, std::int32_t);
    QUILL_RO(LastCommand, std::string);
    QUILL_RO(CommandCount, std::int32_t);
    QUILL_RO(SecureVersion, std::string);
    cls.def(
        "GetFileLength",
        [](PyFtpClient& c, const std::string& name) {
            std::int32_t e = 0;
            std::int64_t size = 0;
            method_result(unlocked([&] { return c.control->GetFileLength(name, &size, &e); }), e);
            return py::make_tuple(size, e);
        },
        py::arg("FileName"));
    cls.def(
        "GetTransferStatus",
        [](PyFtpClient& c, opt_int task) {
            std::int32_t e = 0, elapsed = 0, remaining = 0;
            std::int64_t size = 0, copied = 0, rate = 0;
            method_result(unlocked([&] {
                              return c.control->GetTransferStatus(task, &size, &copied, &rate,
                                                                  &elapsed, &remaining, &e);
                          }),
                          e);
            return py::make_tuple(size, copied, rate, elapsed, remaining, e);
        },
        py::arg("TaskId") = py::none());
    cls.def(
        "GetHostKey",
        [](PyFtpClient& c, opt_str host, opt_int port, opt_int timeout) {
            std::int32_t e = 0;
            std::string type, sha256, md5;
            method_result(unlocked([&] {
                              return c.control->GetHostKey(host, port, &type, &sha256, &md5,
                                                           timeout, &e);
                          }),
                          e);
            return py::make_tuple(type, sha256, md5, e);
        },
        py::arg("RemoteHost") = py::none(), py::arg("RemotePort") = py::none(),
        py::arg("Timeout") = py::none());
    cls.def(
        "ReadDirectoryEntry",
        [](PyFtpClient& c) {
            std::int32_t e = 0, perms = 0;
            std::int64_t size = 0;
            std::string name, date, owner, group, link;
            bool dir = false;
            method_result(unlocked([&] {
                              return c.control->ReadDirectoryEntry(&name, &size, &date, &owner,
                                                                   &group, &perms, &dir, &link,
                                                                   &e);
                          }),
                          e);
            return py::make_tuple(name, size, date, owner, group, perms, dir, link, e);
        });
    cls.def_static("MaskMatch", &FtpClient::MaskMatch, py::arg("FileMask"),
                   py::arg("FileName"));

    cls.def("About", [](PyFtpClient& c) { return c.control->About(); });
    cls.def(
        "AddFileType",
        [](PyFtpClient& c, const std::string& ext, opt_int type) {
            std::int32_t e = 0;
            return method_result(c.control->AddFileType(ext, type, &e), e);
        },
        py::arg("FileExtension"), py::arg("FileType") = py::none());
    QUILL_TRANSFER(AsyncGetFile);
    QUILL_TRANSFER(AsyncPutFile);
    QUILL_TRANSFER(GetFile);
    QUILL_TRANSFER(PutFile);
    QUILL_SIMPLE(Cancel);
    QUILL_SIMPLE(CloseDirectory);
    QUILL_SIMPLE(CloseFile);
    QUILL_SIMPLE(Disconnect);
    QUILL_SIMPLE(Initialize);
    QUILL_SIMPLE(Logout);
    QUILL_ONE_PATH(CreateFile, RemoteFile);
    QUILL_ONE_PATH(DeleteFile, RemoteFile);
    QUILL_ONE_PATH(MakeDirectory, RemotePath);
    QUILL_ONE_PATH(OpenDirectory, RemotePath);
    QUILL_ONE_PATH(RemoveDirectory, RemotePath);
    QUILL_MULTIPLE(GetMultipleFiles);
    QUILL_MULTIPLE(PutMultipleFiles);
    cls.def(
        "ChangeDirectory",
        [](PyFtpClient& c, opt_str path) {
            std::int32_t e = 0;
            return method_result(unlocked([&] { return c.control->ChangeDirectory(path, &e); }), e);
        },
        py::arg("RemotePath") = py::none());
    cls.def(
        "Command",
        [](PyFtpClient& c, const std::string& cmd, opt_str params, opt_int options) {
            std::int32_t e = 0;
            return method_result(
                unlocked([&] { return c.control->Command(cmd, params, options, &e); }), e);
        },
        py::arg("Command"), py::arg("Parameters") = py::none(), py::arg("Options") = py::none());
    cls.def(
        "Connect",
        [](PyFtpClient& c, opt_str host, opt_int port, opt_str user, opt_str password,
           opt_str account, opt_int timeout, opt_int options) {
            std::int32_t e = 0;
            return method_result(unlocked([&] {
                                     return c.control->Connect(host, port, user, password, account,
                                                               timeout, options, &e);
                                 }),
                                 e);
        },
        py::arg("RemoteHost") = py::none(), py::arg("RemotePort") = py::none(),
        py::arg("UserName") = py::none(), py::arg("Password") = py::none(),
        py::arg("Account") = py::none(), py::arg("Timeout") = py::none(),
        py::arg("Options") = py::none());
    cls.def(
        "FileList",
        [](PyFtpClient& c, opt_str path, opt_int options) {
            std::int32_t e = 0;
            return method_result(unlocked([&] { return c.control->FileList(path, options, &e); }),
                                 e);
        },
        py::arg("RemotePath") = py::none(), py::arg("Options") = py::none());
    cls.def(
        "GetData",
        [](PyFtpClient& c, const std::string& remote, opt_int reserved) {
            std::int32_t e = 0;
            std::int32_t length = 0;
            std::vector<std::uint8_t> buffer;
            method_result(
                unlocked([&] { return c.control->GetData(remote, buffer, &length, reserved, &e); }),
                e);
            return py::make_tuple(to_bytes(buffer), length, e);
        },
        py::arg("RemoteFile"), py::arg("Reserved") = py::none());
    cls.def("GetDirectory", [](PyFtpClient& c) {
        std::int32_t e = 0;
        std::string path;
        method_result(unlocked([&] { return c.control->GetDirectory(&path, &e); }), e);
        return py::make_tuple(path, e);
    });
    cls.def(
        "GetFileList",
        [](PyFtpClient& c, opt_str path, opt_int length, opt_int options) {
            std::int32_t e = 0;
            std::string buffer;
            method_result(
                unlocked([&] { return c.control->GetFileList(path, buffer, length, options, &e); }),
                e);
            return py::make_tuple(py::bytes(buffer).attr("decode")("utf-8", "replace"), e);
        },
        py::arg("RemotePath") = py::none(), py::arg("Length") = py::none(),
        py::arg("Options") = py::none());
    cls.def(
        "GetFilePermissions",
        [](PyFtpClient& c, const std::string& name) {
            std::int32_t e = 0;
            std::int32_t perms = 0;
            method_result(unlocked([&] { return c.control->GetFilePermissions(name, &perms, &e); }),
                          e);
            return py::make_tuple(perms, e);
        },
        py::arg("FileName"));
    cls.def(
        "GetFileSize",
        [](PyFtpClient& c, const std::string& name) {
            std::int32_t e = 0;
            std::int32_t size = 0;
            method_result(unlocked([&] { return c.control->GetFileSize(name, &size, &e); }), e);
            return py::make_tuple(size, e);
        },
        py::arg("FileName"));
    cls.def(
        "GetFileStatus",
        [](PyFtpClient& c, const std::string& name) {
            std::int32_t e = 0, size = 0, perms = 0;
            std::string date, owner, group;
            bool dir = false;
            method_result(unlocked([&] {
                              return c.control->GetFileStatus(name, &size, &date, &owner, &group,
                                                              &perms, &dir, &e);
                          }),
                          e);
            return py::make_tuple(size, date, owner, group, perms, dir, e);
        },
        py::arg("FileName"));
    cls.def(
        "GetFileTime",
        [](PyFtpClient& c, const std::string& name) {
            std::int32_t e = 0;
            std::string date;
            method_result(unlocked([&] { return c.control->GetFileTime(name, &date, &e); }), e);
            return py::make_tuple(date, e);
        },
        py::arg("FileName"));
    cls.def(
        "Login",
        [](PyFtpClient& c, opt_str user, opt_str password, opt_str account) {
            std::int32_t e = 0;
            return method_result(
                unlocked([&] { return c.control->Login(user, password, account, &e); }), e);
        },
        py::arg("UserName") = py::none(), py::arg("Password") = py::none(),
        py::arg("Account") = py::none());
    cls.def(
        "OpenFile",
        [](PyFtpClient& c, const std::string& remote, opt_int mode, opt_long offset) {
            std::int32_t e = 0;
            return method_result(
                unlocked([&] { return c.control->OpenFile(remote, mode, offset, &e); }), e);
        },
        py::arg("RemoteFile"), py::arg("FileMode") = py::none(), py::arg("Offset") = py::none());
    cls.def(
        "PutData",
        [](PyFtpClient& c, const std::string& remote, py::object buffer, opt_int length,
           opt_int reserved) {
            std::int32_t e = 0;
            const std::vector<std::uint8_t> bytes = from_bytes(buffer);
            return method_result(
                unlocked([&] { return c.control->PutData(remote, bytes, length, reserved, &e); }),
                e);
        },
        py::arg("RemoteFile"), py::arg("Buffer"), py::arg("Length") = py::none(),
        py::arg("Reserved") = py::none());
    cls.def(
        "Read",
        [](PyFtpClient& c, opt_int length) {
            std::int32_t result = -1;
            std::vector<std::uint8_t> buffer;
            const std::int32_t r =
                unlocked([&] { return c.control->Read(buffer, length, &result); });
            if (r != 0) {
                std::int32_t n = 0;
                c.control->get_LastError(n);
                raise_control_error(n, FtpClient::ErrorText(n));
            }
            return py::make_tuple(to_bytes(buffer), result);
        },
        py::arg("Length") = py::none());
    cls.def("ReadDirectory", [](PyFtpClient& c) {
        std::int32_t e = 0, size = 0, perms = 0;
        std::string name, date, owner, group;
        bool dir = false;
        method_result(unlocked([&] {
                          return c.control->ReadDirectory(&name, &size, &date, &owner, &group,
                                                          &perms, &dir, &e);
                      }),
                      e);
        return py::make_tuple(name, size, date, owner, group, perms, dir, e);
    });
    cls.def(
        "RenameFile",
        [](PyFtpClient& c, const std::string& from, const std::string& to) {
            std::int32_t e = 0;
            return method_result(unlocked([&] { return c.control->RenameFile(from, to, &e); }), e);
        },
        py::arg("OldName"), py::arg("NewName"));
    cls.def(
        "SetFilePermissions",
        [](PyFtpClient& c, const std::string& name, std::int32_t perms) {
            std::int32_t e = 0;
            return method_result(
                unlocked([&] { return c.control->SetFilePermissions(name, perms, &e); }), e);
        },
        py::arg("FileName"), py::arg("FilePerms"));
    cls.def(
        "SetFileTime",
        [](PyFtpClient& c, const std::string& name, const std::string& date) {
            std::int32_t e = 0;
            return method_result(unlocked([&] { return c.control->SetFileTime(name, date, &e); }),
                                 e);
        },
        py::arg("FileName"), py::arg("FileDate"));
    cls.def("Reset", [](PyFtpClient& c) { return unlocked([&] { return c.control->Reset(); }); });
    cls.def("Uninitialize",
            [](PyFtpClient& c) { return unlocked([&] { return c.control->Uninitialize(); }); });
    cls.def(
        "TaskAbort",
        [](PyFtpClient& c, opt_int id, opt_int ms) {
            std::int32_t e = 0;
            return method_result(unlocked([&] { return c.control->TaskAbort(id, ms, &e); }), e);
        },
        py::arg("TaskId") = py::none(), py::arg("Milliseconds") = py::none());
    cls.def(
        "TaskDone",
        [](PyFtpClient& c, opt_int id) {
            bool done = false;
            if (c.control->TaskDone(id, &done) != 0) {
                std::int32_t n = 0;
                c.control->get_LastError(n);
                raise_control_error(n, FtpClient::ErrorText(n));
            }
            return done;
        },
        py::arg("TaskId") = py::none());
    cls.def(
        "TaskResume",
        [](PyFtpClient& c, std::int32_t id) {
            std::int32_t e = 0;
            return method_result(c.control->TaskResume(id, &e), e);
        },
        py::arg("TaskId"));
    cls.def(
        "TaskSuspend",
        [](PyFtpClient& c, std::int32_t id) {
            std::int32_t e = 0;
            return method_result(c.control->TaskSuspend(id, &e), e);
        },
        py::arg("TaskId"));
    cls.def(
        "TaskWait",
        [](PyFtpClient& c, opt_int id, opt_int ms) {
            std::int32_t e = 0, elapsed = 0, task_error = 0;
            method_result(
                unlocked([&] { return c.control->TaskWait(id, ms, &elapsed, &task_error, &e); }),
                e);
            return py::make_tuple(elapsed, task_error, e);
        },
        py::arg("TaskId") = py::none(), py::arg("Milliseconds") = py::none());
    cls.def(
        "VerifyFile",
        [](PyFtpClient& c, const std::string& local, const std::string& remote, opt_int options) {
            std::int32_t e = 0;
            return method_result(
                unlocked([&] { return c.control->VerifyFile(local, remote, options, &e); }), e);
        },
        py::arg("LocalFile"), py::arg("RemoteFile"), py::arg("Options") = py::none());
    cls.def(
        "Write",
        [](PyFtpClient& c, py::object buffer, opt_int length) {
            std::int32_t result = -1;
            const std::vector<std::uint8_t> bytes = from_bytes(buffer);
            const std::int32_t r =
                unlocked([&] { return c.control->Write(bytes, length, &result); });
            if (r != 0) {
                std::int32_t n = 0;
                c.control->get_LastError(n);
                raise_control_error(n, FtpClient::ErrorText(n));
            }
            return result;
        },
        py::arg("Buffer"), py::arg("Length") = py::none());
    cls.def("FreezeEvents", [](PyFtpClient& c, bool f) { c.control->FreezeEvents(f); });
    cls.def("SetUserMode", [](PyFtpClient& c, bool u) { c.control->SetUserMode(u); });
    cls.def_static("AboutText", &FtpClient::AboutText);
    cls.def_static("members", [] {
        py::list out;
        for (const auto& info : FtpClient::members()) {
            const char* kind = info.kind == MemberInfo::Kind::Method     ? "method"
                               : info.kind == MemberInfo::Kind::Event    ? "event"
                               : info.kind == MemberInfo::Kind::Property ? "property"
                                                                         : "readonly";
            out.append(py::make_tuple(info.dispid, info.name, kind));
        }
        return out;
    });

    m.attr("ftpOptionPassive") = ftpOptionPassive;
    m.attr("ftpOptionFirewall") = ftpOptionFirewall;
    m.attr("ftpOptionNoAuth") = ftpOptionNoAuth;
    m.attr("ftpOptionKeepAlive") = ftpOptionKeepAlive;
    m.attr("ftpOptionVerify") = ftpOptionVerify;
    m.attr("ftpOptionTrustedSite") = ftpOptionTrustedSite;
    m.attr("ftpOptionSecure") = ftpOptionSecure;
    m.attr("ftpOptionImplicitSSL") = ftpOptionImplicitSSL;
    m.attr("ftpOptionExplicitSSL") = ftpOptionExplicitSSL;
    m.attr("ftpOptionSecureShell") = ftpOptionSecureShell;
    m.attr("ftpFileTypeAuto") = ftpFileTypeAuto;
    m.attr("ftpFileTypeAscii") = ftpFileTypeAscii;
    m.attr("ftpFileTypeImage") = ftpFileTypeImage;
    m.attr("ftpFileRead") = ftpFileRead;
    m.attr("ftpFileWrite") = ftpFileWrite;
    m.attr("ftpFileAppend") = ftpFileAppend;
    m.attr("ftpFileUnique") = ftpFileUnique;
    m.attr("ftpTransferAppend") = ftpTransferAppend;
    m.attr("ftpTransferVerify") = ftpTransferVerify;
    m.attr("ftpTransferKeepPartial") = ftpTransferKeepPartial;
    m.attr("ftpHostKeyAcceptNew") = ftpHostKeyAcceptNew;
    m.attr("ftpHostKeyStrict") = ftpHostKeyStrict;

    register_event_source(
        EventSource{[] { FtpClient::PumpEvents(0); }, [] { return FtpClient::EventDescriptor(); }});
}

}  // namespace quill::python

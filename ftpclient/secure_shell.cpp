#include "ftpclient/secure_shell.h"

#include <mutex>

namespace quill::ftpclient {

namespace {

struct Registry {
    std::mutex mutex;
    SecureShellFactory factory;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void set_secure_shell_factory(SecureShellFactory factory) {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.factory = std::move(factory);
}

SecureShellFactory secure_shell_factory() {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    return r.factory;
}

}  // namespace quill::ftpclient

#include "netfoundation/secure/secret.h"

#include <openssl/crypto.h>

namespace quill::net {

void secure_wipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) {
        OPENSSL_cleanse(data, size);
    }
}

}  // namespace quill::net

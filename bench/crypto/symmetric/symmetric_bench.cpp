// Our symmetric primitives against the reference peers (OpenSSL's libcrypto,
// zlib for CRC-32), side by side in one run. Prints MB/s (best of five
// repetitions) and ours/peer.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes/aes.h"
#include "crypto/arcfour/arcfour.h"
#include "crypto/blowfish/blowfish.h"
#include "crypto/crc32/crc32.h"
#include "crypto/des/des.h"
#include "crypto/hmac/hmac.h"
#include "crypto/md5/md5.h"
#include "crypto/modes/modes.h"
#include "crypto/sha1/sha1.h"
#include "crypto/sha2/sha2.h"

namespace qc = quill::crypto;

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::mt19937 rng(42);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) {
        b = static_cast<std::uint8_t>(rng());
    }
    return v;
}

constexpr qc::CpuPath kPortable = qc::CpuPath::portable;

// One work item: process `buf` once.
using Work = std::function<void(std::vector<std::uint8_t>& buf)>;

struct Pair {
    std::string name;
    std::size_t bytes;
    std::function<Work()> ours;
    std::function<Work()> peer;
    double goal;  // minimum ours/peer ratio we aim for, 0 if none
};

Work openssl_cipher(const EVP_CIPHER* c, bool enc) {
    auto ctx = std::shared_ptr<EVP_CIPHER_CTX>(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const auto key = random_bytes(static_cast<std::size_t>(EVP_CIPHER_get_key_length(c)));
    const auto iv = random_bytes(16);
    EVP_CipherInit_ex(ctx.get(), c, nullptr, key.data(), iv.data(), enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return [ctx](std::vector<std::uint8_t>& buf) {
        int n = 0;
        EVP_CipherUpdate(ctx.get(), buf.data(), &n, buf.data(), static_cast<int>(buf.size()));
    };
}

Work ours_cipher(std::shared_ptr<qc::Cipher> c, bool enc) {
    const auto key = random_bytes(c->key_length());
    const auto iv = random_bytes(c->iv_length());
    if (!c->set_key(key) || !c->set_iv(iv)) {
        std::abort();
    }
    return [c, enc](std::vector<std::uint8_t>& buf) {
        const bool ok = enc ? c->encrypt(buf) : c->decrypt(buf);
        benchmark::DoNotOptimize(ok);
    };
}

Work openssl_digest(const EVP_MD* md) {
    auto ctx = std::shared_ptr<EVP_MD_CTX>(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return [ctx, md](std::vector<std::uint8_t>& buf) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestInit_ex(ctx.get(), md, nullptr);
        EVP_DigestUpdate(ctx.get(), buf.data(), buf.size());
        EVP_DigestFinal_ex(ctx.get(), out, &n);
        benchmark::DoNotOptimize(out);
    };
}

Work ours_digest(std::shared_ptr<qc::HashFunction> h) {
    return [h](std::vector<std::uint8_t>& buf) {
        std::uint8_t out[64];
        h->update(buf);
        h->final(std::span<std::uint8_t>(out, h->output_length()));
        benchmark::DoNotOptimize(out);
    };
}

// OpenSSL keyed once; each message re-initialises with the same key, which is
// how a transport uses it per packet.
Work openssl_hmac(const char* digest) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    auto ctx = std::shared_ptr<EVP_MAC_CTX>(EVP_MAC_CTX_new(mac), EVP_MAC_CTX_free);
    EVP_MAC_free(mac);
    const auto key = random_bytes(20);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(digest), 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx.get(), key.data(), key.size(), params);
    return [ctx](std::vector<std::uint8_t>& buf) {
        unsigned char out[EVP_MAX_MD_SIZE];
        std::size_t n = 0;
        EVP_MAC_init(ctx.get(), nullptr, 0, nullptr);
        EVP_MAC_update(ctx.get(), buf.data(), buf.size());
        EVP_MAC_final(ctx.get(), out, &n, sizeof(out));
        benchmark::DoNotOptimize(out);
    };
}

Work ours_mac(std::shared_ptr<qc::Mac> m) {
    if (!m->set_key(random_bytes(20))) {
        std::abort();
    }
    return [m](std::vector<std::uint8_t>& buf) {
        std::uint8_t out[64];
        m->update(buf);
        m->final(std::span<std::uint8_t>(out, m->output_length()));
        benchmark::DoNotOptimize(out);
    };
}

template <typename T>
std::shared_ptr<qc::Cipher> cbc(std::size_t key, qc::CpuPath p = qc::CpuPath::best) {
    return std::make_shared<qc::CbcMode>(std::make_unique<T>(key, p));
}
template <typename T>
std::shared_ptr<qc::Cipher> ctr(std::size_t key, qc::CpuPath p = qc::CpuPath::best) {
    return std::make_shared<qc::SdctrMode>(std::make_unique<T>(key, p));
}

std::vector<Pair> pairs() {
    constexpr std::size_t kPacket = 16 * 1024;
    return {
        {"AES-128-CTR", kPacket, [] { return ours_cipher(ctr<qc::Aes>(16), true); },
         [] { return openssl_cipher(EVP_aes_128_ctr(), true); }, 0.8},
        {"AES-128-CBC decrypt", kPacket, [] { return ours_cipher(cbc<qc::Aes>(16), false); },
         [] { return openssl_cipher(EVP_aes_128_cbc(), false); }, 0.8},
        {"AES-128-CBC encrypt", kPacket, [] { return ours_cipher(cbc<qc::Aes>(16), true); },
         [] { return openssl_cipher(EVP_aes_128_cbc(), true); }, 0},
        {"AES-256-CTR", kPacket, [] { return ours_cipher(ctr<qc::Aes>(32), true); },
         [] { return openssl_cipher(EVP_aes_256_ctr(), true); }, 0},
        {"AES-128-CTR portable", kPacket,
         [] { return ours_cipher(ctr<qc::Aes>(16, kPortable), true); },
         [] { return openssl_cipher(EVP_aes_128_ctr(), true); }, 0},
        {"3DES-CBC decrypt", kPacket,
         [] {
             return ours_cipher(std::make_shared<qc::CbcMode>(std::make_unique<qc::TripleDes>()),
                                false);
         },
         [] { return openssl_cipher(EVP_des_ede3_cbc(), false); }, 0},
        {"Blowfish-CBC decrypt", kPacket,
         [] {
             return ours_cipher(std::make_shared<qc::CbcMode>(std::make_unique<qc::Blowfish>(16)),
                                false);
         },
         [] { return openssl_cipher(EVP_bf_cbc(), false); }, 0},
        {"Arcfour-128", kPacket,
         [] { return ours_cipher(std::make_shared<qc::Arcfour>(16), true); },
         [] { return openssl_cipher(EVP_rc4(), true); }, 0},
        {"SHA-1", kPacket, [] { return ours_digest(std::make_shared<qc::Sha1>()); },
         [] { return openssl_digest(EVP_sha1()); }, 0.8},
        {"SHA-1 portable", kPacket,
         [] { return ours_digest(std::make_shared<qc::Sha1>(kPortable)); },
         [] { return openssl_digest(EVP_sha1()); }, 0},
        {"SHA-256", kPacket, [] { return ours_digest(std::make_shared<qc::Sha256>()); },
         [] { return openssl_digest(EVP_sha256()); }, 0.8},
        {"SHA-256 portable", kPacket,
         [] { return ours_digest(std::make_shared<qc::Sha256>(kPortable)); },
         [] { return openssl_digest(EVP_sha256()); }, 0},
        {"SHA-512", kPacket, [] { return ours_digest(std::make_shared<qc::Sha512>()); },
         [] { return openssl_digest(EVP_sha512()); }, 0},
        {"MD5", kPacket, [] { return ours_digest(std::make_shared<qc::Md5>()); },
         [] { return openssl_digest(EVP_md5()); }, 0},
        {"HMAC-SHA1 16 KiB", kPacket, [] { return ours_mac(qc::make_hmac_sha1()); },
         [] { return openssl_hmac("SHA1"); }, 0.8},
        {"HMAC-SHA1 256 B", 256, [] { return ours_mac(qc::make_hmac_sha1()); },
         [] { return openssl_hmac("SHA1"); }, 0.8},
        {"HMAC-SHA256 16 KiB", kPacket, [] { return ours_mac(qc::make_hmac_sha256()); },
         [] { return openssl_hmac("SHA256"); }, 0},
        {"CRC-32 (peer: zlib)", kPacket,
         [] {
             return Work(
                 [](std::vector<std::uint8_t>& b) { benchmark::DoNotOptimize(qc::crc32(b)); });
         },
         [] {
             return Work([](std::vector<std::uint8_t>& b) {
                 benchmark::DoNotOptimize(::crc32(0, b.data(), static_cast<uInt>(b.size())));
             });
         },
         1.0},
        {"CRC-32 portable (peer: zlib)", kPacket,
         [] {
             return Work([](std::vector<std::uint8_t>& b) {
                 benchmark::DoNotOptimize(qc::crc32(b, 0, kPortable));
             });
         },
         [] {
             return Work([](std::vector<std::uint8_t>& b) {
                 benchmark::DoNotOptimize(::crc32(0, b.data(), static_cast<uInt>(b.size())));
             });
         },
         0},
    };
}

std::map<std::string, double> g_rates;  // benchmark name -> bytes per second

class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (r.run_type == Run::RT_Iteration && it != r.counters.end()) {
                // Best of the repetitions: the machine is shared, and slow
                // runs measure other load, not the code.
                double& best = g_rates[r.run_name.function_name];
                best = std::max(best, it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Blowfish, DES and RC4 live in OpenSSL's legacy provider.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    const auto list = pairs();
    for (const auto& p : list) {
        for (int side = 0; side < 2; ++side) {
            const std::string name = p.name + (side == 0 ? " [ours]" : " [peer]");
            auto make = side == 0 ? p.ours : p.peer;
            const std::size_t bytes = p.bytes;
            benchmark::RegisterBenchmark(
                name.c_str(),
                [make, bytes](benchmark::State& state) {
                    auto work = make();
                    auto buf = random_bytes(bytes);
                    for (auto _ : state) {
                        work(buf);
                        benchmark::ClobberMemory();
                    }
                    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                            static_cast<std::int64_t>(bytes));
                })
                ->MinTime(0.1)
                ->Repetitions(5);
        }
    }
    benchmark::Initialize(&argc, argv);
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-32s %12s %12s %8s %6s\n", "primitive", "ours MB/s", "peer MB/s", "ratio",
                "goal");
    for (const auto& p : list) {
        const auto o = g_rates.find(p.name + " [ours]");
        const auto q = g_rates.find(p.name + " [peer]");
        if (o == g_rates.end() || q == g_rates.end()) {
            continue;
        }
        const double ratio = o->second / q->second;
        char goal[16] = "";
        if (p.goal > 0) {
            std::snprintf(goal, sizeof(goal), "%.2f%s", p.goal, ratio >= p.goal ? "" : " MISS");
        }
        std::printf("%-32s %12.1f %12.1f %8.2f %6s\n", p.name.c_str(), o->second / 1e6,
                    q->second / 1e6, ratio, goal);
    }
    return 0;
}

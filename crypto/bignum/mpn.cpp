#include "crypto/bignum/mpn.h"

#include <cstring>

namespace quill::crypto::mpn {

Limb add_n(Limb* r, const Limb* a, const Limb* b, std::size_t n) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DoubleLimb s = static_cast<DoubleLimb>(a[i]) + b[i] + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> kLimbBits);
    }
    return carry;
}

Limb sub_n(Limb* r, const Limb* a, const Limb* b, std::size_t n) {
    Limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DoubleLimb d = static_cast<DoubleLimb>(a[i]) - b[i] - borrow;
        r[i] = static_cast<Limb>(d);
        borrow = static_cast<Limb>(d >> kLimbBits) & 1;
    }
    return borrow;
}

Limb add_1(Limb* r, const Limb* a, std::size_t n, Limb w) {
    Limb carry = w;
    for (std::size_t i = 0; i < n; ++i) {
        DoubleLimb s = static_cast<DoubleLimb>(a[i]) + carry;
        r[i] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> kLimbBits);
    }
    return carry;
}

Limb sub_1(Limb* r, const Limb* a, std::size_t n, Limb w) {
    Limb borrow = w;
    for (std::size_t i = 0; i < n; ++i) {
        DoubleLimb d = static_cast<DoubleLimb>(a[i]) - borrow;
        r[i] = static_cast<Limb>(d);
        borrow = static_cast<Limb>(d >> kLimbBits) & 1;
    }
    return borrow;
}

Limb mul_1(Limb* r, const Limb* a, std::size_t n, Limb w) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DoubleLimb p = static_cast<DoubleLimb>(a[i]) * w + carry;
        r[i] = static_cast<Limb>(p);
        carry = static_cast<Limb>(p >> kLimbBits);
    }
    return carry;
}

Limb addmul_1(Limb* r, const Limb* a, std::size_t n, Limb w) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DoubleLimb p = static_cast<DoubleLimb>(a[i]) * w + r[i] + carry;
        r[i] = static_cast<Limb>(p);
        carry = static_cast<Limb>(p >> kLimbBits);
    }
    return carry;
}

namespace {

// r -= a * w over n limbs; returns the limb to subtract from the next position.
Limb submul_1(Limb* r, const Limb* a, std::size_t n, Limb w) {
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DoubleLimb p = static_cast<DoubleLimb>(a[i]) * w + carry;
        Limb lo = static_cast<Limb>(p);
        carry = static_cast<Limb>(p >> kLimbBits);
        Limb old = r[i];
        r[i] = old - lo;
        carry += old < lo ? 1 : 0;
    }
    return carry;
}

}  // namespace

void mul(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn) {
    r[an] = mul_1(r, a, an, b[0]);
    for (std::size_t i = 1; i < bn; ++i) {
        r[an + i] = addmul_1(r + i, a, an, b[i]);
    }
}

void sqr(Limb* r, const Limb* a, std::size_t n) {
    std::memset(r, 0, 2 * n * sizeof(Limb));
    // Cross products a[i] * a[j] for j > i, once each; doubled below.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        r[i + n] = addmul_1(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    }
    lshift(r, r, 2 * n, 1);
    Limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        DoubleLimb sq = static_cast<DoubleLimb>(a[i]) * a[i];
        DoubleLimb lo = static_cast<DoubleLimb>(r[2 * i]) + static_cast<Limb>(sq) + carry;
        r[2 * i] = static_cast<Limb>(lo);
        DoubleLimb hi = static_cast<DoubleLimb>(r[2 * i + 1]) + static_cast<Limb>(sq >> kLimbBits) +
                        static_cast<Limb>(lo >> kLimbBits);
        r[2 * i + 1] = static_cast<Limb>(hi);
        carry = static_cast<Limb>(hi >> kLimbBits);
    }
}

int cmp_n(const Limb* a, const Limb* b, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

std::size_t normalized_size(const Limb* a, std::size_t n) {
    while (n > 0 && a[n - 1] == 0) {
        --n;
    }
    return n;
}

Limb lshift(Limb* r, const Limb* a, std::size_t n, unsigned s) {
    Limb out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Limb v = a[i];
        r[i] = (v << s) | out;
        out = v >> (kLimbBits - s);
    }
    return out;
}

Limb rshift(Limb* r, const Limb* a, std::size_t n, unsigned s) {
    Limb out = 0;
    for (std::size_t i = n; i-- > 0;) {
        Limb v = a[i];
        r[i] = (v >> s) | out;
        out = v << (kLimbBits - s);
    }
    return out;
}

void divrem(Limb* q, Limb* r, const Limb* a, std::size_t an, const Limb* d, std::size_t dn,
            Limb* scratch) {
    if (dn == 1) {
        Limb rem = 0;
        for (std::size_t i = an; i-- > 0;) {
            DoubleLimb num = (static_cast<DoubleLimb>(rem) << kLimbBits) | a[i];
            Limb qi = static_cast<Limb>(num / d[0]);
            rem = static_cast<Limb>(num - static_cast<DoubleLimb>(qi) * d[0]);
            if (q != nullptr) {
                q[i] = qi;
            }
        }
        r[0] = rem;
        return;
    }

    // Normalise so that the divisor's top bit is set (Knuth, TAOCP 4.3.1 D).
    Limb* un = scratch;
    Limb* vn = scratch + an + 1;
    const unsigned s = static_cast<unsigned>(__builtin_clzll(d[dn - 1]));
    if (s != 0) {
        lshift(vn, d, dn, s);
        un[an] = lshift(un, a, an, s);
    } else {
        std::memcpy(vn, d, dn * sizeof(Limb));
        std::memcpy(un, a, an * sizeof(Limb));
        un[an] = 0;
    }

    const DoubleLimb base = static_cast<DoubleLimb>(1) << kLimbBits;
    const Limb vtop = vn[dn - 1];
    const Limb vnext = vn[dn - 2];
    for (std::size_t j = an - dn + 1; j-- > 0;) {
        DoubleLimb num = (static_cast<DoubleLimb>(un[j + dn]) << kLimbBits) | un[j + dn - 1];
        DoubleLimb qhat = num / vtop;
        DoubleLimb rhat = num - qhat * vtop;
        while (qhat >= base || qhat * vnext > ((rhat << kLimbBits) | un[j + dn - 2])) {
            --qhat;
            rhat += vtop;
            if (rhat >= base) {
                break;
            }
        }
        Limb qj = static_cast<Limb>(qhat);
        Limb borrow = submul_1(un + j, vn, dn, qj);
        Limb top = un[j + dn];
        un[j + dn] = top - borrow;
        if (top < borrow) {
            // The estimate was one too large (rare): add the divisor back.
            --qj;
            un[j + dn] += add_n(un + j, un + j, vn, dn);
        }
        if (q != nullptr) {
            q[j] = qj;
        }
    }

    if (s != 0) {
        rshift(r, un, dn, s);
        r[dn - 1] |= un[dn] << (kLimbBits - s);
    } else {
        std::memcpy(r, un, dn * sizeof(Limb));
    }
}

Limb neg_inverse(Limb m0) {
    // Newton iteration: each step doubles the number of correct low bits.
    Limb x = m0;  // correct to 3 bits for odd m0
    for (int i = 0; i < 5; ++i) {
        x *= 2 - m0 * x;
    }
    return static_cast<Limb>(0) - x;
}

namespace {

// One Montgomery product (CIOS form). Written once as a template so that the
// common key sizes get fully unrolled inner loops; N == 0 means "use n".
template <std::size_t N>
inline void mont_mul_impl(Limb* r, const Limb* a, const Limb* b, const Limb* m, std::size_t n,
                          Limb m_inv, Limb* t) {
    const std::size_t len = N != 0 ? N : n;
    for (std::size_t i = 0; i < len + 2; ++i) {
        t[i] = 0;
    }
    for (std::size_t i = 0; i < len; ++i) {
        const Limb bi = b[i];
        Limb carry = 0;
        for (std::size_t j = 0; j < len; ++j) {
            DoubleLimb p = static_cast<DoubleLimb>(a[j]) * bi + t[j] + carry;
            t[j] = static_cast<Limb>(p);
            carry = static_cast<Limb>(p >> kLimbBits);
        }
        DoubleLimb s = static_cast<DoubleLimb>(t[len]) + carry;
        t[len] = static_cast<Limb>(s);
        t[len + 1] = static_cast<Limb>(s >> kLimbBits);

        const Limb mq = t[0] * m_inv;
        DoubleLimb p = static_cast<DoubleLimb>(mq) * m[0] + t[0];
        carry = static_cast<Limb>(p >> kLimbBits);
        for (std::size_t j = 1; j < len; ++j) {
            p = static_cast<DoubleLimb>(mq) * m[j] + t[j] + carry;
            t[j - 1] = static_cast<Limb>(p);
            carry = static_cast<Limb>(p >> kLimbBits);
        }
        s = static_cast<DoubleLimb>(t[len]) + carry;
        t[len - 1] = static_cast<Limb>(s);
        t[len] = t[len + 1] + static_cast<Limb>(s >> kLimbBits);
    }
    // t < 2m: subtract m once unless that would go negative, without a branch.
    const Limb borrow = sub_n(r, t, m, len);
    const Limb keep = ct_is_zero(t[len]) & (static_cast<Limb>(0) - borrow);
    ct_copy_if(keep, r, t, len);
}

}  // namespace

void mont_mul(Limb* r, const Limb* a, const Limb* b, const Limb* m, std::size_t n, Limb m_inv,
              Limb* scratch) {
    switch (n) {
        case 16:
            mont_mul_impl<16>(r, a, b, m, n, m_inv, scratch);
            break;
        case 32:
            mont_mul_impl<32>(r, a, b, m, n, m_inv, scratch);
            break;
        case 48:
            mont_mul_impl<48>(r, a, b, m, n, m_inv, scratch);
            break;
        case 64:
            mont_mul_impl<64>(r, a, b, m, n, m_inv, scratch);
            break;
        default:
            mont_mul_impl<0>(r, a, b, m, n, m_inv, scratch);
            break;
    }
}

void ct_copy_if(Limb mask, Limb* r, const Limb* a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = (a[i] & mask) | (r[i] & ~mask);
    }
}

void wipe(Limb* a, std::size_t n) {
    if (n == 0) {
        return;
    }
    std::memset(a, 0, n * sizeof(Limb));
    // Tell the optimiser the zeros are observed, so the store is not dropped.
    __asm__ __volatile__("" : : "r"(a) : "memory");
}

}  // namespace quill::crypto::mpn

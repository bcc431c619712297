#include "platform/digest.h"

#include "platform/result.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace platform {

namespace {

struct library_close {
    void operator()(void *library) const noexcept { ::dlclose(library); }
};

// libcrypto is loaded by the first hash, not linked: linked, its relocation
// would cost every start of the updater more than the program's own work,
// and most runs check no digest.
struct crypto_functions {
    std::unique_ptr<void, library_close> library;
    decltype(&EVP_MD_CTX_new) context_new = nullptr;
    decltype(&EVP_MD_CTX_free) context_free = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

template <typename Function>
bool find(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// A library that cannot be had is an implementation that cannot be had:
// ENOSYS, which the system's text reads "Function not implemented".
result<crypto_functions> load_crypto()
{
    crypto_functions crypto;
    // The library of the headers built against, by its run-time name.
    const std::string name = "libcrypto.so." + std::to_string(OPENSSL_SHLIB_VERSION);
    crypto.library.reset(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!crypto.library) {
        return failure{ENOSYS};
    }
    void *const library = crypto.library.get();
    if (!find(library, "EVP_MD_CTX_new", crypto.context_new) || !find(library, "EVP_MD_CTX_free", crypto.context_free)
        || !find(library, "EVP_sha256", crypto.sha256) || !find(library, "EVP_DigestInit_ex", crypto.init)
        || !find(library, "EVP_DigestUpdate", crypto.update) || !find(library, "EVP_DigestFinal_ex", crypto.final)) {
        return failure{ENOSYS};
    }
    return crypto;
}

} // namespace

// libcrypto's errors are no errno: a failure there means it could not get
// the memory or the implementation, which ENOMEM says best.
struct sha256_hash::state {
    crypto_functions crypto;
    EVP_MD_CTX *context = nullptr;

    explicit state(crypto_functions functions)
        : crypto(std::move(functions))
    {
    }
    ~state() { reset(); }
    state(const state &) = delete;
    state &operator=(const state &) = delete;

    void reset() noexcept
    {
        if (context != nullptr) {
            crypto.context_free(context);
            context = nullptr;
        }
    }
};

sha256_hash::sha256_hash(std::unique_ptr<state> hash)
    : m_state(std::move(hash))
{
}

sha256_hash::~sha256_hash() = default;
sha256_hash::sha256_hash(sha256_hash &&other) noexcept = default;
sha256_hash &sha256_hash::operator=(sha256_hash &&other) noexcept = default;

result<sha256_hash> sha256_hash::start()
{
    result<crypto_functions> crypto = load_crypto();
    if (!crypto) {
        return failure{crypto.error()};
    }
    auto hash = std::make_unique<state>(std::move(*crypto));
    hash->context = hash->crypto.context_new();
    if (hash->context == nullptr || hash->crypto.init(hash->context, hash->crypto.sha256(), nullptr) != 1) {
        return failure{ENOMEM};
    }
    return sha256_hash(std::move(hash));
}

result<void> sha256_hash::update(const void *bytes, std::size_t size)
{
    if (!m_state || m_state->context == nullptr) {
        return failure{EINVAL};
    }
    if (m_state->crypto.update(m_state->context, bytes, size) != 1) {
        return failure{ENOMEM};
    }
    return {};
}

result<sha256_digest> sha256_hash::finish()
{
    if (!m_state || m_state->context == nullptr) {
        return failure{EINVAL};
    }
    sha256_digest digest{};
    unsigned int length = 0;
    const bool done = m_state->crypto.final(m_state->context, digest.data(), &length) == 1;
    m_state->reset();
    if (!done || length != digest.size()) {
        return failure{ENOMEM};
    }
    return digest;
}

} // namespace platform

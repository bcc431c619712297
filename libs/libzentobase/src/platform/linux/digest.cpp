#include "platform/digest.h"

#include "platform/result.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <utility>

namespace platform {

// libcrypto's errors are no errno: a failure there means it could not get
// the memory or the implementation, which ENOMEM says best.
struct sha256_hash::state {
    struct context_free {
        void operator()(EVP_MD_CTX *context) const noexcept { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, context_free> context;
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
    auto hash = std::make_unique<state>();
    hash->context.reset(EVP_MD_CTX_new());
    if (!hash->context || EVP_DigestInit_ex(hash->context.get(), EVP_sha256(), nullptr) != 1) {
        return failure{ENOMEM};
    }
    return sha256_hash(std::move(hash));
}

result<void> sha256_hash::update(const void *bytes, std::size_t size)
{
    if (!m_state || !m_state->context) {
        return failure{EINVAL};
    }
    if (EVP_DigestUpdate(m_state->context.get(), bytes, size) != 1) {
        return failure{ENOMEM};
    }
    return {};
}

result<sha256_digest> sha256_hash::finish()
{
    if (!m_state || !m_state->context) {
        return failure{EINVAL};
    }
    sha256_digest digest{};
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(m_state->context.get(), digest.data(), &length) == 1;
    m_state->context.reset();
    if (!done || length != digest.size()) {
        return failure{ENOMEM};
    }
    return digest;
}

} // namespace platform

/*
 * Computes a SHA-256 digest in pieces through CNG. start opens the provider and creates the hash
 * in a heap state owned by the sha256_hash, update feeds it bytes over as many calls as needed,
 * and finish hands out the digest and ends the hash. CNG's status codes come back as Win32 error
 * numbers.
 */
#include "platform/digest.h"

#include "platform/result.h"
#include "platform/win32/system.h"

#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

namespace platform {

namespace {

failure status_error(NTSTATUS status)
{
    return {static_cast<error_number>(RtlNtStatusToDosError(status))};
}

} // namespace

struct sha256_hash::state {
    state() = default;
    ~state()
    {
        // The hash goes before the provider it was created from; a null handle was never opened or
        // is already gone.
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
    state(const state &) = delete;
    state &operator=(const state &) = delete;

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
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
    if (const NTSTATUS opened = BCryptOpenAlgorithmProvider(&hash->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        !BCRYPT_SUCCESS(opened)) {
        // Keeps the destructor from closing a handle that was not opened.
        hash->algorithm = nullptr;
        return status_error(opened);
    }
    // The system keeps the hash object's memory itself.
    if (const NTSTATUS created = BCryptCreateHash(hash->algorithm, &hash->hash, nullptr, 0, nullptr, 0, 0);
        !BCRYPT_SUCCESS(created)) {
        hash->hash = nullptr;
        return status_error(created);
    }
    return sha256_hash(std::move(hash));
}

result<void> sha256_hash::update(const void *bytes, std::size_t size)
{
    // A moved-from object has no state, and a finished one has no hash.
    if (!m_state || m_state->hash == nullptr) {
        return failure{ERROR_INVALID_HANDLE};
    }
    // CNG takes a ULONG at a time.
    auto *next = static_cast<PUCHAR>(const_cast<void *>(bytes));
    while (size > 0) {
        // At most 1 GiB, which fits a ULONG: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
        const auto piece = static_cast<ULONG>(std::min<std::size_t>(size, std::size_t{1} << 30));
        if (const NTSTATUS added = BCryptHashData(m_state->hash, next, piece, 0); !BCRYPT_SUCCESS(added)) {
            return status_error(added);
        }
        next += piece;
        size -= piece;
    }
    return {};
}

result<sha256_digest> sha256_hash::finish()
{
    if (!m_state || m_state->hash == nullptr) {
        return failure{ERROR_INVALID_HANDLE};
    }
    sha256_digest digest{};
    const NTSTATUS finished = BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    // Destroyed whether or not finishing worked; the null makes a later update or finish fail with
    // ERROR_INVALID_HANDLE and stops the destructor from destroying it twice.
    BCryptDestroyHash(m_state->hash);
    m_state->hash = nullptr;
    if (!BCRYPT_SUCCESS(finished)) {
        return status_error(finished);
    }
    return digest;
}

} // namespace platform

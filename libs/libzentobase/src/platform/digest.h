#pragma once

// SHA-256 by the system's own implementation, which uses the processor's
// SHA instructions where it has them: OpenSSL's libcrypto on Linux, CNG on
// Windows. Taken piece by piece, so that a file is hashed as it is read.

#include "platform/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

using sha256_digest = std::array<std::uint8_t, 32>;

class sha256_hash {
public:
    // A hash of nothing yet. Fails only when the system has no SHA-256 or no
    // memory for it (Linux ENOMEM, Windows the system's error).
    static result<sha256_hash> start();

    ~sha256_hash();
    sha256_hash(sha256_hash &&other) noexcept;
    sha256_hash &operator=(sha256_hash &&other) noexcept;
    sha256_hash(const sha256_hash &) = delete;
    sha256_hash &operator=(const sha256_hash &) = delete;

    // Adds size bytes; any size, also more than 4 GiB at once.
    result<void> update(const void *bytes, std::size_t size);
    // The digest of everything added. Ends the hash: nothing can be added
    // afterwards, and a second call fails.
    result<sha256_digest> finish();

private:
    struct state;
    explicit sha256_hash(std::unique_ptr<state> hash);

    std::unique_ptr<state> m_state;
};

} // namespace platform

#pragma once

// Who must have signed the setup: the updater's own publisher when the updater
// itself carries a valid signature, the publisher that "--publisher" names, or
// both; and the judgement of the setup's signer against that.

#include "platform/result.h"
#include "platform/signature.h"

#include <QString>

#include <optional>

namespace updater {

struct PublisherRule {
    // The updater's own signer, when its own signature is valid.
    std::optional<platform::code_signer> own{};
    // Why the updater's own signature does not count, when it does not.
    QString ownReason{};
    // The signer's name that "--publisher" requires (the certificate's common
    // name as the system shows it).
    std::optional<QString> name{};

    // Whether the setup's signature is checked at all.
    bool checks() const { return own.has_value() || name.has_value(); }
};

// The rule of this run: the updater's own signer as the system finds it, and
// the name given with "--publisher".
PublisherRule publisherRule(const std::optional<QString> &name);

// What the check of the setup's signer found.
struct PublisherCheck {
    enum class Outcome {
        // Signed validly by the publisher required.
        verified,
        // No valid signature: none, one that does not verify (a file changed
        // after signing), or a system that checks none.
        notSigned,
        // Validly signed, by another publisher.
        mismatch,
    };
    Outcome outcome;
    // verified: the signer's name.
    QString publisher{};
    // mismatch: the subject (or the name) required and the one found.
    QString expected{};
    QString found{};
    // notSigned: why, in the system's words.
    QString reason{};
};

// Judges the setup's signer, or the system's reason why it has none, by rule.
PublisherCheck judgePublisher(const PublisherRule &rule, const platform::result<platform::code_signer> &signer);

// The reason of a refusal on a system that checks no signatures.
PublisherCheck uncheckedSystem();

} // namespace updater

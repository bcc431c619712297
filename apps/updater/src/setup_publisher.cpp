#include "setup_publisher.h"

#include <string>
#include <utility>

namespace updater {

namespace {

QString utf8(const std::string &text)
{
    return QString::fromStdString(text);
}

// The system's text with its number: the text of a signature's error may be
// missing (Wine has none for several), the number never is.
QString errorText(platform::error_number error)
{
    return QStringLiteral("%1 (0x%2)")
        .arg(utf8(platform::system_error_text(error)))
        .arg(error, 8, 16, QLatin1Char('0'));
}

} // namespace

PublisherRule publisherRule(const std::optional<QString> &name)
{
    PublisherRule rule{.name = name};
    if (!platform::checks_signatures) {
        return rule;
    }
    platform::result<platform::code_signer> own = platform::own_signer();
    if (own) {
        rule.own = std::move(*own);
    } else {
        rule.ownReason = errorText(own.error());
    }
    return rule;
}

PublisherCheck judgePublisher(const PublisherRule &rule, const platform::result<platform::code_signer> &signer)
{
    if (!signer) {
        return {.outcome = PublisherCheck::Outcome::notSigned, .reason = errorText(signer.error())};
    }
    // The subject, not the certificate: a renewed certificate of the same
    // publisher goes on working.
    if (rule.own && !platform::same_subject(*rule.own, *signer)) {
        return {.outcome = PublisherCheck::Outcome::mismatch,
                .expected = utf8(rule.own->subject_text),
                .found = utf8(signer->subject_text)};
    }
    if (rule.name && *rule.name != utf8(signer->name)) {
        return {.outcome = PublisherCheck::Outcome::mismatch, .expected = *rule.name, .found = utf8(signer->name)};
    }
    return {.outcome = PublisherCheck::Outcome::verified, .publisher = utf8(signer->name)};
}

PublisherCheck uncheckedSystem()
{
    return {.outcome = PublisherCheck::Outcome::notSigned, .reason = QStringLiteral("this system checks no signatures")};
}

} // namespace updater

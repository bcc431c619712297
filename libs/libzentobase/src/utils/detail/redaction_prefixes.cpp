// Credentials that their issuers mark by a prefix, hidden whole wherever they
// stand. Each row follows the issuer's documented format; longer bodies are
// hidden too.

#include "utils/detail/redaction_characters.h"
#include "utils/detail/redaction_rules.h"

#include <array>
#include <string_view>

namespace utils::detail {

namespace {

using namespace Qt::StringLiterals;

// The characters a body is made of, with the guide's name for them.
struct body_class {
    // Judges one character on its own, so a body ends at the first character that fails and no
    // rule about places can be put here, such as padding at the end only.
    bool (*holds)(QChar);
    // Goes into the guide's text through describe and takes no part in matching; nothing ties it
    // to holds, so change the two together.
    std::string_view name;
};

// The rows of tokenShapes point to these constants, so a change to one changes every row that
// shares it.
constexpr body_class lettersAndDigits{isAsciiLetterOrDigit, "letters and digits"};
constexpr body_class lettersDigitsUnderscore{isAsciiLetterDigitOrUnderscore, "letters, digits and `_`"};
constexpr body_class lettersDigitsDash{isAsciiLetterDigitOrDash, "letters, digits and `-`"};
constexpr body_class base64Url{isBase64UrlCharacter, "letters, digits, `-` and `_`"};
// With the dot in the class, a token of several dotted parts counts as one body: the 40 characters
// asked after "SG." may lie on both sides of a further dot.
constexpr body_class base64UrlDot{isBase64UrlOrDot, "letters, digits, `-`, `_` and `.`"};
constexpr body_class base64{isBase64OrPadding, "letters, digits, `+`, `/` and `=`"};
constexpr body_class capitalsAndDigits{isUpperOrDigit, "capitals and digits"};
constexpr body_class letters{isAsciiLetter, "letters"};
constexpr body_class hexDigits{isHexDigit, "hex digits"};
constexpr body_class hexDigitsDash{isHexOrDash, "hex digits and `-`"};

// One row of the table: a match needs the prefix, then an unbroken run of body characters that
// passes the length and digit conditions.
struct token_shape {
    // What rule_choice::runs compares, so a test that picks one rule reaches the row by this text.
    std::string_view id;
    // Compared with its letter case: "SK" and "sk-" are different rows. It must not be empty and
    // must start with an ASCII character, as the search first looks at that character alone.
    QLatin1StringView prefix;
    const body_class *body;
    // Counted without the prefix: "ghp_" with 20 asks for 24 characters in all.
    qsizetype minimumBody;
    // 0: any length from the minimum on.
    qsizetype exactBody;
    // Short words after the prefix ("sk-SK") are no keys.
    bool needsDigit;
    std::string_view source;
};

// Sources that more than one row cites, kept once so that the guide words them alike.
constexpr std::string_view github = "GitHub Docs, \"About authentication to GitHub\" (token prefixes)";
constexpr std::string_view gitlab = "GitLab Docs, \"GitLab token overview\" (token prefixes)";
constexpr std::string_view slack = "Slack API, \"Token types\"";
constexpr std::string_view stripe = "Stripe Docs, \"API keys\"";
constexpr std::string_view vault = "Vault Docs, \"Tokens\" (token prefixes)";
constexpr std::string_view aws = "AWS IAM User Guide, \"Unique identifiers\"";
constexpr std::string_view shopify = "Shopify Docs, \"Access tokens\"";
constexpr std::string_view grafana = "Grafana Docs, \"Service accounts\" and Grafana Cloud access policies";
constexpr std::string_view cloudflare = "Cloudflare Docs, \"API token formats\"";
constexpr std::string_view vercel = "Vercel Docs, \"Access tokens\" (token prefixes)";
constexpr std::string_view google = "Google Identity, \"Using OAuth 2.0\" (token formats)";

// The first row that accepts at a position ends the search there. No prefix here is the beginning
// of another ("xoxe-" and "xoxe.xoxp-" part at the fifth character), so the order decides only how
// the guide lists the rows. A new prefix that begins another would make the order count.
constexpr token_shape tokenShapes[] = {
    {"github-classic-token", "ghp_"_L1, &lettersAndDigits, 20, 0, false, github},
    {"github-oauth-token", "gho_"_L1, &lettersAndDigits, 20, 0, false, github},
    {"github-user-token", "ghu_"_L1, &lettersAndDigits, 20, 0, false, github},
    {"github-server-token", "ghs_"_L1, &lettersDigitsUnderscore, 20, 0, false, github},
    {"github-refresh-token", "ghr_"_L1, &lettersAndDigits, 20, 0, false, github},
    {"github-fine-grained-token", "github_pat_"_L1, &lettersDigitsUnderscore, 20, 0, false, github},
    {"gitlab-personal-token", "glpat-"_L1, &base64Url, 20, 0, false, gitlab},
    {"gitlab-deploy-token", "gldt-"_L1, &base64Url, 20, 0, false, gitlab},
    {"gitlab-runner-token", "glrt-"_L1, &base64Url, 20, 0, false, gitlab},
    {"gitlab-trigger-token", "glptt-"_L1, &base64Url, 20, 0, false, gitlab},
    {"gitlab-feed-token", "glft-"_L1, &base64Url, 20, 0, false, gitlab},
    {"gitlab-incoming-mail-token", "glimt-"_L1, &base64Url, 20, 0, false, gitlab},
    {"gitlab-scim-token", "glsoat-"_L1, &base64Url, 20, 0, false, gitlab},
    {"gitlab-job-token", "glcbt-"_L1, &base64Url, 20, 0, false, gitlab},
    {"gitlab-oauth-secret", "gloas-"_L1, &base64Url, 20, 0, false, gitlab},
    {"gitlab-agent-token", "glagent-"_L1, &base64Url, 20, 0, false, gitlab},
    {"slack-bot-token", "xoxb-"_L1, &lettersDigitsDash, 10, 0, false, slack},
    {"slack-user-token", "xoxp-"_L1, &lettersDigitsDash, 10, 0, false, slack},
    {"slack-app-token", "xoxa-"_L1, &lettersDigitsDash, 10, 0, false, slack},
    {"slack-refresh-token", "xoxr-"_L1, &lettersDigitsDash, 10, 0, false, slack},
    {"slack-session-token", "xoxs-"_L1, &lettersDigitsDash, 10, 0, false, slack},
    {"slack-legacy-token", "xoxo-"_L1, &lettersDigitsDash, 10, 0, false, slack},
    {"slack-config-refresh-token", "xoxe-"_L1, &lettersDigitsDash, 10, 0, false, slack},
    {"slack-config-token", "xoxe.xoxp-"_L1, &lettersDigitsDash, 10, 0, false, slack},
    {"slack-app-level-token", "xapp-"_L1, &lettersDigitsDash, 10, 0, false, slack},
    {"openai-anthropic-key", "sk-"_L1, &base64Url, 20, 0, true, "OpenAI \"API keys\", Anthropic \"API keys\""},
    {"stripe-live-secret-key", "sk_live_"_L1, &lettersAndDigits, 20, 0, false, stripe},
    {"stripe-test-secret-key", "sk_test_"_L1, &lettersAndDigits, 20, 0, false, stripe},
    {"stripe-live-restricted-key", "rk_live_"_L1, &lettersAndDigits, 20, 0, false, stripe},
    {"stripe-test-restricted-key", "rk_test_"_L1, &lettersAndDigits, 20, 0, false, stripe},
    {"stripe-webhook-secret", "whsec_"_L1, &lettersAndDigits, 20, 0, false, stripe},
    {"npm-token", "npm_"_L1, &lettersDigitsUnderscore, 30, 0, false, "npm Docs, \"About access tokens\""},
    {"sendgrid-key", "SG."_L1, &base64UrlDot, 40, 0, false, "Twilio SendGrid, \"API keys\""},
    {"twilio-api-key", "SK"_L1, &hexDigits, 32, 32, false, "Twilio Docs, \"API keys\""},
    {"vault-service-token", "hvs."_L1, &base64Url, 24, 0, false, vault},
    {"vault-batch-token", "hvb."_L1, &base64Url, 24, 0, false, vault},
    {"vault-recovery-token", "hvr."_L1, &base64Url, 24, 0, false, vault},
    {"aws-access-key-id", "AKIA"_L1, &capitalsAndDigits, 16, 16, false, aws},
    {"aws-temporary-access-key-id", "ASIA"_L1, &capitalsAndDigits, 16, 16, false, aws},
    {"aws-group-id", "AGPA"_L1, &capitalsAndDigits, 16, 16, false, aws},
    {"aws-user-id", "AIDA"_L1, &capitalsAndDigits, 16, 16, false, aws},
    {"aws-role-id", "AROA"_L1, &capitalsAndDigits, 16, 16, false, aws},
    {"google-api-key", "AIza"_L1, &base64Url, 35, 0, false, "Google Cloud, \"API keys\""},
    {"google-oauth-access-token", "ya29."_L1, &base64UrlDot, 20, 0, false, google},
    {"google-oauth-refresh-token", "1//"_L1, &base64Url, 20, 0, false, google},
    {"shopify-access-token", "shpat_"_L1, &lettersAndDigits, 32, 0, false, shopify},
    {"shopify-shared-secret", "shpss_"_L1, &lettersAndDigits, 32, 0, false, shopify},
    {"shopify-custom-app-token", "shpca_"_L1, &lettersAndDigits, 32, 0, false, shopify},
    {"shopify-private-app-token", "shppa_"_L1, &lettersAndDigits, 32, 0, false, shopify},
    {"linear-api-key", "lin_api_"_L1, &lettersDigitsUnderscore, 32, 0, false, "Linear Docs, \"API and webhooks\""},
    {"huggingface-token", "hf_"_L1, &letters, 30, 0, false, "Hugging Face Docs, \"User access tokens\""},
    {"groq-api-key", "gsk_"_L1, &lettersAndDigits, 40, 0, false, "GroqCloud Docs, \"API keys\""},
    {"notion-token", "ntn_"_L1, &lettersAndDigits, 40, 0, false, "Notion Developers, \"Authorization\""},
    {"1password-service-account-token", "ops_"_L1, &base64, 50, 0, false,
     "1Password Developer, \"Service accounts\""},
    {"docker-personal-token", "dckr_pat_"_L1, &base64Url, 20, 0, false, "Docker Docs, \"Personal access tokens\""},
    {"figma-token", "figd_"_L1, &base64Url, 40, 0, false, "Figma Developers, \"Access tokens\""},
    {"grafana-cloud-token", "glc_"_L1, &base64, 32, 0, false, grafana},
    {"grafana-service-account-token", "glsa_"_L1, &lettersDigitsUnderscore, 32, 0, false, grafana},
    {"cloudflare-api-key", "cfk_"_L1, &lettersAndDigits, 40, 0, false, cloudflare},
    {"cloudflare-user-token", "cfut_"_L1, &lettersAndDigits, 40, 0, false, cloudflare},
    {"cloudflare-account-token", "cfat_"_L1, &lettersAndDigits, 40, 0, false, cloudflare},
    {"tailscale-key", "tskey-"_L1, &base64Url, 24, 0, false, "Tailscale Docs, \"Keys\""},
    {"vercel-personal-token", "vcp_"_L1, &lettersAndDigits, 20, 0, false, vercel},
    {"vercel-integration-token", "vci_"_L1, &lettersAndDigits, 20, 0, false, vercel},
    {"vercel-app-token", "vca_"_L1, &lettersAndDigits, 20, 0, false, vercel},
    {"vercel-refresh-token", "vcr_"_L1, &lettersAndDigits, 20, 0, false, vercel},
    {"vercel-api-key", "vck_"_L1, &lettersAndDigits, 20, 0, false, vercel},
    {"databricks-token", "dapi"_L1, &hexDigits, 32, 0, false, "Databricks Docs, \"Personal access tokens\""},
    {"pypi-token", "pypi-"_L1, &base64Url, 50, 0, false, "PyPI Help, \"API tokens\""},
    {"digitalocean-personal-token", "dop_v1_"_L1, &hexDigits, 64, 0, false,
     "DigitalOcean Docs, \"Personal access tokens\" (token prefixes)"},
    {"digitalocean-oauth-token", "doo_v1_"_L1, &hexDigits, 64, 0, false,
     "DigitalOcean Docs, \"Personal access tokens\" (token prefixes)"},
    {"digitalocean-refresh-token", "dor_v1_"_L1, &hexDigits, 64, 0, false,
     "DigitalOcean Docs, \"Personal access tokens\" (token prefixes)"},
    {"atlassian-api-token", "ATATT3"_L1, &base64, 50, 0, false, "Atlassian Support, \"Manage API tokens\""},
    {"postman-api-key", "PMAK-"_L1, &hexDigitsDash, 50, 0, false, "Postman Docs, \"Postman API keys\""},
    {"age-secret-key", "AGE-SECRET-KEY-1"_L1, &capitalsAndDigits, 58, 0, false,
     "age file format, \"X25519 recipient type\""},
    {"sentry-org-token", "sntrys_"_L1, &base64, 50, 0, false, "Sentry Docs, \"Auth tokens\""},
    {"sentry-user-token", "sntryu_"_L1, &hexDigits, 64, 0, false, "Sentry Docs, \"Auth tokens\""},
    {"newrelic-user-key", "NRAK-"_L1, &capitalsAndDigits, 27, 0, false, "New Relic Docs, \"API keys\""},
    {"doppler-personal-token", "dp.pt."_L1, &lettersAndDigits, 40, 0, false, "Doppler Docs, \"Token formats\""},
    {"doppler-service-token", "dp.st."_L1, &lettersAndDigits, 40, 0, false, "Doppler Docs, \"Token formats\""},
};

// The characters that a prefix starts with, to pass over the rest at once.
constexpr std::array<bool, 128> prefixStarts = [] {
    // One entry for each ASCII code; a lookup has to check the size first, as text may hold any
    // UTF-16 unit.
    std::array<bool, 128> starts{};
    for (const token_shape &shape : tokenShapes) {
        // Rows may share an entry: "SG." and "SK" both set the one for "S". A prefix that started
        // outside ASCII would index past the array, which stops the build, as this runs at compile
        // time.
        starts[std::size_t(shape.prefix.data()[0])] = true;
    }
    return starts;
}();

// The array has one qsizetype per row and is zeroed on each call: with 8-byte sizes, 127 rows take
// 1016 bytes.
static_assert(std::size(tokenShapes) < 128, "rejectedUpTo lives on the stack");

// Builds the guide's words from the fields that the search itself uses, so the lengths shown
// follow the table. The "AKIA" row gives "`AKIA` and 16 capitals and digits"; the "sk-" row gives
// "`sk-` and 20 or more letters, digits, `-` and `_`, a digit among them".
std::string describe(const token_shape &shape)
{
    std::string text = "`" + std::string(shape.prefix.data(), std::size_t(shape.prefix.size())) + "` and ";
    // An exact length, where there is one, is shown in place of the minimum.
    text += std::to_string(shape.exactBody != 0 ? shape.exactBody : shape.minimumBody);
    text += shape.exactBody != 0 ? " " : " or more ";
    text += shape.body->name;
    if (shape.needsDigit) {
        text += ", a digit among them";
    }
    return text;
}

} // namespace

// Keeps the order of the table; redactionRules puts these rows before those of the other kinds.
std::vector<rule_description> prefixRules()
{
    std::vector<rule_description> rules;
    for (const token_shape &shape : tokenShapes) {
        // The views are copied into strings, so a description owns its text.
        rules.push_back({std::string(shape.id), rule_kind::prefix, describe(shape), std::string(shape.source)});
    }
    return rules;
}

// Appends to spans and leaves what is there alone; positions count from the start of the text
// given, which secretsOf shifts back when it passes a later part. In "--key=ghp_" followed by 20
// letters, the prefix stands at 6, the body starts at 10 and ends at 30, and the span is {6, 30}.
void findPrefixedTokens(QStringView text, const rule_choice &choice, hidden_spans &spans)
{
    // Where the body that a shape last rejected ends: a prefix inside that body
    // ("sk-sk-sk-...") starts a shorter one with fewer digits, rejected too.
    std::array<qsizetype, std::size(tokenShapes)> rejectedUpTo{};
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t first = text[at].unicode();
        // The size test comes first, as it guards the lookup. A letter or digit before the prefix
        // means the middle of a word: "task-" holds "sk-" but starts no key there. Other
        // characters, such as "=", "_" or "-", let a token start.
        if (first >= prefixStarts.size() || !prefixStarts[first] || (at > 0 && text[at - 1].isLetterOrNumber())) {
            continue;
        }
        for (std::size_t s = 0; s < std::size(tokenShapes); ++s) {
            const token_shape &shape = tokenShapes[s];
            // The cheap tests stand first, so that the text and the rule's id are compared for few
            // rows. Without the test of rejectedUpTo, a long "sk-sk-sk-..." with no digit would be
            // read to its end again from each repeat.
            if (char16_t(shape.prefix.front().unicode()) != first || at < rejectedUpTo[s]
                || !text.sliced(at).startsWith(shape.prefix) || !choice.runs(shape.id)) {
                continue;
            }
            const qsizetype body = at + shape.prefix.size();
            qsizetype end = body;
            bool digit = false;
            // Takes the longest run, so a body beyond the minimum is hidden to its end, along with
            // anything joined to it by characters of the same class.
            while (end < text.size() && shape.body->holds(text[end])) {
                // Digits count in the body only; one in the prefix does not meet needsDigit.
                digit = digit || isAsciiDigit(text[end]);
                ++end;
            }
            const qsizetype length = end - body;
            // The exact length is held against the whole run: "AKIA" and 17 capitals is refused,
            // not cut to 16. For "sk-", a run of 20 or more without a digit is refused as well.
            if (length >= shape.minimumBody && (shape.exactBody == 0 || length == shape.exactBody)
                && (digit || !shape.needsDigit)) {
                // Starts at the prefix, not at the body, so the kind of token does not show in the
                // result either.
                spans.push_back({at, end});
                // The loop's own step then goes on at end, the first character after the token, so
                // spans found here never overlap.
                at = end - 1;
                // Needed once at has moved: the remaining rows would otherwise be tried at the new
                // position with the old first character.
                break;
            }
            // Kept per row, as a position in the text and not a length; the other rows are still
            // tried at this same position.
            rejectedUpTo[s] = end;
        }
    }
}

} // namespace utils::detail

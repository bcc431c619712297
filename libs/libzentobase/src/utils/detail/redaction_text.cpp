#include "utils/detail/redaction_text.h"

#include "utils/hex.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace utils::detail {

namespace {

// Layers of encoding looked through: a value encoded once more than that is
// not met on command lines.
constexpr int maxDecodedLayers = 3;

// The value of count hex digits at the position, or -1.
int hexAt(QStringView text, qsizetype at, qsizetype count)
{
    if (at + count > text.size()) {
        return -1;
    }
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// One layer of "%XX" and of the JSON escapes that matter for matching ("\"",
// "\\", "\/", "\uXXXX"); origin relative to the text given. Nothing when the
// text holds none. "\n" and the like stay: decoding them would only break the
// Windows paths that they look like.
// The length of an escape at the position and the character it stands for;
// a length of 1 for a character that stands for itself.
std::pair<qsizetype, QChar> escapeAt(const QString &text, qsizetype i)
{
    const QChar c = text[i];
    if (const int byte = c == u'%' ? hexAt(text, i + 1, 2) : -1; byte >= 0) {
        return {3, QChar(byte)};
    }
    if (c == u'\\' && i + 1 < text.size()) {
        const QChar escaped = text[i + 1];
        if (escaped == u'"' || escaped == u'\\' || escaped == u'/') {
            return {2, escaped};
        }
        if (const int unit = escaped == u'u' ? hexAt(text, i + 2, 4) : -1; unit >= 0) {
            return {6, QChar(char16_t(unit))};
        }
    }
    return {1, c};
}

std::optional<text_view> decodeOnce(const QString &text)
{
    if (!text.contains(u'%') && !text.contains(u'\\')) {
        return std::nullopt;
    }
    // Counted first, so that a long text takes no more than its decoded form.
    qsizetype decodedSize = 0;
    for (qsizetype i = 0; i < text.size(); i += escapeAt(text, i).first) {
        ++decodedSize;
    }
    if (decodedSize == text.size()) {
        return std::nullopt;
    }
    text_view view;
    view.text.reserve(decodedSize);
    view.origin.reserve(std::size_t(decodedSize) + 1);
    for (qsizetype i = 0; i < text.size();) {
        const auto [length, decoded] = escapeAt(text, i);
        view.text.append(decoded);
        view.origin.push_back(i);
        i += length;
    }
    view.origin.push_back(text.size());
    return view;
}

} // namespace

hidden_span text_view::original(hidden_span span) const
{
    if (origin.empty()) {
        return span;
    }
    return {origin[std::size_t(span.begin)], origin[std::size_t(span.end)]};
}

qsizetype text_view::position(qsizetype original) const
{
    if (origin.empty()) {
        return original;
    }
    return qsizetype(std::ranges::lower_bound(origin, original) - origin.begin());
}

std::vector<text_view> viewsForMatching(const QString &text)
{
    std::vector<text_view> views;
    views.push_back({text, {}});
    for (int layer = 0; layer < maxDecodedLayers; ++layer) {
        std::optional<text_view> decoded = decodeOnce(views.back().text);
        if (!decoded) {
            break;
        }
        // Positions lead back to the original, not to the layer before.
        if (!views.back().origin.empty()) {
            for (qsizetype &position : decoded->origin) {
                position = views.back().origin[std::size_t(position)];
            }
        }
        views.push_back(std::move(*decoded));
    }
    return views;
}

qsizetype indexOfFolded(QStringView text, QLatin1StringView needle, qsizetype from)
{
    const auto folded = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    const qsizetype last = text.size() - needle.size();
    for (qsizetype at = std::max(from, qsizetype(0)); at <= last; ++at) {
        qsizetype i = 0;
        while (i < needle.size() && folded(text[at + i].unicode()) == char16_t(needle[i].unicode())) {
            ++i;
        }
        if (i == needle.size()) {
            return at;
        }
    }
    return -1;
}

QString hideSpans(const QString &text, hidden_spans spans)
{
    if (spans.empty()) {
        return text;
    }
    std::ranges::sort(spans, [](const hidden_span &a, const hidden_span &b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    QString result;
    result.reserve(text.size());
    qsizetype copied = 0;
    for (std::size_t i = 0; i < spans.size();) {
        const qsizetype begin = spans[i].begin;
        qsizetype end = spans[i].end;
        for (++i; i < spans.size() && spans[i].begin <= end; ++i) {
            end = std::max(end, spans[i].end);
        }
        result.append(QStringView(text).sliced(copied, begin - copied));
        result.append(placeholder);
        copied = end;
    }
    result.append(QStringView(text).sliced(copied));
    return result;
}

} // namespace utils::detail

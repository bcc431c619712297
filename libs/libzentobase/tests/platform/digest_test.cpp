// SHA-256 by the system's own implementation: the standard's test vectors,
// whole and added in pieces of every size around the block boundaries, and
// the end of a hash.

#include "platform/digest.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <cstddef>
#include <string>

namespace {

std::string hex(const platform::sha256_digest &digest)
{
    return QByteArray(reinterpret_cast<const char *>(digest.data()), static_cast<qsizetype>(digest.size()))
        .toHex()
        .toStdString();
}

// The digest of text added in pieces of piece bytes.
std::string digestInPieces(const QByteArray &text, qsizetype piece)
{
    platform::result<platform::sha256_hash> hash = platform::sha256_hash::start();
    EXPECT_TRUE(hash.has_value());
    for (qsizetype at = 0; at < text.size(); at += piece) {
        const QByteArray part = text.mid(at, piece);
        EXPECT_TRUE(hash->update(part.constData(), static_cast<std::size_t>(part.size())).has_value());
    }
    const platform::result<platform::sha256_digest> digest = hash->finish();
    EXPECT_TRUE(digest.has_value());
    return digest ? hex(*digest) : std::string();
}

TEST(PlatformDigest, StandardVectors)
{
    EXPECT_EQ(digestInPieces({}, 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestInPieces("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestInPieces("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 56),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digestInPieces(QByteArray(1000000, 'a'), 1000000),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// However the bytes are cut, the digest is the one of the whole.
TEST(PlatformDigest, PiecesOfAnySizeGiveTheDigestOfTheWhole)
{
    QByteArray text(3 * 4096 + 77, '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>(i * 7 + i / 251);
    }
    const std::string whole = QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().toStdString();
    for (const qsizetype piece : {1, 55, 56, 63, 64, 65, 127, 4096, 4097}) {
        EXPECT_EQ(digestInPieces(text, piece), whole) << piece;
    }
}

TEST(PlatformDigest, FinishedHashTakesNothingMore)
{
    platform::result<platform::sha256_hash> hash = platform::sha256_hash::start();
    ASSERT_TRUE(hash.has_value());
    ASSERT_TRUE(hash->finish().has_value());
    EXPECT_FALSE(hash->update("x", 1).has_value());
    EXPECT_FALSE(hash->finish().has_value());
}

} // namespace

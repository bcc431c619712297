// Inputs that the fuzz targets (fuzz/) found to break a property, kept as
// regular tests.

#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Qt::Literals::StringLiterals;

// A leading U+FEFF is part of an argument, not a byte-order mark to drop: the
// relaunched program has to get it back.
TEST(FuzzRegressions, LeadingByteOrderMarkStaysInTheArgument)
{
    const std::vector<std::string> raw{"\xef\xbb\xbf" "bom", "x\xef\xbb\xbf", "\xef\xbb\xbf", "\xef\xbb\xbf\xff"};
    EXPECT_EQ(updater::decodeArguments(raw), (QStringList{u"\uFEFFbom"_s, u"x\uFEFF"_s, u"\uFEFF"_s, u"\uFEFF\uFFFD"_s}));
}

} // namespace

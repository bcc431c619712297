// "--publisher" on Linux, which checks no signatures: the update is refused
// before anything starts, with or without --sha256, and the record says why.

#include "child_record.h"
#include "updater_run.h"

#include "test_support/scoped_data_home.h"
#include "utils/update_record.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace updater_test;
using Messages = std::vector<std::string>;

const QString updaterPath = QStringLiteral(UPDATER_PATH);
const QString childPath = QStringLiteral(UPDATER_TEST_CHILD);

// Compared with the updater's log text as it stands, and also used to look up that entry's fields.
constexpr const char *notSigned = "setup not signed";

// The parameter says whether the run passes --sha256 as well.
class SetupPublisher : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox.valid()); }

    UpdaterSandbox sandbox{updaterPath, {.child = childPath}};
};

TEST_P(SetupPublisher, OptionRefusesTheUpdateUnchecked)
{
    QStringList arguments{"--setup=" + sandbox.setup, QStringLiteral("--publisher=Corventa")};
    Messages expected{starting, status};
    if (GetParam()) {
        // Hashed from the very file the updater gets, so the digest matches and the refusal can
        // only come from the publisher option.
        const QByteArray digest = QCryptographicHash::hash(readFile(sandbox.setup), QCryptographicHash::Sha256);
        arguments.append(QStringLiteral("--sha256=") + QString::fromLatin1(digest.toHex()));
        expected.emplace_back(digestVerified);
    }
    // No launching entry comes before the failure and no relaunched entry after it.
    expected.insert(expected.end(), {notSigned, status, updateFailed, exited});

    const Result result = sandbox.run({.arguments = arguments + QStringList{"--", sandbox.app}});

    ASSERT_TRUE(result.ended);
    EXPECT_EQ(messagesOf(result.entries()), expected);
    // Takes everything from the third space-separated part to the end, so the spaces inside the
    // reason are kept.
    EXPECT_EQ(fieldsOf(result.entries(), notSigned).section(u' ', 2),
              QStringLiteral("reason=this system checks no signatures"));
    // A child that ran would leave a record beside its program; none here means that neither the
    // setup nor the application was started.
    EXPECT_FALSE(readRecord(sandbox.setup).has_value());
    EXPECT_FALSE(readRecord(sandbox.app).has_value());

    // Has to be in place before lastUpdateRecord(), which takes no path, so that the lookup goes
    // to the sandbox's data folder.
    const test_support::ScopedDataHome home(sandbox.dataHome);
    const std::optional<utils::UpdateRecord> record = utils::lastUpdateRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->outcome, utils::UpdateOutcome::notStarted);
    EXPECT_EQ(record->reason, utils::UpdateReason::setupUnsigned);
    EXPECT_EQ(record->detail, QStringLiteral("this system checks no signatures"));
}

INSTANTIATE_TEST_SUITE_P(Digest, SetupPublisher, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &digest) {
                             return digest.param ? "WithSha256" : "Alone";
                         });

} // namespace

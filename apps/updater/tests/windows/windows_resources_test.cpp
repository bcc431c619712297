// The resources of the built Windows programs, read back the way Windows and
// the Explorer read them: the version resource through the version API and
// the application manifest (RT_MANIFEST 1) through the resource API. Both must
// carry the build identity that CMake hands over.

#include "test_support/win32.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QVersionNumber>
#include <QXmlStreamReader>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Each row of the program table becomes one parameter for two tests, both of which turn it into a
// Windows path through windowsPath. One test loads the version block into a VersionInfo and asks
// it for the fixed numbers, then the translation, then the strings of the table that this
// translation names. The other copies the manifest out of the program with manifest and hands the
// text to readManifest, which collects the settings to compare. The helpers report absence through
// empty or null results rather than failing, so the tests assert presence before they go on.
struct Program {
    // Serves as the test's name suffix and as the expected InternalName, so it must be unique and
    // hold only characters that GoogleTest allows in names.
    const char *target;
    const char *path;
    const char *description;
};

// Printed by GoogleTest as the target's name.
void PrintTo(const Program &program, std::ostream *out)
{
    *out << program.target;
}

const Program programs[] = {
    {"updater", UPDATER_PATH, UPDATER_DESCRIPTION},
    {"example_setup", EXAMPLE_SETUP_PATH, EXAMPLE_SETUP_DESCRIPTION},
    {"example_app", EXAMPLE_APP_PATH, EXAMPLE_APP_DESCRIPTION},
};

// The build hands over host paths; Wine shows the host's root as drive Z.
// CORVENTA_TEST_UPDATER_EXE checks another updater.exe instead, such as the
// one of a release package.
std::wstring windowsPath(const Program &program)
{
    QString path = QString::fromUtf8(program.path);
    // Only the updater can be swapped; an unset or empty variable keeps the built path.
    if (QString::fromUtf8(program.target) == u"updater") {
        const QString other = qEnvironmentVariable("CORVENTA_TEST_UPDATER_EXE");
        if (!other.isEmpty()) {
            path = other;
        }
    }
    if (path.startsWith(u'/')) {
        path.prepend(QStringLiteral("Z:"));
    }
    return QDir::toNativeSeparators(path).toStdWString();
}

// Goes through windowsPath so that a substituted updater is measured by its own file name: a copy
// renamed on disk no longer matches its OriginalFilename.
QString fileName(const Program &program)
{
    return QFileInfo(QString::fromStdWString(windowsPath(program)).replace(u'\\', u'/')).fileName();
}

// Owns the raw version block. The pointers that fixed() and value() return point into it, so they
// must not outlive the object.
class VersionInfo
{
public:
    explicit VersionInfo(const std::wstring &path)
    {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (size == 0) {
            return;
        }
        data_.resize(size);
        if (!GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) {
            // The buffer is already sized and zero-filled here; without clearing it, present()
            // would take a failed read for a resource.
            data_.clear();
        }
    }

    bool present() const { return !data_.empty(); }

    const VS_FIXEDFILEINFO *fixed() const
    {
        // The root block is binary, so its length counts bytes and can be held against the size of
        // the structure before the cast.
        const auto block = value(L"\\");
        return !block || block->second < sizeof(VS_FIXEDFILEINFO)
                   ? nullptr
                   : static_cast<const VS_FIXEDFILEINFO *>(block->first);
    }

    // The first translation that the file lists, as its string table's name.
    QString translation() const
    {
        const auto block = value(L"\\VarFileInfo\\Translation");
        // One entry is a pair of 16-bit words, language then code page; anything shorter than four
        // bytes cannot be read as a pair.
        if (!block || block->second < 2 * sizeof(WORD)) {
            return {};
        }
        const auto *words = static_cast<const WORD *>(block->first);
        // Language 0x0409 with code page 0x04b0 gives "040904b0"; the zero padding keeps the name
        // at eight digits.
        return QString::asprintf("%04x%04x", words[0], words[1]);
    }

    // "<missing>" where the table has no such string.
    std::string string(const QString &table, const QString &key) const
    {
        const auto block = value(QStringLiteral("\\StringFileInfo\\%1\\%2").arg(table, key).toStdWString());
        // A zero length must not reach the subtraction below: the resulting -1 would make
        // fromWCharArray search for a terminator instead. An empty string that is present has
        // length 1 and comes back as "".
        if (!block || block->second == 0) {
            return "<missing>";
        }
        // The length counts the terminating zero.
        return QString::fromWCharArray(static_cast<const wchar_t *>(block->first),
                                       static_cast<qsizetype>(block->second) - 1)
            .toStdString();
    }

private:
    // The unit of the returned length depends on the block: bytes for the root and the
    // translation, characters for strings. A missing resource and a missing block both give
    // nullopt.
    std::optional<std::pair<const void *, UINT>> value(const std::wstring &subBlock) const
    {
        void *buffer = nullptr;
        UINT length = 0;
        if (!present() || !VerQueryValueW(data_.data(), subBlock.c_str(), &buffer, &length)) {
            return std::nullopt;
        }
        return std::pair<const void *, UINT>{buffer, length};
    }

    std::vector<char> data_;
};

struct ModuleFree {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};

// The manifest that Windows reads when it starts the program.
std::optional<QByteArray> manifest(const std::wstring &path)
{
    // Mapping the file as data runs none of its code and loads none of its imports, yet the
    // resource functions accept the handle.
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree> module(
        LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module) {
        return std::nullopt;
    }
    HRSRC resource = FindResourceW(module.get(), CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    if (resource == nullptr) {
        return std::nullopt;
    }
    HGLOBAL loaded = LoadResource(module.get(), resource);
    const void *data = loaded == nullptr ? nullptr : LockResource(loaded);
    if (data == nullptr) {
        return std::nullopt;
    }
    // The bytes belong to the mapped module, which is released on return, so they are copied into
    // the array first.
    return QByteArray(static_cast<const char *>(data), static_cast<qsizetype>(SizeofResource(module.get(), resource)));
}

// What the loader takes from a manifest, by element and namespace.
struct ManifestSettings {
    // Lists keep repeated elements, so a second requestedExecutionLevel or longPathAware makes the
    // comparison fail; the set of systems ignores order and repeats.
    QStringList executionLevels;
    QSet<QString> supportedOs;
    QStringList longPathAware;
    QString error;
};

// Elements count wherever they stand in the tree, as nesting is not checked. With malformed text,
// the settings found before the error remain, so error has to be looked at first.
ManifestSettings readManifest(const QByteArray &text)
{
    const QString asmV3 = QStringLiteral("urn:schemas-microsoft-com:asm.v3");
    ManifestSettings settings;
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const auto name = xml.name();
        const auto ns = xml.namespaceUri();
        if (name == u"requestedExecutionLevel" && ns == asmV3) {
            settings.executionLevels.append(xml.attributes().value(QStringLiteral("level")).toString());
        } else if (name == u"supportedOS" && ns == u"urn:schemas-microsoft-com:compatibility.v1") {
            // Lower case makes the comparison independent of how the manifest spells its GUIDs.
            settings.supportedOs.insert(xml.attributes().value(QStringLiteral("Id")).toString().toLower());
        } else if (name == u"longPathAware" && ns == u"http://schemas.microsoft.com/SMI/2016/WindowsSettings") {
            // Reading the text moves the reader on to the closing tag; a child element inside
            // would raise an error.
            settings.longPathAware.append(xml.readElementText().trimmed());
        }
    }
    // The loop also ends on a parse error, since atEnd() is then true; only this check tells it
    // from a complete document.
    if (xml.hasError()) {
        settings.error = xml.errorString();
    }
    return settings;
}

class WindowsResources : public testing::TestWithParam<Program>
{
};

TEST_P(WindowsResources, VersionResourceCarriesTheBuildIdentity)
{
    const Program &program = GetParam();
    const VersionInfo info(windowsPath(program));
    ASSERT_TRUE(info.present()) << "no version resource";

    const VS_FIXEDFILEINFO *fixed = info.fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    // Only flags that the mask declares valid are counted.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug, pre-release or patched flag";
    // The four numbers of the binary version: the version's own, zero-padded.
    QList<int> numbers = QVersionNumber::fromString(QStringLiteral(CORVENTA_VERSION)).segments();
    // A version without leading numbers gives no segments, which the resize would otherwise turn
    // into a plausible 0.0.0.0.
    ASSERT_FALSE(numbers.isEmpty());
    // "1.4.2" becomes 1, 4, 2, 0; a fifth number would be cut off.
    numbers.resize(4);
    // Each 32-bit half packs two numbers: 0x00010004 is 1 and 4.
    const QList<int> fileVersion = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                                    HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
    const QList<int> productVersion = {HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                                       HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)};
    EXPECT_EQ(fileVersion, numbers);
    EXPECT_EQ(productVersion, numbers);

    // The strings sit in the table that the file's translation names, where
    // the Explorer looks them up.
    const QString table = info.translation();
    ASSERT_FALSE(table.isEmpty()) << "no translation";
    const std::pair<QString, QString> expected[] = {
        {QStringLiteral("ProductName"), QStringLiteral(CORVENTA_PRODUCT_NAME)},
        {QStringLiteral("ProductVersion"), QStringLiteral(CORVENTA_VERSION)},
        {QStringLiteral("FileVersion"), QStringLiteral(CORVENTA_VERSION)},
        {QStringLiteral("FileDescription"), QString::fromUtf8(program.description)},
        {QStringLiteral("InternalName"), QString::fromUtf8(program.target)},
        {QStringLiteral("OriginalFilename"), fileName(program)},
    };
    for (const auto &[key, value] : expected) {
        // Expectations rather than assertions, so one run shows every string that differs.
        EXPECT_EQ(info.string(table, key), value.toStdString()) << key.toStdString();
    }
}

TEST_P(WindowsResources, ManifestRunsAsInvokerOnWindows7To11WithLongPaths)
{
    const auto text = manifest(windowsPath(GetParam()));
    ASSERT_TRUE(text.has_value()) << "no RT_MANIFEST resource 1";

    const ManifestSettings settings = readManifest(*text);
    ASSERT_TRUE(settings.error.isEmpty()) << settings.error.toStdString();
    EXPECT_EQ(settings.executionLevels, QStringList{QStringLiteral("asInvoker")});
    const QSet<QString> windows7To11 = {
        QStringLiteral("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), // 7
        QStringLiteral("{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"), // 8
        QStringLiteral("{1f676c76-80e1-4239-95bb-83d0f6d0da78}"), // 8.1
        QStringLiteral("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), // 10 and 11
    };
    // Equality also rejects an additional system, not just a missing one.
    EXPECT_EQ(settings.supportedOs, windows7To11);
    EXPECT_EQ(settings.longPathAware, QStringList{QStringLiteral("true")});
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowsResources, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<Program> &param) { return std::string(param.param.target); });

} // namespace

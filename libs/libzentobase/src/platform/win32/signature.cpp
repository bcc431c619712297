#include "platform/signature.h"

#include "platform/processes.h"
#include "platform/program_start.h"
#include "platform/result.h"
#include "platform/win32/system.h"

// After windows.h, which they need; WIN32_LEAN_AND_MEAN leaves them out of it.
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <string>
#include <utility>
#include <vector>

namespace platform {

const bool checks_signatures = true;

namespace {

constexpr DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// One WinVerifyTrust call and the state that it keeps for its signer, given
// back by its closing call.
class trust_check {
public:
    trust_check(HANDLE file, const std::wstring &path)
    {
        info.cbStruct = sizeof info;
        info.pcwszFilePath = path.c_str();
        info.hFile = file;
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        // A revocation list is not fetched: the check neither waits for the
        // network nor fails without it.
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &info;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
        // No window: INVALID_HANDLE_VALUE asks for no user interface at all.
        status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    ~trust_check()
    {
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    trust_check(const trust_check &) = delete;
    trust_check &operator=(const trust_check &) = delete;

    LONG result() const { return status; }

    // The certificate of the first signer, valid while this object lives.
    PCCERT_CONTEXT signer() const
    {
        CRYPT_PROVIDER_DATA *const provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR *const first =
            provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        if (first == nullptr || first->csCertChain == 0 || first->pasCertChain == nullptr) {
            return nullptr;
        }
        return first->pasCertChain[0].pCert;
    }

private:
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO info{};
    WINTRUST_DATA data{};
    LONG status = 0;
};

std::string simple_name(PCCERT_CONTEXT certificate)
{
    const DWORD size = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    std::wstring name(size, L'\0');
    const DWORD length =
        size == 0 ? 0 : CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
    // The length counts the terminator.
    return length > 1 ? utf8_from_wide(name.data(), static_cast<int>(length - 1)) : std::string();
}

std::string subject_text(PCCERT_CONTEXT certificate)
{
    CERT_NAME_BLOB *const subject = &certificate->pCertInfo->Subject;
    const DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    const DWORD size = CertNameToStrW(certificate->dwCertEncodingType, subject, flags, nullptr, 0);
    std::wstring text(size, L'\0');
    const DWORD length =
        size == 0 ? 0 : CertNameToStrW(certificate->dwCertEncodingType, subject, flags, text.data(), size);
    return length > 1 ? utf8_from_wide(text.data(), static_cast<int>(length - 1)) : std::string();
}

} // namespace

result<code_signer> verify_signature(const held_file &file, const std::string &utf8_path)
{
    const std::wstring path = long_path(utf8_path);
    const trust_check check(reinterpret_cast<HANDLE>(file.native()), path);
    if (check.result() != ERROR_SUCCESS) {
        return failure{static_cast<error_number>(check.result())};
    }
    const PCCERT_CONTEXT certificate = check.signer();
    if (certificate == nullptr) {
        return failure{not_signed_error};
    }
    const CERT_NAME_BLOB &subject = certificate->pCertInfo->Subject;
    return code_signer{
        .subject = std::vector<unsigned char>(subject.pbData, subject.pbData + subject.cbData),
        .name = simple_name(certificate),
        .subject_text = subject_text(certificate),
    };
}

result<code_signer> own_signer()
{
    const result<std::string> path = executable_path();
    if (!path) {
        return failure{path.error()};
    }
    result<program_reader> reader = open_program_file(*path);
    if (!reader) {
        return failure{reader.error()};
    }
    const result<held_file> held = reader->hold();
    if (!held) {
        return failure{held.error()};
    }
    return verify_signature(*held, *path);
}

bool same_subject(const code_signer &first, const code_signer &second)
{
    // The call takes names it may not change, but not as const.
    std::vector<unsigned char> a = first.subject;
    std::vector<unsigned char> b = second.subject;
    CERT_NAME_BLOB one{static_cast<DWORD>(a.size()), a.data()};
    CERT_NAME_BLOB other{static_cast<DWORD>(b.size()), b.data()};
    return !a.empty() && !b.empty() && CertCompareCertificateName(encoding, &one, &other) != FALSE;
}

} // namespace platform

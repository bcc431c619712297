#pragma once

// Code signatures: who signed a program file, as the system checks it
// (Windows: Authenticode), and whether two signers are one publisher.

#include "platform/program_start.h"
#include "platform/result.h"

#include <string>
#include <vector>

namespace platform {

// Whether this system checks the signatures of program files. Windows does;
// Linux has no such signatures, and every check below fails there.
extern const bool checks_signatures;

// The signer of a valid signature, by its certificate's subject.
struct code_signer {
    // The subject name as the certificate encodes it: what same_subject compares.
    std::vector<unsigned char> subject;
    // Its common name as the system shows it (Windows: the simple display
    // name), UTF-8.
    std::string name;
    // The whole subject as text ("CN=…, O=…"), UTF-8, for people to read.
    std::string subject_text;
};

// Windows: TRUST_E_NOSIGNATURE, the file carries no signature.
inline constexpr error_number not_signed_error = 0x800B0100;

// The signer of the program file held as file (opened at utf8_path) when its
// signature is valid by the system's policy: Windows asks WinVerifyTrust
// (Authenticode; no user interface, no revocation lookup over the network)
// through the held handle itself, so that the bytes checked are the bytes
// held. Fails with the system's reason: not_signed_error, a file changed
// after it was signed, a certificate that the system does not trust. Linux
// checks nothing: ENOTSUP.
result<code_signer> verify_signature(const held_file &file, const std::string &utf8_path);

// The signer of this process's own program file, checked the same way.
result<code_signer> own_signer();

// Whether two signers have the same subject, compared as names (Windows:
// CertCompareCertificateName on the encoded names), not as the text shown.
bool same_subject(const code_signer &first, const code_signer &second);

} // namespace platform

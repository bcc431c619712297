#include "platform/signature.h"

#include <cerrno>

namespace platform {

// Linux programs carry no signatures that the system checks: there is no
// signer to ask for, and a caller that needs one has to refuse.
const bool checks_signatures = false;

result<code_signer> verify_signature(const held_file & /*file*/, const std::string & /*utf8_path*/)
{
    return failure{ENOTSUP};
}

result<code_signer> own_signer()
{
    return failure{ENOTSUP};
}

bool same_subject(const code_signer &first, const code_signer &second)
{
    return first.subject == second.subject;
}

} // namespace platform

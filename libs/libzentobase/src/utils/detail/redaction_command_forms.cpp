// What the options of certain programs hold: a password after "-p" of the
// programs that take one there, "user:password" after curl's "-u", the value
// after PuTTY's "-pw" and after Windows slash options. An option and its value
// may stand in one argument ("psexec \\h -p x") or in two; a value that is an
// argument of its own is hidden whole.

#include "utils/detail/redaction_characters.h"
#include "utils/detail/redaction_rules.h"

#include <algorithm>
#include <utility>

namespace utils::detail {

namespace {

using namespace Qt::StringLiterals;

constexpr std::string_view programRule = "program-password-option";
constexpr std::string_view mysqlRule = "mysql-password-option";
constexpr std::string_view curlRule = "curl-user-password";
constexpr std::string_view puttyRule = "putty-password-option";
constexpr std::string_view slashRule = "windows-slash-option";

// Programs whose "-p" takes a password: as the next word ("psexec -p x"), or
// written on to it ("mysql -px"). Elsewhere "-p" is a port or a path
// ("ssh -p 2222", "docker run -p 8080:80", "mkdir -p").
struct password_program {
    QLatin1StringView program;
    // A word that has to follow the program: "docker login".
    QLatin1StringView command;
    bool next;
    bool attached;
    std::string_view rule;
};

constexpr password_program passwordPrograms[] = {
    {"psexec"_L1, {}, true, false, programRule},       {"psexec64"_L1, {}, true, false, programRule},
    {"paexec"_L1, {}, true, false, programRule},       {"sshpass"_L1, {}, true, true, programRule},
    {"docker"_L1, "login"_L1, true, false, programRule}, {"podman"_L1, "login"_L1, true, false, programRule},
    {"mysql"_L1, {}, false, true, mysqlRule},          {"mysqldump"_L1, {}, false, true, mysqlRule},
    {"mysqladmin"_L1, {}, false, true, mysqlRule},     {"mysqlimport"_L1, {}, false, true, mysqlRule},
    {"mysqlcheck"_L1, {}, false, true, mysqlRule},     {"mysqlshow"_L1, {}, false, true, mysqlRule},
    {"mariadb"_L1, {}, false, true, mysqlRule},        {"mariadb-dump"_L1, {}, false, true, mysqlRule},
};

// curl's options whose value is "user:password" (wget's "--user" takes the
// name alone, which stays).
constexpr QLatin1StringView userPasswordOptions[] = {"-u"_L1, "--user"_L1, "-U"_L1, "--proxy-user"_L1};

// The program that a word names: its file name in lower case, without ".exe".
QString programOf(QStringView word)
{
    qsizetype start = word.size();
    while (start > 0 && !isPathSeparator(word[start - 1])) {
        --start;
    }
    QString name = word.sliced(start).toString().toLower();
    if (name.endsWith(".exe"_L1)) {
        name.chop(4);
    }
    return name;
}

enum class expects {
    nothing,
    // The next word is the secret.
    secret,
    // The next word is "user:password", unless it is an option.
    user_password,
};

struct pending {
    expects what = expects::nothing;
    std::string_view rule;
};

class command_reader {
public:
    command_reader(const rule_choice &choice, std::vector<hidden_spans> &spans)
        : m_choice(choice)
        , m_spans(spans)
    {
    }

    void read(const QStringList &arguments)
    {
        for (std::size_t a = 0; a < std::size_t(arguments.size()); ++a) {
            const QStringView text = arguments[qsizetype(a)];
            m_argument = a;
            // A value that is an argument of its own is taken whole.
            if (const pending before = std::exchange(m_pending, {}); before.what != expects::nothing
                && take(before, text, 0, text.size())) {
                continue;
            }
            for (qsizetype begin = 0; begin < text.size();) {
                if (isBlank(text[begin])) {
                    ++begin;
                    continue;
                }
                qsizetype end = begin;
                while (end < text.size() && !isBlank(text[end])) {
                    ++end;
                }
                const pending before = std::exchange(m_pending, {});
                if (before.what == expects::nothing || !take(before, text, begin, end)) {
                    judge(text, begin, end);
                }
                begin = end;
            }
        }
    }

private:
    void hide(qsizetype begin, qsizetype end)
    {
        m_spans[m_argument].push_back({begin, end});
    }

    // Hides "password" of "user:password" in [begin, end); a "uid:gid" pair
    // ("-u 1000:1000") and a name alone stay.
    void hidePassword(QStringView text, qsizetype begin, qsizetype end)
    {
        const qsizetype colon = text.sliced(begin, end - begin).indexOf(u':');
        if (colon <= 0 || begin + colon + 1 >= end) {
            return;
        }
        const QStringView password = text.sliced(begin + colon + 1, end - begin - colon - 1);
        if (!std::ranges::all_of(password, isAsciiDigit)) {
            hide(begin + colon + 1, end);
        }
    }

    // Whether the word [begin, end) was the value that an option before it
    // waited for.
    bool take(const pending &option, QStringView text, qsizetype begin, qsizetype end)
    {
        if (text.sliced(begin).startsWith(u'-') && option.what == expects::user_password) {
            return false;
        }
        if (option.what == expects::secret) {
            hide(begin, end);
        } else {
            hidePassword(text, begin, end);
        }
        return true;
    }

    void judge(QStringView text, qsizetype begin, qsizetype end)
    {
        const QStringView word = text.sliced(begin, end - begin);
        if (const password_program *awaits = std::exchange(m_awaitsCommand, nullptr); awaits != nullptr
            && word.compare(awaits->command, Qt::CaseInsensitive) == 0) {
            m_program = awaits;
            return;
        }
        const QString program = programOf(word);
        if (const auto *known = std::ranges::find_if(
                passwordPrograms, [&program](const password_program &p) { return program == p.program; });
            known != std::end(passwordPrograms) && m_choice.runs(known->rule)) {
            m_program = known->command.isEmpty() ? known : nullptr;
            m_awaitsCommand = known->command.isEmpty() ? nullptr : known;
            return;
        }
        if (m_program != nullptr && word.startsWith("-p"_L1) && !word.startsWith("-pw"_L1)) {
            if (word.size() == 2 && m_program->next) {
                m_pending = {expects::secret, m_program->rule};
                m_program = nullptr;
            } else if (word.size() > 2 && m_program->attached) {
                hide(begin + 2, end);
                m_program = nullptr;
            }
            return;
        }
        if (m_choice.runs(curlRule)) {
            if (std::ranges::any_of(userPasswordOptions, [word](QLatin1StringView o) { return word == o; })) {
                m_pending = {expects::user_password, curlRule};
                return;
            }
            for (const QLatin1StringView option : {"--user="_L1, "--proxy-user="_L1}) {
                if (word.startsWith(option)) {
                    hidePassword(text, begin + option.size(), end);
                    return;
                }
            }
            if (word.size() > 2 && word.startsWith("-u"_L1) && word[2] != u'-' && word[2] != u'=') {
                hidePassword(text, begin + 2, end);
                return;
            }
        }
        if (word == "-pw"_L1 && m_choice.runs(puttyRule)) {
            m_pending = {expects::secret, puttyRule};
            return;
        }
        if (word.size() > 1 && word[0] == u'/' && std::ranges::all_of(word.sliced(1), isNameCharacter)
            && isSecretName(word.sliced(1)) && m_choice.runs(slashRule)) {
            m_pending = {expects::secret, slashRule};
        }
    }

    const rule_choice &m_choice;
    std::vector<hidden_spans> &m_spans;
    std::size_t m_argument = 0;
    pending m_pending;
    // The program named last whose "-p" is still to come.
    const password_program *m_program = nullptr;
    const password_program *m_awaitsCommand = nullptr;
};

} // namespace

std::vector<rule_description> commandFormRules()
{
    return {
        {std::string(programRule), rule_kind::command_form,
         "the word after `-p` of `psexec`, `paexec`, `sshpass`, `docker login` and `podman login` (also `-p` "
         "written on for `sshpass`); only after those programs: `ssh -p 2222`, `docker run -p 8080:80` stay",
         "PsExec, sshpass and Docker CLI reference (login)"},
        {std::string(mysqlRule), rule_kind::command_form,
         "the password written on to `-p` of `mysql`, `mysqldump`, `mysqladmin` and their kin (`-pS3cret`); "
         "only after those programs; `-P3306` stays",
         "MySQL Reference Manual, \"Command Options for Connecting to the Server\""},
        {std::string(curlRule), rule_kind::command_form,
         "`password` of `user:password` after `-u`, `--user`, `-U` and `--proxy-user` (the next word, or after "
         "`=`, or written on to `-u`); a name alone, `uid:gid` digits and an option after `-u` stay",
         "curl manual (--user, --proxy-user)"},
        {std::string(puttyRule), rule_kind::command_form, "the word after `-pw`",
         "PuTTY manual, \"Using the command-line connection tool Plink\" (-pw)"},
        {std::string(slashRule), rule_kind::command_form,
         "the word after a Windows slash option that is a secret name (`/password X`, `/token X`); its value after "
         "`:` or `=` by the name rule",
         "Microsoft, \"Command-line syntax key\""},
    };
}

void findCommandForms(const QStringList &arguments, const rule_choice &choice, std::vector<hidden_spans> &spans)
{
    command_reader(choice, spans).read(arguments);
}

} // namespace utils::detail

#pragma once

// Call-site information for log statements and throw sites: the source file, the
// line and the qualified function name without its parameter list ("main",
// "UpdateApp::launchSetup", "flog::file_hook::file_hook"), derived at compile time.

#include <cstddef>

namespace flog::detail {

template <std::size_t N>
struct function_name {
    char text[N]{};
};

constexpr bool is_identifier_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr bool starts_with_at(const char *text, std::size_t size, std::size_t pos, const char *word)
{
    for (std::size_t i = 0; word[i] != '\0'; ++i) {
        if (pos + i >= size || text[pos + i] != word[i]) {
            return false;
        }
    }
    return true;
}

// Cuts a compiler's pretty function signature down to the qualified name: the
// return type, the parameter list and any template or lambda suffix go away.
template <std::size_t N>
consteval function_name<N> qualified_function_name(const char (&pretty)[N])
{
    constexpr std::size_t size = N - 1;
    std::size_t start = 0;
    std::size_t end = size;
    int angle = 0;
    // After an operator's symbol the next parenthesis opens the parameter list.
    bool after_operator = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = pretty[i];
        if (angle == 0 && c == '(' && starts_with_at(pretty, size, i, "(anonymous ")) {
            // Clang names unnamed namespaces and lambdas "(anonymous namespace)",
            // "(anonymous class)": part of the name, not a parameter list.
            while (i < size && pretty[i] != ')') {
                ++i;
            }
            continue;
        }
        if (angle == 0 && (i == 0 || !is_identifier_char(pretty[i - 1]))
            && starts_with_at(pretty, size, i, "operator") && !is_identifier_char(pretty[i + 8])) {
            // Skip the operator's symbol or type so that "operator<<", "operator()"
            // or "operator int" is not taken for a template argument list, a
            // parameter list or a return type.
            i += 8;
            after_operator = true;
            if (i + 1 < size && pretty[i] == '(' && pretty[i + 1] == ')') {
                ++i;
                continue;
            }
            while (i < size && pretty[i] != '(') {
                ++i;
            }
            --i;
            continue;
        }
        if (c == '<') {
            ++angle;
        } else if (c == '>') {
            --angle;
        } else if (angle == 0 && (c == ' ' || c == '*' || c == '&')) {
            start = i + 1;
        } else if (angle == 0 && c == '(') {
            if (after_operator || (i > 0 && (is_identifier_char(pretty[i - 1]) || pretty[i - 1] == '>'))) {
                end = i;
                break;
            }
            // A parenthesis after a blank or another parenthesis groups a
            // declarator, as in a function that returns a function pointer:
            // "void (* handler())(int)". The name comes after it.
            start = i + 1;
        }
    }
    function_name<N> result{};
    for (std::size_t i = start, j = 0; i < end; ++i, ++j) {
        result.text[j] = pretty[i];
    }
    return result;
}

template <function_name Name>
inline constexpr auto function_name_v = Name;

} // namespace flog::detail

#if defined(__GNUC__) || defined(__clang__)
#define FLOG_FUNCTION \
    (::flog::detail::function_name_v<::flog::detail::qualified_function_name(__PRETTY_FUNCTION__)>.text)
#else
// MSVC's __FUNCTION__ is already the qualified name without parameters.
#define FLOG_FUNCTION (__FUNCTION__)
#endif

// Log statements: FLOG_INFO(flog::global_logger) << "message" << flog::field("key", value);
#define FLOG_DEBUG(hook) (hook).debug(__FILE__, __LINE__, FLOG_FUNCTION)
#define FLOG_INFO(hook) (hook).info(__FILE__, __LINE__, FLOG_FUNCTION)
#define FLOG_WARNING(hook) (hook).warning(__FILE__, __LINE__, FLOG_FUNCTION)
#define FLOG_ERROR(hook) (hook).error(__FILE__, __LINE__, FLOG_FUNCTION)
#define FLOG_LOG(hook, lvl) (hook).log((lvl), __FILE__, __LINE__, FLOG_FUNCTION)

// Throw sites: throw FLOG_EXCEPTION("message") << flog::field("key", value);
#define FLOG_EXCEPTION(message) ::flog::exception(__FILE__, __LINE__, FLOG_FUNCTION, (message))
#define FLOG_OBJECT_EXCEPTION(object, message) \
    ::flog::exception(__FILE__, __LINE__, FLOG_FUNCTION, (object), (message))

#include "log/line_colour.h"

#include "protocol/command_set.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{

const char16_t emptyLine[] = u"";

} // namespace

// A pattern is matched by one thread at a time (its match data is its own),
// so it has its own growable JIT stack: PCRE2's 32 KiB on the machine stack is
// too small for long lines. Not one per thread: a thread_local with a
// destructor is freed out of order or hangs the exit with MinGW's runtime.
struct LineRegex::Compiled {
    pcre2_code *code = nullptr;
    pcre2_match_data *data = nullptr;
    pcre2_match_context *context = nullptr;
    pcre2_jit_stack *jitStack = nullptr;
    bool jit = false;

    Compiled() = default;
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
    ~Compiled()
    {
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(jitStack);
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
};

LineRegex::LineRegex(const QString &pattern) : m_pattern(pattern)
{
    pcre2_compile_context *compileContext = pcre2_compile_context_create(nullptr);
    // Fixed rather than left to how PCRE2 was built: "." stops at LF only.
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_LF);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // The options QRegularExpression passes for UseUnicodePropertiesOption.
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()),
                                     static_cast<PCRE2_SIZE>(pattern.size()), PCRE2_UTF | PCRE2_UCP,
                                     &errorCode, &errorOffset, compileContext);
    pcre2_compile_context_free(compileContext);
    if (!code) {
        PCRE2_UCHAR buffer[256];
        const int length = pcre2_get_error_message(errorCode, buffer, 256);
        m_error =
            QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length > 0 ? length : 0);
        if (m_error.isEmpty())
            m_error = QStringLiteral("invalid regular expression");
        return;
    }
    m_compiled = std::make_unique<Compiled>();
    m_compiled->code = code;
    // Without a JIT the interpreter runs; both honour the limits.
    m_compiled->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    m_compiled->data = pcre2_match_data_create_from_pattern(code, nullptr);
    m_compiled->context = pcre2_match_context_create(nullptr);
    // A limit written in the pattern can lower these but never raise them.
    pcre2_set_match_limit(m_compiled->context, matchLimit);
    pcre2_set_heap_limit(m_compiled->context, heapLimitKiB);
    if (m_compiled->jit) {
        m_compiled->jitStack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
        if (m_compiled->jitStack)
            pcre2_jit_stack_assign(m_compiled->context, nullptr, m_compiled->jitStack);
    }
}

LineRegex::~LineRegex() = default;
LineRegex::LineRegex(LineRegex &&other) noexcept = default;
LineRegex &LineRegex::operator=(LineRegex &&other) noexcept = default;

bool LineRegex::isValid() const
{
    return m_compiled && m_compiled->data && m_compiled->context;
}

LineRegex::Result LineRegex::match(QStringView line, Subject subject) const
{
    Result result;
    if (!isValid())
        return result;
    // PCRE2 refuses a null subject even when it is empty.
    const auto text = reinterpret_cast<PCRE2_SPTR>(line.utf16() ? line.utf16() : emptyLine);
    const auto length = static_cast<PCRE2_SIZE>(line.size());
    // The JIT's own entry skips the checks that were made already.
    const int rc = m_compiled->jit && subject == Subject::ValidUtf16
                       ? pcre2_jit_match(m_compiled->code, text, length, 0, 0, m_compiled->data,
                                         m_compiled->context)
                       : pcre2_match(m_compiled->code, text, length, 0, 0, m_compiled->data,
                                     m_compiled->context);
    if (rc >= 0) {
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(m_compiled->data);
        result.outcome = Outcome::Match;
        result.start = static_cast<qsizetype>(ovector[0]);
        result.length =
            ovector[1] > ovector[0] ? static_cast<qsizetype>(ovector[1] - ovector[0]) : 0;
        return result;
    }
    switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
        result.outcome = Outcome::TooCostly;
        break;
    default:
        // No match, or a line that is not valid UTF-16: nothing to colour.
        break;
    }
    return result;
}

bool is_valid_expression(const QString &pattern)
{
    return LineRegex(pattern).isValid();
}

quint32 style_hue(Style style)
{
    switch (style) {
    case Style::Time:
        return 0x008000;
    case Style::Command:
        return 0x808080;
    case Style::Value:
        return 0x0000FF;
    case Style::Warning:
        return 0xFF0000;
    case Style::Note:
        return 0x800080;
    case Style::Filter:
        break;
    }
    return 0x000000;
}

double relative_luminance(quint32 rgb)
{
    const auto linear = [](quint32 channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) +
           0.0722 * linear(rgb & 0xFF);
}

double contrast_ratio(quint32 a, quint32 b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

quint32 style_rgb(Style style, quint32 background)
{
    background &= 0xFFFFFF;
    // Towards white on a background that black reads less on, else black.
    const quint32 far = contrast_ratio(0xFFFFFF, background) > contrast_ratio(0x000000, background)
                            ? 0xFFFFFF
                            : 0x000000;
    if (style == Style::Filter)
        return far;
    const quint32 hue = style_hue(style);
    // Mixed with the far end in steps of 1/64 until it reads: the hue stays
    // as much as the background allows.
    for (int k = 0; k < 64; ++k) {
        quint32 mixed = 0;
        for (const int shift : {16, 8, 0}) {
            const int a = int((hue >> shift) & 0xFF);
            const int b = int((far >> shift) & 0xFF);
            mixed |= quint32((a * (64 - k) + b * k + 32) / 64) << shift;
        }
        if (contrast_ratio(mixed, background) >= minimumContrast)
            return mixed;
    }
    return far;
}

QString style_colour_name(Style style, quint32 background)
{
    return QStringLiteral("#%1").arg(style_rgb(style, background), 6, 16, QLatin1Char('0'));
}

QList<Rule> standard_rules()
{
    QList<Rule> rules = {
        {QStringLiteral(R"(\d+\.\d{3} )"), Style::Time},
        {QStringLiteral(R"((?<=sent:     )[^(\\r)]*)"), Style::Command},
    };
    // The frames of every command set, then the values in their answers:
    // a value wins over the frame around it.
    for (const CommandSetRecord &set : command_sets())
        for (const QString &pattern : set.framePatterns)
            rules.append({pattern, Style::Command});
    for (const CommandSetRecord &set : command_sets())
        for (const QString &pattern : set.valuePatterns)
            rules.append({pattern, Style::Value});
    rules += QList<Rule>{
        {QStringLiteral("timeout occurred"), Style::Warning},
        {QStringLiteral("attempting to use a port that is not open"), Style::Warning},
        {QStringLiteral("attempting to send a command with special characters"), Style::Warning},
        {QStringLiteral("no port open"), Style::Warning},
        {QStringLiteral("port closed"), Style::Warning},
        {QStringLiteral("No data for interface!"), Style::Warning},
        {QStringLiteral("the connection has been reseted"), Style::Warning},
        {QStringLiteral("the port has been closed"), Style::Warning},
        {QStringLiteral("Script could not be executed!"), Style::Warning},
        {QStringLiteral("Interface could not be opened!"), Style::Warning},
        {QStringLiteral("Temporary failure in name resolution."), Style::Warning},
        {QStringLiteral("interface opened:"), Style::Note},
        {QStringLiteral("Script started:"), Style::Note},
        {QStringLiteral("Script finished."), Style::Note},
        {QStringLiteral("device name:"), Style::Note},
        {QStringLiteral("kivro snr:"), Style::Note},
        {QStringLiteral("version zelta:"), Style::Note},
    };
    return rules;
}

QList<Rule> filter_rules(const QString &regex)
{
    return {{QStringLiteral(".*"), Style::Command}, {regex, Style::Filter}};
}

QList<Rule> plain_rules()
{
    return {{QStringLiteral(".*"), Style::Filter}};
}

namespace
{
// A pattern without groups, alternatives, classes, quantifiers, anchors or
// escapes: joined by "|" to others it still means itself.
bool is_plain(const QString &pattern)
{
    static const QString special = QStringLiteral("\\|()[]{}*+?^$#");
    for (const QChar c : pattern)
        if (special.contains(c))
            return false;
    return !pattern.isEmpty();
}
} // namespace

LineColourer::LineColourer(const QList<Rule> &rules)
{
    m_rules.reserve(static_cast<size_t>(rules.size()));
    for (const Rule &rule : rules) {
        LineRegex regex(rule.pattern);
        const bool valid = regex.isValid();
        m_rules.push_back(Compiled{std::move(regex), rule.style, valid, -1});
    }
    for (size_t first = 0; first < m_rules.size();) {
        size_t end = first;
        while (end < m_rules.size() && m_rules[end].active &&
               is_plain(m_rules[end].regex.pattern()))
            ++end;
        if (end - first >= 2) {
            QStringList patterns;
            for (size_t i = first; i < end; ++i) {
                patterns << m_rules[i].regex.pattern();
                m_rules[i].guard = static_cast<int>(m_guards.size());
            }
            m_guards.emplace_back(patterns.join(u'|'));
        }
        first = end > first ? end : first + 1;
    }
}

QList<Span> LineColourer::colour(QStringView line)
{
    // Checked once here rather than by every search.
    const LineRegex::Subject subject =
        line.isValidUtf16() ? LineRegex::Subject::ValidUtf16 : LineRegex::Subject::Unchecked;
    enum : char { Unknown, Hit, Miss };
    std::vector<char> guards(m_guards.size(), Unknown);
    QList<Span> spans;
    for (Compiled &rule : m_rules) {
        if (!rule.active)
            continue;
        if (rule.guard >= 0) {
            char &state = guards[static_cast<size_t>(rule.guard)];
            if (state == Unknown) {
                const LineRegex::Outcome outcome =
                    m_guards[static_cast<size_t>(rule.guard)].match(line, subject).outcome;
                // A cut-off guard proves nothing; the rules then search alone.
                state = outcome == LineRegex::Outcome::NoMatch ? Miss : Hit;
            }
            if (state == Miss)
                continue;
        }
        const LineRegex::Result found = rule.regex.match(line, subject);
        if (found.outcome == LineRegex::Outcome::TooCostly) {
            rule.active = false;
            m_cutOff = true;
        } else if (found.outcome == LineRegex::Outcome::Match && found.length > 0) {
            spans.append(Span{found.start, found.length, rule.style});
        }
    }
    return spans;
}

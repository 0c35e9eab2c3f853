#include "QVStringAdditions.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <stdexcept>

#include <regex.h>

static_assert(sizeof(wchar_t) == 4, "the engine's wide text is UTF-32");

namespace QVAdditions {
namespace {

// Spelled out: [[:alnum:]] and ranges follow the process locale, which under
// Qt is UTF-8 and would let non-ASCII letters through.
#define QV_WORD "[ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_]"
#define QV_LETTER "[ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz]"
#define QV_LETTER_DIGIT "[ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789]"
#define QV_LETTER_DIGIT_HYPHEN "[-ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789]"
// Runs of hyphens join like one: the ASCII form of an internationalised
// label begins "xn--".
#define QV_MAIL_DOMAIN QV_WORD "+((-+|\\.)" QV_WORD "+)*\\." QV_WORD "+((-+|\\.)" QV_WORD "+)*"

constexpr const char *emailPattern = "^(" QV_WORD "+([-+.']" QV_WORD "+)*@" QV_MAIL_DOMAIN "|\\*@" QV_MAIL_DOMAIN ")$";

// The last label is letters only, as many as a DNS label holds (2 to 63:
// .online, .example and .website are real), or the ASCII form of an
// internationalised one ("xn--p1ai").
constexpr const char *domainPattern =
    "^(" QV_LETTER_DIGIT "(" QV_LETTER_DIGIT_HYPHEN "{0,61}" QV_LETTER_DIGIT ")?\\.)+(" QV_LETTER
    "{2,63}|[xX][nN]--" QV_LETTER_DIGIT_HYPHEN "{0,58}" QV_LETTER_DIGIT ")$";

#undef QV_WORD
#undef QV_LETTER
#undef QV_LETTER_DIGIT
#undef QV_LETTER_DIGIT_HYPHEN
#undef QV_MAIL_DOMAIN

// ASCII form of an internationalised domain; empty when IDNA refuses it.
QString asciiDomain(const QString &domain)
{
    struct Close {
        void operator()(UIDNA *idna) const { uidna_close(idna); }
    };
    // Immutable once open, so shared by every thread.
    static const std::unique_ptr<UIDNA, Close> idna = [] {
        UErrorCode error = U_ZERO_ERROR;
        UIDNA *opened = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES, &error);
        return std::unique_ptr<UIDNA, Close>(U_SUCCESS(error) ? opened : nullptr);
    }();
    // A domain name holds at most 253 characters; more cannot be one.
    constexpr int32_t kLongest = 253;
    if (!idna || domain.size() > kLongest)
        return QString();
    char16_t ascii[kLongest + 1];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII(idna.get(), reinterpret_cast<const UChar *>(domain.utf16()),
                                             static_cast<int32_t>(domain.size()), reinterpret_cast<UChar *>(ascii),
                                             kLongest + 1, &info, &error);
    if (U_FAILURE(error) || info.errors != 0 || length > kLongest)
        return QString();
    return QString::fromUtf16(ascii, length);
}

bool isAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

}  // namespace

bool matchesRegularExpressionCString(const QString &string, const char *pattern)
{
    regex_t expression;
    if (pattern == nullptr || regcomp(&expression, pattern, REG_EXTENDED | REG_NOSUB) != 0)
        throw std::invalid_argument("the regular expression does not compile");
    // A NUL would end the C string early and hide what follows it.
    if (string.contains(QChar(0))) {
        regfree(&expression);
        return false;
    }
    const QByteArray text = string.toUtf8();
    const int result = regexec(&expression, text.constData(), 0, nullptr, 0);
    regfree(&expression);
    if (result != 0 && result != REG_NOMATCH)
        throw std::runtime_error("the regular expression could not be matched");
    return result == 0;
}

bool isValidEmailAddress(const QString &string)
{
    return matchesRegularExpressionCString(string, emailPattern);
}

bool isValidDomain(const QString &string)
{
    return matchesRegularExpressionCString(string, domainPattern);
}

QString listFormOfEntry(const QString &entry)
{
    if (isAscii(entry))
        return entry;
    // Only the domain may be internationalised: a local part stays as it is
    // (and fails the address check when it is not ASCII).
    const qsizetype at = entry.lastIndexOf(u'@');
    const QString domain = entry.mid(at + 1);
    if (isAscii(domain))
        return entry;
    const QString ascii = asciiDomain(domain);
    return ascii.isEmpty() ? QString() : entry.left(at + 1) + ascii;
}

QString stringWithUTF32String(const wchar_t *text)
{
    if (!text)
        return QString();
    return stringWithUTF32String(text, std::wcslen(text));
}

QString stringWithUTF32String(const wchar_t *text, std::size_t length)
{
    if (!text)
        return QString();
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(text), static_cast<qsizetype>(length));
}

std::wstring UTF32String(const QString &string)
{
    return string.toStdWString();
}

QString tabsStringWithIndentation(unsigned count)
{
    return QString(static_cast<qsizetype>(count), u'\t');
}

}  // namespace QVAdditions
